// ArmorCodec: the "#BINASCII1#" text armour (layout in engine/armour_format.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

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
  // Add takes the next bytes. False when the sink refused a piece, or more than n bytes came.
  [[nodiscard]] bool Add(const uint8_t* data, size_t k);
  // Finish ends the block. False when the sink refused a piece, or fewer than n bytes came.
  [[nodiscard]] bool Finish();

 private:
  void PutSymbols(const char* symbols, size_t count);
  bool Drain(size_t keep);

  static constexpr size_t kTextArea = 64 << 10;
  MessageEnvelope* envelope_ = nullptr;
  Sink sink_;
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

// ArmourCheckValue is FFFFFFFF with every byte of the data combined into it by exclusive or.
uint32_t ArmourCheckValue(const uint8_t* data, size_t n);

}  // namespace korvalin
