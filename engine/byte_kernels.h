// The byte loops that every message passes through whole: the character set conversion, the line
// counts and the key stream's exclusive or. Each has a portable form and, on x86, an SSE2 form
// that carries its own target attribute, so that the 32-bit DLL (built for the i686 baseline)
// takes SSE2 on every processor that has it. Both forms give the same bytes; the public entry
// points (WinToMacCopy, MacToWinLength, MacToWinCopy in engine/envelope.h, XorInto in
// engine/pad_cipher.h, CountByte here) take the best one the processor has.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvalin {

// CountByte gives how many of the n bytes at |p| equal |byte|.
size_t CountByte(const uint8_t* p, size_t n, uint8_t byte);

// TextLength is the length of the NUL-terminated |text|, as strlen gives it, 16 bytes a step where
// the processor has SSE2: the C library of the 32-bit DLL's systems may go a byte at a time over
// the megabytes of a message.
size_t TextLength(const char* text);

namespace byte_kernels {

size_t WinToMacPortable(const uint8_t* in, size_t n, uint8_t* out);
size_t MacToWinLengthPortable(const uint8_t* p, size_t n);
void MacToWinCopyPortable(const uint8_t* p, size_t n, uint8_t* out);
size_t CountBytePortable(const uint8_t* p, size_t n, uint8_t byte);
void XorPortable(uint8_t* dst, const uint8_t* src, size_t n);

#if defined(__x86_64__) || defined(__i386__)
#define KORVALIN_BYTE_KERNELS_X86 1
size_t WinToMacSse2(const uint8_t* in, size_t n, uint8_t* out);
size_t MacToWinLengthSse2(const uint8_t* p, size_t n);
void MacToWinCopySse2(const uint8_t* p, size_t n, uint8_t* out);
size_t CountByteSse2(const uint8_t* p, size_t n, uint8_t byte);
void XorSse2(uint8_t* dst, const uint8_t* src, size_t n);
size_t TextLengthSse2(const char* text);
#endif

// UseSse2 tells whether the public entry points take the SSE2 forms: whenever the processor has
// SSE2, unless SetSse2 turned them off (for tests that compare the forms through the entry
// points). SetSse2(true) on a processor without SSE2 is refused.
bool UseSse2();
bool SetSse2(bool on);

}  // namespace byte_kernels
}  // namespace korvalin
