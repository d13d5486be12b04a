#include "posix/sockets/socket_service.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kelpvane {

namespace {

ServiceAnswer Ok(int value = 0) {
  return {true, value};
}
ServiceAnswer Fail(int code) {
  return {false, code};
}

// With a descriptor limit too low to keep that many, a few TLS newcomers are still taken.
constexpr int kFewestTlsNewcomers = 16;

int TlsNewcomerCapacity() {
  long long limit = DescriptorLimit();
  if (limit < 0) return TlsNewcomers::kMostHeld;
  return static_cast<int>(std::clamp<long long>(limit - kDescriptorsBesideTlsNewcomers,
                                                kFewestTlsNewcomers, TlsNewcomers::kMostHeld));
}

}  // namespace

PosixSocketService::PosixSocketService()
    : listener_(readiness_), tlsNewcomers_(readiness_), closing_(readiness_) {}

PosixSocketService::~PosixSocketService() {
  for (int h = 1; h <= HandleCount(); ++h) {
    Link& link = LinkOf(h);
    readiness_.Forget(link.fd, link.registration);
    CloseDescriptor(link.fd);
    link = Link{};
  }
  closing_.CloseAll();
  tlsNewcomers_.CloseAll();  // their sessions go before the context
  if (consoleFd_ >= 0) readiness_.Forget(consoleFd_, consoleRegistration_);
  if (signalFd_ >= 0) readiness_.Forget(signalFd_, signalRegistration_);
}

// --- start-up ---

void PosixSocketService::SetHandleCount(int count) {
  links_.resize(static_cast<std::size_t>(std::clamp(count, 1, kHandleCeiling)) + 1);
}

std::string PosixSocketService::OpenPort(int port, const std::vector<IpAddress>& addresses) {
  return listener_.Open(port, addresses);
}

std::string PosixSocketService::LoadTls(const std::string& certPath, const std::string& keyPath) {
  std::string reason;
  loadedTls_ = LoadTlsContext(certPath, keyPath, reason);
  return reason;
}

void PosixSocketService::UseLoadedTls() {
  if (!loadedTls_) return;
  tlsContext_ = std::move(loadedTls_);
  tlsNewcomers_.UseContext(tlsContext_.get());
}

std::string PosixSocketService::OpenTlsPort(int port, const std::vector<IpAddress>& addresses) {
  if (!tlsContext_) return "TLS port " + std::to_string(port) + ": no certificate is loaded";
  // Read once: the limit on descriptors is the process's for its whole run.
  tlsNewcomers_.SetCapacity(TlsNewcomerCapacity());
  return listener_.OpenTls(port, addresses);
}

void PosixSocketService::SetTlsNewcomerLimit(int maxPerAddress, std::vector<AddressBlock> exempt) {
  tlsNewcomers_.SetLimit(maxPerAddress, std::move(exempt));
}

void PosixSocketService::SetConsoleInput(std::function<int()> descriptor) {
  consoleSource_ = std::move(descriptor);
}

void PosixSocketService::SetSignalWake(int readFd) {
  if (signalFd_ >= 0) readiness_.Forget(signalFd_, signalRegistration_);
  signalRegistration_ = Registration{};
  signalFd_ = -1;
  if (readFd >= 0 &&
      readiness_.Watch(readFd, MakeTag(WatchKind::kSignal, 0), kReadyIn, signalRegistration_)) {
    signalFd_ = readFd;
  }
}

void PosixSocketService::EmptySignalWake() {
  char buffer[64];
  while (signalFd_ >= 0 && read(signalFd_, buffer, sizeof buffer) > 0) {
  }
}

// --- handles ---

bool PosixSocketService::Live(int handle) const {
  return handle >= 1 && handle <= HandleCount() &&
         links_[static_cast<std::size_t>(handle)].state != HandleState::kFree;
}

namespace {

bool Gone(HandleState state) {
  return state == HandleState::kClosedByPeer || state == HandleState::kReset;
}

}  // namespace

void PosixSocketService::SetState(Link& link, HandleState state) {
  listeningCount_ += (state == HandleState::kListening) - (link.state == HandleState::kListening);
  goneCount_ += Gone(state) - Gone(link.state);
  link.state = state;
}

bool PosixSocketService::AnyListening() const {
  return listeningCount_ > 0;
}

bool PosixSocketService::AnyPeerGone() const {
  return goneCount_ > 0;
}

bool PosixSocketService::ConsoleMayHaveInput(int fd) const {
  bool watched = fd >= 0 && fd == consoleFd_ && consoleRegistration_.added;
  return !(watched && snapshotFresh_ && !consoleReady_);
}

bool PosixSocketService::OwnsDescriptor(int fd) const {
  if (fd < 0) return false;
  if (listener_.Owns(fd) || readiness_.Owns(fd) || fd == signalFd_) return true;
  if (closing_.Holds(fd) || tlsNewcomers_.Owns(fd)) return true;
  return std::any_of(links_.begin() + 1, links_.end(),
                     [fd](const Link& link) { return link.fd == fd; });
}

ServiceAnswer PosixSocketService::Create() {
  for (int h = 1; h <= HandleCount(); ++h) {
    if (LinkOf(h).state == HandleState::kFree) {
      LinkOf(h) = Link{};
      SetState(LinkOf(h), HandleState::kCreated);
      return Ok(h);
    }
  }
  return Fail(kCodeNoHandleFree);
}

ServiceAnswer PosixSocketService::Listen(int handle, const AddressRecord& record) {
  if (!Live(handle)) return Fail(kCodeNotLiveSocket);
  // Only the port opened at start-up can be listened on; it is shared by all.
  if (LinkOf(handle).state != HandleState::kCreated || !listener_.Serves(record.localPort)) {
    return Fail(kCodeWrongState);
  }
  SetState(LinkOf(handle), HandleState::kListening);
  return Ok(handle);
}

// From the snapshot the pass's polls use: it is taken here when the wait did not.
bool PosixSocketService::TakeNews(std::vector<int>& handles) {
  if (!snapshotFresh_) TakeSnapshot();
  // A waiting peer goes to the first listening handle polled, so every handle is; that
  // pass looks at the changed ones too.
  if (listener_.Ready(SharedListener::kPlain) || tlsNewcomers_.AnyDone()) {
    changedHandles_.clear();
    return false;
  }
  handles.insert(handles.end(), readyHandles_.begin(), readyHandles_.end());
  handles.insert(handles.end(), changedHandles_.begin(), changedHandles_.end());
  changedHandles_.clear();
  return true;
}

ServiceAnswer PosixSocketService::SetOption(int handle, int /*option*/, int /*value*/) {
  return Live(handle) ? Ok() : Fail(kCodeNotLiveSocket);
}

ServiceAnswer PosixSocketService::Poll(int handle, AddressRecord& record) {
  if (!Live(handle)) return Fail(kCodeNotLiveSocket);
  Link& link = LinkOf(handle);
  switch (link.state) {
    case HandleState::kListening:
      UseSnapshot(handle, link.polled);
      return Accept(handle, record);
    case HandleState::kConnected:
      UseSnapshot(handle, link.polled);
      // Most polls find no error pending: nothing more to look at.
      if ((link.ready & kReadyError) == 0) return Ok();
      return PollConnected(handle);
    case HandleState::kClosedByPeer:
      return Fail(kCodeClosedByPeer);
    case HandleState::kReset:
      return Fail(kCodeReset);
    case HandleState::kCreated:
    case HandleState::kFree:
      break;
  }
  return Fail(kCodeWrongState);
}

ServiceAnswer PosixSocketService::Receive(int handle, char* buffer, int size, IpAddress& peer) {
  if (!Live(handle)) return Fail(kCodeNotLiveSocket);
  Link& link = LinkOf(handle);
  peer = link.peer;
  if (link.state == HandleState::kClosedByPeer) return Ok(0);
  if (link.state != HandleState::kConnected) return Fail(kCodeWrongState);
  UseSnapshot(handle, link.received);
  link.newcomer = false;
  if (link.inputLeft && size > 0) ResumeInput(handle);
  // Nothing new since the last look: no system call, and nothing of the read's own work.
  if ((link.ready & (kReadyIn | kReadyError | kReadyHangUp)) == 0 || size <= 0) return Ok(0);
  return ReceiveReady(handle, buffer, size);
}

ServiceAnswer PosixSocketService::ReceiveReady(int handle, char* buffer, int size) {
  Link& link = LinkOf(handle);
  ReadResult result = ReadLink(link.tls.get(), link.fd, buffer, static_cast<std::size_t>(size));
  ListTlsPending(handle);
  if (link.tls && link.tls->ReadWantsWrite()) Rewatch(handle);
  switch (result.outcome) {
    case ReadOutcome::kData:
      if (result.count < static_cast<std::size_t>(size) && !(link.tls && link.tls->HasPending()))
        link.ready = 0;
      return Ok(static_cast<int>(result.count));
    case ReadOutcome::kEnd:
      MarkClosedByPeer(handle);
      return Ok(0);
    case ReadOutcome::kNothing:
      link.ready = 0;
      return Ok(0);
    case ReadOutcome::kError:
      break;
  }
  ResetLink(handle);
  return Fail(kCodeReset);
}

ServiceAnswer PosixSocketService::Send(int handle, std::string_view bytes) {
  if (!Live(handle)) return Fail(kCodeNotLiveSocket);
  Link& link = LinkOf(handle);
  if (link.state != HandleState::kConnected && link.state != HandleState::kClosedByPeer)
    return Fail(kCodeWrongState);
  int count = static_cast<int>(bytes.size());
  if (link.outputLost) return Ok(count);  // the peer reads no more: nothing to keep
  link.output.Append(bytes);
  if (!link.queued) {
    link.queued = true;
    queued_.push_back(handle);
  }
  NoteHeldOutput();
  if (link.output.Size() > kOutputQueueLimit) {
    WriteOut(handle);  // the kernel may take enough to stay within the bound
    if (link.output.Size() > kOutputQueueLimit) {
      ResetLink(handle);
      return Fail(kCodeReset);
    }
  }
  return Ok(count);
}

ServiceAnswer PosixSocketService::Flush(int handle) {
  if (!Live(handle)) return Fail(kCodeNotLiveSocket);
  WriteOut(handle);
  return Ok();
}

ServiceAnswer PosixSocketService::Close(int handle) {
  return EndHandle(handle);
}
ServiceAnswer PosixSocketService::EndUse(int handle) {
  return EndHandle(handle);
}
ServiceAnswer PosixSocketService::ReleaseHandle(int handle) {
  return EndHandle(handle);
}

ServiceAnswer PosixSocketService::ReleaseAll() {
  for (int h = 1; h <= HandleCount(); ++h) {
    if (Live(h)) EndHandle(h);
  }
  tlsNewcomers_.CloseAll();
  closing_.FinishWithin(kClosingTime);
  return Ok();
}

// The number is free at once; the socket itself is finished in the background so
// that the peer still gets the closing line.
ServiceAnswer PosixSocketService::EndHandle(int handle) {
  if (!Live(handle)) return Fail(kCodeNotLiveSocket);
  Link& link = LinkOf(handle);
  // The slot that held this client is free for the next pass to give a listener.
  if (link.state == HandleState::kConnected || link.state == HandleState::kClosedByPeer ||
      link.state == HandleState::kReset) {
    listener_.NoteClientEnded();
  }
  if (link.fd >= 0) {
    if (link.outputLost) {
      readiness_.Forget(link.fd, link.registration);
      CloseDescriptor(link.fd);
    } else {
      closing_.Adopt(link.fd, link.registration, std::move(link.output), Now(),
                     std::move(link.tls));
    }
  }
  SetState(link, HandleState::kFree);
  link = Link{};
  return Ok();
}

// --- link states ---

ServiceAnswer PosixSocketService::PollConnected(int handle) {
  Link& link = LinkOf(handle);
  if ((link.ready & kReadyError) == 0) return Ok();
  // An error is pending: bytes the peer sent before it still count.
  char byte = 0;
  ssize_t n = recv(link.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return Ok();
  if (n == 0) {
    MarkClosedByPeer(handle);
    return Fail(kCodeClosedByPeer);
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
    link.ready &= ~static_cast<std::uint32_t>(kReadyError);
    return Ok();
  }
  ResetLink(handle);
  return Fail(kCodeReset);
}

void PosixSocketService::MarkClosedByPeer(int handle) {
  Link& link = LinkOf(handle);
  SetState(link, HandleState::kClosedByPeer);
  link.ready = 0;
  news_ = true;
  changedHandles_.push_back(handle);
  if (!Rewatch(handle)) link.outputLost = true;
}

void PosixSocketService::ResetLink(int handle) {
  Link& link = LinkOf(handle);
  readiness_.Forget(link.fd, link.registration);
  CloseAbortively(link.fd);  // unread input and queued output are dropped
  link.fd = -1;
  link.tls.reset();
  link.output.Clear();
  SetState(link, HandleState::kReset);
  link.ready = 0;
  link.blocked = false;
  news_ = true;
  changedHandles_.push_back(handle);
}

bool PosixSocketService::Rewatch(int handle) {
  Link& link = LinkOf(handle);
  if (link.fd < 0) return true;
  bool wantsOut = link.blocked && !link.outputLost && !link.output.Empty();
  // A TLS write that waits for input must not wake on writability; a read that waits
  // for output must.
  if (link.tls && link.tls->WriteWantsRead()) wantsOut = false;
  if (link.tls && link.tls->ReadWantsWrite()) wantsOut = true;
  std::uint32_t events = wantsOut ? static_cast<std::uint32_t>(kReadyOut) : 0u;
  // A peer that has closed has nothing more to read; watching its end would wake
  // every wait. Nor is input that the loop leaves unread (StopWatchingUnreadInput),
  // unless a TLS write waits for it.
  bool wantsIn = !link.inputLeft || (link.tls && link.tls->WriteWantsRead());
  if (link.state == HandleState::kConnected && wantsIn) events |= kReadyIn;
  return readiness_.Watch(link.fd, MakeTag(WatchKind::kLink, handle), events, link.registration);
}

// --- output ---

// One write per call: what the kernel does not take waits for writability.
void PosixSocketService::WriteOut(int handle) {
  Link& link = LinkOf(handle);
  if (link.fd < 0 || link.outputLost || link.output.Empty()) return;
  WriteResult result = WriteLink(link.tls.get(), link.fd, link.output.Pending());
  ListTlsPending(handle);  // a write that waited for input may have read some
  if (result.failed) {
    link.output.Clear();
    link.outputLost = true;
    link.blocked = false;
  } else {
    link.output.Drop(result.written);
    link.blocked = !link.output.Empty();
  }
  Rewatch(handle);
}

// Offers the kernel every queue that is not waiting for writability, or with `all`
// false only those that have grown past the holding limit.
void PosixSocketService::WriteQueues(bool all) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < queued_.size(); ++i) {
    const int h = queued_[i];
    if (h < 1 || h > HandleCount() || !LinkOf(h).queued) continue;  // ended, or seen already
    Link& link = LinkOf(h);
    if (link.fd >= 0 && !link.blocked && !link.output.Empty() &&
        (all || link.output.Size() >= kHeldOutputLimit)) {
      WriteOut(h);
    }
    if (link.fd < 0 || link.output.Empty()) {
      link.queued = false;
      continue;
    }
    queued_[kept++] = h;
  }
  queued_.resize(kept);
  if (all) holding_ = false;
  closing_.WriteAll();
}

void PosixSocketService::WriteAllQueued() {
  WriteQueues(true);
}

void PosixSocketService::NoteHeldOutput() {
  if (holding_) return;
  holding_ = true;
  holdingSince_ = Now();
}

// --- accepting ---

// A TLS newcomer whose handshake is done and a plain one from the backlog take turns,
// so neither port waits for the other.
ServiceAnswer PosixSocketService::Accept(int handle, AddressRecord& record) {
  int fd = -1;
  std::unique_ptr<TlsSession> tls;
  for (int turn = 0; turn < 2 && fd < 0; ++turn) {
    bool tlsTurn = (turn == 0) == tlsOfferedFirst_;
    if (tlsTurn) {
      TlsNewcomers::Finished finished = tlsNewcomers_.TakeDone();
      fd = finished.fd;
      tls = std::move(finished.tls);
    } else {
      fd = listener_.Accept(SharedListener::kPlain);
      if (fd >= 0) SetNoDelay(fd);
    }
    if (fd >= 0) tlsOfferedFirst_ = !tlsTurn;
  }
  if (fd < 0) return Fail(kCodeListeningNoPeer);
  Link& link = LinkOf(handle);
  link.fd = fd;
  link.tls = std::move(tls);
  SetState(link, HandleState::kConnected);
  if (!Rewatch(handle)) {
    CloseAbortively(fd);
    link.fd = -1;
    link.tls.reset();
    link.registration = Registration{};
    SetState(link, HandleState::kListening);
    return Fail(kCodeListeningNoPeer);
  }
  ListTlsPending(handle);  // the handshake's last read may have taken input too
  link.peer = PeerAddressOf(fd, record.remotePort);
  record.address = link.peer;
  // The loop tells a TLS client from a plain one by the port it came in on.
  record.localPort = static_cast<std::uint16_t>(
      listener_.Port(link.tls ? SharedListener::kTls : SharedListener::kPlain));
  // A newcomer often speaks at once: let this pass's receive look.
  link.ready = kReadyIn;
  readyHandles_.push_back(handle);
  flagged_.push_back(handle);
  link.received = false;
  link.newcomer = true;
  link.inputLeft = false;
  return Ok();
}

// --- TLS newcomers ---

// While a handle listens, TLS newcomers leave the backlog at once to wait for their
// first bytes and shake hands in the background, as many as the descriptors allow; with
// none listening they stay in it for the same decision as plain ones. One from an
// address at its limit is closed at once, so the counts are brought up to now first.
void PosixSocketService::StartTlsNewcomers() {
  TimePoint now = Now();
  tlsNewcomers_.Expire(now);
  while (!tlsNewcomers_.Full()) {
    IpAddress address;
    int fd = listener_.Accept(SharedListener::kTls, &address);
    if (fd < 0) break;
    tlsNewcomers_.Admit(fd, address, now);
  }
}

// A finished handshake is offered to the next listening handle that polls, so the loop
// must look. With no handle listening, any held newcomer is judged at the end of the
// pass like one waiting in the backlog. At the bound, the TLS port waits unwatched.
bool PosixSocketService::NoteTlsNewcomers() {
  listener_.HoldTls(tlsNewcomers_.Full());
  if (tlsNewcomers_.Empty()) return false;
  if (!AnyListening()) {
    listener_.NoteWaiting();
    return true;
  }
  return tlsNewcomers_.AnyDone();
}

void PosixSocketService::ExpireHandshakes(TimePoint now) {
  tlsNewcomers_.Expire(now);
}

// Input stays inside a session only through a read or write of it (a record larger than
// the read took), so the links listed after those are the only ones to look at. A link
// stays listed until its session holds nothing more, also while the loop leaves its
// input unread.
bool PosixSocketService::NoteTlsPending() {
  bool any = false;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < tlsPending_.size(); ++i) {
    const int h = tlsPending_[i];
    if (h < 1 || h > HandleCount()) continue;
    Link& link = LinkOf(h);
    // Ended since it was listed (its number perhaps listed again), or met already here.
    if (!link.tlsListed) continue;
    link.tlsListed = false;
    if (link.state != HandleState::kConnected || !link.tls || !link.tls->HasPending()) continue;
    tlsPending_[kept++] = h;
    if (link.inputLeft) continue;
    link.ready |= kReadyIn;
    readyHandles_.push_back(h);
    flagged_.push_back(h);
    any = true;
  }
  tlsPending_.resize(kept);
  for (int h : tlsPending_) LinkOf(h).tlsListed = true;
  return any;
}

void PosixSocketService::ListTlsPending(int handle) {
  Link& link = LinkOf(handle);
  if (!link.tls || link.tlsListed || !link.tls->HasPending()) return;
  link.tlsListed = true;
  tlsPending_.push_back(handle);
}

// --- readiness ---

// The loop receives on every connected link in every pass while its client's buffer has
// room; a link that the last look found readable and that saw no receive since has input
// the loop leaves for later (its client's buffer is full behind a line it holds back).
// Watched, it would end every wait at once, and the loop would spin until it wants the
// input again.
void PosixSocketService::StopWatchingUnreadInput() {
  // Only a flagged link can have been found readable. Indexed, as the list may grow.
  for (std::size_t i = 0; i < flagged_.size(); ++i) {
    const int h = flagged_[i];
    if (h < 1 || h > HandleCount()) continue;
    Link& link = LinkOf(h);
    // A link the pass did not poll belongs to a sleeping slot that its next pass wakes.
    if (link.state != HandleState::kConnected || link.inputLeft || link.newcomer || link.received ||
        !link.polled || (link.ready & kReadyIn) == 0) {
      continue;
    }
    if (link.tls && link.tls->WriteWantsRead()) continue;
    link.inputLeft = true;
    Rewatch(h);
  }
}

// The loop has room again: the input left unread is looked for at once.
void PosixSocketService::ResumeInput(int handle) {
  Link& link = LinkOf(handle);
  link.inputLeft = false;
  link.ready |= kReadyIn;
  readyHandles_.push_back(handle);
  flagged_.push_back(handle);
  Rewatch(handle);
}

void PosixSocketService::TakeSnapshot() {
  listener_.ResumeIfDue(Now());
  std::span<ReadyEvent> events = readyEvents_;
  int n = readiness_.Usable() ? readiness_.Wait(0, events) : 0;
  ClearSnapshot();
  for (int i = 0; i < n; ++i) Absorb(events[i].tag, events[i].events);
  NoteTlsPending();
  ExpireHandshakes(Now());
  NoteTlsNewcomers();
  closing_.Expire(Now());
  snapshotFresh_ = true;
}

void PosixSocketService::ClearSnapshot() {
  for (int h : flagged_) {
    if (h < 1 || h > HandleCount()) continue;
    Link& link = LinkOf(h);
    link.ready = 0;
    link.polled = false;
    link.received = false;
  }
  flagged_.clear();
  consoleReady_ = false;
  listener_.ClearReady();
  readyHandles_.clear();
}

// Notes one event; true when the main loop has something to do because of it.
bool PosixSocketService::Absorb(std::uint64_t tag, std::uint32_t events) {
  int index = TagIndex(tag);
  switch (TagKind(tag)) {
    case WatchKind::kLink: {
      if (!Live(index) || LinkOf(index).fd < 0) return false;
      Link& link = LinkOf(index);
      link.ready |= events;
      flagged_.push_back(index);
      bool tlsWriteCanGo = link.tls && link.tls->WriteWantsRead() && (events & kReadyIn) != 0;
      if (link.tls && link.tls->ReadWantsWrite() && (events & kReadyOut) != 0) {
        link.ready |= kReadyIn;  // the read that waited for output can go on
      }
      if (((events & (kReadyOut | kReadyError | kReadyHangUp)) != 0 || tlsWriteCanGo) &&
          link.blocked) {
        link.blocked = false;
        WriteOut(index);
      }
      const bool input = link.state == HandleState::kConnected &&
                         (events & (kReadyIn | kReadyError | kReadyHangUp)) != 0;
      if (input) readyHandles_.push_back(index);
      return input;
    }
    case WatchKind::kListener: {
      bool listening = AnyListening();
      if (!listener_.NoteReady(index, listening)) return false;
      // A newcomer that has not shaken hands is nothing for the loop to do yet.
      if (SharedListener::KindOf(index) == SharedListener::kTls && listening) {
        StartTlsNewcomers();
        return false;
      }
      return true;
    }
    case WatchKind::kTlsNewcomer:
      return tlsNewcomers_.Step(index, events);
    case WatchKind::kConsole:
      consoleReady_ = true;
      return true;
    case WatchKind::kSignal:
      // Only the wait empties the pipe (below): emptied during a pass, after the loop
      // had already looked at its flags, it would let the next wait sleep on a signal.
      return false;
    case WatchKind::kClosing:
      closing_.Handle(index, events);
      return false;
  }
  return false;
}

// --- the end of a pass and the wait ---

// After a busy pass the next one follows at once, so output is held for it unless the
// oldest held byte has waited long enough; the wait writes everything first.
void PosixSocketService::FinishPass() {
  // A server that turns newcomers away turns away those shaking hands with them. While a
  // handle listens, whether a slot is coming free decides nothing, so it is not looked for.
  bool listening = AnyListening();
  if (listener_.DecideNewcomers(listening, !listening && AnyPeerGone())) {
    tlsNewcomers_.CloseAll("full");
  }
  TimePoint now = Now();
  WriteQueues(holding_ && now - holdingSince_ >= kHeldOutputAge);
  ExpireHandshakes(now);
  listener_.HoldTls(tlsNewcomers_.Full());
  closing_.Expire(now);
  snapshotFresh_ = false;
}

void PosixSocketService::WriteHeldOutput() {
  if (holding_) WriteAllQueued();
}

void PosixSocketService::WaitForActivity(int maxMilliseconds) {
  WriteAllQueued();
  WatchConsole();
  StopWatchingUnreadInput();
  TimePoint end = Now() + std::chrono::milliseconds(std::max(0, maxMilliseconds));
  for (;;) {
    if (news_ || !readiness_.Usable()) break;
    listener_.ResumeIfDue(Now());
    std::span<ReadyEvent> events = readyEvents_;
    bool pending = NoteTlsPending();
    pending = NoteTlsNewcomers() || pending;
    int n = readiness_.Wait(pending ? 0 : WaitTimeout(end), events);
    if (n < 0) break;  // a signal: the loop looks at its flag now
    ClearSnapshot();
    bool wake = NoteTlsPending();
    for (int i = 0; i < n; ++i) {
      if (TagKind(events[i].tag) == WatchKind::kSignal) {
        EmptySignalWake();
        wake = true;
      }
      wake = Absorb(events[i].tag, events[i].events) || wake;
    }
    ExpireHandshakes(Now());
    wake = NoteTlsNewcomers() || wake;
    closing_.Expire(Now());
    snapshotFresh_ = true;
    if (wake || Now() >= end) return;
  }
  news_ = false;
  snapshotFresh_ = false;
}

int PosixSocketService::WaitTimeout(TimePoint end) const {
  TimePoint until = end;
  if (auto next = closing_.NextDeadline(); next && *next < until) until = *next;
  if (auto resume = listener_.PausedUntil(); resume && *resume < until) until = *resume;
  if (auto shake = tlsNewcomers_.NextEnd(); shake && *shake < until) until = *shake;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

void PosixSocketService::WatchConsole() {
  int fd = consoleSource_ ? consoleSource_() : -1;
  if (fd == consoleFd_) return;
  // A number that is now one of our own sockets no longer means the console.
  if (consoleFd_ >= 0 && !OwnsDescriptor(consoleFd_)) {
    readiness_.Forget(consoleFd_, consoleRegistration_);
  }
  consoleRegistration_ = Registration{};
  consoleFd_ = fd;
  // A descriptor that cannot be watched (a plain file) is still read on the loop's
  // once-a-second wake-ups.
  if (fd >= 0 && !OwnsDescriptor(fd)) {
    readiness_.Watch(fd, MakeTag(WatchKind::kConsole, 0), kReadyIn, consoleRegistration_);
  }
}

}  // namespace kelpvane
