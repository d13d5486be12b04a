// What the console's screen shows, as text, without a terminal.

#include "posix/terminal/screen_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelpvane {
namespace {

const std::string kBoxLine = "\u2502";

TEST(ScreenTextTest, ControlsLineDrawingCharactersAndWidth) {
  struct Case {
    std::string text;
    bool utf8;
    int width;
    std::string shown;
  };
  std::vector<Case> cases = {
      {" 2 clients online \xB3 15:53:27 ", true, 80, " 2 clients online \u2502 15:53:27 "},
      {" 2 clients online \xB3 15:53:27 ", false, 80, " 2 clients online | 15:53:27 "},
      {"\x1b[31mred\r\n", true, 80, "?[31mred??"},
      {"\x1b[31mred\x7f", false, -1, "?[31mred?"},
      {"a\tb\x01", true, -1, "a?b?"},
      {"caf\xC3\xA9 \xC3\xB3", true, 80, "caf\xC3\xA9 \xC3\xB3"},  // B3 inside a character
      {"\xE2\xB3", true, 80, "?" + kBoxLine},  // a character cut short, then a lone B3
      {"\xE2\x94\x82", true, 80, kBoxLine},    // the box line itself passes
      {"\xC2\x9B"
       "2J",
       true, 80, "??2J"},  // C1 control as UTF-8
      {"\xC2\x9B"
       "2J",
       false, 80, "\xC2?2J"},
      {"\x80\x9F\xA0\xE9\xFF", false, -1, "??\xA0\xE9\xFF"},  // only 80h..9Fh are controls
      {"\xFF\xC3", true, 80, "??"},
      {"\xC0\x80", true, 80, "??"},            // an over-long NUL
      {"\xE0\x80\xAF", true, 80, "???"},       // an over-long "/"
      {"\xE0\x83\xA9", true, 80, "???"},       // an over-long e acute, past the controls
      {"\xF0\x82\x82\xAC", true, 80, "????"},  // an over-long euro sign
      {"\xED\xA0\x80", true, 80, "???"},       // a surrogate half
      {"\xF4\x90\x80\x80", true, 80, "????"},  // beyond U+10FFFF
      {"\xF0\x9F\x98\x80", true, -1, "\xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98\x80", true, 80, "?"},           // two columns, where columns count
      {"\xE6\x97\xA5\xE6\x9C\xAC", true, 80, "??"},  // two columns each
      {"\xE6\x97\xA5", true, -1, "\xE6\x97\xA5"},
      {std::string(100, 'x'), true, 80, std::string(80, 'x')},
      {std::string(100, 'x'), false, -1, std::string(100, 'x')},
      {std::string(80, 'x') + "\x1b[2J", true, 80, std::string(80, 'x')},
      {std::string(100, '\xFF'), true, 80, std::string(80, '?')},  // "?" takes a column
      {std::string(100, '\xE9'), false, 80, std::string(80, '\xE9')},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", true, 2, "\xC3\xA9\xC3\xA9"},
      {"abc", false, 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScreenText(c.text, c.utf8, c.width), c.shown)
        << c.text << " utf8=" << c.utf8 << " width=" << c.width;
  }
}

TEST(ScreenTextTest, LocaleNamesThatMeanUtf8) {
  for (const char* name : {"en_GB.UTF-8", "C.utf8", "de_DE.utf-8@euro"})
    EXPECT_TRUE(NamesUtf8(name)) << name;
  for (const char* name : {"C", "POSIX", "de_DE.ISO-8859-1", ""}) EXPECT_FALSE(NamesUtf8(name));
}

// The prompt's cursor is given as a byte position; on screen it stands in the cell that
// byte starts, which differs once a character takes several bytes or the text is cut.
TEST(ScreenTextTest, PromptCursorFollowsCellsNotBytes) {
  struct Case {
    std::string text;
    bool utf8;
    int cursorColumn;
    int width;
    int column;
  };
  std::vector<Case> cases = {
      {">ab", true, 4, 80, 4},
      {">\xC3\xA9x", true, 4, 80, 3},   // after the two bytes of one character
      {">\xC3\xA9x", false, 4, 80, 4},  // two cells without UTF-8
      {">\xC3\xA9x", true, 5, 80, 4},
      {">ab", true, 99, 80, 4},  // beyond the text: at its end
      {">ab", true, 0, 80, 1},
      {std::string(100, 'x'), true, 90, 80, 80},  // kept on the screen
  };
  for (const Case& c : cases) {
    Rendering r = Render(c.text, c.utf8, c.width);
    EXPECT_EQ(PromptColumn(r, c.text.size(), c.cursorColumn, c.width), c.column)
        << c.text << " cursor " << c.cursorColumn;
  }
  Rendering cut = Render("abcdef", false, 3);
  EXPECT_EQ(cut.cellOfByte, (std::vector<int>{0, 1, 2, 3, 3, 3, 3}));
}

Cells CellsOf(const std::string& text) {
  return Render(text, false, -1).cells;
}

// Only the changed cells are rewritten; cells a shorter text no longer covers are blanked.
TEST(ScreenTextTest, PromptUpdatesRewriteOnlyWhatChanged) {
  struct Case {
    std::string before;
    std::string after;
    int column;
    std::string bytes;
  };
  std::vector<Case> cases = {
      {"", ">", 2, "\x1b[4;1H>\x1b[4;2H"},
      {">ab", ">abc", 5, "\x1b[4;4Hc\x1b[4;5H"},
      {">ab", ">a", 3, "\x1b[4;3H \x1b[4;3H"},
      {">abc", ">", 2, "\x1b[4;2H   \x1b[4;2H"},
      {">axc", ">ayc", 5, "\x1b[4;3Hy\x1b[4;5H"},
      {">ab", ">ab", 2, "\x1b[4;2H"},   // the cursor moved, nothing else
      {">ab ", ">ab", 4, "\x1b[4;4H"},  // a blank that goes is blank already
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PromptUpdate(4, CellsOf(c.before), CellsOf(c.after), c.column), c.bytes)
        << c.before << " -> " << c.after;
  }
}

TEST(ScreenTextTest, BarFillsItsRowAndRedrawsOnlyTheChangedSpan) {
  Cells first = BarCells(" 0 clients \xB3 15:53:27", false, 24);
  ASSERT_EQ(first.size(), 24u);
  EXPECT_EQ(JoinCells(first), " 0 clients | 15:53:27   ");
  EXPECT_EQ(BarUpdate(nullptr, first), std::string(kHideCursor) + "\x1b[1;1H" + kBarColours +
                                           " 0 clients | 15:53:27   " + kOutputColours);
  EXPECT_EQ(BarUpdate(&first, first), "");
  Cells next = BarCells(" 0 clients \xB3 15:53:28", false, 24);
  EXPECT_EQ(BarUpdate(&first, next),
            std::string(kHideCursor) + "\x1b[1;21H" + kBarColours + "8" + kOutputColours);
  EXPECT_EQ(JoinCells(BarCells(std::string(30, 'b'), false, 24)), std::string(24, 'b'));
}

TEST(ScreenTextTest, PutBackEndsTheLineOnlyWhenItsRowIsInUse) {
  EXPECT_EQ(PutBackText(2, 0, false), "\x1b[2;1H" + std::string(kResetInPlace));
  EXPECT_EQ(PutBackText(3, 5, false), "\x1b[3;6H" + std::string(kResetInPlace) + "\r\n");
  EXPECT_EQ(PutBackText(25, 0, true), "\x1b[25;1H" + std::string(kResetInPlace) + "\r\n");
  std::string reset(kResetInPlace);
  EXPECT_NE(reset.find("\x1b[r"), std::string::npos) << "the whole screen scrolls again";
  EXPECT_NE(reset.find("\x1b[?25h"), std::string::npos) << "the cursor is shown";
  // What the signal handlers write is the same put-back, on a line of its own.
  EXPECT_EQ(std::string(kSignalReset.begin(), kSignalReset.end()), reset + "\r\n");
}

}  // namespace
}  // namespace kelpvane
