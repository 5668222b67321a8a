/*
 * Builds a package of named files in memory and parses one back, optionally with LZO1X-compressed
 * contents. The adding calls gather entries in a fixed array, and one writing routine then runs
 * twice, first to measure and then to fill a single buffer. Loading goes the other way: find the
 * magic, check each length against what remains, and take the entries one by one. Compressed
 * entries stay compressed and pass through one shared decompression area, whose current owner is
 * remembered so that a repeated request costs nothing. An envelope must be attached by Init or
 * Create before files are added or loaded, because every buffer comes from it.
 */
#include "attachments/package.h"

#include <cassert>
#include <cstring>

#include <lzo/lzo1x.h>

#include "base/byte_order.h"
#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "engine/owned.h"

namespace korvalin {

namespace {

// The LZO1X-1 compressor's work memory: one static area for the whole process, aligned as the
// library asks. It is the only shared state of the package code, so compressions must not run
// concurrently (the engine's calls never do: one call at a time on the host's thread).
alignas(16) unsigned char g_lzoWork[LZO1X_1_MEM_COMPRESS];

// The compressor's documented worst case for |n| input bytes.
size_t CompressBound(size_t n) { return n + n / 16 + 64 + 3; }

// BoundedLength is the length of the NUL-terminated |text|, at most |max|.
size_t BoundedLength(const char* text, size_t max) {
  // Scans to the NUL even when that lies beyond |max|, so |text| must be terminated whatever the
  // limit is.
  const size_t n = std::strlen(text);
  return n < max ? n : max;
}

// LZO requires a successful lzo_init before its other calls. The answer is asked for again at each
// use and not remembered.
bool LzoReady() { return lzo_init() == LZO_E_OK; }

// Record fields follow names and data of any length, so they can lie at odd addresses; memcpy
// reads them without needing alignment. The byte order is left as it is.
void CopyField(void* destination, const uint8_t* source, size_t size) {
  std::memcpy(destination, source, size);
}

}  // namespace

// Inside a destructor the virtual call reaches this class's own Release, not an override. The
// envelope must still exist here, since the buffers go back to it.
AttachmentPackage::~AttachmentPackage() { (void)Release(); }

Status AttachmentPackage::Init(MessageEnvelope* envelope) {
  // Buffers still held belong to the old envelope, so they are given back before the pointer is
  // replaced. A limit set with set_unpacked_limit survives Init.
  if (envelope_ != nullptr) (void)Release();
  envelope_ = envelope;
  mode_ = kPackageModeStored;
  std::memset(title_, 0, sizeof title_);
  comment_[0] = '\0';
  count_ = 0;
  return kStatusOk;
}

Status AttachmentPackage::Create(MessageEnvelope* envelope, int32_t mode) {
  const Status status = Init(envelope);
  // Set after Init, which puts the mode back to stored. The value is not checked: anything other
  // than kPackageModeLzo keeps the data uncompressed and is written to the package as given.
  if (status == kStatusOk) mode_ = mode;
  return status;
}

void AttachmentPackage::SetTitle(const char* text) {
  // The whole field goes into the package, so it is cleared first; otherwise "xy" set after
  // "abcdef" would leave "def" behind the NUL in the serialised bytes.
  std::memset(title_, 0, sizeof title_);
  std::memcpy(title_, text, BoundedLength(text, sizeof title_ - 1));
}

void AttachmentPackage::GetTitle(char* text) {
  const size_t n = BoundedLength(title_, sizeof title_ - 1);
  std::memcpy(text, title_, n);
  text[n] = '\0';
}

void AttachmentPackage::SetComment(const char* text) {
  const size_t n = BoundedLength(text, sizeof comment_ - 1);
  std::memcpy(comment_, text, n);
  comment_[n] = '\0';
}

Status AttachmentPackage::AddFileFrom(const PackageEntry& entry, const uint8_t* data,
                                      size_t length, const char* name) {
  // Compression makes its own output buffer, so no copy is needed here; the null |owned| tells
  // AddEntry to leave |data| with the caller.
  if (mode_ == kPackageModeLzo) return AddEntry(entry, data, length, name, nullptr);
  // Stored as it is: the package keeps a copy.
  EnvelopeBuffer copy(envelope_);
  if (length != 0) {
    if (length > kMaxBufferSize) return kStatusNoMemory;
    *copy.out_data() = envelope_->AllocUnfilled(length);
    if (copy.data() == nullptr) return kStatusNoMemory;
    std::memcpy(copy.data(), data, length);
  }
  const Status status = AddFile(entry, copy.data(), length, name);
  // Ownership moves only once the entry has been taken. On a failure |copy| still holds the bytes
  // and gives them back itself.
  if (status == kStatusOk) (void)copy.release();
  return status;
}

Status AttachmentPackage::AddFile(const PackageEntry& entry, uint8_t* data, size_t length,
                                  const char* name) {
  return AddEntry(entry, data, length, name, data);
}

// Everything that can fail happens before the entry's slot is touched, so a failure leaves the
// count and the entries as they were. A null |owned| is meant for LZO mode: in any other mode
// |owned| itself becomes the held data, and a null would be recorded with a non-zero size.
Status AttachmentPackage::AddEntry(const PackageEntry& entry, const uint8_t* data, size_t length,
                                   const char* name, uint8_t* owned) {
  if (count_ >= static_cast<int32_t>(kPackageMaxEntries) || length > kMaxBufferSize) {
    return kStatusNoMemory;
  }
  const size_t nameLength = std::strlen(name);
  EnvelopeBuffer heldName(envelope_);
  *heldName.out_data() = envelope_->AllocUnfilled(nameLength + 1);
  if (heldName.data() == nullptr) return kStatusNoMemory;
  std::memcpy(heldName.data(), name, nameLength + 1);

  uint8_t* held = owned;
  size_t heldSize = length;
  if (mode_ == kPackageModeLzo) {
    if (!LzoReady()) return kStatusLzoInit;
    // Incompressible input grows, so the output buffer is sized for the worst case: 1,600 bytes
    // need 1,600 + 100 + 64 + 3 = 1,767.
    const size_t bound = CompressBound(length);
    if (bound > kMaxBufferSize) return kStatusNoMemory;
    EnvelopeBuffer packed(envelope_);
    *packed.out_data() = envelope_->AllocUnfilled(bound);
    if (packed.data() == nullptr) return kStatusNoMemory;
    static const uint8_t kNothing = 0;  // the compressor is never handed a null source
    lzo_uint packedLength = bound;
    if (lzo1x_1_compress(data != nullptr ? data : &kNothing, length, packed.data(), &packedLength,
                         g_lzoWork) != LZO_E_OK) {
      return kStatusLzoFailed;
    }
    // The original is freed only after the compressor has succeeded, so that on every failure
    // above the caller still has its data.
    if (owned != nullptr) envelope_->Free(&owned, length);
    held = packed.release();
    heldSize = packedLength;
  }

  HeldEntry& e = entries_[count_];
  e.record = entry;
  e.record.storedSize = static_cast<uint32_t>(heldSize);
  e.data = held;
  e.storedSize = heldSize;
  // Even in LZO mode an added entry is not marked packed, so GetFile returns the held compressed
  // bytes; only loading sets the mark.
  e.packed = false;
  e.unpackedSize = length;
  unpackedTotal_ += length;
  e.name = reinterpret_cast<char*>(heldName.release());
  ++count_;
  return kStatusOk;
}

namespace {

// WriteEntryRecord writes the 48-byte record of |e|, with |storedSize|, in file order: every
// field big-endian, the two fill words 0.
void WriteEntryRecord(const PackageEntry& e, uint32_t storedSize, ByteWriter* w) {
  // Used by the assert alone, hence unused in builds where asserts are off.
  [[maybe_unused]] const size_t start = w->written();
  w->WriteBigEndian16(e.reserved1);
  w->WriteBigEndian16(e.reserved2);
  w->WriteBigEndian16(e.reserved3);
  // The fill width is the distance between two field offsets, which keeps the sequential writes in
  // step with the offsets ReadEntry uses.
  w->Fill(0, kEntryOffsetReserved4 - kEntryOffsetFill1);
  w->WriteBigEndian32(e.reserved4);
  w->WriteBigEndian16(e.reserved5);
  w->WriteBigEndian16(e.reserved6);
  w->WriteBigEndian16(e.reserved7);
  w->Fill(0, kEntryOffsetReserved8 - kEntryOffsetFill2);
  w->WriteBigEndian32(e.reserved8);
  w->WriteBigEndian32(e.tagA);
  w->WriteBigEndian32(e.tagB);
  w->WriteBigEndian32(e.reserved9);
  w->WriteBigEndian32(e.reserved10);
  w->WriteBigEndian32(storedSize);
  w->WriteBigEndian32(e.reserved11);
  assert(!w->ok() || w->written() - start == kEntryRecordSize);
}

}  // namespace

Status AttachmentPackage::Serialize(uint8_t** buffer, size_t* length) {
  return SerializeWithRoom(0, buffer, length);
}

// Must write the same bytes on each run, because SerializeWithRoom sizes the buffer from the first
// and fills it with the second. An entry with a 5-character name and 10 stored bytes takes 48 + 4
// + 5 + 10 = 67 bytes.
void AttachmentPackage::WritePackage(ByteWriter* w) const {
  const size_t commentLength = std::strlen(comment_);
  w->WriteBytes(kPackageMagic, kPackageMagicSize);
  w->WriteBigEndianSigned32(mode_);
  w->WriteBytes(title_, kPackageTitleSize);
  w->WriteBigEndian32(static_cast<uint32_t>(commentLength));
  w->WriteBytes(comment_, commentLength);
  w->WriteBigEndianSigned32(count_);
  for (int32_t i = 0; i < count_; ++i) {
    const HeldEntry& e = entries_[i];
    const size_t nameLength = std::strlen(e.name);
    // The size is passed apart from the record because, after loading a compressed package, the
    // record's own storedSize holds the unpacked size, while the bytes written below are still the
    // compressed ones.
    WriteEntryRecord(e.record, static_cast<uint32_t>(e.storedSize), w);
    w->WriteBigEndian32(static_cast<uint32_t>(nameLength));
    w->WriteBytes(e.name, nameLength);
    w->WriteBytes(e.data, e.storedSize);
  }
  // A closing zero word. LoadEntries stops after the counted entries and does not read it.
  w->WriteBigEndian32(0);
}

Status AttachmentPackage::SerializeWithRoom(size_t room, uint8_t** buffer, size_t* length) {
  *buffer = nullptr;
  *length = 0;
  // The same writes run twice: measuring, up to the largest buffer, then writing into a buffer
  // of exactly that size after the caller's |room|.
  ByteWriter measure = ByteWriter::MeasuringUpTo(kMaxBufferSize);
  WritePackage(&measure);
  if (!measure.ok()) return kStatusNoMemory;
  const size_t total = measure.written();
  if (total > kMaxBufferSize - room) return kStatusNoMemory;
  // With a |room| of 448 the result has the shape crypterbinaireInPlace takes: space for two key
  // headers, then the data.
  uint8_t* out = envelope_->AllocUnfilled(room + total);
  if (out == nullptr) return kStatusNoMemory;
  ByteWriter w(out + room, total);
  WritePackage(&w);
  assert(w.ok() && w.written() == total);
  *buffer = out;
  *length = room + total;
  return kStatusOk;
}

Status AttachmentPackage::Load(const uint8_t* buffer, size_t length) {
  (void)Release();
  // The release has already happened, so |buffer| must not be memory this package holds, such as
  // data obtained from GetFile.
  return LoadFrom(buffer, length);
}

Status AttachmentPackage::LoadHeld(EnvelopeBuffer* buffer) {
  (void)Release();
  // The size is read before release() gives the pointer away. From then on the buffer belongs to
  // the package, whatever LoadFrom returns.
  heldSize_ = buffer->size();
  held_ = buffer->release();
  return LoadFrom(held_, heldSize_);
}

Status AttachmentPackage::LoadFrom(const uint8_t* buffer, size_t length) {
  // Too short to search is treated as "not a package", which is success with no entries; callers
  // tell the cases apart by GetCount.
  if (length <= kPackageMagicSearch) return kStatusOk;
  const int64_t at = envelope_->FindFirst(buffer, kPackageMagicSearch, kPackageMagic);
  if (at < 0) return kStatusOk;

  ByteReader r(buffer, length);
  uint32_t mode = 0;
  uint32_t commentLength = 0;
  // The magic may lie behind other bytes: found at offset 8, the mode is read from 8 +
  // kPackageMagicSize.
  if (!r.Skip(static_cast<size_t>(at) + kPackageMagicSize) || !r.ReadBigEndian32(&mode) ||
      !r.CopyBytes(title_, kPackageTitleSize)) {
    return kStatusShortRead;
  }
  title_[kPackageTitleSize - 1] = '\0';  // a title that fills its field is cut to 63 characters
  mode_ = static_cast<int32_t>(mode);
  if (!r.ReadBigEndian32(&commentLength)) return kStatusShortRead;
  // By now the mode and title have been replaced, although the result is a package without
  // entries.
  if (commentLength >= kPackageCommentSize) return kStatusOk;
  if (!r.CopyBytes(comment_, commentLength)) return kStatusShortRead;
  comment_[commentLength] = '\0';

  uint32_t count = 0;
  if (!r.ReadBigEndian32(&count)) return kStatusShortRead;
  if (count > kPackageMaxEntries) return kStatusOk;
  // Refuses a count the remaining bytes cannot hold before any entry is made. Dividing, rather
  // than multiplying the count, keeps the test free of overflow.
  if (count > r.remaining() / kEntryMinSize) return kStatusShortRead;

  const Status status = LoadEntries(&r, count);
  // These failures drop all entries. LZO failures do not: the entries stay, and the status reports
  // that some could not be unpacked.
  if (status == kStatusShortRead || status == kStatusNoMemory || status == kStatusTooLarge) {
    (void)Release();
  }
  // The area keeps what the last entry unpacked to, so that GetFile hands it out without
  // unpacking it again (a package of one file is decompressed once), cut to the largest entry:
  // the area never holds more than one entry's bytes.
  size_t largest = 0;
  for (int32_t i = 0; i < count_; ++i) {
    const HeldEntry& e = entries_[i];
    if (e.packed && e.unpackedSize > largest) largest = e.unpackedSize;
  }
  // True when no entry is packed or each packed one is empty; GetFile needs no area for either.
  if (largest == 0) {
    envelope_->Free(&area_, areaSize_);
    areaSize_ = 0;
    areaEntry_ = -1;
  } else if (areaSize_ > largest) {
    area_ = envelope_->Shrink(area_, largest);
    areaSize_ = largest;
  }
  return status;
}

Status AttachmentPackage::LoadEntries(ByteReader* r, uint32_t count) {
  const bool compressed = mode_ == kPackageModeLzo;
  const bool lzoReady = compressed && count != 0 && LzoReady();

  Status status = kStatusOk;
  for (uint32_t n = 0; n < count; ++n) {
    const uint8_t* record = nullptr;
    uint32_t nameLength = 0;
    if (!r->ReadBytes(kEntryRecordSize, &record) || !r->ReadBigEndian32(&nameLength)) {
      return kStatusShortRead;
    }
    PackageEntry entry;
    ReadEntry(record, &entry);
    // Must come before storedSize is used as a length. On a little-endian host the bytes 00 00 01
    // 00 read as 65,536 until the swap makes them 256.
    SwapEntry(&entry);
    const uint8_t* nameBytes = nullptr;
    const uint8_t* stored = nullptr;
    if (!r->ReadBytes(nameLength, &nameBytes) || !r->ReadBytes(entry.storedSize, &stored)) {
      return kStatusShortRead;
    }

    EnvelopeBuffer name(envelope_);
    *name.out_data() = envelope_->AllocUnfilled(size_t{nameLength} + 1);
    if (name.data() == nullptr) return kStatusNoMemory;
    std::memcpy(name.data(), nameBytes, nameLength);
    // The package stores names without a NUL. A NUL inside the name ends it early for
    // WritePackage, which measures with strlen.
    name.data()[nameLength] = '\0';

    // The stored bytes are kept as they are (at most the package's own size in all): where
    // they lie in a held buffer, else copied; a compressed entry is decompressed here only to
    // learn its size, into the one area.
    const size_t size = entry.storedSize;
    EnvelopeBuffer data(envelope_);
    if (size != 0 && held_ == nullptr) {
      *data.out_data() = envelope_->AllocUnfilled(size);
      if (data.data() == nullptr) return kStatusNoMemory;
      std::memcpy(data.data(), stored, size);
    }
    bool packed = false;
    size_t unpacked = size;
    if (compressed) {
      size_t produced = 0;
      const Status unpackStatus =
          lzoReady ? Unpack(stored, size, 0, &produced) : kStatusLzoInit;
      // Running out of memory ends the load, while any other failure is noted and the loop goes
      // on. With several failing entries, the last one's status is returned.
      if (unpackStatus == kStatusNoMemory) return kStatusNoMemory;
      if (unpackStatus != kStatusOk) {
        status = unpackStatus;  // the entry keeps its stored bytes
      } else {
        packed = true;
        unpacked = produced;
      }
    }
    // Checked before the entry is taken, so the sum never wraps.
    if (unpacked > unpackedLimit_ - unpackedTotal_) return kStatusTooLarge;

    const int32_t i = count_;
    HeldEntry& e = entries_[i];
    e.record = entry;
    e.record.storedSize = static_cast<uint32_t>(unpacked);
    e.storedSize = size;
    e.packed = packed;
    e.unpackedSize = unpacked;
    unpackedTotal_ += unpacked;
    // In a held buffer the entry merely points into it, and Release then frees that buffer once
    // instead of each entry's data.
    e.data = held_ != nullptr ? const_cast<uint8_t*>(stored) : data.release();
    e.name = reinterpret_cast<char*>(name.release());
    count_ = i + 1;
    if (packed) areaEntry_ = i;
  }
  return status;
}

Status AttachmentPackage::ReserveArea(size_t size) {
  if (areaSize_ >= size) return kStatusOk;
  // Freed before the new allocation, so the two areas never exist together. The old contents are
  // lost, which suits Unpack because it starts its output afresh.
  envelope_->Free(&area_, areaSize_);
  areaSize_ = 0;
  area_ = envelope_->AllocUnfilled(size);
  if (area_ == nullptr) return kStatusNoMemory;
  areaSize_ = size;
  return kStatusOk;
}

Status AttachmentPackage::Unpack(const uint8_t* stored, size_t n, size_t bound,
                                 size_t* produced) {
  // Without a known size, the area starts at a few times the stored bytes and grows eightfold
  // while the output does not fit, up to the whole 32,000,000 bytes: a small entry never costs
  // a large area, and a large one is decompressed a few times at most.
  size_t capacity = bound;
  // For 1,000 stored bytes the tries are 8,096, 64,768, 518,144, 4,145,152 and then 32,000,000.
  // The test on |n| keeps 4 * n + 4096 below the full capacity.
  if (bound == 0) capacity = n < kDecompressCapacity / 4 - 4096 ? 4 * n + 4096 : kDecompressCapacity;
  if (capacity > kDecompressCapacity) return kStatusLzoFailed;
  areaEntry_ = -1;  // the area's bytes are about to change
  for (;;) {
    const Status status = ReserveArea(capacity);
    if (status != kStatusOk) return status;
    // Reset on each round: the decompressor takes the room available in |out| and replaces it with
    // the length produced.
    lzo_uint out = capacity;
    const int result = lzo1x_decompress_safe(stored, n, area_, &out, nullptr);
    if (result == LZO_E_OK && out <= capacity && (bound == 0 || out == bound)) {
      *produced = out;
      return kStatusOk;
    }
    // A larger area helps only when the output did not fit. With a known size, an overrun means
    // the data no longer matches what was measured.
    if (result != LZO_E_OUTPUT_OVERRUN || bound != 0 || capacity == kDecompressCapacity) {
      return kStatusLzoFailed;
    }
    capacity = capacity < kDecompressCapacity / 8 ? capacity * 8 : kDecompressCapacity;
  }
}

Status AttachmentPackage::Release() {
  for (int32_t i = 0; i < count_; ++i) {
    HeldEntry& e = entries_[i];
    uint8_t* name = reinterpret_cast<uint8_t*>(e.name);
    envelope_->Free(&name, 0);
    // Must be decided while |held_| is still set, so the shared buffer is freed after this loop
    // and not before.
    if (held_ == nullptr) envelope_->Free(&e.data, e.storedSize);
    e = HeldEntry{};
  }
  count_ = 0;
  unpackedTotal_ = 0;
  areaEntry_ = -1;
  if (envelope_ != nullptr) envelope_->Free(&held_, heldSize_);
  held_ = nullptr;
  heldSize_ = 0;
  if (envelope_ != nullptr) envelope_->Free(&area_, areaSize_);
  area_ = nullptr;
  areaSize_ = 0;
  // The envelope, mode, title and comment remain, so the package can be loaded again without Init.
  // A second Release finds nothing to free.
  return kStatusOk;
}

int32_t AttachmentPackage::GetCount() { return count_; }

Status AttachmentPackage::GetFile(int32_t index, uint8_t** data, size_t* size) {
  if (index < 0 || index >= count_) return kStatusFailure;
  const HeldEntry& e = entries_[index];
  if (!e.packed) {
    *data = e.data;
    *size = e.storedSize;
    return kStatusOk;
  }
  // Answered here because a bound of 0 would tell Unpack that the size is unknown.
  if (e.unpackedSize == 0) {
    *data = nullptr;
    *size = 0;
    return kStatusOk;
  }
  if (areaEntry_ == index) {
    *data = area_;
    *size = e.unpackedSize;
    return kStatusOk;
  }
  size_t produced = 0;
  const Status status = Unpack(e.data, e.storedSize, e.unpackedSize, &produced);
  if (status != kStatusOk) return status;
  // Unpack cleared the owner before writing, so it is recorded only after success; a failed call
  // leaves the area owned by no entry.
  areaEntry_ = index;
  *data = area_;
  *size = produced;
  return kStatusOk;
}

size_t AttachmentPackage::UnpackedSize(int32_t index) const {
  return index >= 0 && index < count_ ? entries_[index].unpackedSize : 0;
}

size_t AttachmentPackage::StoredSize(int32_t index) const {
  return index >= 0 && index < count_ ? entries_[index].storedSize : 0;
}

// Shortening a name in place also shortens it in the next Serialize, which measures it afresh.
char* AttachmentPackage::GetName(int32_t index) {
  return index >= 0 && index < count_ ? entries_[index].name : nullptr;
}

const PackageEntry* AttachmentPackage::entry(int32_t index) const {
  return index >= 0 && index < count_ ? &entries_[index].record : nullptr;
}

// Goes field by field so that the struct's padding need not match the record's layout. Values are
// not usable as numbers until SwapEntry has run.
void AttachmentPackage::ReadEntry(const uint8_t* b, PackageEntry* e) {
  CopyField(&e->reserved1, b + kEntryOffsetReserved1, 2);
  CopyField(&e->reserved2, b + kEntryOffsetReserved2, 2);
  CopyField(&e->reserved3, b + kEntryOffsetReserved3, 2);
  CopyField(&e->reserved4, b + kEntryOffsetReserved4, 4);
  CopyField(&e->reserved5, b + kEntryOffsetReserved5, 2);
  CopyField(&e->reserved6, b + kEntryOffsetReserved6, 2);
  CopyField(&e->reserved7, b + kEntryOffsetReserved7, 2);
  CopyField(&e->reserved8, b + kEntryOffsetReserved8, 4);
  CopyField(&e->tagA, b + kEntryOffsetTagA, 4);
  CopyField(&e->tagB, b + kEntryOffsetTagB, 4);
  CopyField(&e->reserved9, b + kEntryOffsetReserved9, 4);
  CopyField(&e->reserved10, b + kEntryOffsetReserved10, 4);
  CopyField(&e->storedSize, b + kEntryOffsetStoredSize, 4);
  CopyField(&e->reserved11, b + kEntryOffsetReserved11, 4);
}

// Copies the fields in the order they have in memory, so |e| must already be big-endian, unlike
// WriteEntryRecord, which takes host order and converts as it writes.
void AttachmentPackage::WriteEntry(const PackageEntry& e, uint8_t* b) {
  std::memset(b, 0, kEntryRecordSize);  // the two fill words stay 0
  std::memcpy(b + kEntryOffsetReserved1, &e.reserved1, 2);
  std::memcpy(b + kEntryOffsetReserved2, &e.reserved2, 2);
  std::memcpy(b + kEntryOffsetReserved3, &e.reserved3, 2);
  std::memcpy(b + kEntryOffsetReserved4, &e.reserved4, 4);
  std::memcpy(b + kEntryOffsetReserved5, &e.reserved5, 2);
  std::memcpy(b + kEntryOffsetReserved6, &e.reserved6, 2);
  std::memcpy(b + kEntryOffsetReserved7, &e.reserved7, 2);
  std::memcpy(b + kEntryOffsetReserved8, &e.reserved8, 4);
  std::memcpy(b + kEntryOffsetTagA, &e.tagA, 4);
  std::memcpy(b + kEntryOffsetTagB, &e.tagB, 4);
  std::memcpy(b + kEntryOffsetReserved9, &e.reserved9, 4);
  std::memcpy(b + kEntryOffsetReserved10, &e.reserved10, 4);
  std::memcpy(b + kEntryOffsetStoredSize, &e.storedSize, 4);
  std::memcpy(b + kEntryOffsetReserved11, &e.reserved11, 4);
}

// Swapping twice restores the entry, so the same call serves both directions. A field added to the
// record needs a line here as well as in ReadEntry, WriteEntry and WriteEntryRecord.
void AttachmentPackage::SwapEntry(PackageEntry* e) {
  auto s16 = [this](uint16_t* f) { envelope_->SwapShort(reinterpret_cast<uint8_t*>(f)); };
  auto s32 = [this](uint32_t* f) { envelope_->SwapLong(reinterpret_cast<uint8_t*>(f)); };
  s16(&e->reserved1);
  s16(&e->reserved2);
  s16(&e->reserved3);
  s32(&e->reserved4);
  s16(&e->reserved5);
  s16(&e->reserved6);
  s16(&e->reserved7);
  s32(&e->reserved8);
  s32(&e->tagA);
  s32(&e->tagB);
  s32(&e->reserved9);
  s32(&e->reserved10);
  s32(&e->storedSize);
  s32(&e->reserved11);
}

}  // namespace korvalin
