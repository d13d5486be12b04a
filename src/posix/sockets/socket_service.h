#pragma once
// The socket service over POSIX TCP, IPv4 and IPv6: handles 1..50 (or as sized),
// listening sockets (one per bound address and port) that every listening handle shares,
// non-blocking connections with bounded output queues, sockets finished in the
// background after their handles are given back, and the wait between passes.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/address_block.h"
#include "ports/event_log.h"
#include "ports/socket_service.h"
#include "ports/waiter.h"
#include "posix/descriptors.h"
#include "posix/sockets/closing_sockets.h"
#include "posix/sockets/listener.h"
#include "posix/sockets/output_queue.h"
#include "posix/sockets/readiness.h"
#include "posix/sockets/tls_newcomers.h"
#include "posix/tls/tls.h"

namespace kelpvane {

// A connection whose unwritten output passes this is reset.
inline constexpr std::size_t kOutputQueueLimit = 1024 * 1024;
// Output queued during busy passes is held and written together, so a burst of lines
// costs one write per connection rather than one per line; it goes out when the loop is
// about to wait, when one queue holds this much, or when the oldest held byte is this old.
inline constexpr std::size_t kHeldOutputLimit = 4096;
inline constexpr std::chrono::microseconds kHeldOutputAge{1000};
// Descriptors kept for everything but TLS newcomers, which may have the rest of the
// process's limit: a socket for every handle, the sockets being finished, and a margin
// for the listeners, the readiness set, the console, the signal pipe, the listener's
// reserve and the files the server opens.
inline constexpr int kDescriptorsBesideTlsNewcomers = kHandleCeiling + kMaxClosingSockets + 64;

class PosixSocketService : public SocketService, public Waiter {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using TimeSource = std::function<TimePoint()>;

  PosixSocketService();
  ~PosixSocketService() override;
  PosixSocketService(const PosixSocketService&) = delete;
  PosixSocketService& operator=(const PosixSocketService&) = delete;

  // Sizes the handle pool to handles 1..`count` (1..kHandleCeiling); at start-up, before
  // any handle is handed out. Until then the pool has kMaxHandles.
  void SetHandleCount(int count);
  int HandleCount() const { return static_cast<int>(links_.size()) - 1; }

  // Opens the listening sockets on `port` of each of `addresses` (none: 0.0.0.0) that
  // every listening handle shares. Empty on success, otherwise the reason, naming the
  // port (and the address, when addresses are given).
  std::string OpenPort(int port, const std::vector<IpAddress>& addresses = {});
  // Loads the TLS certificate and key: empty, or the refusal naming the file. What is
  // loaded waits for UseLoadedTls; a refusal leaves the pair in service as it was.
  std::string LoadTls(const std::string& certPath, const std::string& keyPath);
  // The context the last LoadTls made and that is not yet in service, or null.
  const TlsContext* LoadedTls() const { return loadedTls_.get(); }
  // Puts the pair LoadTls loaded in service: handshakes that begin from now on use it;
  // sessions made from the pair before keep working (each holds what it needs of it).
  // Nothing changes when no pair waits.
  void UseLoadedTls();
  // Listens on `port` of each of `addresses` (none: 0.0.0.0) for TLS clients, who take
  // the same listening handles as plain ones once their handshake has finished. Empty,
  // or the reason.
  std::string OpenTlsPort(int port, const std::vector<IpAddress>& addresses = {});
  // TLS newcomers still shaking hands kCountedAfter after their accept count against
  // their address: a new one from an address outside `exempt` that already has
  // `maxPerAddress` of them is closed at once, unanswered; 0: no limit.
  void SetTlsNewcomerLimit(int maxPerAddress, std::vector<AddressBlock> exempt);
  // The TLS newcomers held, and how many of them have spoken and so have a session.
  struct TlsNewcomerFigures {
    int held = 0;
    int withSession = 0;
  };
  TlsNewcomerFigures TlsNewcomersHeld() const {
    return {tlsNewcomers_.Count(), tlsNewcomers_.SessionCount()};
  }
  // Refused newcomers (the server full, a TLS handshake failed or not done in time, a
  // TLS newcomer over its address's limit) are recorded in `events`.
  void LogEventsTo(EventLog& events) {
    listener_.LogEventsTo(&events);
    tlsNewcomers_.LogEventsTo(&events);
  }
  // Asked before each wait for the console's input descriptor to watch, or -1.
  void SetConsoleInput(std::function<int()> descriptor);
  // A pipe that signal handlers write to: the wait ends as soon as it holds a byte, and
  // empties it. So a signal ends the wait even when it came before the wait began.
  void SetSignalWake(int readFd);
  // Sockets still being finished in the background.
  int ClosingCount() const { return closing_.Count(); }
  // Where the service reads the time: the age of held output, the ends of TLS handshakes
  // and of closing sockets, the end of a wait. The steady clock unless a test gives it a
  // clock it moves by hand; a wait then lasts until that clock passes its end or something
  // happens. The listener's pause after a failed accept keeps the steady clock.
  void UseTimeSource(TimeSource now) { now_ = std::move(now); }
  // The bytes queued for `handle` that the kernel has not taken yet; 0 for a handle that
  // is not live.
  std::size_t QueuedBytes(int handle) const {
    return Live(handle) ? links_[static_cast<std::size_t>(handle)].output.Size() : 0;
  }
  // False only when `fd` is the console input that this pass's look at the sockets also
  // watched, and found nothing to read on: the console need not ask the system again.
  bool ConsoleMayHaveInput(int fd) const;

  ServiceAnswer ReleaseHandle(int handle) override;
  ServiceAnswer ReleaseAll() override;
  ServiceAnswer Close(int handle) override;
  ServiceAnswer EndUse(int handle) override;
  ServiceAnswer Send(int handle, std::string_view bytes) override;
  ServiceAnswer Receive(int handle, char* buffer, int size, IpAddress& peer) override;
  ServiceAnswer Poll(int handle, AddressRecord& record) override;
  ServiceAnswer Flush(int handle) override;
  ServiceAnswer SetOption(int handle, int option, int value) override;
  ServiceAnswer Create() override;
  ServiceAnswer Listen(int handle, const AddressRecord& record) override;
  bool TakeNews(std::vector<int>& handles) override;

  void FinishPass() override;
  void WriteHeldOutput() override;
  void WaitForActivity(int maxMilliseconds) override;

 private:
  struct Link {
    HandleState state = HandleState::kFree;
    int fd = -1;
    Registration registration;
    OutputQueue output;
    IpAddress peer;
    std::uint32_t ready = 0;  // events of the latest readiness snapshot
    bool polled = false;      // polled since that snapshot was taken
    bool received = false;    // received on since that snapshot was taken
    bool blocked = false;     // the kernel took less than offered; wait for writability
    bool outputLost = false;  // writing failed: the peer reads no more
    bool newcomer = false;    // accepted and not yet received on
    bool inputLeft = false;   // input the loop left unread: not watched until it receives
    bool queued = false;      // listed in queued_: it has had output since it was written out
    bool tlsListed = false;   // listed in tlsPending_: its session may hold decrypted input
    std::unique_ptr<TlsSession> tls;  // null for a plain connection
  };

  TimePoint Now() const { return now_(); }
  bool Live(int handle) const;
  Link& LinkOf(int handle) { return links_[static_cast<std::size_t>(handle)]; }
  // Every change of a link's state goes through here, so the counts stay true.
  void SetState(Link& link, HandleState state);
  bool AnyListening() const;
  bool AnyPeerGone() const;
  bool OwnsDescriptor(int fd) const;
  ServiceAnswer EndHandle(int handle);

  ServiceAnswer PollConnected(int handle);
  // The read of a receive whose snapshot shows an event; kept out of line so that the
  // many receives without one stay short.
  [[gnu::noinline]] ServiceAnswer ReceiveReady(int handle, char* buffer, int size);
  void MarkClosedByPeer(int handle);
  void ResetLink(int handle);
  bool Rewatch(int handle);
  void StopWatchingUnreadInput();
  void ResumeInput(int handle);

  void WriteOut(int handle);
  void WriteQueues(bool all);
  void WriteAllQueued();
  void NoteHeldOutput();

  ServiceAnswer Accept(int handle, AddressRecord& record);
  // TLS newcomers are taken from their port while a handle listens and shake hands
  // outside every handle.
  void StartTlsNewcomers();
  // What the held TLS newcomers mean for this snapshot: true when the loop must look.
  bool NoteTlsNewcomers();
  void ExpireHandshakes(TimePoint now);
  // Decrypted input held inside the TLS library is readiness the wait cannot see.
  bool NoteTlsPending();
  // After a read or write of a link's session: listed when it now holds decrypted input.
  void ListTlsPending(int handle);

  // Readiness: one wait answers the polls and receives of a whole pass.
  void UseSnapshot(int handle, bool& alreadyAsked) {
    // A second question about the same handle means a new pass has begun.
    if (!snapshotFresh_ || alreadyAsked) TakeSnapshot();
    alreadyAsked = true;
    flagged_.push_back(handle);
  }
  void TakeSnapshot();
  void ClearSnapshot();
  bool Absorb(std::uint64_t tag, std::uint32_t events);

  int WaitTimeout(TimePoint end) const;
  void WatchConsole();
  void EmptySignalWake();

  TimeSource now_ = [] { return std::chrono::steady_clock::now(); };
  Readiness readiness_;  // first in, last out: the others leave its set as they go
  SharedListener listener_;
  TlsNewcomers tlsNewcomers_;
  bool tlsOfferedFirst_ = false;  // a listening handle asks first for a TLS newcomer

  int signalFd_ = -1;
  Registration signalRegistration_;

  std::function<int()> consoleSource_;
  int consoleFd_ = -1;
  Registration consoleRegistration_;
  bool consoleReady_ = false;  // the last look saw input on the console

  bool holding_ = false;      // output is held that was not yet offered to the kernel
  TimePoint holdingSince_{};  // when the oldest of it was queued
  bool snapshotFresh_ = false;
  // What one look at the readiness set reported; kept here rather than on the stack so
  // that a look does not clear it anew.
  std::array<ReadyEvent, kMaxReadyEvents> readyEvents_{};
  bool news_ = false;  // a link changed state outside a poll: the loop must look at once
  // The links the current snapshot found with input, an error or a hang-up (or left
  // input to read), and those whose state changed outside a poll since the loop last
  // asked: the handles TakeNews reports.
  std::vector<int> readyHandles_;
  std::vector<int> changedHandles_;
  // The links whose snapshot flags (ready, polled, received) may be set: the only ones
  // a new snapshot clears and a wait looks at, so neither walks every handle.
  std::vector<int> flagged_;
  // Links listening, and links whose peer has gone (closed by the peer or reset).
  // The links that have had output queued since their queue was last found empty: the
  // only ones the writes between passes look at (a handle may be listed twice).
  std::vector<int> queued_;
  // The TLS links whose session held decrypted input after their last read or write:
  // the only ones NoteTlsPending looks at, each once however often it is listed.
  std::vector<int> tlsPending_;
  int listeningCount_ = 0;
  int goneCount_ = 0;
  std::vector<Link> links_ = std::vector<Link>(kMaxHandles + 1);  // handle 0 unused
  ClosingSockets closing_;
  std::unique_ptr<TlsContext> tlsContext_;  // in service
  std::unique_ptr<TlsContext> loadedTls_;   // loaded, waiting to be put in service
};

}  // namespace kelpvane
