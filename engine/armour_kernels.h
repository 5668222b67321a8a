// The inner loops of the text armour, one set for each instruction set the processor may have.
// engine/armour.cpp picks one set at run time (base/cpu_features.h); every set gives the same bytes as the table set.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvalin::armour_kernels {

// Symbols are gathered in staging areas that keep this many bytes of slack past their end, for
// the wide stores of the gathering loops.
inline constexpr size_t kStagingSlack = 64;

#if defined(__x86_64__) || defined(__i386__)
#define KORVALIN_ARMOUR_X86 1

// EncodeSsse3 encodes |blocks| runs of 12 data bytes into 16 symbols each.
// REQUIRES: 12 * blocks + 4 readable bytes at |in|.
void EncodeSsse3(const uint8_t* in, size_t blocks, char* out);
// EncodeAvx2 encodes |blocks| runs of 24 data bytes into 32 symbols each.
// REQUIRES: 24 * blocks + 8 readable bytes at |in|.
void EncodeAvx2(const uint8_t* in, size_t blocks, char* out);

// GatherSse2 / GatherAvx2 copy the alphabet symbols of [p, stop) to |staging| + *have, in order,
// skipping every character that is not a symbol, until *have reaches |limit| or the text ends; they give the
// position reached. REQUIRES: |staging| holds limit + kStagingSlack bytes.
const uint8_t* GatherSse2(const uint8_t* p, const uint8_t* stop, uint8_t* staging, size_t* have, size_t limit);
const uint8_t* GatherAvx2(const uint8_t* p, const uint8_t* stop, uint8_t* staging, size_t* have, size_t limit);

// DecodeSse2 / DecodeSsse3 / DecodeAvx2 decode |blocks| runs of 16 (AVX2: 32) symbols, all of
// them alphabet symbols, into 12 (24) bytes each. REQUIRES: 12 (24) * blocks + 8 writable bytes
// at |out| (the bytes past the data are scratch).
void DecodeSse2(const uint8_t* in, size_t blocks, uint8_t* out);
void DecodeSsse3(const uint8_t* in, size_t blocks, uint8_t* out);
void DecodeAvx2(const uint8_t* in, size_t blocks, uint8_t* out);

// FindByteSse2 / FindByteAvx2 give the first |byte| in [p, stop), or |stop|: the marker search
// of the armour, which the C library of the 32-bit DLL's systems does a byte at a time.
const uint8_t* FindByteSse2(const uint8_t* p, const uint8_t* stop, uint8_t byte);
const uint8_t* FindByteAvx2(const uint8_t* p, const uint8_t* stop, uint8_t byte);
#endif

}  // namespace korvalin::armour_kernels
