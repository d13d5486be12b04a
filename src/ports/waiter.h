#pragma once
// The end of a pass of the main loop: writing out what the pass queued, and sleeping
// when nothing is happening.

namespace kelpvane {

class Waiter {
 public:
  virtual ~Waiter() = default;
  // Writes out the output queued during the pass, or holds it for a moment while busy
  // passes follow each other; called after every pass.
  virtual void FinishPass() = 0;
  // Writes out held output at once; called after a busy pass that left no complete line
  // for the next pass, which will most likely add nothing to it.
  virtual void WriteHeldOutput() {}
  // Writes out everything queued, then returns when a socket is readable (or writable
  // while it has queued output), a socket being finished needs attention, the console
  // has input, a signal arrives, or `maxMilliseconds` have passed, whichever is first.
  virtual void WaitForActivity(int maxMilliseconds) = 0;
};

}  // namespace kelpvane
