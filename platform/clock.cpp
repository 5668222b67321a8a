#include "platform/clock.h"

#include <ctime>

namespace korvalin::platform {

#ifndef _WIN32
// Clock values past 2038 stay dates in 32-bit builds too: the build defines _TIME_BITS=64.
static_assert(sizeof(std::time_t) == 8, "64-bit time_t");
#endif

namespace {

// The 32-bit Windows runtime's time_t is 32 bits: its 64-bit functions keep dates past 2038.
#ifdef _WIN32
int64_t SystemClock() { return static_cast<int64_t>(_time64(nullptr)); }
#else
int64_t SystemClock() { return static_cast<int64_t>(std::time(nullptr)); }
#endif

ClockSource g_source = nullptr;

bool LocalTm(std::tm* out) {
  const int64_t when = g_source ? g_source() : SystemClock();
#ifdef _WIN32
  const __time64_t now = when;
  return _localtime64_s(out, &now) == 0;
#else
  const std::time_t now = when;
  return localtime_r(&now, out) != nullptr;
#endif
}

}  // namespace

int32_t LocalYearsSince1900() {
  std::tm tm = {};
  if (!LocalTm(&tm)) return 0;
  return static_cast<int32_t>(tm.tm_year);
}

// tm counts years from 1900 and months from 0, so 107 and 0 come out as 2007 and 1.
int LocalTimeNow(LocalDateTime* out) {
  std::tm tm = {};
  if (!LocalTm(&tm)) return -1;
  *out = {static_cast<int32_t>(tm.tm_year) + 1900, tm.tm_mon + 1, tm.tm_mday,
          tm.tm_hour, tm.tm_min, tm.tm_sec};
  return 0;
}

void SetClockSourceForTesting(ClockSource source) { g_source = source; }

}  // namespace korvalin::platform
