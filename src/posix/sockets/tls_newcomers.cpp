#include "posix/sockets/tls_newcomers.h"

#include <algorithm>
#include <string_view>

#include "posix/descriptors.h"

namespace kelpvane {

namespace {

// A readiness tag's index holds the slot in its low bits and the low bits of the
// newcomer's serial above them, so an event that one wait reported for a newcomer that
// has since gone never reaches the next one in its slot.
constexpr int kSlotBits = 20;
constexpr std::uint32_t kSlotMask = (1u << kSlotBits) - 1;
constexpr std::uint32_t kSerialMask = (1u << (31 - kSlotBits)) - 1;
static_assert(TlsNewcomers::kMostHeld == 1 << kSlotBits);

int TagIndexOf(int slot, std::uint32_t serial) {
  return static_cast<int>(static_cast<std::uint32_t>(slot) | (serial & kSerialMask) << kSlotBits);
}

}  // namespace

std::array<std::uint8_t, 17> TlsNewcomers::UnitKey(const IpAddress& address) {
  const IpAddress unit = LimitUnit(address);
  std::array<std::uint8_t, 17> key{};
  std::copy(unit.bytes.begin(), unit.bytes.end(), key.begin());
  key[16] = unit.family;
  return key;
}

void TlsNewcomers::SetCapacity(int capacity) {
  capacity_ = std::clamp(capacity, 1, kMostHeld);
}

void TlsNewcomers::SetLimit(int maxPerAddress, std::vector<AddressBlock> exempt) {
  maxPerAddress_ = std::max(0, maxPerAddress);
  exempt_ = std::move(exempt);
}

bool TlsNewcomers::Owns(int fd) const {
  return fd >= 0 && std::any_of(entries_.begin(), entries_.end(),
                                [fd](const Entry& entry) { return entry.fd == fd; });
}

bool TlsNewcomers::Admit(int fd, const IpAddress& address, TimePoint now) {
  if (Full() || AtLimit(address)) {
    CloseDescriptor(fd);  // never a session: nothing of TLS is sent
    RecordRefusal(address, Full() ? "full" : "unregistered-limit");
    return false;
  }
  int slot = 0;
  if (freeSlots_.empty()) {
    slot = static_cast<int>(entries_.size());
    entries_.emplace_back();
  } else {
    slot = freeSlots_.back();
    freeSlots_.pop_back();
  }
  Entry& entry = entries_[static_cast<std::size_t>(slot)];
  entry.fd = fd;
  entry.address = address;
  entry.accepted = now;
  entry.serial = ++nextSerial_;
  // Until it speaks, only its first bytes (or its end) can wake the wait.
  std::uint64_t tag = MakeTag(WatchKind::kTlsNewcomer, TagIndexOf(slot, entry.serial));
  if (!readiness_.Watch(fd, tag, kReadyIn, entry.registration)) {
    CloseDescriptor(fd);
    Release(slot);
    return false;
  }
  ++count_;
  uncounted_.push_back({slot, entry.serial});
  shaking_.push_back({slot, entry.serial});
  DropStaleTickets();
  return true;
}

bool TlsNewcomers::Step(int index, std::uint32_t events) {
  auto bits = static_cast<std::uint32_t>(index);
  int slot = static_cast<int>(bits & kSlotMask);
  if (index < 0 || slot >= static_cast<int>(entries_.size())) return false;
  Entry& entry = entries_[static_cast<std::size_t>(slot)];
  if (entry.fd < 0 || entry.done || (entry.serial & kSerialMask) != bits >> kSlotBits) {
    return false;
  }
  if (!entry.tls && !Speak(slot, events)) return false;
  return Advance(slot);
}

// The first readiness of a silent newcomer: true once it has its session.
bool TlsNewcomers::Speak(int slot, std::uint32_t events) {
  Entry& entry = entries_[static_cast<std::size_t>(slot)];
  ReadOutcome input =
      (events & (kReadyError | kReadyHangUp)) != 0 ? ReadOutcome::kError : PeekInput(entry.fd);
  if (input == ReadOutcome::kNothing) return false;  // nothing after all: it waits on
  if (input == ReadOutcome::kData && context_ != nullptr) entry.tls = context_->Accept(entry.fd);
  if (!entry.tls) {
    // A peer that went before saying anything was refused nothing.
    if (input == ReadOutcome::kData) {
      Refuse(slot, "tls-failed");
    } else {
      End(slot);
    }
    return false;
  }
  ++sessions_;
  SetNoDelay(entry.fd);
  return true;
}

// One non-blocking step; a failure closes that newcomer alone.
bool TlsNewcomers::Advance(int slot) {
  Entry& entry = entries_[static_cast<std::size_t>(slot)];
  std::uint64_t tag = MakeTag(WatchKind::kTlsNewcomer, TagIndexOf(slot, entry.serial));
  switch (entry.tls->Handshake()) {
    case HandshakeOutcome::kDone:
      // Its first lines wait unwatched, so they cannot wake every wait until a
      // listening handle takes it.
      readiness_.Forget(entry.fd, entry.registration);
      Uncount(entry);  // no longer shaking hands
      entry.done = true;
      ++doneCount_;
      done_.push_back({slot, entry.serial});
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
  Refuse(slot, "tls-failed");
  return false;
}

// Past its first seconds and still shaking hands: it counts, unless its address already
// has as many as it may, in which case it is the newest of them and goes.
void TlsNewcomers::Count(int slot) {
  Entry& entry = entries_[static_cast<std::size_t>(slot)];
  if (AtLimit(entry.address)) {
    Refuse(slot, "unregistered-limit");
    return;
  }
  entry.counted = true;
  ++countedPerAddress_[UnitKey(entry.address)];
}

void TlsNewcomers::Uncount(Entry& entry) {
  if (!entry.counted) return;
  entry.counted = false;
  auto found = countedPerAddress_.find(UnitKey(entry.address));
  if (found != countedPerAddress_.end() && --found->second <= 0) countedPerAddress_.erase(found);
}

bool TlsNewcomers::AtLimit(const IpAddress& address) const {
  if (maxPerAddress_ == 0 || countedPerAddress_.empty()) return false;
  auto found = countedPerAddress_.find(UnitKey(address));
  return found != countedPerAddress_.end() && found->second >= maxPerAddress_ &&
         !AnyBlockContains(exempt_, address);
}

void TlsNewcomers::End(int slot) {
  Entry& entry = entries_[static_cast<std::size_t>(slot)];
  readiness_.Forget(entry.fd, entry.registration);
  CloseDescriptor(entry.fd);
  Uncount(entry);
  if (entry.done) --doneCount_;
  if (entry.tls) --sessions_;
  --count_;
  Release(slot);
}

void TlsNewcomers::Refuse(int slot, std::string_view reason) {
  RecordRefusal(entries_[static_cast<std::size_t>(slot)].address, reason);
  End(slot);
}

void TlsNewcomers::RecordRefusal(const IpAddress& address, std::string_view reason) {
  if (events_ == nullptr || !events_->Wanted()) return;
  events_->Log("refuse", {{"addr", IpAddressText(address)}, {"reason", reason}});
}

void TlsNewcomers::Release(int slot) {
  entries_[static_cast<std::size_t>(slot)] = Entry{};
  freeSlots_.push_back(slot);
}

TlsNewcomers::Entry* TlsNewcomers::Holding(const Ticket& ticket) {
  Entry& entry = entries_[static_cast<std::size_t>(ticket.slot)];
  return entry.fd >= 0 && entry.serial == ticket.serial ? &entry : nullptr;
}

const TlsNewcomers::Entry* TlsNewcomers::Holding(const Ticket& ticket) const {
  const Entry& entry = entries_[static_cast<std::size_t>(ticket.slot)];
  return entry.fd >= 0 && entry.serial == ticket.serial ? &entry : nullptr;
}

TlsNewcomers::Finished TlsNewcomers::TakeDone() {
  while (!done_.empty()) {
    Ticket ticket = done_.front();
    done_.pop_front();
    Entry* entry = Holding(ticket);
    if (entry == nullptr || !entry->done) continue;
    Finished finished{entry->fd, std::move(entry->tls)};
    --sessions_;
    --doneCount_;
    --count_;
    Release(ticket.slot);
    return finished;
  }
  return {};
}

void TlsNewcomers::Expire(TimePoint now) {
  if (count_ == doneCount_) {  // none is still shaking hands
    uncounted_.clear();
    shaking_.clear();
    return;
  }
  while (!uncounted_.empty()) {
    Ticket ticket = uncounted_.front();
    const Entry* entry = Holding(ticket);
    if (entry != nullptr && !entry->done && now < entry->accepted + kCountedAfter) break;
    uncounted_.pop_front();
    if (entry != nullptr && !entry->done) Count(ticket.slot);
  }
  while (!shaking_.empty()) {
    Ticket ticket = shaking_.front();
    const Entry* entry = Holding(ticket);
    if (entry != nullptr && !entry->done && now < entry->accepted + kHandshakeTime) break;
    shaking_.pop_front();
    if (entry != nullptr && !entry->done) Refuse(ticket.slot, "tls-timeout");
  }
}

const TlsNewcomers::Entry* TlsNewcomers::FirstShaking(const std::deque<Ticket>& queue) const {
  for (const Ticket& ticket : queue) {
    const Entry* entry = Holding(ticket);
    if (entry != nullptr && !entry->done) return entry;
  }
  return nullptr;
}

std::optional<TlsNewcomers::TimePoint> TlsNewcomers::NextEnd() const {
  if (count_ == doneCount_) return std::nullopt;
  std::optional<TimePoint> next;
  if (const Entry* oldest = FirstShaking(shaking_)) next = oldest->accepted + kHandshakeTime;
  // Counting matters only where there is a limit to keep.
  const Entry* uncounted = maxPerAddress_ > 0 ? FirstShaking(uncounted_) : nullptr;
  if (uncounted != nullptr && (!next || uncounted->accepted + kCountedAfter < *next)) {
    next = uncounted->accepted + kCountedAfter;
  }
  return next;
}

// A ticket whose newcomer has finished or gone is dropped when it reaches the front of
// its queue; behind one slow handshake a stream of quick ones would pile them up, so past
// a bound they are swept.
void TlsNewcomers::DropStaleTickets() {
  std::size_t bound = 2 * static_cast<std::size_t>(count_) + 64;
  auto stale = [this](const Ticket& ticket) {
    const Entry* entry = Holding(ticket);
    return entry == nullptr || entry->done;
  };
  if (shaking_.size() > bound) std::erase_if(shaking_, stale);
  if (uncounted_.size() > bound) std::erase_if(uncounted_, stale);
}

void TlsNewcomers::CloseAll(std::string_view reason) {
  for (std::size_t slot = 0; slot < entries_.size() && count_ > 0; ++slot) {
    if (entries_[slot].fd < 0) continue;
    if (reason.empty()) {
      End(static_cast<int>(slot));
    } else {
      Refuse(static_cast<int>(slot), reason);
    }
  }
  uncounted_.clear();
  shaking_.clear();
  done_.clear();
}

}  // namespace kelpvane
