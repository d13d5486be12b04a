#pragma once
// Output the server shares with whoever reads it: its standard output or error, on a
// terminal, a pipe or a service manager's socket. A reader that stops reading must not
// stop the server, so nothing here ever waits: what the reader does not take at once is
// dropped and counted, and the caller learns when the reader takes output again.

#include <cstdint>
#include <string_view>

namespace kelpvane {

class UnblockedOutput {
 public:
  // Writes to `fd`, which stays open and keeps its flags.
  explicit UnblockedOutput(int fd);
  ~UnblockedOutput();
  UnblockedOutput(const UnblockedOutput&) = delete;
  UnblockedOutput& operator=(const UnblockedOutput&) = delete;

  // The descriptor written, for a signal handler's single write (async-signal-safe).
  int Descriptor() const { return fd_; }
  // Writes what the reader takes now and drops the rest; true when all of it went.
  bool Offer(std::string_view bytes);
  // A piece not offered at all, because the reader is known to be stalled.
  void Drop() { ++droppedPieces_; }
  // Output was dropped since the reader last took all of a piece.
  bool Stalled() const { return stalled_; }
  // The last piece went out in part: its reader sees its start without its end.
  bool Cut() const { return cut_; }
  // The reader would take output now (asked without waiting).
  bool Ready() const;
  // The reader is gone for good (the descriptor failed): nothing more is written.
  bool Gone() const { return gone_; }
  // The pieces dropped in whole or in part since the last call; the count starts over.
  std::uint64_t TakeDroppedPieces();

 private:
  long WriteNow(std::string_view bytes);

  // How a write is kept from waiting, chosen once from what the descriptor is.
  enum class Way {
    kAsIs,      // a file, or a descriptor already non-blocking: writes never wait for a reader
    kReopened,  // a pipe or terminal, reopened non-blocking (fd_ is ours)
    kSocket,    // a socket: each send asks not to wait
    kPolled,    // no reopening possible: a look before each write, a pipe's atomic size at most
  };
  Way way_ = Way::kAsIs;
  int fd_;
  bool stalled_ = false;
  bool cut_ = false;
  bool gone_ = false;
  std::uint64_t droppedPieces_ = 0;
};

}  // namespace kelpvane
