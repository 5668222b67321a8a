#include "base/path_join.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace korvalin {
namespace {

using namespace std::string_literals;

TEST(JoinWithin, JoinsWhatFitsAndRefusesTheRestWhole) {
  struct Case {
    std::string folder;
    std::string name;
    size_t maximum;
    bool joined;
    std::string out;
  } cases[] = {
      {"keys/", "a.2024", 11, true, "keys/a.2024"},  // exactly the room
      {"keys/", "a.2024", 10, false, ""},           // one byte over
      {"keys/", "", 5, true, "keys/"},
      {"", "", 0, true, ""},
      {"keys/", "a\0b"s, 20, false, ""},     // a NUL would name the file "keys/a"
      {"ke\0ys/"s, "a", 20, false, ""},
      {std::string(8, 'f'), "a", 4, false, ""},  // the folder alone is too long
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + "|" + c.name);
    std::string out(c.maximum + 1, '#');
    EXPECT_EQ(JoinWithin({c.folder, c.name}, c.maximum, out.data()), c.joined);
    EXPECT_EQ(std::string(out.c_str()), c.out);
  }
}

TEST(JoinWithin, PartsNearTheLimitDoNotWrapTheCount) {
  // The second part alone would fit; together they are one byte over.
  std::string out(17, '#');
  EXPECT_FALSE(JoinWithin({std::string(9, 'a'), std::string(8, 'b')}, 16, out.data()));
  EXPECT_TRUE(JoinWithin({std::string(8, 'a'), std::string(8, 'b'), ""}, 16, out.data()));
  EXPECT_EQ(std::string(out.c_str()), std::string(8, 'a') + std::string(8, 'b'));
}

}  // namespace
}  // namespace korvalin
