#pragma once
// The administrator's text screen: a bar on row 1, scrolling output below it and a
// one-line prompt on the row where the output has reached. Without a terminal the
// same calls give plain, flushed text lines and no bar or prompt drawing.

#include <optional>
#include <string>
#include <string_view>

namespace kelpvane {

// Key codes as ReadKey gives them.
inline constexpr int kKeyNone = -1;
inline constexpr int kKeyBackspace = 8;
inline constexpr int kKeyTab = 9;
inline constexpr int kKeyLineFeed = 10;
inline constexpr int kKeyEnter = 13;
inline constexpr int kKeyEscape = 27;

// The screen's width: the bar fills this many columns, and no row shows more of a line
// (a terminal with fewer columns shows fewer).
inline constexpr int kScreenColumns = 80;

class TextConsole {
 public:
  virtual ~TextConsole() = default;

  // Sets up the screen with 25 or 50 rows and clears it.
  virtual void SetUp(int rows) = 0;
  // Row 1: `text` (kScreenColumns characters) in bright white on blue.
  virtual void DrawBar(std::string_view text) = 0;
  // Ordinary output at the cursor; WriteLine ends the line.
  virtual void Write(std::string_view text) = 0;
  virtual void WriteLine(std::string_view text) = 0;
  // Rewrites the prompt row with `text` and puts the visible cursor at `cursorColumn`.
  virtual void DrawPrompt(std::string_view text, int cursorColumn) = 0;
  // Leaves the prompt line as it stands and moves output to the next line.
  virtual void EndPrompt() = 0;
  // One waiting key without blocking: its code, or kKeyNone.
  virtual int ReadKey() = 0;
  // Writes `prompt` and reads one whole line; blocks the server. End of input gives an
  // empty line; a shutdown signal during the read gives nothing.
  virtual std::optional<std::string> ReadLine(std::string_view prompt) = 0;
};

}  // namespace kelpvane
