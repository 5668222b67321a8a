// PadCipher: one layer of the pad cipher. A block is the key's 224-byte header followed by the
// data combined (exclusive or) with key material taken from the key's stored position; see
// engine/key_format.h for both layouts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/envelope.h"
#include "engine/key_file.h"
#include "engine/key_format.h"
#include "platform/secure_memory.h"
#include "base/status.h"

namespace korvalin {

// The first line of an encrypted message names each key; this is the text for a key whose header
// cannot be read or holds no name.
inline constexpr char kKeyCommentError[] = "Erreur Clef";
inline constexpr char kKeyCommentPrefix[] = "$KORVALIN initial, clef v";
inline constexpr char kKeyCommentMessageId[] = " MID ";
inline constexpr size_t kKeyCommentCapacity = 256;

class PadCipher {
 public:
  PadCipher() = default;
  virtual ~PadCipher() = default;
  PadCipher(const PadCipher&) = delete;
  PadCipher& operator=(const PadCipher&) = delete;

  virtual Status Init(MessageEnvelope* envelope);
  virtual Status Finish();

  // Identify writes "HELDOR" into |text| and hands out a 20-byte buffer starting with it,
  // with length 10.
  virtual Status Identify(int32_t ignored1, int32_t ignored2, uint8_t** out, size_t* outLength,
                          char* text);

  // MakeKeystream fills block[0..224) with the key file's header and block[224..224+n) with n key
  // bytes. With |advance| (encryption) the bytes start at the stored keyPosition and must end at
  // or before keyLength: an encryption that needs more than keyLength - keyPosition bytes is
  // refused (-8) before any key byte is read, so no key byte is ever used twice. The key file's
  // header is then rewritten with keyPosition moved past them (keyLength when the key is used up
  // exactly) and useCount + 1 (0 after overflow), and flushed to the disk before success is
  // reported; the block's header carries the new useCount. Only those two fields are written, in
  // place; when that write or its flush fails the header keeps its old bytes. An exclusive lock on
  // the key file is held from the header read to the end of the rewrite, so that concurrent
  // encryptions never take the same key bytes. Without |advance| (decryption) the bytes start at
  // |position| and continue cyclically past keyLength, as blocks made before the end rule may
  // have; nothing is written or locked, and the key file is left open for reading (a stream
  // already open is used as it is), so that the pieces of one block open it once: whoever owns
  // |key| closes it (Close, or its destructor).
  // Status: 0; -1 the key file cannot be opened, read, locked, rewritten or flushed (a key file
  // whose material ends before keyLength cannot be read); -8 keyLength is not positive, the start
  // lies outside 0..keyLength, or (encryption) fewer than n bytes remain. REQUIRES: block holds
  // 224 + n bytes.
  [[nodiscard]] virtual Status MakeKeystream(uint8_t* block, size_t n, KeyFile* key,
                                             int32_t position, bool advance);

  // MakeKeystreamInto is MakeKeystream with the header and the key bytes in separate places:
  // 224 bytes at |header|, n bytes at |stream|.
  [[nodiscard]] Status MakeKeystreamInto(uint8_t* header, uint8_t* stream, size_t n, KeyFile* key,
                                         int32_t position, bool advance);

  // Encrypt makes the block of n + 224 bytes. The block is handed out (the caller frees it) also
  // when the status is not 0, then all spaces; the caller treats the encryption as failed. -7
  // when the block cannot be made.
  [[nodiscard]] virtual Status Encrypt(const uint8_t* data, size_t n, uint8_t** outBlock,
                                       size_t* outLength, KeyFile* key);

  // EncryptLockedInPlace is Encrypt for a caller that already holds the key file's exclusive
  // lock (KeyPairLock), on a block the caller made: it takes no lock of its own, the key's range
  // is checked again under the caller's lock, and the n data bytes at block + 224 are enciphered
  // where they lie with the key's header written before them. The key material is read and
  // combined in pieces. On failure all 224 + n bytes are spaces.
  // REQUIRES: the caller's lock on |key| stays held until this returns.
  [[nodiscard]] Status EncryptLockedInPlace(uint8_t* block, size_t n, KeyFile* key);

  // DecryptInPlace is Decrypt with the data deciphered where it lies, at block + 224. The same
  // statuses; on -4 and -6 the block is unchanged, on -5, -1 and -8 its data is spaces.
  [[nodiscard]] Status DecryptInPlace(uint8_t* block, size_t length);

  // Decrypt gives back the data of a block, using the key file its header names in the
  // envelope's key folder. The caller's block is not modified. Status: 0; -4 shorter than 224
  // bytes; -6 version is not 1 (nothing handed out for either); -5 the named key file does not
  // exist; -1, -8 as MakeKeystream; -7. The data buffer (length - 224 bytes) is handed out also on
  // -5, -1 and -8, then all spaces.
  [[nodiscard]] virtual Status Decrypt(const uint8_t* block, size_t length, uint8_t** outData,
                                       size_t* outLength);

  // ReadKeyHeader reads the key file's 224-byte header into |header| (host order).
  // 0, or -1 when the file cannot be opened or holds fewer than 224 bytes.
  [[nodiscard]] virtual Status ReadKeyHeader(KeyHeader* header, KeyFile* key);

  // GetKeyComment writes the key's comment line into |text| (kKeyCommentCapacity bytes):
  // "$KORVALIN initial, clef v" version " " name(at most 40 bytes) "." year-1900 " MID " useCount
  // "\r\n", or "Erreur Clef\r\n" when the header cannot be read (its status is returned) or the
  // key has no name (0).
  virtual Status GetKeyComment(char* text, KeyFile* key);

  // GetBlockKeyName copies the first keyNameLength bytes (at most 40) of a block's key name into
  // |text| (at least 41 bytes), NUL-terminated. -4 when the block is shorter than 224 bytes.
  virtual Status GetBlockKeyName(const uint8_t* block, size_t length, char* text);

 protected:
  MessageEnvelope* envelope_ = nullptr;

 private:
  // Keystream writes the key bytes into |stream|, or with |combine| combines them with what
  // |stream| holds.
  Status Keystream(uint8_t* header, uint8_t* stream, size_t n, KeyFile* key, int32_t position,
                   bool advance, bool lockHeld, bool combine);
};

// EncryptionKeyStream hands out the key bytes of one encryption in order, for data that is
// enciphered a piece at a time. Begin takes the key's bytes first: the key file's header is
// rewritten past them and on the disk (as MakeKeystream does) before any of them is read, so
// that no output made from them can exist while the key file still offers them.
class EncryptionKeyStream {
 public:
  EncryptionKeyStream() = default;
  ~EncryptionKeyStream();
  EncryptionKeyStream(const EncryptionKeyStream&) = delete;
  EncryptionKeyStream& operator=(const EncryptionKeyStream&) = delete;

  // Begin reserves |n| key bytes of |key| and writes the block header (224 bytes, with the new
  // use count) to |header|. The caller holds the key's lock (KeyPairLock) until it is done.
  // Status as MakeKeystream with |advance|; -1 also when the file holds fewer bytes than the
  // key's header promises (the key file is then unchanged).
  [[nodiscard]] Status Begin(KeyFile* key, size_t n, uint8_t* header);
  // Combine sets data[i] ^= the next key byte, for i < k. -1 when the key cannot be read or
  // fewer than k of the reserved bytes remain; -7 when its piece cannot be made. From Begin on,
  // the key file stays open (the one stream that read and rewrote the header) until the stream
  // goes: nothing else may close |key| meanwhile; reading its header (the key comment) is fine.
  [[nodiscard]] Status Combine(uint8_t* data, size_t k);

 private:
  // Reserved bytes are read ahead in pieces this large (fewer, larger reads than the callers'
  // pieces), never past the last reserved byte; a piece stays within the cache it is combined
  // from. On Windows a piece stays small enough that the two streams of an encryption stay locked
  // within a process's default minimum working set, where VirtualLock refuses more.
#ifdef _WIN32
  static constexpr size_t kStreamPiece = 64 << 10;
#else
  static constexpr size_t kStreamPiece = 256 << 10;
#endif

  KeyFile* key_ = nullptr;
  int64_t next_ = 0;   // file offset of the first reserved byte not yet read
  size_t left_ = 0;    // reserved bytes not yet handed out
  size_t have_ = 0;    // bytes read into the piece
  size_t taken_ = 0;   // of them, bytes handed out
  bool placed_ = false;  // the key's stream stood at |next_| after this stream's last read,
  uint32_t moves_ = 0;   // when KeyFile::moves was this
  // The piece the key bytes are read into: made at the first Combine, locked in memory while
  // the stream lives, wiped when it goes.
  platform::SecretArray piece_;
};

// XorInto sets dst[i] ^= src[i] for i < n. The two ranges must not overlap.
void XorInto(uint8_t* dst, const uint8_t* src, size_t n);

}  // namespace korvalin
