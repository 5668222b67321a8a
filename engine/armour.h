// ArmorCodec: the "#BINASCII1#" text armour (layout in engine/armour_format.h).
#pragma once

#include <cstddef>
#include <cstdint>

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

// ArmourCheckValue is FFFFFFFF with every byte of the data combined into it by exclusive or.
uint32_t ArmourCheckValue(const uint8_t* data, size_t n);

}  // namespace korvalin
