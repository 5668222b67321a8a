// The inner loops of the text armour, one set for each instruction set the processor may have.
// engine/armour.cpp picks one set at run time (base/cpu_features.h); every set gives the same bytes as the table set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/armour_format.h"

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

// EncodeLinesAvx2 writes the symbols of up to |groups| groups of 3 bytes at |in| straight into
// lines of the block: *out is where the next symbol goes and *left the symbols still to come on
// its line (0: a line end of |lineEndSize| bytes from |lineEnd| comes first; lines hold
// kArmourLine symbols). It stops while at least 3 of the groups remain, and leaves *out and *left
// at the next symbol; it gives the groups written and sets *fold to the exclusive or of their
// bytes. Up to 32 bytes past the symbols written are scratch, written over by what follows.
// REQUIRES: *left is 0 or from 36 to kArmourLine; 3 * groups readable bytes at |in|; room for
// the symbols of all |groups| and their line ends, and 32 bytes more, at *out.
size_t EncodeLinesAvx2(const uint8_t* in, size_t groups, char** out, size_t* left, const char* lineEnd,
                       size_t lineEndSize, uint8_t* fold);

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

// SymbolsAtAvx2 gives bit i set for each of the 64 characters at |p| that is an alphabet symbol.
uint64_t SymbolsAtAvx2(const uint8_t* p);

// DecodeLinesAvx2 decodes whole lines straight from the text: each line is kArmourLine symbols
// and a line end of |lineEnd| bytes (LF when 1, CR LF when 2). *line is the line at hand, whose
// first *phase symbols were taken already (they completed a group of the text before it). A line
// is decoded only while the line after it is whole too, so that every group decoded has a line's
// symbols after it; a group that the line end splits takes its last symbols from that next line.
// Stops before a line that could make more than |maxGroups| groups, or before a line whose next
// line is not whole or reaches past |stop|. Gives the groups written at |out| (3 bytes each; up
// to 32 bytes past them are scratch), leaves *line and *phase at the first symbol not taken, and
// sets *fold to the exclusive or of the bytes written.
// REQUIRES: the line at *line is whole; 3 * maxGroups + 32 writable bytes at |out|.
size_t DecodeLinesAvx2(const uint8_t** line, size_t* phase, const uint8_t* stop, size_t lineEnd,
                       size_t maxGroups, uint8_t* out, uint8_t* fold);

// FindByteSse2 / FindByteAvx2 give the first |byte| in [p, stop), or |stop|: the marker search
// of the armour, which the C library of the 32-bit DLL's systems does a byte at a time.
const uint8_t* FindByteSse2(const uint8_t* p, const uint8_t* stop, uint8_t byte);
const uint8_t* FindByteAvx2(const uint8_t* p, const uint8_t* stop, uint8_t byte);
#endif

}  // namespace korvalin::armour_kernels
