/*
 * Turns local calendar times into epoch seconds and feeds the platform clock from one shared
 * value, g_when, so the latest FixedClock decides what is read.
 */
#include "tests/support/fixed_clock.h"

#include <ctime>

#include "platform/clock.h"

namespace korvalin::testing {

namespace {
int64_t g_when = 0;
int64_t Now() { return g_when; }
}  // namespace

int64_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value makes mktime work out for itself whether daylight saving applies.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

FixedClock::FixedClock(int64_t when) {
  g_when = when;
  platform::SetClockSourceForTesting(Now);
}

FixedClock::~FixedClock() { platform::SetClockSourceForTesting(nullptr); }

}  // namespace korvalin::testing
