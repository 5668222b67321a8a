/*
 * Builds packages in memory, loads them back and compares bytes, entries, statuses and memory use.
 * Pack runs Create, AddFile and Serialize; Unpack runs Init, Load or LoadHeld, then GetFile, so a
 * test can pack, alter bytes at known offsets and unpack. Memory drawn from env_ must be back by
 * TearDown, which makes ownership part of every test: AddFile takes the data it accepts and leaves
 * refused data with the caller. A package can be turned down in two ways that the tests keep
 * apart: a failing status, or status 0 with no entries.
 */
#include "attachments/package.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "attachments/attachments.h"
#include "base/byte_order.h"
#include "engine/owned.h"
#include "tests/attachments/attachment_fixture.h"

namespace korvalin {
namespace {

using attachment_testing::Content;

// Data is the uncompressed content, whichever mode the package is in, and may hold zero bytes, so
// code here passes its size along and does not rely on a terminator.
struct File {
  std::string name;
  std::string data;
};

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override { (void)env_.Init(0); }
  // This runs after the locals of the test body are destroyed, so packages and buffers left to
  // their destructors are held to the same count as those released by hand.
  void TearDown() override { EXPECT_EQ(env_.bytes_in_use(), 0u); }

  // Pack serialises |files| in |mode| with a title and a comment.
  std::string Pack(const std::vector<File>& files, int32_t mode, const char* title = "dupont",
                   const char* comment = "martin@example.org") {
    // The order matters: Create fixes the mode before any file is added, Serialize reads what
    // AddFile took, and Release comes last. The result is a copy, so nothing of env_ outlives the
    // call.
    AttachmentPackage package;
    EXPECT_EQ(package.Create(&env_, mode), 0);
    package.SetTitle(title);
    package.SetComment(comment);
    for (const File& f : files) {
      uint8_t* data = env_.Alloc(f.data.size());
      // An empty file has nothing to copy, and memcpy must not be given a null pointer even for
      // zero bytes.
      if (!f.data.empty()) std::memcpy(data, f.data.data(), f.data.size());
      PackageEntry entry;
      entry.tagA = entry.tagB = kEntryTag;
      // This is the plain size. In LZO mode the package stores another value, for example 3 for an
      // empty file.
      entry.storedSize = static_cast<uint32_t>(f.data.size());
      EXPECT_EQ(package.AddFile(entry, data, f.data.size(), f.name.c_str()), 0);
    }
    EnvelopeBuffer out(&env_);
    EXPECT_EQ(package.Serialize(out.out_data(), out.out_size()), 0);
    EXPECT_EQ(package.Release(), 0);
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
  }

  // Unpack loads |bytes| and gives back the status, the mode and every entry.
  // With |held| the package takes a buffer of the envelope holding the bytes (LoadHeld).
  Status Unpack(const std::string& bytes, std::vector<File>* files, int32_t* mode = nullptr,
                bool held = false) {
    // The entries are read back even when loading failed, so that callers can check how many a
    // refused package still reports. The status returned is that of the load alone; GetFile is
    // checked separately for each entry.
    AttachmentPackage package;
    EXPECT_EQ(package.Init(&env_), 0);
    Status status;
    if (held) {
      EnvelopeBuffer buffer(&env_);
      *buffer.out_data() = env_.AllocUnfilled(bytes.size());
      *buffer.out_size() = bytes.size();
      if (!bytes.empty()) std::memcpy(buffer.data(), bytes.data(), bytes.size());
      status = package.LoadHeld(&buffer);
      EXPECT_EQ(buffer.data(), nullptr);  // the package has it
    } else {
      status = package.Load(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    files->clear();
    for (int32_t i = 0; i < package.GetCount(); ++i) {
      uint8_t* data = nullptr;
      size_t size = 0;
      EXPECT_EQ(package.GetFile(i, &data, &size), 0);
      // The bytes are copied at once because the package may reuse its area for the next entry.
      // Null data becomes an empty string whatever size came with it.
      files->push_back({package.GetName(i),
                        std::string(reinterpret_cast<const char*>(data), data ? size : 0)});
    }
    if (mode != nullptr) *mode = package.mode();
    return status;
  }

  // As a member it outlives every package and buffer a test creates on it, and its peak covers
  // packing as well as loading.
  MessageEnvelope env_;
};

// Reads the four bytes from |at| without a bounds check, so |at| + 4 must not pass the end of
// |bytes|.
uint32_t Word(const std::string& bytes, size_t at) {
  return LoadBigEndian32(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
}

// With the comment "to" and one entry, the fixed part ends at 80, the comment at 82 and the count
// at 86, where the entry starts. Its record, name length, name and data take 48 + 4 + 5 + 5 = 62
// bytes, so the end word is at 148 and the whole is 152 bytes.
TEST_F(PackageTest, BytesFollowTheLayoutFieldByField) {
  const std::string bytes = Pack({{"b.txt", "hello"}}, 1, "dupont", "to");
  ASSERT_EQ(bytes.size(), 8u + 4 + 64 + 4 + 2 + 4 + 48 + 4 + 5 + 5 + 4);
  EXPECT_EQ(bytes.substr(0, 8), "KORV-200");
  EXPECT_EQ(Word(bytes, 8), 1u);
  EXPECT_EQ(bytes.substr(12, 64), std::string("dupont") + std::string(58, '\0'));
  EXPECT_EQ(Word(bytes, 76), 2u);
  EXPECT_EQ(bytes.substr(80, 2), "to");
  EXPECT_EQ(Word(bytes, 82), 1u);
  const size_t e = 86;
  // Of the 48 bytes only the two tags at 24 to 31 and storedSize at 40 to 43 are not zero; 5 in
  // big-endian order puts its one set byte at 43.
  std::string record(48, '\0');
  record.replace(24, 8, "????????");
  record[43] = 5;  // storedSize, big-endian
  EXPECT_EQ(bytes.substr(e, 48), record);
  EXPECT_EQ(Word(bytes, e + 48), 5u);
  EXPECT_EQ(bytes.substr(e + 52, 5), "b.txt");
  EXPECT_EQ(bytes.substr(e + 57, 5), "hello");
  EXPECT_EQ(Word(bytes, e + 62), 0u);

  // Every record field is big-endian in the package, host order once loaded.
  AttachmentPackage package;
  (void)package.Init(&env_);
  std::string raw = record;
  // Each byte holds its own offset plus one, so a value shows where it was read: the 32-bit field
  // at offset 8 must come out as 0x090A0B0C.
  for (size_t i = 0; i < 48; ++i) raw[i] = static_cast<char>(i + 1);
  PackageEntry entry;
  package.ReadEntry(reinterpret_cast<const uint8_t*>(raw.data()), &entry);
  package.SwapEntry(&entry);
  EXPECT_EQ(entry.reserved1, 0x0102);
  EXPECT_EQ(entry.reserved3, 0x0506);
  EXPECT_EQ(entry.reserved4, 0x090A0B0Cu);
  EXPECT_EQ(entry.reserved7, 0x1112);
  EXPECT_EQ(entry.reserved8, 0x15161718u);
  EXPECT_EQ(entry.storedSize, 0x292A2B2Cu);
  EXPECT_EQ(entry.reserved11, 0x2D2E2F30u);
  package.SwapEntry(&entry);
  // The buffer starts as 'x' so that a byte WriteEntry leaves alone would show. The second swap
  // undoes the first, and the fill words must be written as zeros, not skipped.
  std::string back(48, 'x');
  package.WriteEntry(entry, reinterpret_cast<uint8_t*>(back.data()));
  std::string expected = raw;
  expected[6] = expected[7] = expected[18] = expected[19] = '\0';  // fill words
  EXPECT_EQ(back, expected);
}

// A record with every field set is stored as the swap-and-copy pair of the package writes it.
TEST_F(PackageTest, StoredRecordIsEveryFieldBigEndian) {
  AttachmentPackage package;
  ASSERT_EQ(package.Create(&env_, 1), 0);
  // The values are chosen so that the stored record counts 1, 2, 3 and so on up to 48. A field
  // that is swapped wrongly or misplaced breaks the sequence at its own offset.
  PackageEntry entry;
  entry.reserved1 = 0x0102;
  entry.reserved2 = 0x0304;
  entry.reserved3 = 0x0506;
  entry.reserved4 = 0x090A0B0Cu;
  entry.reserved5 = 0x0D0E;
  entry.reserved6 = 0x0F10;
  entry.reserved7 = 0x1112;
  entry.reserved8 = 0x15161718u;
  entry.tagA = 0x191A1B1Cu;
  entry.tagB = 0x1D1E1F20u;
  entry.reserved9 = 0x21222324u;
  entry.reserved10 = 0x25262728u;
  // storedSize can't follow the pattern, since it has to agree with the three bytes handed to
  // AddFile; the expected record is patched at offset 40 for it.
  entry.storedSize = 3;
  entry.reserved11 = 0x2D2E2F30u;
  uint8_t* data = env_.Alloc(3);
  std::memcpy(data, "abc", 3);
  ASSERT_EQ(package.AddFile(entry, data, 3, "n"), 0);
  EnvelopeBuffer out(&env_);
  ASSERT_EQ(package.Serialize(out.out_data(), out.out_size()), 0);
  const std::string bytes(reinterpret_cast<const char*>(out.data()), out.size());
  ASSERT_GE(bytes.size(), 84u + 48);  // magic, mode, title, no comment, count
  std::string expected;
  for (int i = 1; i <= 48; ++i) expected += static_cast<char>(i);
  expected[6] = expected[7] = expected[18] = expected[19] = '\0';  // fill words
  // The length is given because the literal starts with a zero byte and would otherwise make an
  // empty string.
  expected.replace(40, 4, std::string("\0\0\0\3", 4));                  // storedSize
  EXPECT_EQ(bytes.substr(84, 48), expected);
  EXPECT_EQ(package.Release(), 0);
}

// The smallest package is 88 bytes, its title field filled with zeros. A title is cut to 63
// characters so that the 64-byte field keeps its terminator, and a comment to 9999, the longest
// that Load accepts.
TEST_F(PackageTest, EmptyPackageSizeAndTitleCommentCut) {
  EXPECT_EQ(Pack({}, 1, "", "").size(), 8u + 4 + 64 + 4 + 0 + 4 + 4);
  const std::string longTitle(80, 't');
  const std::string longComment(12000, 'c');
  const std::string bytes = Pack({}, 1, longTitle.c_str(), longComment.c_str());
  EXPECT_EQ(bytes.size(), 8u + 4 + 64 + 4 + 9999 + 4 + 4);
  EXPECT_EQ(bytes.substr(12, 64), std::string(63, 't') + '\0');
  AttachmentPackage package;
  (void)package.Init(&env_);
  ASSERT_EQ(package.Load(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
  // The buffer has room for the whole field with its terminator, which the comparison below needs
  // to find the end of the title.
  char title[kPackageTitleSize];
  package.GetTitle(title);
  EXPECT_EQ(std::string(title), std::string(63, 't'));
  EXPECT_EQ(std::strlen(package.comment()), 9999u);
}

// Only mode 2 compresses. The other values, even 3 and -1, store the files as they are, and each
// value comes back from Load unchanged.
TEST_F(PackageTest, RoundTripBothModesAndOtherModeValues) {
  const std::vector<File> files = {{"empty", ""},
                                   {"small.txt", "bonjour\r\n"},
                                   {"random.bin", Content(200000, 7)},
                                   {"text.txt", Content(300000, 8, true)},
                                   {"", "no name"}};
  for (int32_t mode : {0, 1, 2, 3, -1}) {
    SCOPED_TRACE(mode);
    const std::string bytes = Pack(files, mode);
    std::vector<File> back;
    // A start value that is none of the modes tried, so a mode that was not handed back can't pass
    // for a good one.
    int32_t loadedMode = 99;
    ASSERT_EQ(Unpack(bytes, &back, &loadedMode), 0);
    EXPECT_EQ(loadedMode, mode);
    ASSERT_EQ(back.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(back[i].name, files[i].name);
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing up to 300,000 bytes; the name
      // tells which file differs.
      EXPECT_TRUE(back[i].data == files[i].data) << files[i].name;
    }
    // Stored modes carry the bytes as they are; LZO makes the text far smaller.
    if (mode == 2) {
      // The bound is 275,000 bytes: the random file is counted at its full 200,000, since it can't
      // be expected to shrink, and the text at a quarter of its size.
      EXPECT_LT(bytes.size(), 200000u + 300000u / 4);
    } else {
      EXPECT_NE(bytes.find(files[3].data), std::string::npos);
    }
  }
}

// LZO data has a form even for no input, so the size in the record is 3 where AddFile was given 0.
// The package is 84 + 48 + 4 + 1 + 3 + 4 = 144 bytes, and loading gives an empty file again.
TEST_F(PackageTest, EmptyFileInLzoModeIsItsThreeByteForm) {
  const std::string bytes = Pack({{"e", ""}}, 2, "", "");
  const size_t e = 8 + 4 + 64 + 4 + 0 + 4;
  EXPECT_EQ(Word(bytes, e + 40), 3u);  // storedSize
  EXPECT_EQ(bytes.size(), e + 48 + 4 + 1 + 3 + 4);
  std::vector<File> back;
  ASSERT_EQ(Unpack(bytes, &back), 0);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].data, "");
}

// The magic may start at offset 0 to 64; at 65 it is no longer found. That, input of 72 bytes or
// less, and a comment length above 9999 all give status 0 and no entries, so a caller can't take
// status 0 as proof that a package was read.
TEST_F(PackageTest, MagicSearchAndCommentLimit) {
  const std::string package = Pack({{"a", "x"}}, 1, "", "");
  struct Case {
    const char* what;
    std::string bytes;
    size_t entries;
  } cases[] = {
      {"magic at 64", std::string(64, 'z') + package, 1},
      {"magic at 65", std::string(65, 'z') + package, 0},
      {"72 bytes or less", package.substr(0, 72), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<File> back;
    EXPECT_EQ(Unpack(c.bytes, &back), 0);
    EXPECT_EQ(back.size(), c.entries);
  }
  std::vector<File> back;
  EXPECT_EQ(Unpack(Pack({{"a", "x"}}, 1, "", std::string(9999, 'c').c_str()), &back), 0);
  EXPECT_EQ(back.size(), 1u);
  std::string tooLong = package;
  tooLong[76] = 0;
  tooLong[77] = 0;
  // 0x2710 is 10,000, one above the limit, written over the low half of the big-endian comment
  // length at offset 76.
  tooLong[78] = 0x27;
  tooLong[79] = 0x10;  // 10,000
  EXPECT_EQ(Unpack(tooLong, &back), 0);
  EXPECT_EQ(back.size(), 0u);
}

// One field of a good package at a time made hostile: each must fail before anything is made
// for it, and no entry survives a refused package.
TEST_F(PackageTest, HostileFieldsAreRefusedBeforeAllocation) {
  const std::string good = Pack({{"a.txt", "first"}, {"b.txt", "second"}}, 1, "", "");
  const std::string lzo = Pack({{"a.txt", Content(5000, 1, true)}}, 2, "", "");
  // With an empty comment the count is at 80 and the first entry at 84. That entry takes 62 bytes,
  // so the second starts at 146. These offsets hold only for the names and sizes packed above.
  const size_t count = 8 + 4 + 64 + 4;   // comment empty
  const size_t e0 = count + 4;
  const size_t e1 = e0 + 48 + 4 + 5 + 5;
  // |bytes| is taken by value, so each case alters its own copy and the good package stays whole
  // for the next.
  auto withWord = [](std::string bytes, size_t at, uint32_t value) {
    StoreBigEndian32(reinterpret_cast<uint8_t*>(bytes.data()) + at, value);
    return bytes;
  };
  // A count above 1000 ends quietly with status 0, while 1000 is still tried and fails with -23
  // when the bytes run out. The second entry's data is followed by 10 bytes in all, its own 6 and
  // the end word, so a storedSize of 11 is the first to pass the end. The end word itself may be
  // missing. Bad LZO data gives -14 instead, and there the entry is still counted.
  struct Case {
    const char* what;
    std::string bytes;
    Status status;
    size_t entries;
  } cases[] = {
      {"count 1,001", withWord(good, count, 1001), 0, 0},
      {"count 0xFFFFFFFF", withWord(good, count, 0xFFFFFFFFu), 0, 0},
      {"count 1,000 with two entries' bytes", withWord(good, count, 1000), -23, 0},
      {"count 3", withWord(good, count, 3), -23, 0},
      {"first nameLength past the end", withWord(good, e0 + 48, 0x7FFFFFF0u), -23, 0},
      {"second nameLength past the end", withWord(good, e1 + 48, 1000), -23, 0},
      {"first storedSize past the end", withWord(good, e0 + 40, 0xFFFFFFFFu), -23, 0},
      {"second storedSize one too many", withWord(good, e1 + 40, 6 + 4 + 1), -23, 0},
      {"cut inside the comment", withWord(good.substr(0, 90), 76, 50), -23, 0},
      {"cut inside the first record", good.substr(0, e0 + 20), -23, 0},
      {"cut inside the last data", good.substr(0, good.size() - 6), -23, 0},
      {"end word missing", good.substr(0, good.size() - 4), 0, 2},
      {"LZO data damaged", withWord(lzo, e0 + 48 + 4 + 5, 0xFFFFFFFFu), -14, 1},
      {"LZO storedSize short", withWord(lzo, e0 + 40, 10), -14, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<File> back;
    EXPECT_EQ(Unpack(c.bytes, &back), c.status);
    EXPECT_EQ(back.size(), c.entries);
  }
  // The bound is 41,943,040 bytes. Making room for a name of 0x7FFFFFF0 bytes or data of
  // 0xFFFFFFFF would pass it many times over.
  EXPECT_LT(env_.peak_bytes(), size_t{40} << 20);  // no hostile length was trusted
}

// Bomb is a package of |entries| LZO entries, each |entrySize| zero bytes once decompressed:
// the LZO form of one such entry is made once and stored |entries| times.
std::string Bomb(MessageEnvelope* env, size_t entries, size_t entrySize) {
  std::string lzoForm;
  {
    AttachmentPackage one;
    (void)one.Create(env, kPackageModeLzo);
    uint8_t* zeros = env->AllocUnfilled(entrySize);
    std::memset(zeros, 0, entrySize);
    EXPECT_EQ(one.AddFile(PackageEntry{}, zeros, entrySize, "z"), 0);
    EnvelopeBuffer bytes(env);
    EXPECT_EQ(one.Serialize(bytes.out_data(), bytes.out_size()), 0);
    // The data of the single entry starts at 84 + 48 + 4 + 1 = 137, and the 4 bytes taken off the
    // end are the end word. What is left is the bare LZO form.
    const size_t at = kPackageHeaderSize + 4 + kEntryMinSize + 1;  // no comment, name "z"
    lzoForm.assign(reinterpret_cast<const char*>(bytes.data()) + at, bytes.size() - at - 4);
  }
  AttachmentPackage many;
  (void)many.Create(env, kPackageModeStored);
  // Each entry needs its own copy because the package takes the data it is given. Packing in
  // stored mode keeps these bytes as they are; in LZO mode they would be compressed a second time.
  for (size_t i = 0; i < entries; ++i) {
    uint8_t* data = env->AllocUnfilled(lzoForm.size());
    std::memcpy(data, lzoForm.data(), lzoForm.size());
    EXPECT_EQ(many.AddFile(PackageEntry{}, data, lzoForm.size(),
                           std::string("z").append(std::to_string(i)).append(".bin").c_str()), 0);
  }
  EnvelopeBuffer bytes(env);
  EXPECT_EQ(many.Serialize(bytes.out_data(), bytes.out_size()), 0);
  std::string out(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Changing the mode word after the magic makes Load treat the stored bytes as LZO data, which
  // they are. No other field depends on the mode here.
  StoreBigEndian32(reinterpret_cast<uint8_t*>(out.data()) + kPackageMagicSize, kPackageModeLzo);
  return out;
}

// CountingSink takes every entry without keeping it: what was handed over, and its peak size.
struct CountingSink : EntrySink {
  // Only the first and last byte are looked at, which is enough to catch an entry handed over
  // short or unfilled without reading 32,000,000 bytes. Size 0 is left out because data[size - 1]
  // would then lie before the data. A wrong entry is counted, not refused, so the run goes on and
  // the test sees the total.
  Status Put(const char*, const uint8_t* data, size_t size) override {
    ++files;
    bytes += size;
    if (size != 0 && (data[0] != 0 || data[size - 1] != 0)) ++wrong;
    return kStatusOk;
  }
  size_t files = 0;
  size_t bytes = 0;
  size_t wrong = 0;
};

// The most entries of 32,000,000 zero bytes still below the limit load and are handed out one at
// a time; one more entry is refused whole. Memory stays at the package, its stored copy and one
// entry, far below what the entries decompress to.
TEST_F(PackageTest, DecompressionBombIsBoundedAndRefusedBeyondTheLimit) {
  constexpr size_t kEntrySize = kDecompressCapacity;
  // Integer division rounds down, so this many entries stay within the limit and one more goes
  // over it.
  const size_t fitting = kPackageUnpackedLimit / kEntrySize;
  constexpr size_t kPeakBound = size_t{256} << 20;
  {
    const std::string bomb = Bomb(&env_, fitting, kEntrySize);
    // Encryption adds 448 bytes, and an encrypted package has to stay below 20,000,000.
    ASSERT_LT(bomb.size(), 20000000u - 448);  // it fits an encrypted package
    // It is declared before the package so that it is destroyed after it and can still take back
    // the package's memory.
    MessageEnvelope reading;  // counts what extraction alone holds
    (void)reading.Init(0);
    AttachmentPackage package;
    (void)package.Init(&reading);
    ASSERT_EQ(package.Load(reinterpret_cast<const uint8_t*>(bomb.data()), bomb.size()), 0);
    // The total is known once Load returns, before any entry is handed out.
    EXPECT_EQ(package.UnpackedTotal(), fitting * kEntrySize);
    CountingSink sink;
    ASSERT_EQ(WritePackageFiles(&package, "out/", &reading, 0, &sink), 0);
    EXPECT_EQ(sink.files, fitting);
    EXPECT_EQ(sink.bytes, fitting * kEntrySize);
    EXPECT_EQ(sink.wrong, 0u);
    // The slack of 1 MiB is far smaller than an entry, so holding two decompressed entries at once
    // would fail here.
    EXPECT_LT(reading.peak_bytes(), bomb.size() + kEntrySize + (size_t{1} << 20));
    EXPECT_LT(reading.peak_bytes(), kPeakBound);
    (void)package.Release();
    EXPECT_EQ(reading.bytes_in_use(), 0u);
  }
  const std::string bomb = Bomb(&env_, fitting + 1, kEntrySize);
  MessageEnvelope reading;
  (void)reading.Init(0);
  AttachmentPackage package;
  (void)package.Init(&reading);
  EXPECT_EQ(package.Load(reinterpret_cast<const uint8_t*>(bomb.data()), bomb.size()), -53);
  // The package is still alive at this point, so the refusal itself must have dropped the entries
  // and given back the memory; the destructor has not run yet.
  EXPECT_EQ(package.GetCount(), 0);
  EXPECT_EQ(reading.bytes_in_use(), 0u);
  EXPECT_LT(reading.peak_bytes(), kPeakBound);
}

// An entry is unpacked to the size that Load measured, and nothing else is accepted.
TEST_F(PackageTest, EntriesAreUnpackedOneAtATimeToTheirMeasuredSize) {
  const std::vector<File> files = {{"a.txt", Content(100000, 1, true)},
                                   {"b.txt", Content(50000, 2, true)},
                                   {"empty", ""}};
  const std::string bytes = Pack(files, kPackageModeLzo);
  AttachmentPackage package;
  (void)package.Init(&env_);
  ASSERT_EQ(package.Load(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(package.UnpackedSize(i), files[i].data.size());
    // The 4 is there for the empty file, whose LZO form is 3 bytes against a size of 0; the two
    // texts shrink well below their size.
    EXPECT_LT(package.StoredSize(i), files[i].data.size() + 4);
    uint8_t* data = nullptr;
    size_t size = 0;
    ASSERT_EQ(package.GetFile(i, &data, &size), 0);
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(data), data ? size : 0) ==
                files[i].data);
  }
  // Only the stored copies and one area of the largest entry are held.
  EXPECT_LT(env_.bytes_in_use(), bytes.size() + 100000 + 100);
}

// Bytes the caller keeps give the package the same bytes as bytes it takes, in both modes, and
// stay the caller's; serialising behind room leaves the room first and the same bytes after it.
TEST_F(PackageTest, FilesAddedFromTheCallersBytesPackAlike) {
  const std::vector<File> files = {{"a.txt", Content(100000, 1, true)}, {"empty", ""},
                                   {"b.bin", Content(5000, 2, false)}};
  for (const int32_t mode : {kPackageModeLzo, kPackageModeStored}) {
    SCOPED_TRACE(mode);
    // Pack uses this title and comment by default, so the package built below must set the same
    // ones for the bytes to match.
    const std::string taken = Pack(files, mode);
    AttachmentPackage package;
    ASSERT_EQ(package.Create(&env_, mode), 0);
    package.SetTitle("dupont");
    package.SetComment("martin@example.org");
    for (const File& f : files) {
      PackageEntry entry;
      entry.tagA = entry.tagB = kEntryTag;
      entry.storedSize = static_cast<uint32_t>(f.data.size());
      // This copy is gone before the package is serialised, so the caller's bytes need to last
      // only for the call to AddFileFrom.
      const std::string kept = f.data;
      ASSERT_EQ(package.AddFileFrom(entry, reinterpret_cast<const uint8_t*>(kept.data()),
                                    kept.size(), f.name.c_str()), 0);
      EXPECT_TRUE(kept == f.data);
    }
    EnvelopeBuffer out(&env_);
    // 448 is also what encryption adds to a package. The content of the room is left unchecked;
    // only its size and the bytes behind it count.
    ASSERT_EQ(package.SerializeWithRoom(448, out.out_data(), out.out_size()), 0);
    ASSERT_EQ(out.size(), 448 + taken.size());
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(out.data()) + 448, taken.size()) == taken);
    EXPECT_EQ(package.Release(), 0);
  }
}

// A held buffer loads as a copied one: the same entries, statuses and refusals, and nothing
// of it is left once the package goes (the fixture checks the envelope's count).
TEST_F(PackageTest, AHeldBufferLoadsAsACopiedOne) {
  const std::vector<File> files = {{"a.txt", Content(100000, 1, true)}, {"empty", ""},
                                   {"b.bin", Content(5000, 2, false)}};
  for (const int32_t mode : {kPackageModeLzo, kPackageModeStored}) {
    const std::string whole = Pack(files, mode);
    // In stored mode the cut takes the end word and the last 2996 bytes of b.bin, so the data runs
    // out. The single byte is too short to hold a package and loads as one with no entries.
    for (const std::string& bytes : {whole, whole.substr(0, whole.size() - 3000), std::string("x")}) {
      SCOPED_TRACE(std::to_string(mode) + " " + std::to_string(bytes.size()));
      std::vector<File> copied, held;
      EXPECT_EQ(Unpack(bytes, &held, nullptr, true), Unpack(bytes, &copied));
      ASSERT_EQ(held.size(), copied.size());
      for (size_t i = 0; i < held.size(); ++i) {
        EXPECT_EQ(held[i].name, copied[i].name);
        EXPECT_TRUE(held[i].data == copied[i].data);
      }
    }
  }
}

// The area keeps one entry's bytes between calls: any order of reads gives every entry whole.
TEST_F(PackageTest, EntriesReadInAnyOrderAndAgainGiveTheirBytes) {
  const std::vector<File> files = {{"a.txt", Content(100000, 1, true)},
                                   {"b.txt", Content(50000, 2, true)},
                                   {"c.txt", Content(70000, 3, false)}};
  const std::string bytes = Pack(files, kPackageModeLzo);
  AttachmentPackage package;
  (void)package.Init(&env_);
  ASSERT_EQ(package.Load(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
  // The order covers the same entry twice in a row, a return to an entry after another took the
  // area, and moves between larger and smaller ones. Each result is compared before the next
  // GetFile, which may overwrite it.
  for (const int32_t i : {2, 2, 0, 2, 1, 1, 0}) {
    SCOPED_TRACE(i);
    uint8_t* data = nullptr;
    size_t size = 0;
    ASSERT_EQ(package.GetFile(i, &data, &size), 0);
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(data), size) == files[i].data);
  }
}

TEST_F(PackageTest, GetFileOutOfRangeLeavesOutputs) {
  const std::string bytes = Pack({{"a", "x"}}, 1);
  AttachmentPackage package;
  (void)package.Init(&env_);
  ASSERT_EQ(package.Load(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
  // The outputs start with values GetFile would not produce, so a write on the failing path shows.
  // With one entry, 1 is the first index past the end.
  uint8_t marker = 0;
  uint8_t* data = &marker;
  size_t size = 77;
  EXPECT_EQ(package.GetFile(1, &data, &size), -1);
  EXPECT_EQ(package.GetFile(-1, &data, &size), -1);
  EXPECT_EQ(data, &marker);
  EXPECT_EQ(size, 77u);
}

TEST_F(PackageTest, AddFileRefusesTheThousandAndFirst) {
  AttachmentPackage package;
  (void)package.Create(&env_, 1);
  // One record and one name serve for all thousand: the package does not mind equal names, and it
  // accepts null data when the size is 0.
  PackageEntry entry;
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(package.AddFile(entry, nullptr, 0, "f"), 0);
  // Real memory is used for the refused file because ownership is the point: had it been accepted
  // it would belong to the package, but after -7 it must be freed here or TearDown finds one byte
  // in use.
  uint8_t* data = env_.Alloc(1);
  EXPECT_EQ(package.AddFile(entry, data, 1, "f"), -7);
  env_.Free(&data, 1);  // the caller keeps it
  EXPECT_EQ(package.GetCount(), 1000);
}

}  // namespace
}  // namespace korvalin
