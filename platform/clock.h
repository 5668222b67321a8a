// The local clock, behind one seam that tests can set.
#pragma once

#include <cstdint>

namespace korvalin::platform {

using ClockSource = int64_t (*)();  // seconds since 1970-01-01 UTC

// LocalYearsSince1900 returns the number of years since 1900 of the current local date
// (107 for a date in 2007), read from the current clock source.
int32_t LocalYearsSince1900();

// LocalTimeNow fills the broken-down local date and time of the current clock source:
// year (full), month 1-12, day 1-31, hour, minute, second. Returns 0, or -1 if it cannot be read.
struct LocalDateTime {
  int32_t year, month, day, hour, minute, second;
};
int LocalTimeNow(LocalDateTime* out);

// SetClockSourceForTesting replaces the system clock; null restores it.
void SetClockSourceForTesting(ClockSource source);

}  // namespace korvalin::platform
