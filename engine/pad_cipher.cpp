#include "engine/pad_cipher.h"

#include <cstring>
#include <new>

#include "base/byte_order.h"
#include "base/byte_writer.h"
#include "engine/owned.h"
#include "platform/file_lock.h"
#include "platform/secure_memory.h"

namespace korvalin {

// XorInto is in engine/byte_kernels.cpp, in a portable and an SSE2 form.

namespace {

// RewriteMovingFields writes keyPosition and useCount (8 bytes, file order) into the key file's
// header and waits until they are on the disk: a block handed out before its header is durable
// would, after a power cut, let the next encryption take the same key bytes again. A header that
// only failed to reach the disk (at the flush, or at close when it closes) is not written either.
// The write goes through the key's stream when it is open for writing; with |keepOpen| the stream
// stays open afterwards, for the material reads that follow.
Status RewriteMovingFields(KeyFile* key, const uint8_t* fields, bool keepOpen) {
  Status status = key->OpenInMode(kOpenReadWrite);
  if (status != kStatusOk) return status;
  status = key->Seek(static_cast<int64_t>(kOffsetKeyPosition));
  if (status == kStatusOk) status = key->Write(fields, 8);
  if (status == kStatusOk) status = key->Sync();
  if (keepOpen) return status;
  const Status closed = key->Close();
  return status != kStatusOk ? status : closed;
}

// ReadHeaderForKeystream reads the header of the open |key| into |block| and |header| and gives
// in |start| where the key stream begins: the stored position for an encryption (|advance|), the
// block's |position| for a decryption. -8 for a key without material, a start outside it, or
// an encryption that needs more bytes than remain before the key's end: past it, the material
// would repeat bytes that earlier blocks already used.
Status ReadHeaderForKeystream(KeyFile* key, uint8_t* block, size_t n, int32_t position,
                              bool advance, KeyHeader* header, int32_t* start) {
  Status status = key->Seek(0);
  if (status == kStatusOk) status = key->Read(block, kKeyHeaderSize);
  if (status != kStatusOk) return status;
  *header = KeyHeaderFromFile(block);
  const int32_t length = header->keyLength;
  *start = advance ? header->keyPosition : position;
  if (length <= 0 || *start < 0 || *start > length) return kStatusKeyRange;
  if (advance && n > static_cast<size_t>(length - *start)) return kStatusKeyRange;
  return kStatusOk;
}

// ReadKeyMaterial fills |stream| with |n| key bytes from |start| on, in one read per contiguous
// stretch of material. Only decryption of a block made before the end rule gets past the end:
// once a whole period is in the stream the rest repeats it and is copied instead of read again.
// Material that ends early fails: a key stream padded with spaces would expose the data.
Status ReadKeyMaterial(KeyFile* key, uint8_t* stream, size_t n, int32_t length, int32_t start) {
  const size_t period = static_cast<size_t>(length);
  size_t produced = 0;
  size_t at = start == length ? 0 : static_cast<size_t>(start);
  while (produced < n) {
    const size_t remaining = n - produced;
    if (produced >= period) {
      const size_t span = produced - produced % period;
      const size_t count = remaining < span ? remaining : span;
      std::memcpy(stream + produced, stream + produced - span, count);
      produced += count;
      continue;
    }
    size_t chunk = period - at;
    if (chunk > remaining) chunk = remaining;
    Status status = key->Seek(static_cast<int64_t>(kKeyHeaderSize + at));
    if (status == kStatusOk) status = key->Read(stream + produced, chunk);
    if (status != kStatusOk) return status;
    produced += chunk;
    at += chunk;
    if (at >= period) at = 0;
  }
  return kStatusOk;
}

// Key material is combined with the data a piece at a time, each piece read into a buffer that
// stays in the cache, so that no buffer the size of the data is made for the key stream.
constexpr size_t kMaterialPiece = 64 << 10;

// CombineKeyMaterial combines |n| bytes at |data| by exclusive or with the key bytes that
// ReadKeyMaterial would give from |start| on, with the same rules. A key much shorter than a
// piece that a decryption passes more than once is read once and repeated in the piece.
Status CombineKeyMaterial(KeyFile* key, uint8_t* data, size_t n, int32_t length, int32_t start) {
  uint8_t piece[kMaterialPiece];
  const size_t period = static_cast<size_t>(length);
  size_t at = start == length ? 0 : static_cast<size_t>(start);
  const bool repeated = n > period - at && period <= kMaterialPiece / 2;
  // What the piece holds of the key is wiped on every way out.
  platform::LockedPiece hold(piece, repeated || n > kMaterialPiece ? kMaterialPiece : n);
  if (repeated) {
    Status status = key->Seek(static_cast<int64_t>(kKeyHeaderSize));
    if (status == kStatusOk) status = key->Read(piece, period);
    if (status != kStatusOk) return status;
    size_t cycle = period;  // a whole number of periods: the piece repeats from its start
    while (cycle + period <= kMaterialPiece) {
      std::memcpy(piece + cycle, piece, period);
      cycle += period;
    }
    for (size_t done = 0; done < n; at = 0) {
      const size_t run = n - done < cycle - at ? n - done : cycle - at;
      XorInto(data + done, piece + at, run);
      done += run;
    }
    return kStatusOk;
  }
  bool positioned = false;
  for (size_t done = 0; done < n;) {
    size_t chunk = period - at;
    if (chunk > n - done) chunk = n - done;
    if (chunk > kMaterialPiece) chunk = kMaterialPiece;
    Status status = kStatusOk;
    if (!positioned) status = key->Seek(static_cast<int64_t>(kKeyHeaderSize + at));
    if (status == kStatusOk) status = key->Read(piece, chunk);
    if (status != kStatusOk) return status;
    XorInto(data + done, piece, chunk);
    positioned = true;
    done += chunk;
    at += chunk;
    if (at >= period) {
      at = 0;
      positioned = false;
    }
  }
  return kStatusOk;
}

// AdvanceKeyHeader moves the key file's position past the |n| bytes an encryption took from
// |start| (at most to keyLength: a key used up exactly keeps keyPosition == keyLength, and
// refuses more) and raises its use count; the block's header gets the new use count.
// Only the two moving fields change, and they are adjacent: the rewrite is their 8 bytes in
// place, in one write, under the lock that other encryptions wait on (a new file renamed into
// place would not carry that lock, and a waiting process would go on with the old file). A
// write that fails part-way gets the old bytes written back, so that the header never keeps a
// new position with an old use count, nor half a number.
// With |keepOpen| the key's stream stays open on success and is closed on failure.
Status AdvanceKeyHeader(KeyFile* key, uint8_t* block, const KeyHeader& header, int32_t start,
                        size_t n, bool keepOpen) {
  const int32_t nextPosition = static_cast<int32_t>(static_cast<int64_t>(start) +
                                                    static_cast<int64_t>(n));
  int32_t nextUseCount = static_cast<int32_t>(static_cast<uint32_t>(header.useCount) + 1u);
  if (nextUseCount < 0) nextUseCount = 0;

  static_assert(kOffsetUseCount == kOffsetKeyPosition + 4, "the moving fields are adjacent");
  uint8_t moved[8];
  uint8_t previous[8];
  std::memcpy(previous, block + kOffsetKeyPosition, sizeof previous);
  ByteWriter fields(moved, sizeof moved);
  fields.WriteBigEndianSigned32(nextPosition);
  fields.WriteBigEndianSigned32(nextUseCount);
  const Status status = RewriteMovingFields(key, moved, keepOpen);
  if (status != kStatusOk) {
    (void)RewriteMovingFields(key, previous, keepOpen);
    (void)key->Close();
    return status;
  }
  ByteWriter blockUseCount(block + kOffsetUseCount, 4);
  blockUseCount.WriteBigEndianSigned32(nextUseCount);
  return kStatusOk;
}

}  // namespace

Status EncryptionKeyStream::Begin(KeyFile* key, size_t n, uint8_t* header) {
  key_ = nullptr;
  // One stream for the header read, the rewrite and its sync, and the material reads: the one
  // KeyPairLock left open under the lock, else one opened here.
  Status status = key->OpenInMode(kOpenReadWrite);
  if (status != kStatusOk) return status;
  KeyHeader fields;
  int32_t start = 0;
  status = ReadHeaderForKeystream(key, header, n, 0, true, &fields, &start);
  // The material must all be there before the header moves past it: a file that ends early
  // fails with the key file as it was.
  int64_t size = 0;
  if (status == kStatusOk) status = key->GetSize(&size);
  if (status == kStatusOk &&
      size < static_cast<int64_t>(kKeyHeaderSize) + start + static_cast<int64_t>(n)) {
    status = kStatusFailure;
  }
  if (status != kStatusOk) {
    (void)key->Close();
    return status;
  }
  status = AdvanceKeyHeader(key, header, fields, start, n, true);
  if (status != kStatusOk) return status;
  key_ = key;
  next_ = static_cast<int64_t>(kKeyHeaderSize) + start;
  left_ = n;
  have_ = 0;
  taken_ = 0;
  placed_ = false;
  return kStatusOk;
}

Status EncryptionKeyStream::Combine(uint8_t* data, size_t k) {
  if (key_ == nullptr || k > left_) return kStatusFailure;
  if (!key_->is_open()) {
    const Status status = key_->Open(kOpenReadOnly);
    if (status != kStatusOk) return status;
  }
  if (!piece_) {
    // Only the reserved bytes are ever read: a short encryption gets a piece of its size.
    const size_t size = left_ < kStreamPiece ? left_ : kStreamPiece;
    if (!piece_.Allocate(size, true)) return kStatusNoMemory;
  }
  while (k > 0) {
    if (taken_ == have_) {
      // The next stretch of reserved bytes, in one read. The stream is placed first unless
      // nothing used it since this stream's last read (a header read in between, the key
      // comment, moves it).
      const size_t chunk = left_ < piece_.size() ? left_ : piece_.size();
      Status status = placed_ && key_->moves() == moves_ ? kStatusOk : key_->Seek(next_);
      if (status == kStatusOk) status = key_->Read(piece_.get(), chunk);
      if (status != kStatusOk) return status;
      placed_ = true;
      moves_ = key_->moves();
      next_ += static_cast<int64_t>(chunk);
      have_ = chunk;
      taken_ = 0;
    }
    const size_t run = k < have_ - taken_ ? k : have_ - taken_;
    XorInto(data, piece_.get() + taken_, run);
    data += run;
    k -= run;
    taken_ += run;
    left_ -= run;
  }
  return kStatusOk;
}

EncryptionKeyStream::~EncryptionKeyStream() {
  if (key_ != nullptr) (void)key_->Close();
}

Status PadCipher::Init(MessageEnvelope* envelope) {
  envelope_ = envelope;
  return kStatusOk;
}

Status PadCipher::Finish() { return kStatusOk; }

Status PadCipher::Identify(int32_t, int32_t, uint8_t** out, size_t* outLength, char* text) {
  static constexpr char kName[] = "HELDOR";
  std::memcpy(text, kName, sizeof kName);
  *out = envelope_->Alloc(20);
  *outLength = 0;
  if (*out == nullptr) return kStatusNoMemory;
  std::memcpy(*out, kName, sizeof kName - 1);
  *outLength = 10;
  return kStatusOk;
}

Status PadCipher::MakeKeystream(uint8_t* block, size_t n, KeyFile* key, int32_t position,
                                bool advance) {
  return MakeKeystreamInto(block, block + kKeyHeaderSize, n, key, position, advance);
}

Status PadCipher::MakeKeystreamInto(uint8_t* block, uint8_t* stream, size_t n, KeyFile* key,
                                    int32_t position, bool advance) {
  return Keystream(block, stream, n, key, position, advance, false, false);
}

Status PadCipher::Keystream(uint8_t* block, uint8_t* stream, size_t n, KeyFile* key,
                            int32_t position, bool advance, bool lockHeld, bool combine) {
  platform::ExclusiveFileLock lock;
  if (advance && !lockHeld && lock.Acquire(key->path()) != 0) return kStatusFailure;

  // An encryption reads and rewrites through one stream opened for writing; a stream the caller
  // opened stays open (KeyPairLock's), one opened here is closed. A decryption's stream stays
  // open whoever opened it, for the next piece of the same block: the key file's owner closes it.
  const bool wasOpen = key->is_open();
  Status status = advance ? key->OpenInMode(kOpenReadWrite) : key->Open(kOpenReadOnly);
  if (status != kStatusOk) return status;
  KeyHeader header;
  int32_t start = 0;
  status = ReadHeaderForKeystream(key, block, n, position, advance, &header, &start);
  if (status == kStatusOk) {
    status = combine ? CombineKeyMaterial(key, stream, n, header.keyLength, start)
                     : ReadKeyMaterial(key, stream, n, header.keyLength, start);
  }
  if (!advance) return status;
  if (status != kStatusOk) {
    if (!wasOpen) (void)key->Close();
    return status;
  }
  return AdvanceKeyHeader(key, block, header, start, n, wasOpen);
}

Status PadCipher::Encrypt(const uint8_t* data, size_t n, uint8_t** outBlock, size_t* outLength,
                          KeyFile* key) {
  *outBlock = nullptr;
  *outLength = 0;
  if (n > kMaxBufferSize - kKeyHeaderSize) return kStatusNoMemory;
  uint8_t* block = envelope_->AllocUnfilled(n + kKeyHeaderSize);
  if (block == nullptr) return kStatusNoMemory;
  const Status status = MakeKeystream(block, n, key, 0, true);
  // A failed block is spaces, as Alloc would have left it: never stale memory, key bytes, or
  // the data barely masked.
  if (status != kStatusOk) {
    std::memset(block, ' ', n + kKeyHeaderSize);
  } else {
    XorInto(block + kKeyHeaderSize, data, n);
  }
  *outBlock = block;
  *outLength = n + kKeyHeaderSize;
  return status;
}

Status PadCipher::EncryptLockedInPlace(uint8_t* block, size_t n, KeyFile* key) {
  if (n > kMaxBufferSize - kKeyHeaderSize) return kStatusNoMemory;
  const Status status = Keystream(block, block + kKeyHeaderSize, n, key, 0, true, true, true);
  // A failed block is spaces: never the data half combined, nor a header it does not carry.
  if (status != kStatusOk) std::memset(block, ' ', n + kKeyHeaderSize);
  return status;
}

Status PadCipher::DecryptInPlace(uint8_t* block, size_t length) {
  if (length < kKeyHeaderSize) return kStatusNoArmour;
  KeyHeader header = KeyHeaderFromFile(block);
  if (header.version != kKeyVersion) return kStatusBadVersion;
  Attached<KeyFile> key(envelope_->OpenKeyForHeader(&header));
  const size_t n = length - kKeyHeaderSize;
  // The open that finds the key is the one its bytes are read through.
  Status status = kStatusNoBlockKey;
  if (key && key->Open(kOpenReadOnly) == kStatusOk) {
    uint8_t keyHeader[kKeyHeaderSize];
    status = Keystream(keyHeader, block + kKeyHeaderSize, n, key.get(), header.keyPosition, false,
                       false, true);
    (void)key->Close();
  }
  if (status != kStatusOk && n != 0) std::memset(block + kKeyHeaderSize, ' ', n);
  return status;
}

Status PadCipher::Decrypt(const uint8_t* block, size_t length, uint8_t** outData,
                          size_t* outLength) {
  *outData = nullptr;
  *outLength = 0;
  if (length < kKeyHeaderSize) return kStatusNoArmour;
  KeyHeader header = KeyHeaderFromFile(block);
  if (header.version != kKeyVersion) return kStatusBadVersion;

  Attached<KeyFile> key(envelope_->OpenKeyForHeader(&header));
  const size_t n = length - kKeyHeaderSize;
  EnvelopeBuffer data(envelope_);
  if (n != 0) {
    *data.out_data() = envelope_->AllocUnfilled(n);
    if (data.data() == nullptr) return kStatusNoMemory;
    *data.out_size() = n;
  }

  // The key stream is made straight into the data buffer and the block combined into it.
  Status status = kStatusNoBlockKey;
  if (key && key->Open(kOpenReadOnly) == kStatusOk) {
    uint8_t keyHeader[kKeyHeaderSize];
    status = MakeKeystreamInto(keyHeader, data.data(), n, key.get(), header.keyPosition, false);
    (void)key->Close();
    if (status == kStatusOk && n != 0) XorInto(data.data(), block + kKeyHeaderSize, n);
  }
  // A failed decryption hands out spaces, never key bytes.
  if (status != kStatusOk && n != 0) std::memset(data.data(), ' ', n);
  *outData = data.release();
  *outLength = n;
  return status;
}

Status PadCipher::ReadKeyHeader(KeyHeader* header, KeyFile* key) {
  // A key already open (a pass that is under way) is read through its stream and left open.
  const bool wasOpen = key->is_open();
  Status status = key->Open(kOpenReadOnly);
  if (status != kStatusOk) return status;
  uint8_t bytes[kKeyHeaderSize];
  status = key->Seek(0);
  if (status == kStatusOk) status = key->Read(bytes, kKeyHeaderSize);
  if (!wasOpen) (void)key->Close();
  if (status == kStatusOk) *header = KeyHeaderFromFile(bytes);
  return status;
}

Status PadCipher::GetKeyComment(char* text, KeyFile* key) {
  const char* lineEnd = envelope_->LineEnd();
  char* out = text;
  auto put = [&out](const char* s, size_t n) {
    std::memcpy(out, s, n);
    out += n;
  };
  auto putText = [&put](const char* s) { put(s, std::strlen(s)); };

  putText(kKeyCommentError);
  putText(lineEnd);
  *out = '\0';

  KeyHeader header;
  const Status status = ReadKeyHeader(&header, key);
  if (status != kStatusOk) return status;
  if (header.keyNameLength <= 0) return kStatusOk;

  uint8_t fileBytes[kKeyHeaderSize];
  KeyHeaderToFile(header, fileBytes);
  const int32_t nameLength = ClampedLength(header.keyNameLength, kCommentNameMax);
  char number[12];
  out = text;
  putText(kKeyCommentPrefix);
  envelope_->FormatInt(header.version, number);
  putText(number);
  putText(" ");
  put(reinterpret_cast<const char*>(fileBytes + kOffsetKeyName), static_cast<size_t>(nameLength));
  putText(".");
  envelope_->FormatInt(YearExtension(header.year), number);
  putText(number);
  putText(kKeyCommentMessageId);
  envelope_->FormatInt(header.useCount, number);
  putText(number);
  putText(lineEnd);
  *out = '\0';
  return kStatusOk;
}

Status PadCipher::GetBlockKeyName(const uint8_t* block, size_t length, char* text) {
  if (length < kKeyHeaderSize) return kStatusNoArmour;
  const int32_t n = ClampedLength(LoadBigEndianSigned32(block + kOffsetKeyNameLength),
                                  kCommentNameMax);
  std::memcpy(text, block + kOffsetKeyName, static_cast<size_t>(n));
  text[n] = '\0';
  return kStatusOk;
}

}  // namespace korvalin
