// Setting the library's local clock in tests.
#pragma once

#include <cstdint>

namespace korvalin::testing {

// LocalTime is the moment of a local date and time, in seconds since the epoch.
int64_t LocalTime(int year, int month, int day, int hour, int minute, int second);

// FixedClock makes the library's clock read |when| until it goes out of scope.
class FixedClock {
 public:
  explicit FixedClock(int64_t when);
  ~FixedClock();
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;
};

}  // namespace korvalin::testing
