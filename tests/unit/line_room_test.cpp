// Cutting texts to the room of a 512-byte line.

#include "irc/line_room.h"

#include <gtest/gtest.h>

#include <string>

namespace kelpvane {
namespace {

TEST(RoomAfter, CountsTheContentWithoutTheLineEnd) {
  EXPECT_EQ(RoomAfter(0), 510u);
  EXPECT_EQ(RoomAfter(500), 10u);
  EXPECT_EQ(RoomAfter(510), 0u);
  EXPECT_EQ(RoomAfter(600), 0u);  // parts that already overflow leave nothing
}

TEST(CutToRoom, CutsAtACharacterBoundary) {
  struct Case {
    std::string text;
    std::size_t room;
    std::string cut;
  };
  const std::string e = "\xC3\xA9";         // é, two bytes
  const std::string euro = "\xE2\x82\xAC";  // €, three bytes
  const Case cases[] = {
      {"short", 10, "short"},
      {"exact", 5, "exact"},
      {"longer", 3, "lon"},
      {"a" + e + "b", 2, "a"},  // would split é
      {"a" + e + "b", 3, "a" + e},
      {euro + euro, 5, euro},  // two bytes into the second €
      {euro, 0, ""},
      {"\xFF\xFE"
       "abc",
       1, "\xFF"},  // stray bytes are no characters to keep whole
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(CutToRoom(c.text, c.room)), c.cut) << c.text << " in " << c.room;
  }
}

}  // namespace
}  // namespace kelpvane
