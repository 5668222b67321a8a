// The per-call service object of the engines (EnvelopeBase, MessageEnvelope), and the plain
// message layout: body | "#DESTBEGIN#" to "," cc "," bcc "#DESTEND#" | parameter.
// Its members live in three files: envelope.cpp (buffers, key files, byte and text helpers),
// envelope_win_mac.cpp (the text's transfer form: Windows-1252 with CR LF to Mac OS Roman with
// CR, and back) and
// plain_message.cpp (the destinations block and where the body ends).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/key_file.h"
#include "engine/key_format.h"
#include "base/status.h"

namespace korvalin {

// The largest buffer the engines make; a larger request is refused as an allocation failure, so
// that no length ever wraps a 32-bit field.
inline constexpr size_t kMaxBufferSize = 0x7fffffff;

inline constexpr char kDestBegin[] = "#DESTBEGIN#";
inline constexpr char kDestEnd[] = "#DESTEND#";

// PutBytes modes: measure only, or measure and write.
inline constexpr int32_t kPutMeasure = 0;
inline constexpr int32_t kPutWrite = 1;

// EnvelopeBase implements the service operations that need neither memory nor files; its
// allocation, copy and key operations are placeholders that a derived envelope replaces.
class EnvelopeBase {
 public:
  virtual ~EnvelopeBase() = default;

  virtual Status Init(int32_t mode);

  // Alloc returns a buffer of |size| bytes, every byte a space; null for 0 bytes, for more than
  // kMaxBufferSize bytes and when memory is short. The base returns null.
  virtual uint8_t* Alloc(size_t size);

  // AllocUnfilled is Alloc without the spaces, for a buffer whose every byte is written before
  // it is read. The base returns null.
  virtual uint8_t* AllocUnfilled(size_t size);

  // Free releases *buffer (if any) and sets it to null; a derived envelope wipes the buffer's
  // bytes first. The base only clears the pointer.
  virtual void Free(uint8_t** buffer, size_t size);

  // CopyBytes copies |count| bytes; note the order, source first. The base does nothing.
  virtual void CopyBytes(const void* source, void* destination, size_t count);

  // FormatInt writes |value| in decimal, NUL-terminated, into |text| (at least 12 bytes).
  virtual void FormatInt(int32_t value, char* text);

  // OpenKey hands out a new KeyFile, attached to this envelope, for <key folder>Clefs<sep><name>,
  // that opens regular files only (KeyFile::RequireRegularFile); the caller owns it (Finish, then
  // delete). Null when it cannot be made. The base returns null.
  virtual KeyFile* OpenKey(std::string_view name);

  // GetBytes copies |count| bytes at source + *cursor to |destination| (skipped when null) and
  // advances the cursor, if that many remain; otherwise it changes nothing and returns false.
  virtual bool GetBytes(const uint8_t* source, size_t sourceLength, void* destination, size_t count,
                        size_t* cursor);

  // PutBytes adds |count| to *cursor; in kPutWrite mode it first copies the bytes to
  // destination + *cursor. A first pass in kPutMeasure mode sizes the record.
  virtual void PutBytes(const void* source, size_t count, uint8_t* destination, size_t* cursor,
                        int32_t mode);

  // OpenKeyForHeader hands out the key file named by a block header (host order): the first
  // keyNameLength bytes of the name (at most 63) + "." + (year - 1900). It clamps extraTextLength
  // to 0..32 and keyNameLength to 0..63 in |header|. Null when version is not 1, when the name
  // holds '/', '\', ':', "..", a NUL or a control byte (it would not name a file of the key
  // folder), or when the object cannot be made.
  virtual KeyFile* OpenKeyForHeader(KeyHeader* header);

  // PutHex8 writes exactly 8 upper-case hexadecimal digits and advances the cursor; no NUL.
  virtual void PutHex8(uint32_t value, char** cursor);

  // GetHex8 reads 8 characters as digits (from 'A' upward: code - 55, otherwise code - 48, so
  // lower-case letters are no digits) and advances the cursor. REQUIRES: 8 readable characters.
  virtual uint32_t GetHex8(const char** cursor);

  // FindFirst / FindLast give the smallest / largest index at which |pattern| occurs in the data
  // (exact bytes), or -1. An empty pattern is found at 0 / at |length|.
  virtual int64_t FindFirst(const uint8_t* data, size_t length, const char* pattern);
  virtual int64_t FindLast(const uint8_t* data, size_t length, const char* pattern);

  // SwapLong, SwapULong, SwapShort convert between host order and big-endian in place.
  virtual void SwapLong(uint8_t* bytes4);
  virtual void SwapULong(uint8_t* bytes4);
  virtual void SwapShort(uint8_t* bytes2);

  // WinToMac converts Windows-1252 letters of the character table to Mac OS Roman (and the right
  // single quotation mark 92 to an apostrophe) and removes every line feed. The buffer keeps its
  // allocation; *length may shrink. Always 0.
  virtual Status WinToMac(uint8_t** buffer, size_t* length);

  // MacToWin converts Mac OS Roman letters of the table back and writes every carriage return as
  // "\r\n". When there is any carriage return it hands out a new buffer and frees the old one.
  // 0, or -7 when the longer buffer cannot be made (the caller's buffer is then unchanged).
  virtual Status MacToWin(uint8_t** buffer, size_t* length);

  // LineEnd is the text "\r\n".
  virtual const char* LineEnd();

  virtual int32_t IsLittleEndian();

 protected:
  char lineEnd_[260] = {};
};

// MessageEnvelope is the envelope every engine call creates first and destroys last.
class MessageEnvelope : public EnvelopeBase {
 public:
  static constexpr size_t kKeyFolderMax = 254;

  MessageEnvelope() = default;
  ~MessageEnvelope() override = default;
  MessageEnvelope(const MessageEnvelope&) = delete;
  MessageEnvelope& operator=(const MessageEnvelope&) = delete;

  // Init empties the key folder.
  Status Init(int32_t mode) override;
  uint8_t* Alloc(size_t size) override;
  void Free(uint8_t** buffer, size_t size) override;
  uint8_t* AllocUnfilled(size_t size) override;
  void CopyBytes(const void* source, void* destination, size_t count) override;
  KeyFile* OpenKey(std::string_view name) override;

  // Shrink gives up all but the first |size| bytes of a buffer from Alloc or AllocUnfilled and
  // returns where those bytes now are. The bytes given up are wiped at once. A saving of at least
  // a quarter of the buffer (and 4 KiB) moves the kept bytes to a new buffer and wipes and frees
  // the old one; a smaller saving, or a new buffer that cannot be made, keeps the buffer as it is,
  // held whole until Free. No copy of the kept bytes is ever left in freed memory. Free takes the
  // result.
  uint8_t* Shrink(uint8_t* buffer, size_t size);

  // YearText writes the year text of the current local date: years since 1900, plus 100 when
  // below 90 ("107" during 2007). |capacity| is at least 12.
  virtual void YearText(char* text, size_t capacity);

  // SetKeyFolder copies |path| unchanged (no separator is added). A path longer than 254
  // characters is refused with -1; the envelope then has no key folder, and every key it opens
  // names no file, so callers report the key as missing.
  virtual Status SetKeyFolder(const char* path);

  // The plain message. Each gives a new buffer in *out (not NUL-terminated) that the caller frees
  // with Free; an empty result is no buffer with length 0. 0, or -7 when a buffer cannot be made.
  //
  // BuildDestinations: text + "#DESTBEGIN#" + to + "," + cc + "," + bcc + "#DESTEND#", followed
  // by |suffix| (so that a message and its parameter are built in one buffer).
  [[nodiscard]] Status BuildDestinations(const uint8_t* text, size_t length, uint8_t** out,
                                         size_t* outLength, std::string_view to,
                                         std::string_view cc, std::string_view bcc,
                                         std::string_view suffix = {});

  // BodyLength is the number of bytes before the first "#DESTBEGIN#", or |length| without one:
  // where the body ends and the destinations block and the parameter start. A body that itself
  // holds the marker is cut at it.
  size_t BodyLength(const uint8_t* text, size_t length);

  Status Finish() { return kStatusOk; }

  const char* key_folder() const { return keyFolder_; }

  // Bytes handed out by Alloc and not yet freed, and the most there ever were at once.
  size_t bytes_in_use() const { return bytesInUse_; }
  size_t peak_bytes() const { return peakBytes_; }

 private:
  char keyFolder_[kKeyFolderMax + 1] = {};
  bool keyFolderValid_ = true;
  size_t bytesInUse_ = 0;
  size_t peakBytes_ = 0;
};

// WinToMacCopy writes the n bytes at |in| converted as WinToMac converts them to |out| and gives
// how many it wrote; |out| may be |in| (the conversion never writes ahead of what it read).
size_t WinToMacCopy(const uint8_t* in, size_t n, uint8_t* out);

// MacToWinLength is the length MacToWin gives the n bytes at |text|; MacToWinCopy writes that
// many converted bytes to |out| (the bytes at |text| stay as they are). |out| may be |text| when
// the bytes hold no carriage return: every byte then stays where it is.
size_t MacToWinLength(const uint8_t* text, size_t n);
void MacToWinCopy(const uint8_t* text, size_t n, uint8_t* out);

// KeyNameIsSafe tells whether |name| can stand as a file name inside the key folder: no '/',
// '\', ':', "..", NUL or control byte.
bool KeyNameIsSafe(std::string_view name);

}  // namespace korvalin
