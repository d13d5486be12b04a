#pragma once
// The console's screen on a terminal: the bar on row 1 above a scroll region of rows
// 2..rows, output that scrolls there, and a prompt row. It keeps a shadow of what each
// row shows, so the bar and prompt are rewritten only where they change and the whole
// screen can be drawn again after the terminal held something else. It is also the one
// writer of the console's output descriptor, in plain mode too.

#include <csignal>
#include <string>
#include <string_view>
#include <vector>

#include "posix/terminal/screen_text.h"
#include "posix/unblocked_output.h"

namespace kelpvane {

class ConsoleScreen {
 public:
  // Writes to `outputFd`; nothing once `detached` is set (by a signal handler).
  ConsoleScreen(int outputFd, bool utf8, const volatile std::sig_atomic_t& detached);

  // Writes `bytes`, never waiting: what a stalled reader does not take is lost. Once it
  // takes output again, a screen is drawn again whole and plain lines go on after a
  // line that tells how many were lost.
  void Emit(std::string_view bytes);
  // The descriptor written, for a signal handler's single write.
  int OutputDescriptor() const { return output_.Descriptor(); }

  // Clears the terminal's screen and makes it this one: `rows` rows, `width` columns.
  void Start(int rows, int width);
  // The screen is no longer drawn (output afterwards is plain lines).
  void Stop() { active_ = false; }
  bool Active() const { return active_; }

  void DrawBar(std::string_view text);
  // Output where it stands, cut at the right edge; a prompt on its row gives way to it.
  void Write(std::string_view text);
  void WriteLine(std::string_view text);
  // Output right after the last, the cursor already there (an answer typed ahead).
  void WriteOn(std::string_view text);
  // The output's row ends; the bottom row scrolls the region up.
  void EndLine();
  void DrawPrompt(std::string_view text, int cursorColumn);
  bool PromptShown() const { return promptShown_; }
  // No output stands on the output's row yet.
  bool AtLineStart() const { return col_ == 0; }
  // The prompt's row stays as it is and output goes on below it.
  void EndPrompt();
  // The terminal echoed `typed` and the line end in line mode; output goes on below.
  void AdvanceAfterEcho(std::string_view typed);
  // Everything drawn again from the shadow (the terminal may show anything now).
  void Repaint();
  // The terminal's scrolling, colours and cursor as they were, the cursor below the
  // output; empty when the screen is not in use.
  std::string PutBackText() const;

 private:
  void ReachOutput(std::string& out);
  void AppendOutput(std::string& out, std::string_view text);
  void NewLine(std::string& out);
  std::string CursorBack() const;
  std::string RepaintText();
  void Recover(std::string_view bytes);
  std::string& RowText() { return lines_[static_cast<std::size_t>(row_ - 2)]; }

  UnblockedOutput output_;
  bool utf8_;
  const volatile std::sig_atomic_t& detached_;

  // Rows 1..rows_, the output position (row_, col_) in rows 2..rows_.
  bool active_ = false;
  int rows_ = 25;
  int width_ = kScreenColumns;
  int row_ = 2;
  int col_ = 0;
  bool cursorAtOutput_ = false;
  std::vector<std::string> lines_;  // what rows 2..rows_ show, for a redraw
  Cells bar_;                       // what row 1 shows
  bool barShown_ = false;
  Cells prompt_;  // what the prompt row shows while promptShown_
  int promptCursor_ = 1;
  bool promptShown_ = false;
};

}  // namespace kelpvane
