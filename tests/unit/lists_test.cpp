/*
 * Checks that `ListRemove` edits a string holding one entry per character in place, and returns
 * whether it removed anything.
 */
#include "base/lists.h"

#include <gtest/gtest.h>

#include <string>

namespace kelpvane {
namespace {

// Taking 3 from {3, 7, 3} leaves {7, 3}. Entry 0 is a real NUL character, which must be found like
// any other.
TEST(ListRemove, TakesOnlyTheFirstEntryAndSaysWhetherItFoundOne) {
  struct Case {
    std::string list;
    int number;
    bool removed;
    std::string expected;
  } cases[] = {
      {{'\x03', '\x07', '\x03'}, 3, true, {'\x07', '\x03'}},
      {{'\x01', '\x02', '\x1d'}, 29, true, {'\x01', '\x02'}},
      {{'\x01', '\x02'}, 5, false, {'\x01', '\x02'}},
      {"", 1, false, ""},
      {std::string(1, '\0'), 0, true, ""},
  };
  for (Case& c : cases) {
    std::string list = c.list;
    EXPECT_EQ(ListRemove(list, c.number), c.removed) << c.number;
    EXPECT_EQ(list, c.expected) << c.number;
  }
}

}  // namespace
}  // namespace kelpvane
