// The four message methods on Windows, against key folders on disk: encrypted texts that decrypt
// back to the sender's message, key headers rewritten in place, and failures that empty results.
#include <string>
#include <vector>

#include "engine/key_format.h"
#include "tests/support/method_cases.h"
#include "tests/windows/check.h"
#include "tests/windows/windows_support.h"
#include "tools/key_maker.h"

namespace {

using korvalin::tools::MakeKey;
using namespace korvalin::windows_tests;
using korvalin::testing::kMessageRoundTrips;
using korvalin::testing::MessageRoundTrip;

}  // namespace

// Each case is encrypted once and decrypted by both methods, so the two must agree on the text.
// The one pair of keys serves the whole table and keeps advancing from case to case.
KORVALIN_SCENARIO("messages: round trips through RBKorvaliner and RBKorDecrypter(Param)") {
  const std::string keys = t.Folder("keys");
  CHECK(!MakeKey(keys, {.name = "Master", .keyLength = 1 << 20}).empty());
  CHECK(!MakeKey(keys, {.name = kUser, .keyLength = 1 << 20}).empty());
  for (const MessageRoundTrip& c : kMessageRoundTrips) {
    const CallResult encrypted = Encrypt(t, keys, c.message);
    CHECK_CALLED(encrypted);
    CHECK_EQ(encrypted.result, 0);
    const std::string text = encrypted.Ref("resultat").bytes;
    // With a start position of 0, rfind can match only at the beginning, so the same marker
    // further in would not pass.
    t.Check(text.rfind("$KORVALIN", 0) == 0, "encrypted text starts with its key comment",
            __FILE__, __LINE__, c.what);

    const CallResult plain = Decrypt(t, keys, text);
    CHECK_CALLED(plain);
    CHECK_EQ(plain.result, 0);
    // The expected text is the case's body, which the table keeps apart from the message that was
    // passed in.
    CHECK_EQ(plain.Ref("resultat").bytes, c.body);

    const CallResult withTail = DecryptParam(t, keys, text);
    CHECK_EQ(withTail.result, 0);
    CHECK_EQ(withTail.Ref("resultat").bytes, c.body);
    // No parameter was given to this encryption, so param holds the destinations block and nothing
    // after it.
    CHECK_EQ(withTail.Ref("param").bytes, DestinationsBlock());
  }
  // RBKorvalinerPerso carries its parameter after the destinations.
  std::vector<HostArg> args = EncryptArgs(keys, "avec param");
  // The method takes the arguments of a plain encryption followed by the parameter, so this must
  // be pushed last.
  args.push_back(HostArg::String("ID=4711;urgent"));
  const CallResult perso = t.host().Call("RBKorvalinerPerso", args);
  CHECK_EQ(perso.result, 0);
  const CallResult tail = DecryptParam(t, keys, perso.Ref("resultat").bytes);
  CHECK_EQ(tail.Ref("resultat").bytes, "avec param");
  CHECK_EQ(tail.Ref("param").bytes, DestinationsBlock() + "ID=4711;urgent");
  // Read last, so that it covers every call made above.
  CHECK(t.host().faults().empty());
}

KORVALIN_SCENARIO("messages: each encryption moves both key headers on disk") {
  const std::string keys = t.Folder("keys");
  const std::string master = MakeKey(keys, {.name = "Master"});
  const std::string user = MakeKey(keys, {.name = kUser});
  // The headers must be read before the first encryption, because the calls below rewrite them in
  // the files.
  const KeyHeaderFields before[] = {ReadKeyHeader(master), ReadKeyHeader(user)};
  const CallResult first = Encrypt(t, keys, "premier message");
  const CallResult second = Encrypt(t, keys, "premier message");
  CHECK_EQ(first.result, 0);
  CHECK_EQ(second.result, 0);
  // The same text encrypts differently, since the key positions moved.
  CHECK(first.Ref("resultat").bytes != second.Ref("resultat").bytes);
  const KeyHeaderFields after[] = {ReadKeyHeader(master), ReadKeyHeader(user)};
  for (int i = 0; i < 2; ++i) {
    CHECK(before[i].read && after[i].read);
    // Each of the two encryptions counts as one use of both keys, so a count of n must become n +
    // 2.
    CHECK_EQ(after[i].useCount, before[i].useCount + 2);
    // Only a change is required here; the scenario with nearly used up keys pins the exact number
    // of bytes.
    CHECK(after[i].keyPosition != before[i].keyPosition);
  }
  // Both texts still decrypt, each with the key bytes it was made with.
  CHECK_EQ(Decrypt(t, keys, first.Ref("resultat").bytes).Ref("resultat").bytes, "premier message");
  CHECK_EQ(Decrypt(t, keys, second.Ref("resultat").bytes).Ref("resultat").bytes, "premier message");
}

KORVALIN_SCENARIO("messages: failures empty resultat and param") {
  const std::string keys = t.Folder("keys");
  CHECK(!MakeKey(keys, {.name = kUser}).empty());  // no master key of the year
  const CallResult noMaster = Encrypt(t, keys, "texte");
  CHECK_CALLED(noMaster);
  CHECK_EQ(noMaster.result, -43);
  // The replaced flag shows that the method stored a new string in the slot, which empty bytes
  // alone would not prove.
  CHECK(noMaster.Ref("resultat").replaced);
  CHECK_EQ(noMaster.Ref("resultat").bytes, "");

  const CallResult notEncrypted = DecryptParam(t, keys, "ceci n'est pas un message chiffr\xE9");
  CHECK_CALLED(notEncrypted);
  // Any nonzero status will do for text that is not a message; the emptied slots are what this
  // case pins.
  CHECK(notEncrypted.result != 0);
  CHECK(notEncrypted.Ref("resultat").replaced);
  CHECK_EQ(notEncrypted.Ref("resultat").bytes, "");
  CHECK(notEncrypted.Ref("param").replaced);
  CHECK_EQ(notEncrypted.Ref("param").bytes, "");

  // A message whose keys are in another folder: the key file named by the block is missing.
  const std::string other = t.Folder("other-keys");
  CHECK(!MakeKey(other, {.name = "Master"}).empty());
  CHECK(!MakeKey(other, {.name = kUser}).empty());
  const CallResult made = Encrypt(t, other, "ailleurs");
  CHECK_EQ(made.result, 0);
  const std::string empty = t.Folder("no-keys");
  // The message itself is sound and only its keys are absent. Decryption reports -5 here, where
  // encryption without a master key gave -43.
  const CallResult missing = Decrypt(t, empty, made.Ref("resultat").bytes);
  CHECK_EQ(missing.result, -5);
  CHECK_EQ(missing.Ref("resultat").bytes, "");
}

KORVALIN_SCENARIO("messages: a key with too few bytes left refuses with -8, and no key moves") {
  // "Bonjour" and the destinations take as many master key bytes as they have, 224 user key
  // bytes more.
  const int32_t plain = static_cast<int32_t>(std::string("Bonjour").size() + DestinationsBlock().size());
  struct Case {
    const char* what;
    // The first two are the bytes between a key's position and its end; status is the result the
    // encryption must return.
    int32_t masterLeft, userLeft, status;
  };
  int folder = 0;
  // The rows sit on both sides of the limit: one byte short in the master key, one byte short in
  // the user key, then exactly enough in both. The key that is not short has ample room, so each
  // refusal has a single cause.
  for (const Case c : {Case{"master short", plain - 1, 5000, -8},
                       Case{"user short", 5000, plain + 223, -8},
                       Case{"both used up exactly", plain, plain + 224, 0}}) {
    const std::string keys = t.Folder("short-keys-" + std::to_string(++folder));
    // The position is counted from the start of the key. Were plain 100, the first row would leave
    // 99 bytes and start the master key at 4901.
    const std::string master =
        MakeKey(keys, {.name = "Master", .keyLength = 5000, .keyPosition = 5000 - c.masterLeft});
    const std::string user =
        MakeKey(keys, {.name = kUser, .keyLength = 5000, .keyPosition = 5000 - c.userLeft});
    // Whole files are kept, not just header fields, so a change to any byte shows up.
    const std::string masterBefore = ReadFileBytes(master);
    const std::string userBefore = ReadFileBytes(user);
    const CallResult r = Encrypt(t, keys, "Bonjour");
    CHECK_CALLED(r);
    CHECK_EQ(r.result, c.status);
    if (c.status != 0) {
      CHECK(r.Ref("resultat").replaced);
      CHECK_EQ(r.Ref("resultat").bytes, "");
      // In the row where the user key is short, the master key has enough bytes by itself, so this
      // fails if the master is advanced before the user key has been checked.
      CHECK(ReadFileBytes(master) == masterBefore);
      CHECK(ReadFileBytes(user) == userBefore);
      continue;
    }
    // The start was 5000 - plain and the message takes plain bytes, so the position lands exactly
    // on the end of the key. The user key does the same with plain + 224.
    CHECK_EQ(ReadKeyHeader(master).keyPosition, 5000);
    CHECK_EQ(ReadKeyHeader(user).keyPosition, 5000);
    // A key with nothing left to encrypt with must still decrypt what it has already made.
    CHECK_EQ(Decrypt(t, keys, r.Ref("resultat").bytes).Ref("resultat").bytes, "Bonjour");
    const std::string usedUp = ReadFileBytes(master);
    // Even an empty message needs key bytes, and both keys now have none left.
    CHECK_EQ(Encrypt(t, keys, "").result, -8);
    CHECK(ReadFileBytes(master) == usedUp);
  }
}

KORVALIN_SCENARIO("no-work methods: -1 or the empty string") {
  for (const char* name : {"RBMacToWin", "RBWinToMac"}) {
    // The literal is split because the e after \xE9 is a hexadecimal digit and would otherwise be
    // read as part of the escape.
    const CallResult r = t.host().Call(name, {HostArg::String("donn\xE9""es"), HostArg::ByRef("old")});
    CHECK_CALLED(r);
    CHECK(r.Ref("resultat").replaced);
    CHECK_EQ(r.Ref("resultat").bytes, "");
  }
  CHECK_EQ(t.host().Call("RBAppendToFile", {HostArg::FolderItem(), HostArg::String("x")}).result, -1);
  const CallResult eims = t.host().Call("RBGetEIMSFromDest",
                                        {HostArg::FolderItem(), HostArg::ByRef("f"), HostArg::ByRef("d")});
  CHECK_EQ(eims.result, -1);
  // Unlike the two conversions above, this method must leave its ByRef slots alone.
  CHECK(!eims.Ref("from").replaced && !eims.Ref("dest").replaced);
  CHECK_EQ(t.host().Call("RBWriteCryptedFile", {HostArg::String("a"), HostArg::String("b"),
                                                HostArg::String("c")}).result, -1);
  CHECK_EQ(t.host().Call("RBWriteCryptedFile2", {HostArg::String("a"), HostArg::String("b"),
                                                 HostArg::String("c"), HostArg::String("d"),
                                                 HostArg::String("e")}).result, -1);
}

KORVALIN_SCENARIO("messages: a long run of calls leaves the host holding no more strings") {
  // The host frees a call's strings when it returns: the arguments, the ByRef slots' old and new
  // strings and any the plug-in built. Round after round the count stays where the first left it.
  const std::string keys = t.Folder("keys");
  // If a round costs what the scenario with short keys measures, 150 rounds take 150 * 2224 =
  // 333600 user key bytes plus the destinations each time, out of 1048576. Raising the rounds or
  // the message size has to stay within that.
  CHECK(!MakeKey(keys, {.name = "Master", .keyLength = 1 << 20}).empty());
  CHECK(!MakeKey(keys, {.name = kUser, .keyLength = 1 << 20}).empty());
  const std::string message(2000, 'm');
  size_t held = 0;
  int wrong = 0;
  for (int round = 0; round < 150; ++round) {
    const CallResult encrypted = Encrypt(t, keys, message);
    const CallResult plain = Decrypt(t, keys, encrypted.Ref("resultat").bytes);
    if (encrypted.result != 0 || plain.result != 0 || plain.Ref("resultat").bytes != message) ++wrong;
    // The baseline is taken with both results of the round still in scope, and later rounds are
    // measured at the same point, so the counts are comparable.
    if (round == 0) held = t.host().LiveStrings();
    // A round can add to wrong twice, once for a bad result and once for a changed count, so the
    // total is not a number of rounds.
    if (t.host().LiveStrings() != held) ++wrong;
  }
  CHECK_EQ(wrong, 0);
  CHECK(t.host().faults().empty());
}
