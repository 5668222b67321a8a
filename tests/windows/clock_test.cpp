// The local year of the library's clock past 2^31 and 2^32 seconds, where the 32-bit runtime's
// own time_t wraps: a key of 2040 must not be looked for as one of 1904.
#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "tests/windows/check.h"

namespace {

int64_t g_when = 0;
int64_t FixedNow() { return g_when; }

}  // namespace

KORVALIN_SCENARIO("clock: the local year past 2038 and 2106") {
  // Noon on 1 June (UTC) of each year: the same year in every time zone.
  const struct {
    int64_t when;
    int32_t years;
  } cases[] = {{1180699200, 107}, {2159006400, 138}, {2222164800, 140}, {4304836800, 206}};
  for (const auto& c : cases) {
    g_when = c.when;
    korvalin::platform::SetClockSourceForTesting(FixedNow);
    t.Check(korvalin::platform::LocalYearsSince1900() == c.years, "LocalYearsSince1900", __FILE__, __LINE__,
            std::to_string(c.when));
  }
  korvalin::platform::SetClockSourceForTesting(nullptr);
}
