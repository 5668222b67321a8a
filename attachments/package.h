// AttachmentPackage: the multi-file package of attachments (layout in attachments/package_format.h),
// built, serialised, parsed and released in memory only. It never touches a file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "attachments/package_format.h"
#include "engine/envelope.h"
#include "engine/owned.h"
#include "base/status.h"

namespace korvalin {

class ByteReader;
class ByteWriter;

// PackageEntry is the 48-byte record in front of each file of a package, held here with its
// fourteen fields in host order (the record's two fill words exist only in the package bytes).
struct PackageEntry {
  uint16_t reserved1 = 0;
  uint16_t reserved2 = 0;
  uint16_t reserved3 = 0;
  uint32_t reserved4 = 0;
  uint16_t reserved5 = 0;
  uint16_t reserved6 = 0;
  uint16_t reserved7 = 0;
  uint32_t reserved8 = 0;
  uint32_t tagA = 0;
  uint32_t tagB = 0;
  uint32_t reserved9 = 0;
  uint32_t reserved10 = 0;
  uint32_t storedSize = 0;  // data bytes that follow the entry's name
  uint32_t reserved11 = 0;
};

// AttachmentPackage holds up to 1,000 entries: a name, a data buffer and a record each. It owns
// every name and data buffer it holds; all of them come from, and go back to, its envelope.
//
// Building: Create, SetComment, SetTitle, AddFile per file, Serialize, Release.
// Reading:  Init, Load, GetCount and GetFile per entry, Release.
// Finish releases what is still held, so an Attached<AttachmentPackage> cleans up on every path.
//
// The LZO1X-1 compressor works in one static work area shared by every package of the process:
// two compressions must not run at the same time (decompression needs no work area).
class AttachmentPackage {
 public:
  AttachmentPackage() = default;
  virtual ~AttachmentPackage();
  AttachmentPackage(const AttachmentPackage&) = delete;
  AttachmentPackage& operator=(const AttachmentPackage&) = delete;

  // Create is Init followed by setting |mode| (2: LZO). Always 0.
  virtual Status Create(MessageEnvelope* envelope, int32_t mode);

  // SetTitle copies |text|, cut to 63 characters; the rest of the field is zero.
  virtual void SetTitle(const char* text);

  // GetTitle copies the title, at most 63 characters and a NUL, into |text|.
  // REQUIRES: |text| holds kPackageTitleSize bytes.
  virtual void GetTitle(char* text);

  // SetComment copies |text|, cut to 9,999 characters.
  virtual void SetComment(const char* text);

  // AddFile appends one entry: |entry| (host order), |length| bytes of |data| from the envelope's
  // Alloc (null for 0 bytes) and a copy of the NUL-terminated |name|. On 0 the package owns
  // |data|; in mode 2 it keeps the LZO1X-1 form instead and frees |data| at once. The held
  // record's storedSize is the size of the data held. On any failure nothing is added and the
  // caller keeps |data|.
  // Status: 0; -14 the compressor fails; -15 LZO cannot be initialised; -7 out of memory, or the
  // package already holds 1,000 entries.
  [[nodiscard]] virtual Status AddFile(const PackageEntry& entry, uint8_t* data, size_t length,
                                       const char* name);

  // AddFileFrom is AddFile for bytes the caller keeps: in mode 2 they are compressed where they
  // lie, otherwise the package keeps a copy.
  [[nodiscard]] Status AddFileFrom(const PackageEntry& entry, const uint8_t* data, size_t length,
                                   const char* name);

  // Load parses |length| bytes into the package; the buffer is not kept. A buffer without the
  // magic in its first 72 bytes, with a commentLength of 10,000 or more, or with a count above
  // 1,000 is no package: 0 with no entries. Every length is checked against the bytes that
  // remain before anything is made for it. Each entry keeps its stored bytes; in mode 2 Load
  // decompresses each one once, alone, to learn and check its size (at most 32,000,000 bytes),
  // and GetFile decompresses it again when asked, so at most one entry's decompressed bytes
  // are ever held; the last entry measured stays in the area, and GetFile hands it out as it is.
  // Status: 0; -23 the header, a name or a file's data runs past the end (no entries are then
  // held); -53 the entries would decompress to more than kPackageUnpackedLimit (or the limit of
  // set_unpacked_limit) in all (no entries are then held); -14 an entry does not decompress (it
  // keeps its stored bytes; the other entries are still loaded); -15 LZO cannot be
  // initialised; -7 out of memory (no entries are then held). Entries held before the call are
  // released first.
  [[nodiscard]] virtual Status Load(const uint8_t* buffer, size_t length);

  // LoadHeld is Load of a buffer of the envelope's that the package takes from |buffer|: its
  // entries are kept where they lie in it, not copied, and it goes at Release.
  [[nodiscard]] Status LoadHeld(EnvelopeBuffer* buffer);

  // Serialize builds the package bytes in one new buffer of the exact size, measured first, which
  // the caller frees with the envelope's Free. The held entries do not change.
  // Status: 0; -7 the buffer cannot be made (nothing is handed out).
  [[nodiscard]] virtual Status Serialize(uint8_t** buffer, size_t* length);
  // SerializeWithRoom is Serialize behind |room| bytes left unwritten, counted in *length.
  [[nodiscard]] Status SerializeWithRoom(size_t room, uint8_t** buffer, size_t* length);

  // Release frees every held name and data buffer; the package then holds no entries. Always 0.
  virtual Status Release();

  // GetCount is the number of entries held.
  virtual int32_t GetCount();

  // GetFile gives entry |index|'s data (null for an empty file) and size; the package keeps them.
  // An entry that Load found compressed is decompressed into the package's one decompression
  // area, with its measured size as the bound (unless the area holds it already): its bytes stay
  // valid until the next GetFile or Release, and the caller only reads them. -1, with the out parameters unchanged, when |index| is not in 0 .. count - 1; -14
  // when the entry no longer decompresses to its measured size.
  [[nodiscard]] virtual Status GetFile(int32_t index, uint8_t** data, size_t* size);

  // ReadEntry copies the 48 bytes of a record into |entry| field by field, skipping the fill
  // words; the bytes keep their order (SwapEntry converts).
  virtual void ReadEntry(const uint8_t* bytes, PackageEntry* entry);

  // WriteEntry is the reverse of ReadEntry, with the fill words 0.
  virtual void WriteEntry(const PackageEntry& entry, uint8_t* bytes);

  // SwapEntry converts every field between host order and big-endian (nothing on a big-endian
  // host).
  virtual void SwapEntry(PackageEntry* entry);

  // Init attaches the envelope; mode 1, empty title and comment, no entries. Always 0.
  virtual Status Init(MessageEnvelope* envelope);

  Status Finish() { return Release(); }

  // GetName is entry |index|'s NUL-terminated name, which the caller may shorten in place; null
  // when |index| is out of range.
  char* GetName(int32_t index);

  int32_t mode() const { return mode_; }
  const char* comment() const { return comment_; }
  const PackageEntry* entry(int32_t index) const;

  // UnpackedSize is the size GetFile gives for entry |index| (0 out of range); StoredSize the
  // number of bytes the entry takes in the package.
  size_t UnpackedSize(int32_t index) const;
  size_t StoredSize(int32_t index) const;

  // UnpackedTotal is the sum of every held entry's UnpackedSize.
  size_t UnpackedTotal() const { return unpackedTotal_; }

  // set_unpacked_limit lowers, for the following Loads, the total that the entries may
  // decompress to (kPackageUnpackedLimit at most), so that the refusal can be exercised with
  // small inputs.
  void set_unpacked_limit(size_t limit) {
    unpackedLimit_ = limit < kPackageUnpackedLimit ? limit : kPackageUnpackedLimit;
  }

 private:
  Status LoadEntries(ByteReader* reader, uint32_t count);
  // Unpack decompresses |n| stored bytes into the area, which grows as needed up to
  // kDecompressCapacity; |*produced| is the decompressed size. |bound| (0: none known) is the
  // exact size expected. Status: 0; -14; -7.
  Status Unpack(const uint8_t* stored, size_t n, size_t bound, size_t* produced);
  // WritePackage writes the whole package in file order (a measuring writer sizes it).
  void WritePackage(ByteWriter* w) const;
  // LoadFrom is Load after the release.
  Status LoadFrom(const uint8_t* buffer, size_t length);
  // AddEntry is AddFile of |data|, which the package takes (and in mode 2 frees) when |owned|
  // is |data|, and leaves to the caller when |owned| is null.
  Status AddEntry(const PackageEntry& entry, const uint8_t* data, size_t length, const char* name,
                  uint8_t* owned);
  Status ReserveArea(size_t size);

  int32_t mode_ = kPackageModeStored;
  char title_[kPackageTitleSize] = {};
  char comment_[kPackageCommentSize] = {};
  int32_t count_ = 0;
  MessageEnvelope* envelope_ = nullptr;
  // HeldEntry is one entry as the package holds it: its record, its name and its bytes, each
  // name and byte buffer the envelope's.
  struct HeldEntry {
    PackageEntry record;      // storedSize: the size GetFile gives, or the data held (AddFile)
    char* name = nullptr;     // NUL-terminated
    uint8_t* data = nullptr;  // the bytes the entry takes in the package (null for none)
    size_t storedSize = 0;    // bytes at |data|
    size_t unpackedSize = 0;  // the size GetFile gives
    bool packed = false;      // after Load in mode 2: held in its LZO form; GetFile unpacks it
  };
  HeldEntry entries_[kPackageMaxEntries] = {};
  size_t unpackedTotal_ = 0;
  size_t unpackedLimit_ = kPackageUnpackedLimit;
  uint8_t* area_ = nullptr;  // the one decompression area, reused by every entry
  size_t areaSize_ = 0;
  int32_t areaEntry_ = -1;  // the entry whose unpacked bytes the area holds, or -1
  uint8_t* held_ = nullptr;  // the buffer LoadHeld took, in which the entries lie
  size_t heldSize_ = 0;
};

}  // namespace korvalin
