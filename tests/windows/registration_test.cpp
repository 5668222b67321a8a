// What the plug-in registers when a Windows host loads it: the version, seven methods, the Box
// control, seventeen methods, with the declarations byte for byte and null setters.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/support/method_declarations.h"
#include "tests/windows/check.h"

namespace {

using Kind = korvalin::testing::HostDouble::Registration::Kind;
using korvalin::testing::kDeclarations;

}  // namespace

KORVALIN_SCENARIO("registration: version, 7 methods, Box, 17 methods") {
  const auto& regs = t.host().registrations();
  // One version, seven methods, one control and seventeen methods make 26. Stopping on any other
  // count keeps the fixed indexes 0 and 8 below within the list.
  CHECK_EQ(regs.size(), 26u);
  if (regs.size() != 26u) return;
  CHECK(regs[0].kind == Kind::kVersion);
  CHECK_EQ(regs[0].version, 6);
  CHECK(regs[8].kind == Kind::kControl);
  std::vector<std::string> declarations;
  std::set<std::string> seen;
  for (size_t i = 1; i < regs.size(); ++i) {
    // Slot 8 holds the control, so methods fill slots 1 to 7 and 9 to 25, and regs[9] becomes
    // declarations[7].
    if (i == 8) continue;
    if (!CHECK(regs[i].kind == Kind::kMethod)) return;
    const MethodRecord& m = regs[i].methodCopy;
    CHECK(m.handler != nullptr);
    CHECK(m.setter == nullptr);
    CHECK(std::memcmp(regs[i].method, &m, sizeof m) == 0);  // the record stays as registered
    // A null declaration is kept as an empty string, so the positions after it still line up with
    // the expected list.
    declarations.emplace_back(m.declaration != nullptr ? m.declaration : "");
    // The insert reports false for a text already seen, so two methods sharing one declaration
    // fail here.
    CHECK(seen.insert(declarations.back()).second);
  }
  const std::vector<std::string> expected(std::begin(kDeclarations), std::end(kDeclarations));
  for (size_t i = 0; i < expected.size() && i < declarations.size(); ++i) {
    CHECK_EQ(declarations[i], expected[i]);
  }
  CHECK(t.host().faults().empty());
}

KORVALIN_SCENARIO("registration: the Box control record") {
  const ControlRecord* box = nullptr;
  for (const auto& r : t.host().registrations()) {
    if (r.kind == Kind::kControl) box = r.control;
  }
  if (!CHECK(box != nullptr)) return;
  CHECK_EQ(box->version, 6u);
  // A null name is compared as an empty string, because building a std::string from null is
  // undefined.
  CHECK_EQ(std::string(box->name != nullptr ? box->name : ""), "Box");
  CHECK_EQ(box->defaultWidth, 32u);
  CHECK_EQ(box->defaultHeight, 32u);
  for (uint32_t word : box->trailing) CHECK_EQ(word, 0u);
}
