/*
 * Sends whole messages through encryption and decryption with key files made in temporary folders,
 * and checks the texts, the statuses and what the key files hold afterwards. A message gets two
 * layers: the master key encrypts the converted text with its destinations, the user key encrypts
 * that block with its 224-byte header, and the result is armoured. Decryption goes from the
 * outside in. Encryption moves the position and use count of both keys, so runs that share a
 * folder depend on their order, while decryption leaves the files alone. Seal and LayerAt build
 * blocks that the message calls would not make.
 */
#include "engine/message.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <functional>
#include <string>
#include <vector>

#ifdef __linux__
#include <sys/inotify.h>
#include <unistd.h>
#endif

#include "engine/armour.h"
#include "engine/envelope.h"
#include "engine/key_format.h"
#include "engine/owned.h"
#include "engine/pad_cipher.h"
#include "platform/path.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/temp_dir.h"
#include "tools/key_maker.h"

namespace korvalin {
namespace {

using korvalin::testing::ReadFile;
using korvalin::testing::TempDir;
using korvalin::tools::KeySpec;
using korvalin::tools::MakeKey;

constexpr char kUser[] = "Dupont";
// Enough for the round trips, which share one folder: their ten messages take 10311 bytes of the
// master key and, with 224 more for each, 12551 of the user key.
constexpr int32_t kKeyLength = 65536;

// Takes the year from the envelope itself, so the expected file names and comment lines follow the
// same clock rule as the code under test.
std::string CurrentYearText() {
  MessageEnvelope envelope;
  char year[20];
  envelope.YearText(year, sizeof year);
  return year;
}

// A file too short for a header gives a failed expectation and a zeroed header, so the caller
// carries on without a read past the end of the bytes.
KeyHeader HeaderOf(const std::string& path) {
  const std::string bytes = ReadFile(path);
  EXPECT_GE(bytes.size(), kKeyHeaderSize) << path;
  KeyHeader header{};
  if (bytes.size() >= kKeyHeaderSize) {
    header = KeyHeaderFromFile(reinterpret_cast<const uint8_t*>(bytes.data()));
  }
  return header;
}

// A key folder holding the master key and the user key of one year.
struct KeyFolder {
  // A year of 0 stands for the current one: tests that use the default find their keys under the
  // current year's text. MakeKey returns the path of the new file, or an empty string when it made
  // none.
  explicit KeyFolder(int32_t year = 0, int32_t useCount = 0, int32_t userVersion = 1) {
    master = MakeKey(dir.path(), {.name = "Master", .year = year, .keyLength = kKeyLength,
                                  .useCount = useCount});
    user = MakeKey(dir.path(), {.name = kUser, .year = year, .keyLength = kKeyLength,
                                .useCount = useCount, .version = userVersion});
    EXPECT_FALSE(master.empty());
    EXPECT_FALSE(user.empty());
  }
  const std::string& path() const { return dir.path(); }

  TempDir dir;
  std::string master;
  std::string user;
};

// |made| is needed because |text| is empty both for a null output and for an empty one.
struct Encrypted {
  Status status;
  bool made;
  std::string text;
};

Encrypted Encrypt(const std::string& folder, const std::string& message,
                  const std::string& to = "", const std::string& cc = "",
                  const std::string& bcc = "", const std::string& param = "",
                  const std::string& user = kUser) {
  char* out = reinterpret_cast<char*>(1);  // must be replaced in every case
  const Status status = EncryptMessage(message.c_str(), &out, user.c_str(), folder.c_str(),
                                       to.c_str(), cc.c_str(), bcc.c_str(), param.c_str());
  // The text is copied before the release below, so the result owns its bytes and a caller has
  // nothing to free.
  Encrypted result{status, out != nullptr, out != nullptr ? out : ""};
  ReleaseMessageText(&out);
  return result;
}

// bodyMade and tailMade tell an empty text from no text at all. A successful decryption can give
// an empty tail, while a failed one must give null for both.
struct Decrypted {
  Status status;
  bool bodyMade;
  bool tailMade;
  std::string body;
  std::string tail;
};

Decrypted Decrypt(const std::string& folder, const std::string& text) {
  // Both outputs start as a non-null value that is no real pointer, so a call that returned early
  // without setting them could not pass for one that gave null.
  char* body = reinterpret_cast<char*>(1);
  char* tail = reinterpret_cast<char*>(1);
  const Status status = DecryptMessage(text.c_str(), &body, folder.c_str(), &tail);
  Decrypted result{status, body != nullptr, tail != nullptr, body != nullptr ? body : "",
                   tail != nullptr ? tail : ""};
  ReleaseMessageText(&body);
  ReleaseMessageText(&tail);
  return result;
}

// Moved is how far a key's position went from |before|.
int32_t Moved(int32_t before, const KeyHeader& after) { return after.keyPosition - before; }

TEST(MessageTest, RoundTrips) {
  struct Case {
    const char* label;
    // |message| to |param| go into the encryption, while |body| and |tail| are what must come out.
    // They differ where the conversion loses something, as with lone line ends or the quotation
    // mark.
    std::string message, to, cc, bcc, param;
    std::string body, tail;
    int32_t plainBytes;  // bytes that reach the cipher: line feeds removed
  };
  const std::string longText(10000, 'x');
  const Case cases[] = {
      {"plain", "Bonjour", "a@x", "b@y", "c@z", "", "Bonjour", "#DESTBEGIN#a@x,b@y,c@z#DESTEND#",
       38},
      {"with param", "Texte", "a", "", "", "ref=42;urgent", "Texte",
       "#DESTBEGIN#a,,#DESTEND#ref=42;urgent", 41},
      {"accents", "\xE9t\xE9 \xE0 \xE7" "a \xB0 \x8C\x9C", "Ren\xE9", "", "", "\xEA",
       "\xE9t\xE9 \xE0 \xE7" "a \xB0 \x8C\x9C", "#DESTBEGIN#Ren\xE9,,#DESTEND#\xEA", 40},
      {"quote becomes apostrophe", "l\x92" "eau", "", "", "", "", "l'eau", "#DESTBEGIN#,,#DESTEND#",
       27},
      {"CR LF", "a\r\nb\r\n", "", "", "", "", "a\r\nb\r\n", "#DESTBEGIN#,,#DESTEND#", 26},
      {"lone CR", "a\rb", "", "", "", "", "a\r\nb", "#DESTBEGIN#,,#DESTEND#", 25},
      {"lone LF", "a\nb\n", "", "", "", "p\nq", "ab", "#DESTBEGIN#,,#DESTEND#pq", 26},
      {"marker in body", "avant#DESTBEGIN#apres", "t", "", "", "", "avant",
       "#DESTBEGIN#apres#DESTBEGIN#t,,#DESTEND#", 44},
      {"empty", "", "", "", "", "", "", "#DESTBEGIN#,,#DESTEND#", 22},
      {"long", longText, "", "", "", "", longText, "#DESTBEGIN#,,#DESTEND#", 10022},
  };
  // The cases share this folder, so each starts at the key position where the last one stopped.
  // That is why the checks compare differences and not absolute positions.
  KeyFolder keys;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const KeyHeader masterBefore = HeaderOf(keys.master);
    const KeyHeader userBefore = HeaderOf(keys.user);
    const Encrypted sealed = Encrypt(keys.path(), c.message, c.to, c.cc, c.bcc, c.param);
    ASSERT_EQ(sealed.status, kStatusOk);
    const KeyHeader masterAfter = HeaderOf(keys.master);
    const KeyHeader userAfter = HeaderOf(keys.user);
    EXPECT_EQ(Moved(masterBefore.keyPosition, masterAfter), c.plainBytes);
    // The user pass encrypts the whole master block, header included, so it takes 224 bytes more
    // than the master pass. For "plain" these are 7 + 11 + 11 + 9 = 38 bytes of the master key and
    // 262 of the user key.
    EXPECT_EQ(Moved(userBefore.keyPosition, userAfter), c.plainBytes + 224);
    EXPECT_EQ(masterAfter.useCount, masterBefore.useCount + 1);
    EXPECT_EQ(userAfter.useCount, userBefore.useCount + 1);

    const Decrypted opened = Decrypt(keys.path(), sealed.text);
    ASSERT_EQ(opened.status, kStatusOk);
    EXPECT_EQ(opened.body, c.body);
    EXPECT_EQ(opened.tail, c.tail);
  }
}

TEST(MessageTest, OutputIsCommentsEmptyLineThenArmour) {
  // The keys start with a use count of 41, so the two runs must carry MID 42 and MID 43: the
  // number written is the count after it was raised.
  KeyFolder keys(0, 41);
  const std::string year = CurrentYearText();
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    const Encrypted sealed = Encrypt(keys.path(), "");
    ASSERT_EQ(sealed.status, kStatusOk);
    const std::string mid = std::to_string(41 + run);
    const std::string head = "$KORVALIN initial, clef v1 Master." + year + " MID " + mid +
                             "\r\n$KORVALIN initial, clef v1 Dupont." + year + " MID " + mid +
                             "\r\n\r\n";
    ASSERT_EQ(sealed.text.substr(0, head.size()), head);
    // 470 bytes armour as 644 symbols: 13 + 644 + 10 line ends + 18 characters.
    EXPECT_EQ(sealed.text.size(), head.size() + 695);
    EXPECT_EQ(sealed.text.substr(head.size(), 13), "#BINASCII1#\r\n");
    EXPECT_EQ(sealed.text.substr(sealed.text.size() - 18), "\r\n#ENDBINASCII1#\r\n");

    // The outer block is the user block: 470 bytes, headed by the user key at its start position.
    MessageEnvelope envelope;
    ArmorCodec codec;
    ASSERT_EQ(codec.Init(&envelope), kStatusOk);
    EnvelopeBuffer block(&envelope);
    // Decode is given the whole text, comment lines included, and has to find the armour in it by
    // its markers.
    ASSERT_EQ(codec.Decode(reinterpret_cast<const uint8_t*>(sealed.text.data()),
                           sealed.text.size(), block.out_data(), block.out_size()),
              kStatusOk);
    // An empty message is 22 bytes of destinations block, and two headers of 224 bytes bring it to
    // 470.
    ASSERT_EQ(block.size(), 470u);
    const KeyHeader outer = KeyHeaderFromFile(block.data());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(outer.keyName), 6), kUser);
    // The header in the block holds the position where its pass began, since decryption must start
    // there, although its use count is already the raised one. One run takes 22 + 224 = 246 bytes
    // of the user key, so the second begins at 246.
    EXPECT_EQ(outer.keyPosition, (run - 1) * 246);
    EXPECT_EQ(outer.useCount, 41 + run);
  }
}

TEST(MessageTest, EncryptFailuresLeaveBothKeysAsTheyWere) {
  const std::string year = CurrentYearText();
  struct Case {
    const char* label;
    // Changes the folder, the key files or the user name before the snapshots are taken. It may
    // also redirect the paths in KeyFolder, so that the snapshots read the files the case is
    // about.
    std::function<void(KeyFolder&, std::string* folder, std::string* user)> setup;
    Status status;
  };
  const Case cases[] = {
      {"no master key", [](KeyFolder& k, std::string*, std::string*) {
         std::filesystem::remove(k.master); }, kStatusMissingFile},
      {"no user key", [](KeyFolder& k, std::string*, std::string*) {
         std::filesystem::remove(k.user); }, kStatusMissingFile},
      {"master position out of range",
       [](KeyFolder& k, std::string*, std::string*) {
         // One past the length is out of range. A position equal to the length is a valid one and
         // means that the key is used up.
         k.master = MakeKey(k.path(), {.name = "Master", .keyLength = kKeyLength,
                                       .keyPosition = kKeyLength + 1});
       },
       kStatusKeyRange},
      {"master key whose material ends before its length",
       [](KeyFolder& k, std::string*, std::string*) {
         // The header promises 65536 bytes of material and the file holds five. The result is the
         // general failure and not the range status, because the file contradicts its own header.
         k.master = MakeKey(k.path(), {.name = "Master", .keyLength = kKeyLength,
                                       .material = std::vector<uint8_t>(5, 1)});
       },
       kStatusFailure},
      {"user key without key material",
       [](KeyFolder& k, std::string*, std::string*) {
         k.user = MakeKey(k.path(), {.name = kUser, .keyLength = 0});
       },
       kStatusKeyRange},
      {"user name outside the key folder",
       [year](KeyFolder& k, std::string*, std::string* user) {
         // A key file that the name would reach if it were joined as it stands.
         k.user = MakeKey(k.path(), {.name = kUser, .keyLength = kKeyLength,
                                     .fileName = std::string("../") + kUser + "." + year});
         *user = std::string("../") + kUser;
       },
       kStatusMissingFile},
      {"path longer than the key file field",
       [](KeyFolder& k, std::string* folder, std::string*) {
         // Both key files really are made in this deep folder, so a missing-file status can come
         // from the length of the path alone.
         const std::string deep = k.path() + std::string(200, 'a') + "/" + std::string(200, 'b') + "/";
         k.master = MakeKey(deep, {.name = "Master", .keyLength = kKeyLength});
         k.user = MakeKey(deep, {.name = kUser, .keyLength = kKeyLength});
         // A failed ASSERT here returns from the lambda and not from the test, which then goes on
         // to its own checks.
         ASSERT_FALSE(k.master.empty());
         *folder = deep;
       },
       kStatusMissingFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    KeyFolder keys;
    std::string folder = keys.path();
    std::string user = kUser;
    c.setup(keys, &folder, &user);
    // Read after the setup and before the encryption, so the comparison below covers what the
    // failed call did and nothing that the setup changed.
    const std::string masterBefore = ReadFile(keys.master);
    const std::string userBefore = ReadFile(keys.user);

    const Encrypted sealed = Encrypt(folder, "Bonjour", "", "", "", "", user);
    EXPECT_EQ(sealed.status, c.status);
    EXPECT_FALSE(sealed.made);
    EXPECT_TRUE(ReadFile(keys.user) == userBefore) << "user key file changed";
    EXPECT_TRUE(ReadFile(keys.master) == masterBefore) << "master key file changed";
  }
}

// "Bonjour" with empty destinations is 29 bytes for the master pass and 253 for the user pass.
TEST(MessageTest, KeysWithTooFewBytesLeftRefuseTheWholeMessage) {
  struct Case {
    const char* label;
    // Bytes of key still unused, turned below into a start position of 5000 less this number: 29
    // left means position 4971.
    int32_t masterLeft, userLeft;
    Status status;
    bool masterShort, userShort;
  } cases[] = {
      {"both keys used up exactly", 29, 253, kStatusOk, false, false},
      {"master one byte short", 28, 4096, kStatusKeyRange, true, false},
      {"user one byte short: the master key does not move either", 4096, 252, kStatusKeyRange,
       false, true},
      {"master used up", 0, 4096, kStatusKeyRange, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    KeyFolder keys;
    // Replaces the key that KeyFolder made. The higher use count of 3 lets the success case show
    // that it went to 4.
    keys.master = MakeKey(keys.path(), {.name = "Master", .keyLength = 5000,
                                        .keyPosition = 5000 - c.masterLeft, .useCount = 3});
    keys.user = MakeKey(keys.path(), {.name = kUser, .keyLength = 5000,
                                      .keyPosition = 5000 - c.userLeft, .useCount = 3});
    const std::string masterBefore = ReadFile(keys.master);
    const std::string userBefore = ReadFile(keys.user);
    KeyUseReport report;
    char* out = nullptr;
    EXPECT_EQ(EncryptMessage("Bonjour", &out, kUser, keys.path().c_str(), "", "", "", "", &report),
              c.status);
    EXPECT_EQ(out != nullptr, c.status == kStatusOk);
    EXPECT_EQ(std::string(report.master.path), keys.master);
    EXPECT_EQ(std::string(report.user.path), keys.user);
    // The needs are reported in full even when the call is refused, so a caller can say how many
    // bytes were lacking: 252 left against 253 needed is one short.
    EXPECT_EQ(report.master.needed, 29);
    EXPECT_EQ(report.user.needed, 253);
    EXPECT_EQ(report.master.left, c.masterLeft);
    EXPECT_EQ(report.master.short_of_bytes(), c.masterShort);
    EXPECT_EQ(report.user.short_of_bytes(), c.userShort);
    if (c.status == kStatusOk) {
      EXPECT_TRUE(report.master.used_up() && report.user.used_up());
      // A message may take the very last byte: the position then equals the key length, and the
      // next message is refused.
      EXPECT_EQ(HeaderOf(keys.master).keyPosition, 5000);
      EXPECT_EQ(HeaderOf(keys.user).keyPosition, 5000);
      EXPECT_EQ(HeaderOf(keys.user).useCount, 4);
      const Decrypted opened = Decrypt(keys.path(), out);
      EXPECT_EQ(opened.status, kStatusOk);
      EXPECT_EQ(opened.body, "Bonjour");
      // Used up, both keys now refuse even the smallest message.
      char* again = nullptr;
      EXPECT_EQ(EncryptMessage("", &again, kUser, keys.path().c_str(), "", "", "", ""),
                kStatusKeyRange);
      EXPECT_EQ(again, nullptr);
    } else {
      // Both keys have to be checked before either is written. With a short user key, a master key
      // moved first would have lost 29 bytes to a message that was never made.
      EXPECT_TRUE(ReadFile(keys.master) == masterBefore) << "master key file changed";
      EXPECT_TRUE(ReadFile(keys.user) == userBefore) << "user key file changed";
    }
    ReleaseMessageText(&out);
  }
}

// A key file that ends before the material its header promises is damaged: refused (-1) before
// either key moves, even when the bytes this message takes are all there, and named in the report.
TEST(MessageTest, AKeyFileShorterThanItsHeaderSaysIsRefusedBeforeAnyKeyByteIsSpent) {
  struct Case {
    const char* label;
    bool cutMaster;
    // Counted from the start of the file, so 224 + 4999 keeps the header and leaves the material
    // one byte short of its 5000.
    uintmax_t keep;  // bytes of the file kept
    bool masterDamaged, userDamaged;
  } cases[] = {
      {"user key cut half-way through its material", false, 224 + 2500, false, true},
      {"user key one byte short", false, 224 + 4999, false, true},
      {"master key cut half-way", true, 224 + 2500, true, false},
      {"master key holding its header alone", true, 224, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    KeyFolder keys;
    keys.master = MakeKey(keys.path(), {.name = "Master", .keyLength = 5000});
    keys.user = MakeKey(keys.path(), {.name = kUser, .keyLength = 5000});
    // The cut comes after the key was made, so the header still promises 5000 bytes.
    std::filesystem::resize_file(c.cutMaster ? keys.master : keys.user, c.keep);
    const std::string masterBefore = ReadFile(keys.master);
    const std::string userBefore = ReadFile(keys.user);
    KeyUseReport report;
    char* out = nullptr;
    EXPECT_EQ(EncryptMessage("Bonjour", &out, kUser, keys.path().c_str(), "", "", "", "", &report),
              kStatusFailure);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(report.master.damaged, c.masterDamaged);
    EXPECT_EQ(report.user.damaged, c.userDamaged);
    const KeyUse& cut = c.cutMaster ? report.master : report.user;
    // |held| counts the material without the header: 2500, 4999, 2500 and 0 in the four cases.
    EXPECT_EQ(cut.held, static_cast<int64_t>(c.keep - 224));
    EXPECT_EQ(cut.promised, 5000);
    // Damage is reported apart from a lack of bytes. A user key with 4999 bytes could easily serve
    // the 253 of this message, so short_of_bytes must stay false.
    EXPECT_FALSE(report.master.short_of_bytes() || report.user.short_of_bytes());
    EXPECT_TRUE(ReadFile(keys.master) == masterBefore) << "master key file changed";
    EXPECT_TRUE(ReadFile(keys.user) == userBefore) << "user key file changed";
    ReleaseMessageText(&out);
  }
}

TEST(MessageTest, UserNamedMasterTakesBothPassesFromTheOneKey) {
  // The user key is then the master key file: it is locked once, and both passes together must
  // fit in what is left.
  KeyFolder keys;
  // The two passes need 29 + 253 = 282 bytes together, and 281 are left. Either pass alone would
  // fit, so checking them separately would wrongly accept the message.
  keys.master = MakeKey(keys.path(), {.name = "Master", .keyLength = 1000, .keyPosition = 1000 - 281});
  const std::string before = ReadFile(keys.master);
  KeyUseReport report;
  EXPECT_EQ(Encrypt(keys.path(), "Bonjour", "", "", "", "", "Master").status, kStatusKeyRange);
  EXPECT_TRUE(ReadFile(keys.master) == before);
  char* out = nullptr;
  EXPECT_EQ(EncryptMessage("Bonjour", &out, "Master", keys.path().c_str(), "", "", "", "", &report),
            kStatusKeyRange);
  // The user's figure is what remains after the master pass: 281 - 29 = 252, one less than the 253
  // it needs.
  EXPECT_EQ(report.user.left, 281 - 29);
  EXPECT_TRUE(report.user.short_of_bytes());

  // With exactly 282 bytes left both passes fit, and the one position ends at the key length of
  // 1000.
  keys.master = MakeKey(keys.path(), {.name = "Master", .keyLength = 1000, .keyPosition = 1000 - 282});
  const Encrypted sealed = Encrypt(keys.path(), "Bonjour", "", "", "", "", "Master");
  ASSERT_EQ(sealed.status, kStatusOk);
  EXPECT_EQ(HeaderOf(keys.master).keyPosition, 1000);
  EXPECT_EQ(Decrypt(keys.path(), sealed.text).body, "Bonjour");

  // A user key file that is a link to the master key file is that one file too.
  keys.master = MakeKey(keys.path(), {.name = "Master", .keyLength = 1000, .keyPosition = 1000 - 282});
  std::filesystem::remove(keys.user);
  // The link holds a bare file name, which resolves inside the same folder. The two paths then
  // differ as text, so finding that they are one file takes more than a comparison of names.
  std::filesystem::create_symlink(std::filesystem::path(keys.master).filename(), keys.user);
  // Cleared so that the oneFile check below cannot be met by a value from the earlier call.
  report = KeyUseReport();
  EXPECT_EQ(EncryptMessage("Bonjour", &out, kUser, keys.path().c_str(), "", "", "", "", &report),
            kStatusOk);
  EXPECT_TRUE(report.oneFile);
  EXPECT_EQ(HeaderOf(keys.master).keyPosition, 1000);
  ReleaseMessageText(&out);
}

TEST(MessageTest, DecryptFailuresGiveNoOutputs) {
  struct Case {
    const char* label;
    // A user key of version 2 still encrypts. The block then carries that version in its header,
    // and it is decryption that refuses it.
    int32_t userVersion;
    std::function<void(KeyFolder&, std::string* text)> damage;
    Status status;
  };
  const Case cases[] = {
      {"no armour", 1, [](KeyFolder&, std::string* t) { *t = "Bonjour\r\n"; }, kStatusNoArmour},
      {"no end marker", 1, [](KeyFolder&, std::string* t) { t->resize(t->find("#ENDBINASCII1#")); },
       kStatusNoArmour},
      {"damaged armour line", 1,
       [](KeyFolder&, std::string* t) {
         // Steps over the 13 characters of the opening marker line and 20 symbols more, into the
         // first line of the armour. Swapping one symbol for another keeps the text well formed,
         // so the check value has to catch it.
         char& symbol = (*t)[t->find("#BINASCII1#\r\n") + 13 + 20];
         symbol = symbol == 'Q' ? 'R' : 'Q';
       },
       kStatusCheckMismatch},
      {"outer key missing", 1,
       [](KeyFolder& k, std::string*) { std::filesystem::remove(k.user); }, kStatusNoBlockKey},
      {"master key missing", 1,
       [](KeyFolder& k, std::string*) { std::filesystem::remove(k.master); }, kStatusNoBlockKey},
      {"unsupported block version", 2, [](KeyFolder&, std::string*) {}, kStatusBadVersion},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    KeyFolder keys(0, 0, c.userVersion);
    Encrypted sealed = Encrypt(keys.path(), "Bonjour", "a", "b", "c", "p");
    ASSERT_EQ(sealed.status, kStatusOk);
    // The damage comes after sealing, because encryption needs both key files in place. A missing
    // user key stops the outer layer, and a missing master key stops the inner one once the outer
    // has been opened.
    c.damage(keys, &sealed.text);
    const Decrypted opened = Decrypt(keys.path(), sealed.text);
    EXPECT_EQ(opened.status, c.status);
    EXPECT_FALSE(opened.bodyMade);
    EXPECT_FALSE(opened.tailMade);
  }
}

// Decryption takes the start position from the header inside the block and not from the key file,
// so it can be repeated and has nothing to write back. The files are compared byte for byte,
// headers included.
TEST(MessageTest, DecryptingTwiceChangesNoKeyFile) {
  KeyFolder keys;
  const Encrypted sealed = Encrypt(keys.path(), "Bonjour\r\n", "a", "", "", "p");
  ASSERT_EQ(sealed.status, kStatusOk);
  const std::string master = ReadFile(keys.master);
  const std::string user = ReadFile(keys.user);
  const Decrypted first = Decrypt(keys.path(), sealed.text);
  const Decrypted second = Decrypt(keys.path(), sealed.text);
  ASSERT_EQ(first.status, kStatusOk);
  ASSERT_EQ(second.status, kStatusOk);
  EXPECT_EQ(second.body, first.body);
  EXPECT_EQ(second.tail, first.tail);
  EXPECT_TRUE(ReadFile(keys.master) == master) << "master key file changed";
  EXPECT_TRUE(ReadFile(keys.user) == user) << "user key file changed";
}

TEST(MessageTest, MessageOfOneYearDecryptsLater) {
  KeyFolder keys(2025);
  // Declared outside the block below because the text must outlive the clock set for 2025.
  std::string sealedText;
  {
    korvalin::testing::FixedClock clock(korvalin::testing::LocalTime(2025, 7, 1, 12, 0, 0));
    const Encrypted sealed = Encrypt(keys.path(), "Bilan\r\n", "a", "", "", "");
    ASSERT_EQ(sealed.status, kStatusOk);
    // Searching backwards from position 0 can match there alone, which makes this a test of the
    // prefix. The MID is 1 because the keys start with a use count of 0.
    EXPECT_EQ(sealed.text.rfind("$KORVALIN initial, clef v1 Master.125 MID 1\r\n", 0), 0u);
    sealedText = sealed.text;
  }
  // The first clock's scope has ended, so the two do not overlap. Decryption must find the keys of
  // 2025 by the year in the block's header, since the clock now says 2027.
  korvalin::testing::FixedClock clock(korvalin::testing::LocalTime(2027, 7, 1, 12, 0, 0));
  const Decrypted opened = Decrypt(keys.path(), sealedText);
  ASSERT_EQ(opened.status, kStatusOk);
  EXPECT_EQ(opened.body, "Bilan\r\n");
  // Encryption follows the clock: the keys of 2027 are not there.
  EXPECT_EQ(Encrypt(keys.path(), "Bilan").status, kStatusMissingFile);
}

// Seal encrypts |plain| as it stands (no destinations block) under the master and user keys.
std::string Seal(const KeyFolder& keys, const std::string& plain) {
  MessageEnvelope envelope;
  PadCipher cipher;
  ArmorCodec codec;
  EXPECT_EQ(cipher.Init(&envelope), kStatusOk);
  EXPECT_EQ(codec.Init(&envelope), kStatusOk);
  KeyFile master;
  KeyFile user;
  EXPECT_EQ(master.Init(&envelope), kStatusOk);
  EXPECT_EQ(user.Init(&envelope), kStatusOk);
  EXPECT_EQ(master.SetPath({keys.master}), kStatusOk);
  EXPECT_EQ(user.SetPath({keys.user}), kStatusOk);
  // Declared after the envelope, so these buffers are destroyed, and their memory given back,
  // while it still exists.
  EnvelopeBuffer inner(&envelope), outer(&envelope), text(&envelope);
  // The master key comes first and the user key wraps its result, the order that decryption
  // undoes. Swapping the two would give a text whose outer header names the master key.
  EXPECT_EQ(cipher.Encrypt(reinterpret_cast<const uint8_t*>(plain.data()), plain.size(),
                           inner.out_data(), inner.out_size(), &master),
            kStatusOk);
  EXPECT_EQ(cipher.Encrypt(inner.data(), inner.size(), outer.out_data(), outer.out_size(), &user),
            kStatusOk);
  EXPECT_EQ(codec.Encode(outer.data(), outer.size(), text.out_data(), text.out_size()), kStatusOk);
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

TEST(MessageTest, TextWithoutMarkerIsAllBody) {
  struct Case {
    const char* label;
    std::string plain, body;
  };
  // |plain| skips the conversion to the Mac form, so it is written in that form already: 0x8E
  // comes out as 0xE9, and a lone carriage return gains its line feed.
  const Case cases[] = {
      {"text", "Bonjour\r\x8E", "Bonjour\r\n\xE9"},
      {"nothing", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    KeyFolder keys;
    const Decrypted opened = Decrypt(keys.path(), Seal(keys, c.plain));
    ASSERT_EQ(opened.status, kStatusOk);
    EXPECT_EQ(opened.body, c.body);
    // The tail is an empty text and not null, so a caller can tell a message without destinations
    // from a failed decryption.
    EXPECT_TRUE(opened.tailMade);
    EXPECT_EQ(opened.tail, "");
  }
}


// The streamed forms give the whole forms' bytes: the text from identical key folders, and the
// body in pieces, for a message longer than a piece with line ends and converted letters.
#ifdef __linux__
// OpenCounter counts the opens of each file in one folder, from its making on (inotify reports
// every open as it happens).
class OpenCounter {
 public:
  explicit OpenCounter(const std::string& folder)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
        watch_(fd_ >= 0 ? inotify_add_watch(fd_, folder.c_str(), IN_OPEN) : -1) {}
  ~OpenCounter() {
    // Closing the inotify descriptor also ends its watch, so there is no separate call to remove
    // it.
    if (fd_ >= 0) close(fd_);
  }
  OpenCounter(const OpenCounter&) = delete;
  OpenCounter& operator=(const OpenCounter&) = delete;
  bool ok() const { return watch_ >= 0; }

  // Of gives the opens of the file named |name| since the last Reset; Total those of every file.
  int Of(const std::string& name) {
    Drain();
    // A file that was not opened has no entry, and the lookup adds one with a count of 0, which
    // leaves Total unchanged.
    return counts_[name];
  }
  int Total() {
    Drain();
    int n = 0;
    for (const auto& entry : counts_) n += entry.second;
    return n;
  }
  void Reset() {
    // Events that are already queued are taken in before the counts are cleared. Otherwise opens
    // from before the reset would be counted after it.
    Drain();
    counts_.clear();
  }

 private:
  // Reads events until the queue is empty. The descriptor is non-blocking, so read then returns -1
  // at once instead of waiting, and that ends the loop.
  void Drain() {
    alignas(inotify_event) char buffer[16 << 10];
    for (;;) {
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // The name is present for a file inside the folder. An event about the folder itself has a
        // length of 0 and is left out.
        if (event->len > 0) ++counts_[event->name];
        // Events vary in size: |len| covers the name with its padding, so the next event starts
        // after the fixed part plus |len|.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  // Has to stay declared before watch_, because members are initialised in this order and watch_
  // is made from fd_.
  int fd_;
  int watch_;
  std::map<std::string, int> counts_;
};

TEST(MessageTest, EachPassOpensItsKeyFileOnce) {
  // An encryption opens each key file to find it, to lock it, and once more for its pass: the
  // header read, the material, the header rewrite and its sync all go through that stream. A
  // decryption opens each key to find it and once for all the pieces of its layer. A message
  // over a megabyte also takes its key material in more than one read-ahead piece, each from
  // where the last one ended, which the round trip checks.
  std::string message;
  for (int i = 0; message.size() < 1500000; ++i) message += "ligne " + std::to_string(i) + "\r\n";
  TempDir dir;
  // 4 << 20 is 4194304 bytes, enough for two rounds of about 1.5 million from either start
  // position. The two odd positions differ, so the layers read their material at different
  // offsets.
  const std::string master = MakeKey(dir.path(), {.name = "Master", .keyLength = 4 << 20, .keyPosition = 12345});
  const std::string user = MakeKey(dir.path(), {.name = kUser, .keyLength = 4 << 20, .keyPosition = 777});
  ASSERT_FALSE(master.empty());
  ASSERT_FALSE(user.empty());
  const std::string masterName = std::filesystem::path(master).filename().string();
  const std::string userName = std::filesystem::path(user).filename().string();
  // Made after the keys, so the opens that wrote them are not counted.
  OpenCounter opens(std::filesystem::path(master).parent_path().string());
  ASSERT_TRUE(opens.ok());

  for (int round = 0; round < 2; ++round) {
    opens.Reset();
    const Encrypted sealed = Encrypt(dir.path(), message);
    ASSERT_EQ(sealed.status, kStatusOk);
    const int masterOpens = opens.Of(masterName);
    const int userOpens = opens.Of(userName);
    EXPECT_LE(masterOpens, 3) << "round " << round;
    EXPECT_LE(userOpens, 3) << "round " << round;
    // With the total equal to the sum of the two, nothing else in the key folder was opened, for
    // example a temporary copy or a separate lock file.
    EXPECT_EQ(opens.Total(), masterOpens + userOpens) << "no other file of the key folder";

    opens.Reset();
    const Decrypted opened = Decrypt(dir.path(), sealed.text);
    ASSERT_EQ(opened.status, kStatusOk);
    EXPECT_TRUE(opened.body == message) << "round " << round;
    EXPECT_LE(opens.Of(masterName), 2) << "round " << round;
    EXPECT_LE(opens.Of(userName), 2) << "round " << round;
  }
  // Two encryptions raised the count to 2, and the two decryptions added nothing.
  EXPECT_EQ(HeaderOf(master).useCount, 2);
  EXPECT_EQ(HeaderOf(user).useCount, 2);
}
#endif

TEST(MessageTest, StreamedEncryptionAndDecryptionGiveTheWholeTexts) {
  std::string message;
  for (int i = 0; message.size() < 700000; ++i) {
    message += "ligne " + std::to_string(i) + " \xE9t\xE9 \x9C" + "uvre\r\n";
  }
  const std::vector<uint8_t> material(2000000, 0x5A);
  // Encryption moves the keys, so a second run in the same folder would start at another position
  // and give another text. Two folders with identical keys let the outputs be compared byte for
  // byte.
  TempDir whole, streamed;
  for (const std::string& folder : {whole.path(), streamed.path()}) {
    ASSERT_FALSE(MakeKey(folder, {.name = "Master", .keyLength = 2000000, .material = material}).empty());
    ASSERT_FALSE(MakeKey(folder, {.name = kUser, .keyLength = 2000000, .material = material}).empty());
  }
  const Encrypted sealed = Encrypt(whole.path(), message, "a@b", "", "", "param");
  ASSERT_EQ(sealed.status, kStatusOk);
  std::string text;
  ASSERT_EQ(EncryptMessageTo(message, kUser, streamed.path(), "a@b", "", "", "param", nullptr,
                             [&text](const uint8_t* piece, size_t n) {
                               text.append(reinterpret_cast<const char*>(piece), n);
                               // Returning true asks for the next piece. The sink copies the bytes
                               // before it returns and keeps no pointer to them.
                               return true;
                             }),
            kStatusOk);
  EXPECT_TRUE(text == sealed.text);

  char* body = nullptr;
  char* tail = nullptr;
  ASSERT_EQ(DecryptMessageText(text, &body, streamed.path().c_str(), &tail), kStatusOk);
  std::string pieces;
  size_t calls = 0;
  char* streamedTail = nullptr;
  ASSERT_EQ(DecryptMessageStreamed(text, streamed.path().c_str(),
                                   [&](const uint8_t* piece, size_t n) {
                                     pieces.append(reinterpret_cast<const char*>(piece), n);
                                     ++calls;
                                     return true;
                                   },
                                   &streamedTail),
            kStatusOk);
  // More than one call shows that the body really came in pieces, without which the comparisons
  // below would say little.
  EXPECT_GT(calls, 1u);
  EXPECT_TRUE(pieces == body);
  // Holds because the message has no lone line ends and its letters all convert back. A text with
  // either kind of loss would match |body| but not |message|.
  EXPECT_TRUE(pieces == message);
  EXPECT_STREQ(streamedTail, tail);
  ReleaseMessageText(&body);
  ReleaseMessageText(&tail);
  ReleaseMessageText(&streamedTail);

  // A sink that refuses ends the call: -1, and no tail.
  char* refusedTail = reinterpret_cast<char*>(1);
  EXPECT_EQ(DecryptMessageStreamed(text, streamed.path().c_str(),
                                   [](const uint8_t*, size_t) { return false; }, &refusedTail),
            kStatusFailure);
  EXPECT_EQ(refusedTail, nullptr);
}

// LayerAt makes a cipher block by hand: the key file's header with its position set to
// |position|, then |data| combined with the key's material from there on, going round past its
// end as blocks made before the end rule may.
std::string LayerAt(const std::string& keyPath, const std::vector<uint8_t>& material, int32_t position,
                    const std::string& data) {
  std::ifstream in(keyPath, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_GE(file.size(), kKeyHeaderSize);
  KeyHeader header = KeyHeaderFromFile(reinterpret_cast<const uint8_t*>(file.data()));
  // Set in the copy that goes into the block, while the key file keeps its own position.
  // Decryption reads the start from here.
  header.keyPosition = position;
  std::string block(kKeyHeaderSize, '\0');
  KeyHeaderToFile(header, reinterpret_cast<uint8_t*>(block.data()));
  const size_t length = material.size();
  for (size_t i = 0; i < data.size(); ++i) {
    // The index wraps at the end of the material: from position 990 of a 997-byte key, data byte 6
    // takes the last byte of material and byte 7 takes index 0.
    block += static_cast<char>(data[i] ^ material[(static_cast<size_t>(position) + i) % length]);
  }
  return block;
}

// The streamed decryption gives what the whole one gives, status, body and tail alike: across the
// pieces of both layers, with keys that go round, with the destinations marker on a piece's
// edge, and for damaged blocks and missing keys.
TEST(MessageTest, StreamedDecryptionGivesWhatTheWholeDecryptionGives) {
  TempDir keys;
  std::vector<uint8_t> longMaterial(1 << 20), shortMaterial(997);
  // The low byte of i * 131 repeats after 256 steps, and i >> 9 shifts the pattern every 512
  // bytes, so a piece that took its material from a wrong block would decrypt differently.
  for (size_t i = 0; i < longMaterial.size(); ++i) longMaterial[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  for (size_t i = 0; i < shortMaterial.size(); ++i) shortMaterial[i] = static_cast<uint8_t>(i * 7 + 3);
  const std::string master = MakeKey(keys.path(), {.name = "Master", .keyLength = 1 << 20, .material = longMaterial});
  const std::string user = MakeKey(keys.path(), {.name = kUser, .keyLength = 997, .material = shortMaterial});
  ASSERT_FALSE(master.empty());
  ASSERT_FALSE(user.empty());
  // Gives exactly |n| bytes already in the Mac form. The marker replaces 11 bytes, its own length,
  // so the size stays the same, and |markerAt| has to leave room for it.
  const auto plain = [](size_t n, size_t markerAt) {
    std::string text;
    for (size_t i = 0; text.size() < n; ++i) text += "ligne " + std::to_string(i) + " \x8E\r";
    text.resize(n);
    if (markerAt != std::string::npos) text.replace(markerAt, 11, "#DESTBEGIN#");
    return text;
  };
  constexpr size_t kNone = std::string::npos;
  constexpr size_t kPiece = 512 << 10;  // the layers' piece
  struct Case {
    std::string what;
    std::string data;
    int32_t masterAt, userAt;
  };
  // "user key used up" starts at 997, the key's length, so its first byte already takes index 0.
  // "master key going round" starts nine bytes before the end, and its tenth byte is the first to
  // wrap. The 997-byte user key also goes round many times under the longer texts.
  std::vector<Case> cases = {
      {"empty", "", 0, 0},
      {"short", plain(40, kNone), 5, 990},
      {"user key used up", plain(3000, 100), 1000, 997},
      {"across pieces", plain(3 * kPiece + 77, 2 * kPiece + 3000), 1 << 19, 500},
      {"master key going round", plain(kPiece + 5000, kNone), (1 << 20) - 9, 0},
  };
  // Moves the 11-byte marker across the edge one byte at a time. At kPiece - 12 it ends one byte
  // before the edge, at kPiece - 11 exactly on it, the next ten positions split it between two
  // pieces, and at kPiece it opens the second one.
  for (size_t edge = kPiece - 12; edge <= kPiece + 1; ++edge) {
    cases.push_back({"marker at " + std::to_string(edge), plain(kPiece + 4000, edge), 0, 0});
  }
  MessageEnvelope envelope;
  ASSERT_EQ(envelope.Init(0), kStatusOk);
  ArmorCodec codec;
  ASSERT_EQ(codec.Init(&envelope), kStatusOk);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The inner call makes the master layer, and its whole block, header included, is the data of
    // the user layer.
    const std::string outer = LayerAt(user, shortMaterial, c.userAt, LayerAt(master, longMaterial, c.masterAt, c.data));
    EnvelopeBuffer armoured(&envelope);
    ASSERT_EQ(codec.Encode(reinterpret_cast<const uint8_t*>(outer.data()), outer.size(), armoured.out_data(),
                           armoured.out_size()),
              kStatusOk);
    const std::string text(reinterpret_cast<const char*>(armoured.data()), armoured.size());
    std::string damaged = text;
    // Index 40 lies past the opening marker line, among the armour's symbols, so the markers are
    // still found and the check value is what fails.
    damaged[40] = damaged[40] == 'A' ? 'B' : 'A';
    TempDir noMaster;
    // Holds the user key alone, so the outer layer opens and the failure comes from the inner one.
    ASSERT_FALSE(MakeKey(noMaster.path(), {.name = kUser, .keyLength = 997, .material = shortMaterial}).empty());
    struct Attempt {
      std::string folder, message;
      Status status;
    };
    // The three attempts can share the key folder in any order, since decryption does not change
    // the keys.
    for (const Attempt& a : {Attempt{keys.path(), text, kStatusOk}, Attempt{keys.path(), damaged, kStatusCheckMismatch},
                             Attempt{noMaster.path(), text, kStatusNoBlockKey}}) {
      const std::string& folder = a.folder;
      const std::string& message = a.message;
      char* body = nullptr;
      char* tail = nullptr;
      const Status whole = DecryptMessageText(message, &body, folder.c_str(), &tail);
      std::string pieces;
      char* streamedTail = nullptr;
      const Status streamed = DecryptMessageStreamed(message, folder.c_str(),
                                                     [&pieces](const uint8_t* piece, size_t n) {
                                                       pieces.append(reinterpret_cast<const char*>(piece), n);
                                                       return true;
                                                     },
                                                     &streamedTail);
      EXPECT_EQ(whole, a.status);
      // The two forms must agree on the status as well as on the bytes. What the sink received
      // before a failure is not compared, so a caller has to look at the status before using the
      // pieces.
      EXPECT_EQ(streamed, whole);
      if (whole == kStatusOk) {
        EXPECT_TRUE(pieces == body);
        EXPECT_STREQ(streamedTail, tail);
      } else {
        EXPECT_EQ(streamedTail, nullptr);
      }
      ReleaseMessageText(&body);
      ReleaseMessageText(&tail);
      ReleaseMessageText(&streamedTail);
    }
  }
}

}  // namespace
}  // namespace korvalin
