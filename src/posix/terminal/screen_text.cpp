// The console's screen as text: cells, cuts, and the sequences that draw and put back.

#include "posix/terminal/screen_text.h"

#include <algorithm>

namespace kelpvane {

namespace {

// The length of the well-formed UTF-8 character at `text[i]`, or 0. C1 controls are
// not characters the screen may be given.
std::size_t Utf8Length(std::string_view text, std::size_t i, char32_t& code) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  // Bytes 80h..C1h give 0: they are continuation bytes, or leads that could only start an overlong
  // form.
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  // The size test must come before the loop below, which reads `length` - 1 bytes after the lead
  // without checking again.
  if (length == 0 || lead > 0xF4 || i + length > text.size()) return 0;
  // The shift leaves just the lead's payload bits: 1Fh, 0Fh or 07h for lengths 2, 3 and 4. E2 94
  // 82 starts as 2, becomes 94h, then 2502h.
  code = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  // `kLeast` is indexed by length and rejects overlong forms: E0 80 80 decodes to 0, below the
  // 800h that three bytes must reach.
  if (code < kLeast[length] || code > 0x10FFFF) return 0;
  if (code >= 0xD800 && code <= 0xDFFF) return 0;
  if (code <= 0x9F) return 0;
  return length;
}

// Characters that take two columns on a terminal (the common wide ranges).
bool IsWide(char32_t code) {
  static constexpr char32_t kRanges[][2] = {
      {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF}, {0x3400, 0x4DBF},
      {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3}, {0xF900, 0xFAFF},
      {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F},
      {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
  };
  for (const auto& range : kRanges) {
    if (code >= range[0] && code <= range[1]) return true;
  }
  return false;
}

// One character of `text` at `i` as a cell; `length` becomes the bytes it used.
std::string Cell(std::string_view text, std::size_t i, bool utf8, bool limited,
                 std::size_t& length) {
  unsigned char b = static_cast<unsigned char>(text[i]);
  length = 1;
  if (b < 32 || b == 127) return "?";
  if (b < 128) return std::string(1, static_cast<char>(b));
  if (utf8) {
    char32_t code = 0;
    std::size_t n = Utf8Length(text, i, code);
    // `length` is still 1 here, so only this byte is consumed and the next one is examined afresh.
    if (n == 0) return b == 0xB3 ? "\u2502" : "?";
    length = n;
    // One "?" stands for the whole character, since `length` already covers all its bytes; this
    // keeps one cell equal to one column.
    if (limited && IsWide(code)) return "?";
    return std::string(text.substr(i, n));
  }
  if (b == 0xB3) return "|";
  if (b <= 0x9F) return "?";
  return std::string(1, static_cast<char>(b));
}

// Whether the cells differ, and if so the first and one past the last that differ; a
// missing cell counts as blank.
bool ChangedSpan(const Cells& before, const Cells& after, std::size_t& first, std::size_t& end) {
  std::size_t count = std::max(before.size(), after.size());
  auto at = [](const Cells& cells, std::size_t k) -> std::string_view {
    return k < cells.size() ? std::string_view(cells[k]) : std::string_view(" ");
  };
  first = 0;
  while (first < count && at(before, first) == at(after, first)) ++first;
  // `end` is left unset on this path, so callers may use it only after a true result.
  if (first == count) return false;
  end = count;
  while (end > first && at(before, end - 1) == at(after, end - 1)) --end;
  return true;
}

}  // namespace

Rendering Render(std::string_view text, bool utf8, int width) {
  Rendering r;
  r.cellOfByte.assign(text.size() + 1, 0);
  std::size_t i = 0;
  // The sign test comes first because a negative width converted to size_t would be a huge limit.
  while (i < text.size() && (width < 0 || r.cells.size() < static_cast<std::size_t>(width))) {
    std::size_t length = 1;
    std::string cell = Cell(text, i, utf8, width >= 0, length);
    // Each byte of a multi-byte character maps to the same cell, so a cursor inside it lands on
    // its column.
    for (std::size_t k = i; k < i + length; ++k) r.cellOfByte[k] = static_cast<int>(r.cells.size());
    r.cells.push_back(std::move(cell));
    i += length;
  }
  // After a cut this covers the unread bytes; otherwise it fills just the extra end entry.
  for (; i <= text.size(); ++i) r.cellOfByte[i] = static_cast<int>(r.cells.size());
  return r;
}

std::string ScreenText(std::string_view text, bool utf8, int width) {
  return JoinCells(Render(text, utf8, width).cells);
}

bool NamesUtf8(std::string_view localeName) {
  std::string lower;
  // Folds ASCII letters by hand, so the result doesn't depend on the process locale.
  for (char c : localeName) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

std::string JoinCells(const Cells& cells, std::size_t from, std::size_t to) {
  std::string out;
  to = std::min(to, cells.size());
  for (std::size_t k = from; k < to; ++k) out += cells[k];
  return out;
}

std::string TrimTrailingSpaces(std::string_view text) {
  std::size_t end = text.find_last_not_of(' ');
  return std::string(end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1));
}

std::string MoveTo(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

std::string ClearedScreen(int rows) {
  // Setting the scroll region also moves the cursor to the top left, so output must be positioned
  // again afterwards.
  return std::string(kOutputColours) + "\x1b[2J\x1b[2;" + std::to_string(rows) + "r";
}

std::string PutBackText(int row, int column, bool promptShown) {
  std::string out = MoveTo(row, column + 1) + kResetInPlace;
  if (column > 0 || promptShown) out += "\r\n";
  return out;
}

Cells BarCells(std::string_view text, bool utf8, int width) {
  Cells cells = Render(text, utf8, width).cells;
  // Render has already cut the text to `width`, so this only pads with blanks.
  cells.resize(static_cast<std::size_t>(width), " ");
  return cells;
}

std::string BarUpdate(const Cells* before, const Cells& after) {
  std::size_t first = 0;
  std::size_t end = after.size();
  // With no `before`, the span stays 0..size and the whole row is written.
  if (before != nullptr && !ChangedSpan(*before, after, first, end)) return {};
  // The cursor is left hidden and on row 1; the caller has to move it back and show it.
  return std::string(kHideCursor) + MoveTo(1, static_cast<int>(first) + 1) + kBarColours +
         JoinCells(after, first, end) + kOutputColours;
}

int PromptColumn(const Rendering& prompt, std::size_t textSize, int cursorColumn, int width) {
  std::size_t byte =
      static_cast<std::size_t>(std::clamp(cursorColumn - 1, 0, static_cast<int>(textSize)));
  // A text that fills the row maps its end to cell `width`, and adding 1 would pass the edge: 80
  // cells give 81, held at 80.
  return std::min(prompt.cellOfByte[byte] + 1, width);
}

std::string PromptUpdate(int row, const Cells& before, const Cells& after, int column) {
  std::string out;
  std::size_t first = 0;
  std::size_t end = 0;
  if (ChangedSpan(before, after, first, end)) {
    Cells shown = after;
    // Padding lets the span run past the end of `after`: from "abcd" to "ab" it is 2..4, so two
    // blanks are written at column 3.
    shown.resize(std::max(after.size(), before.size()), " ");
    out += MoveTo(row, static_cast<int>(first) + 1) + JoinCells(shown, first, end);
  }
  // The move is sent even when no cell changed, as the cursor alone may have moved.
  return out + MoveTo(row, column);
}

}  // namespace kelpvane
