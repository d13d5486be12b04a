/*
 * Carries accepted TLS connections through their handshakes in a fixed table, before a listening
 * handle takes them. Start fills a free slot and tries the first step at once, Step makes another
 * when the socket is ready, TakeDone hands over a finished connection and Expire closes the slow
 * ones. A negative fd marks a free slot; count_ covers the occupied slots and doneCount_ the
 * finished ones among them, so both must change with the entries.
 */
#include "posix/posix_tls_newcomers.h"

#include <algorithm>

#include "posix/posix_descriptors.h"

namespace kelpvane {

bool TlsNewcomers::Owns(int fd) const {
  return fd >= 0 && std::any_of(entries_.begin(), entries_.end(),
                                [fd](const Entry& entry) { return entry.fd == fd; });
}

// Takes over `fd` even when the table is full. True means the handshake is already finished; false
// means it is still going or the connection was closed.
bool TlsNewcomers::Start(int fd, std::unique_ptr<TlsSession> session, TimePoint now) {
  auto free = std::find_if(entries_.begin(), entries_.end(),
                           [](const Entry& entry) { return entry.fd < 0; });
  if (free == entries_.end()) {
    CloseAbortively(fd);
    return false;
  }
  free->fd = fd;
  free->tls = std::move(session);
  free->end = now + kHandshakeTime;
  ++count_;
  // The ClientHello has often arrived with the connection.
  return Advance(static_cast<int>(free - entries_.begin()));
}

bool TlsNewcomers::Step(int index) {
  if (index < 0 || index >= kLimit) return false;
  Entry& entry = entries_[static_cast<std::size_t>(index)];
  if (entry.fd < 0 || entry.done) return false;
  return Advance(index);
}

// One non-blocking step; a failure closes that newcomer alone.
bool TlsNewcomers::Advance(int index) {
  Entry& entry = entries_[static_cast<std::size_t>(index)];
  std::uint64_t tag = MakeTag(WatchKind::kTlsNewcomer, index);
  switch (entry.tls->Handshake()) {
    case HandshakeOutcome::kDone:
      // Its first lines wait unwatched, so they cannot wake every wait until a
      // listening handle takes it.
      readiness_.Forget(entry.fd, entry.registration);
      entry.done = true;
      ++doneCount_;
      return true;
    case HandshakeOutcome::kWantsRead:
      if (readiness_.Watch(entry.fd, tag, kReadyIn, entry.registration)) return false;
      break;
    case HandshakeOutcome::kWantsWrite:
      if (readiness_.Watch(entry.fd, tag, kReadyOut, entry.registration)) return false;
      break;
    case HandshakeOutcome::kFailed:
      break;
  }
  // A refused watch ends here too, since no event would ever bring that entry another step.
  End(index);
  return false;
}

void TlsNewcomers::End(int index) {
  Entry& entry = entries_[static_cast<std::size_t>(index)];
  // The watch goes while the descriptor is still open, and `done` is read before the reset wipes
  // it.
  readiness_.Forget(entry.fd, entry.registration);
  CloseDescriptor(entry.fd);
  if (entry.done) --doneCount_;
  entry = Entry{};
  --count_;
}

TlsNewcomers::Finished TlsNewcomers::TakeDone() {
  if (doneCount_ == 0) return {};
  Entry* first = nullptr;
  for (Entry& entry : entries_) {
    // Each entry gets the same time limit, so the earliest end is the earliest arrival: starts at
    // 0 s and 3 s end at 10 s and 13 s, and the first goes out first even if it finished later.
    if (entry.fd >= 0 && entry.done && (first == nullptr || entry.end < first->end)) first = &entry;
  }
  if (first == nullptr) return {};
  // The descriptor leaves open and unwatched, now the caller's to close.
  Finished finished{first->fd, std::move(first->tls)};
  *first = Entry{};
  --count_;
  --doneCount_;
  return finished;
}

void TlsNewcomers::Expire(TimePoint now) {
  if (count_ == doneCount_) return;  // none is still shaking hands
  for (int i = 0; i < kLimit; ++i) {
    const Entry& entry = entries_[static_cast<std::size_t>(i)];
    if (entry.fd >= 0 && !entry.done && now >= entry.end) End(i);
  }
}

// Finished entries are left out: Expire does not close them, so their past end would keep cutting
// waits short.
std::optional<TlsNewcomers::TimePoint> TlsNewcomers::NextEnd() const {
  std::optional<TimePoint> next;
  for (const Entry& entry : entries_) {
    if (entry.fd >= 0 && !entry.done && (!next || entry.end < *next)) next = entry.end;
  }
  return next;
}

void TlsNewcomers::CloseAll() {
  for (int i = 0; i < kLimit && count_ > 0; ++i) {
    if (entries_[static_cast<std::size_t>(i)].fd >= 0) End(i);
  }
}

}  // namespace kelpvane
