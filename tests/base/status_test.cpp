/*
 * Holds the status table to a second copy written out by hand, so a changed number, name, text or
 * row order fails here. Rows are compared by position, and each number is also looked up through
 * StatusText, which ties the table to the lookup. Second names for a number are checked in a table
 * of their own, and numbers without a row must still get a text.
 */
#include "base/status.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace korvalin {
namespace {

// Every row as shipped: a number never changes meaning, nor the words the command prints for it.
TEST(StatusTable, PinsEveryRow) {
  struct Row {
    Status number;
    const char* name;
    const char* text;
  } const expected[] = {
      {0, "kStatusOk", "success"},
      {-1, "kStatusFailure", "operation failed"},
      {-2, "kStatusNotOpen", "stream not open or output area too small"},
      {-3, "kStatusCheckMismatch", "check value differs or unpacking failed"},
      {-4, "kStatusNoArmour", "no armour block, or a block too short"},
      {-5, "kStatusNoBlockKey", "the key named by the block does not exist"},
      {-6, "kStatusBadVersion", "unsupported block version"},
      {-7, "kStatusNoMemory", "out of memory or buffer too large"},
      {-8, "kStatusKeyRange", "key length or key position out of range"},
      {-13, "kStatusCannotCreate", "a file cannot be created"},
      {-14, "kStatusLzoFailed", "compression or decompression failed"},
      {-15, "kStatusLzoInit", "the compression library cannot be initialised"},
      {-23, "kStatusShortRead", "a file cannot be read completely"},
      {-24, "kStatusShortWrite", "a file cannot be written completely"},
      {-43, "kStatusMissingFile", "a file or key file does not exist"},
      {-53, "kStatusTooLarge", "the file is too large"},
      {-73, "kStatusEmptyPackage", "the package holds no entries"},
  };
  // Ends the test on a length mismatch, since the loop indexes both tables with one counter.
  ASSERT_EQ(std::size(kStatusTable), std::size(expected));
  std::set<Status> numbers;
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(kStatusTable[i].number, expected[i].number);
    EXPECT_STREQ(kStatusTable[i].name, expected[i].name);
    EXPECT_STREQ(kStatusTable[i].text, expected[i].text);
    EXPECT_STREQ(StatusText(expected[i].number), expected[i].text);
    // insert returns false in second for a number already in the set, so a second name for -2
    // cannot be a row here.
    EXPECT_TRUE(numbers.insert(kStatusTable[i].number).second) << "a number has two rows";
  }
}

TEST(StatusTable, AliasesShareTheirNumbersRow) {
  ASSERT_EQ(std::size(kStatusAliases), 2u);
  EXPECT_EQ(kStatusAliases[0].number, -2);
  EXPECT_STREQ(kStatusAliases[0].name, "kStatusOutputTooSmall");
  EXPECT_EQ(kStatusAliases[1].number, -3);
  EXPECT_STREQ(kStatusAliases[1].name, "kStatusMimeFailed");
  EXPECT_EQ(kStatusOutputTooSmall, kStatusNotOpen);
  EXPECT_EQ(kStatusMimeFailed, kStatusCheckMismatch);
}

TEST(StatusTable, NumbersOutsideTheTable) {
  // -9 falls in the gap between rows -8 and -13; -74 is one below the lowest row, -73.
  EXPECT_STREQ(StatusText(-9), "unknown failure");
  EXPECT_STREQ(StatusText(-74), "unknown failure");
  EXPECT_STREQ(StatusText(0x6A82), "card library status");
  // Card statuses run from 1 to 0xFFFF, both included; 0 and 0x10000 are the nearest numbers
  // outside.
  EXPECT_TRUE(IsCardStatus(1));
  EXPECT_TRUE(IsCardStatus(0xFFFF));
  EXPECT_FALSE(IsCardStatus(0));
  EXPECT_FALSE(IsCardStatus(0x10000));
  EXPECT_FALSE(IsCardStatus(-2));
}

}  // namespace
}  // namespace korvalin
