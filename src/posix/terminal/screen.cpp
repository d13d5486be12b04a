// The console's screen: its shadow, and the bytes that bring the terminal in line with it.

#include "posix/terminal/screen.h"

#include <algorithm>
#include <string>

namespace kelpvane {

ConsoleScreen::ConsoleScreen(int outputFd, bool utf8, const volatile std::sig_atomic_t& detached)
    : output_(outputFd), utf8_(utf8), detached_(detached) {}

void ConsoleScreen::Emit(std::string_view bytes) {
  if (bytes.empty() || detached_ != 0 || output_.Gone()) return;
  if (!output_.Stalled()) {
    output_.Offer(bytes);
  } else if (!output_.Ready()) {
    output_.Drop();  // still stalled: not even tried
  } else {
    Recover(bytes);
  }
}

// The reader takes output again after it lost some. The shadow already holds what this
// piece changes, so a screen drawn again from it is whole; a plain line cut short is
// ended, and the lines lost are told.
void ConsoleScreen::Recover(std::string_view bytes) {
  if (active_) {
    // A cancel first ends an escape sequence that was cut short.
    output_.Offer((output_.Cut() ? "\x18" : "") + RepaintText());
    return;
  }
  std::string out = output_.Cut() ? "\n" : "";
  std::uint64_t lost = output_.TakeDroppedPieces();
  out += "Console output lost: " + std::to_string(lost) + (lost == 1 ? " line.\n" : " lines.\n");
  out += bytes;
  output_.Offer(out);
}

void ConsoleScreen::Start(int rows, int width) {
  rows_ = rows;
  width_ = width;
  lines_.assign(static_cast<std::size_t>(rows_ - 1), std::string());
  row_ = 2;
  col_ = 0;
  bar_.clear();
  barShown_ = false;
  prompt_.clear();
  promptShown_ = false;
  active_ = true;
  cursorAtOutput_ = true;
  Emit(ClearedScreen(rows_) + MoveTo(2, 1));
}

std::string ConsoleScreen::PutBackText() const {
  if (!active_) return {};
  return kelpvane::PutBackText(row_, col_, promptShown_);
}

void ConsoleScreen::Repaint() {
  if (detached_ != 0) return;
  output_.Offer(RepaintText());
}

std::string ConsoleScreen::RepaintText() {
  std::string out = kHideCursor + ClearedScreen(rows_);
  if (barShown_) out += MoveTo(1, 1) + kBarColours + JoinCells(bar_) + kOutputColours;
  for (int r = 2; r <= rows_; ++r) {
    const std::string& text = lines_[static_cast<std::size_t>(r - 2)];
    if (!text.empty()) out += MoveTo(r, 1) + text;
  }
  out += CursorBack() + kShowCursor;
  cursorAtOutput_ = !promptShown_;
  return out;
}

// Where the visible cursor belongs: on the prompt, or where output goes on.
std::string ConsoleScreen::CursorBack() const {
  return promptShown_ ? MoveTo(row_, promptCursor_) : MoveTo(row_, col_ + 1);
}

void ConsoleScreen::DrawBar(std::string_view text) {
  Cells cells = BarCells(text, utf8_, width_);
  std::string out = BarUpdate(barShown_ ? &bar_ : nullptr, cells);
  if (out.empty()) return;
  out += CursorBack() + kShowCursor;
  bar_ = std::move(cells);
  barShown_ = true;
  cursorAtOutput_ = !promptShown_;
  Emit(out);
}

// Output goes on where it stands; a prompt on the output's row gives way to it.
void ConsoleScreen::ReachOutput(std::string& out) {
  if (promptShown_) {
    out += MoveTo(row_, 1) + "\x1b[2K";
    RowText().clear();
    promptShown_ = false;
    prompt_.clear();
    col_ = 0;
  } else if (!cursorAtOutput_) {
    out += MoveTo(row_, col_ + 1);
  }
  cursorAtOutput_ = true;
}

void ConsoleScreen::AppendOutput(std::string& out, std::string_view text) {
  if (col_ >= width_) return;  // the rest of a long line is cut
  Rendering r = Render(text, utf8_, width_ - col_);
  std::string bytes = JoinCells(r.cells);
  out += bytes;
  RowText() += bytes;
  col_ += static_cast<int>(r.cells.size());
}

// The bottom row scrolls rows 2..rows_ up; the bar stays.
void ConsoleScreen::NewLine(std::string& out) {
  out += "\r\n";
  if (row_ < rows_) {
    ++row_;
  } else {
    lines_.erase(lines_.begin());
    lines_.emplace_back();
  }
  col_ = 0;
}

void ConsoleScreen::Write(std::string_view text) {
  std::string out;
  ReachOutput(out);
  AppendOutput(out, text);
  Emit(out);
}

void ConsoleScreen::WriteLine(std::string_view text) {
  std::string out;
  ReachOutput(out);
  AppendOutput(out, text);
  NewLine(out);
  Emit(out);
}

void ConsoleScreen::WriteOn(std::string_view text) {
  std::string out;
  AppendOutput(out, text);
  Emit(out);
}

void ConsoleScreen::EndLine() {
  std::string out;
  NewLine(out);
  Emit(out);
}

void ConsoleScreen::DrawPrompt(std::string_view text, int cursorColumn) {
  Rendering r = Render(text, utf8_, width_);
  int column = PromptColumn(r, text.size(), cursorColumn, width_);
  if (promptShown_ && r.cells == prompt_ && column == promptCursor_) return;  // unchanged
  std::string out;
  if (!promptShown_ && col_ > 0) {
    // Output without a line end stays; the prompt takes the next row.
    if (!cursorAtOutput_) out += MoveTo(row_, col_ + 1);
    NewLine(out);
  }
  out += PromptUpdate(row_, promptShown_ ? prompt_ : Cells(), r.cells, column);
  prompt_ = std::move(r.cells);
  promptCursor_ = column;
  promptShown_ = true;
  cursorAtOutput_ = false;
  RowText() = JoinCells(prompt_);
  Emit(out);
}

void ConsoleScreen::EndPrompt() {
  std::string out = MoveTo(row_, 1);
  NewLine(out);
  promptShown_ = false;
  prompt_.clear();
  cursorAtOutput_ = true;
  Emit(out);
}

void ConsoleScreen::AdvanceAfterEcho(std::string_view typed) {
  int columns = static_cast<int>(Render(typed, utf8_, -1).cells.size());
  RowText() += ScreenText(typed, utf8_, std::max(0, width_ - col_));
  int total = col_ + columns;
  int wraps = total > 0 ? (total - 1) / width_ : 0;
  std::string ignored;
  for (int k = 0; k <= wraps; ++k) NewLine(ignored);
}

}  // namespace kelpvane
