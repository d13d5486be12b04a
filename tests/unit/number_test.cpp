/*
 * Pins how ReadNumber reads a leading numeral: it skips spaces but not tabs, ignores exponents and
 * rounds halves to the even neighbour, so "2.5" gives 2 and "3.5" gives 4.
 */
#include "base/number.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelpvane {
namespace {

struct NumberCase {
  const char* text;
  double value;
};

TEST(ReadNumber, ReadsUpToTheFirstCharacterThatCannotContinue) {
  const std::vector<NumberCase> cases = {
      {"2.5", 2},    {"3.5", 4},       {"-2.5", -2},    {"-3.5", -4}, {"0.5", 0}, {"1.5", 2},
      {"2.51", 3},   {"2.49", 2},      {"6667x", 6667}, {"x", 0},     {"", 0},    {"   42", 42},
      {"+7", 7},     {"-7", -7},       {"- 7", 0},      {"7.", 7},    {".7", 1},  {"1e3", 1},
      {"12 34", 12}, {"0x10", 0},      {"007", 7},      {"1.2.3", 1}, {"\t5", 0}, {"-", 0},
      {".", 0},      {"65535", 65535}, {"-0", 0},
  };
  for (const NumberCase& c : cases) {
    // Without the trace, a failure would not tell which row broke.
    SCOPED_TRACE(std::string("value \"") + c.text + "\"");
    EXPECT_EQ(ReadNumber(c.text), c.value);
  }
}

}  // namespace
}  // namespace kelpvane
