#pragma once
// What the console's screen shows, as text: the cells a line takes (control bytes shown
// as "?", the line-drawing B3h as a box line or "|", cut to the width), the bar and
// prompt updates that rewrite only what changed, and the control sequences that draw
// the screen and put the terminal back. Pure text, so it is tested without a terminal.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ports/text_console.h"

namespace kelpvane {

inline constexpr char kOutputColours[] = "\x1b[0;37;40m";  // light grey on black
inline constexpr char kBarColours[] = "\x1b[0;97;44m";     // bright white on blue
inline constexpr char kHideCursor[] = "\x1b[?25l";
inline constexpr char kShowCursor[] = "\x1b[?25h";
// Wherever the cursor is: the whole screen scrolls again, plain colours, cursor shown.
inline constexpr char kResetInPlace[] =
    "\x1b"
    "7\x1b[r\x1b"
    "8\x1b[0m\x1b[?25h";

// `first` then `second`, without their terminating NULs, as one array made at compile
// time.
template <std::size_t N, std::size_t M>
constexpr std::array<char, N + M - 2> JoinedText(const char (&first)[N], const char (&second)[M]) {
  std::array<char, N + M - 2> out{};
  for (std::size_t i = 0; i + 1 < N; ++i) out[i] = first[i];
  for (std::size_t i = 0; i + 1 < M; ++i) out[N - 1 + i] = second[i];
  return out;
}

// kResetInPlace on a line of its own. Written from signal handlers, so it is fixed:
// built at compile time, nothing to allocate or format when it is needed.
inline constexpr auto kSignalReset = JoinedText(kResetInPlace, "\r\n");

// One string per screen column.
using Cells = std::vector<std::string>;

// The screen cells of a text and, for each of its bytes, the cell it starts in (one
// more entry for the end; bytes beyond a cut map to the end).
struct Rendering {
  Cells cells;
  std::vector<int> cellOfByte;
};

// `text` as the console writes it: bytes below 32 and 127 as "?", a B3h outside a UTF-8
// character as the box-drawing vertical line (UTF-8) or "|". With `utf8`, well-formed
// characters pass and other bytes above 127 (and the C1 controls) show as "?"; without,
// the bytes 80h..9Fh show as "?". Cut to `width` columns when `width` >= 0, where a
// character that takes two columns shows as "?".
Rendering Render(std::string_view text, bool utf8, int width);
// The bytes of Render(text, utf8, width).
std::string ScreenText(std::string_view text, bool utf8, int width);
// Whether a locale name such as "en_GB.UTF-8" or "C.utf8" names the UTF-8 character set.
bool NamesUtf8(std::string_view localeName);

// The cells from..to (clamped to the end) as one string.
std::string JoinCells(const Cells& cells, std::size_t from = 0, std::size_t to = std::string::npos);
std::string TrimTrailingSpaces(std::string_view text);

// The cursor to `row` and `column`, both counted from 1.
std::string MoveTo(int row, int column);
// Output colours, a cleared screen, and rows 2..rows as the region that scrolls.
std::string ClearedScreen(int rows);
// The terminal put back with the cursor below the output, whose position is `row` and
// `column` (counted from 0): kResetInPlace there, then a line end unless that row is
// still empty (nothing written on it, no prompt shown).
std::string PutBackText(int row, int column, bool promptShown);

// The cells of the bar for `text`: it fills all `width` columns.
Cells BarCells(std::string_view text, bool utf8, int width);
// The bytes that change row 1 from `before` (null when nothing is shown yet) to
// `after`, ending in the output colours; empty when nothing changes.
std::string BarUpdate(const Cells* before, const Cells& after);
// The cursor column (from 1) of the prompt drawn from `text` with the cursor before its
// byte `cursorColumn` - 1, kept on the screen.
int PromptColumn(const Rendering& prompt, std::size_t textSize, int cursorColumn, int width);
// The bytes that change the prompt on `row` from `before` to `after` (padding with
// blanks what `after` no longer covers), then put the cursor at `column`.
std::string PromptUpdate(int row, const Cells& before, const Cells& after, int column);

}  // namespace kelpvane
