// kAddressSanitized: this test program runs under AddressSanitizer, which replaces the
// allocator and reserves terabytes of address space, so that neither a preloaded allocator nor
// a memory limit can stand beside it.
#pragma once

namespace korvalin::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitized = true;
#else
inline constexpr bool kAddressSanitized = false;
#endif
#else
inline constexpr bool kAddressSanitized = false;
#endif

}  // namespace korvalin::testing
