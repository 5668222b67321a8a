/*
 * Turns a status into words by table scan, falling back on its sign.
 */
#include "base/status.h"

namespace korvalin {

const char* StatusText(Status status) {
  for (const StatusRow& row : kStatusTable) {
    if (row.number == status) return row.text;
  }
  return status > 0 ? "card library status" : "unknown failure";
}

}  // namespace korvalin
