// ArmorCodec: the "#BINASCII1#" text armour (layout in engine/armour_format.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "engine/envelope.h"
#include "base/status.h"

namespace korvalin {

class ArmorCodec {
 public:
  ArmorCodec() = default;
  virtual ~ArmorCodec() = default;
  ArmorCodec(const ArmorCodec&) = delete;
  ArmorCodec& operator=(const ArmorCodec&) = delete;

  virtual Status Init(MessageEnvelope* envelope);
  virtual Status Finish();

  // Encode builds the armour block of n data bytes into a new buffer (not NUL-terminated) that
  // the caller frees. 0, or -7 when a buffer cannot be made.
  [[nodiscard]] virtual Status Encode(const uint8_t* data, size_t n, uint8_t** outText,
                                      size_t* outLength);

  // EncodedSize gives the length of the armour block of n data bytes; -7 when it would exceed
  // the largest buffer. EncodeInto writes that block at |text| (EncodedSize bytes), so that a
  // caller can place it inside a larger text without another copy.
  [[nodiscard]] Status EncodedSize(size_t n, size_t* size);
  void EncodeInto(const uint8_t* data, size_t n, uint8_t* text);

  // Decode finds the first armour block in |text| and gives back its data. Anything before the
  // start marker and after the end marker, and every character between them that is not an
  // alphabet symbol (line ends of any kind, spaces), is ignored.
  // Status: 0; -3 the check value differs (the data is handed out and must be freed); -4 no
  // block, the end marker not after the start marker, fewer than 16 symbols, or a declared length
  // above what the symbols allow (the declared length is handed out, no data); -7.
  // A data buffer is handed out for 0 and -3 (also for length 0), and the caller frees it.
  [[nodiscard]] virtual Status Decode(const uint8_t* text, size_t n, uint8_t** outData,
                                      size_t* outLength);

 protected:
  bool DecodeByLines(const uint8_t* text, size_t n, uint8_t** outData, size_t* outLength, Status* status);

  MessageEnvelope* envelope_ = nullptr;
};

// ArmourEncoder makes the armour block of n data bytes handed over in pieces and hands the text
// on in pieces of at most 64 KiB, so that neither the data nor the text is ever held whole. The
// text is the same, byte for byte, as ArmorCodec::Encode of the same bytes.
class ArmourEncoder {
 public:
  // Sink takes the next piece of text; false stops the encoding.
  using Sink = std::function<bool(const uint8_t* text, size_t n)>;

  // Begin starts the block of |n| bytes with |envelope|'s line end. 0, or -7 when the block
  // would exceed the largest buffer; -1 when the sink refused the first piece.
  [[nodiscard]] Status Begin(MessageEnvelope* envelope, size_t n, Sink sink);
  // BeginInto starts the block in place of a sink: the text is written straight at |text|, which
  // holds ArmorCodec::EncodedSize(n) bytes, with no copy through the encoder's own area.
  [[nodiscard]] Status BeginInto(MessageEnvelope* envelope, size_t n, uint8_t* text);
  // Add takes the next bytes. False when the sink refused a piece, or more than n bytes came.
  [[nodiscard]] bool Add(const uint8_t* data, size_t k);
  // Finish ends the block. False when the sink refused a piece, or fewer than n bytes came.
  [[nodiscard]] bool Finish();

 private:
  void PutSymbols(const char* symbols, size_t count);
  bool Drain(size_t keep);

  static constexpr size_t kTextArea = 64 << 10;
  char* Area() { return direct_ != nullptr ? direct_ : text_; }

  MessageEnvelope* envelope_ = nullptr;
  Sink sink_;
  char* direct_ = nullptr;  // BeginInto's text: the whole block is written there
  size_t expected_ = 0;     // data bytes the block declares
  size_t added_ = 0;        // data bytes taken so far
  size_t total_ = 0;        // text bytes of the whole block
  size_t handed_ = 0;       // text bytes given to the sink
  size_t used_ = 0;         // text bytes waiting in |text_|
  size_t lineLeft_ = 0;     // symbols until the next line end
  uint8_t folded_ = 0;      // exclusive or of the data bytes so far
  uint8_t carry_[3] = {};   // bytes of an incomplete group
  size_t carried_ = 0;
  bool ok_ = true;
  char text_[kTextArea + 8192];
};

// ArmourDecoder decodes the first armour block of a text handed over in pieces, with the same
// rules and statuses as ArmorCodec::Decode, and hands the data on in pieces of at most 64 KiB:
// its memory is the same for any size. The data of a damaged block is handed on too, so a sink
// must hold what it takes until Finish has answered 0.
class ArmourDecoder {
 public:
  // Sink takes the next piece of data; false stops the decoding.
  using Sink = std::function<bool(const uint8_t* data, size_t n)>;

  // The decoded block is ciphertext, but the zeros of the inner layer's header show spent key
  // bytes through it: the bytes that waited here are wiped with the decoder.
  ~ArmourDecoder();

  void Begin(MessageEnvelope* envelope, Sink sink);
  // Add takes the next piece of text. False once the sink has refused a piece.
  bool Add(const uint8_t* text, size_t n);
  // Ended: the block's end marker has been seen, or no block can follow; more text changes
  // nothing.
  bool Ended() const { return state_ == State::kEnded || state_ == State::kNoBlock; }
  // Finish ends the text. 0: every one of the declared bytes was handed on; -3 the same, but
  // the check value differs; -4 as ArmorCodec::Decode; -1 the sink refused a piece. |declared|,
  // when not null, gets the length field (0 when there was none).
  [[nodiscard]] Status Finish(size_t* declared);

  // BeginInto starts a decoding that writes the data at |data| (|capacity| bytes, at least the
  // declared length, which the caller has read) in place of a sink; for a text held whole.
  void BeginInto(MessageEnvelope* envelope, uint8_t* data, size_t capacity);

  // AddBlock takes the characters between the markers of a block found by the caller, for a
  // text held whole; Finish then as above.
  void AddBlock(const uint8_t* from, const uint8_t* stop);
  // AddWholeLines takes the characters of a block from |from| on, for a text held whole whose
  // end marker has not been searched for: it stops before the first '#' (which may begin the end
  // marker) or text it cannot tell is free of one, and gives the position reached. AddBlock then
  // takes the rest up to the end marker.
  const uint8_t* AddWholeLines(const uint8_t* from, const uint8_t* stop);

 private:
  enum class State { kSeeking, kInBlock, kEnded, kNoBlock };
  static constexpr size_t kStaging = 4096;
  static constexpr size_t kOutput = 64 << 10;
  static constexpr size_t kSeam = 13;  // one character less than the longer marker

  int64_t FindInSeam(const char* marker, const uint8_t* piece, size_t n) const;
  int64_t FindAcross(const char* marker, const uint8_t* piece, size_t n) const;
  void KeepSeam(const uint8_t* piece, size_t n);
  void InBlock(const uint8_t* piece, size_t n);
  void InBlockByLines(const uint8_t* piece, size_t n);
  void InBlockSearched(const uint8_t* piece, size_t n);
  const uint8_t* FeedSymbols(const uint8_t* p, const uint8_t* stop, bool beforeMarker);
  const uint8_t* FeedLines(const uint8_t* p, const uint8_t* stop);
  void TakeGroups(const uint8_t* symbols, size_t groups);
  void Flush();

  MessageEnvelope* envelope_ = nullptr;
  Sink sink_;
  uint8_t* direct_ = nullptr;  // BeginInto's buffer
  size_t capacity_ = 0;
  State state_ = State::kSeeking;
  bool refused_ = false;
  uint64_t seen_ = 0;        // text characters before the piece at hand
  uint64_t blockStart_ = 0;  // the first character after the start marker
  uint8_t seam_[kSeam] = {};  // the last characters before the piece at hand (kInBlock: not fed yet)
  size_t seamLength_ = 0;
  bool lengthRead_ = false;
  size_t declared_ = 0;
  size_t needed_ = 0;       // groups that carry declared bytes
  size_t groups_ = 0;       // whole groups taken after the length field
  size_t handed_ = 0;       // data bytes handed to the sink or waiting in output_
  size_t used_ = 0;         // bytes waiting in output_
  size_t foldedTo_ = 0;     // the bytes of output_ before this are in folded_ already
  uint8_t folded_ = 0;      // exclusive or of the data bytes handed on, or folded before
  size_t have_ = 0;         // symbols waiting in staging_
  uint8_t staging_[kStaging + 64];
  uint8_t output_[kOutput + 3 * (kStaging / 4) + 64];
};

// The instruction sets the armour's inner loops can use, slowest first. Every path gives the
// same bytes; the best one the processor has is taken unless SetArmourPath chose another.
enum class ArmourPath { kTable, kSse2, kSsse3, kAvx2 };
bool ArmourPathAvailable(ArmourPath path);
ArmourPath ArmourPathInUse();
// SetArmourPath makes every later encoding and decoding take |path| (for tests and
// benchmarks); false, with nothing changed, when the processor lacks it.
bool SetArmourPath(ArmourPath path);
const char* ArmourPathName(ArmourPath path);

// ArmourCheckValue is FFFFFFFF with every byte of the data combined into it by exclusive or.
uint32_t ArmourCheckValue(const uint8_t* data, size_t n);

// FindPattern gives the index of the first |pattern| (not empty) in the |n| bytes at |data|, or
// -1, through the byte search of the path in use: the armour's markers and the envelope's
// FindFirst both search with it (the 32-bit Windows C library's memchr goes a byte at a time).
int64_t FindPattern(const uint8_t* data, size_t n, std::string_view pattern);

}  // namespace korvalin
