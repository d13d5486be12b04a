#pragma once
// TLS newcomers while they shake hands, held by the socket service itself rather than
// by a handle: every listening handle stays free for the next newcomer on either port,
// and a finished one waits to be offered to the next listening handle that polls, as a
// plain newcomer waits in the kernel's backlog.
//
// A newcomer costs only its socket until it sends its first bytes: only then does it get
// a TLS session. So silent connections cannot hold back a client that speaks; their
// number is bounded by the descriptors the process may open, and per address by the
// limit on newcomers still shaking hands after their first seconds.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "base/address_block.h"
#include "base/ip_address.h"
#include "base/settings.h"
#include "ports/event_log.h"
#include "ports/socket_service.h"
#include "posix/sockets/readiness.h"
#include "posix/tls/tls.h"

namespace kelpvane {

class TlsNewcomers {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // A newcomer still shaking hands this long after its accept counts against its
  // address, as a client still registering after its first seconds does.
  static constexpr std::chrono::seconds kCountedAfter{kRegistrationGraceSeconds};
  // The most ever held at once, whatever the descriptors allow.
  static constexpr int kMostHeld = 1 << 20;

  explicit TlsNewcomers(Readiness& readiness) : readiness_(readiness) {}
  ~TlsNewcomers() { CloseAll(); }
  TlsNewcomers(const TlsNewcomers&) = delete;
  TlsNewcomers& operator=(const TlsNewcomers&) = delete;

  // Refusals (a failed handshake, one not done in time, one over its address's limit)
  // are recorded there; null: nowhere.
  void LogEventsTo(EventLog* events) { events_ = events; }
  // The context that gives a newcomer its session once it speaks; null closes them.
  void UseContext(TlsContext* context) { context_ = context; }
  // At most `capacity` (1..kMostHeld) are held at once; until this is asked, kMaxHandles.
  void SetCapacity(int capacity);
  // No address outside `exempt` keeps more than `maxPerAddress` counted newcomers (those
  // still shaking hands kCountedAfter after their accept); 0: no limit.
  void SetLimit(int maxPerAddress, std::vector<AddressBlock> exempt);

  bool Empty() const { return count_ == 0; }
  bool Full() const { return count_ >= capacity_; }
  // Those held, and those of them that have spoken and so have a session.
  int Count() const { return count_; }
  int SessionCount() const { return sessions_; }
  // A newcomer whose handshake is done waits for a listening handle.
  bool AnyDone() const { return doneCount_ > 0; }
  bool Owns(int fd) const;

  // Takes the accepted `fd` from `address` (its first byte in the top bits), accepted
  // at `now`, and watches it until it speaks; it has until `now` plus kHandshakeTime to
  // finish. False when it is refused and closed at once: its address is at its limit,
  // or the set is full.
  bool Admit(int fd, const IpAddress& address, TimePoint now);
  // The newcomer whose readiness tag carries `index` reported `events`: on its first
  // bytes its session and first step, a hang-up or error before them closes it, and
  // later the next step. True when its handshake is done now.
  bool Step(int index, std::uint32_t events);

  struct Finished {
    int fd = -1;
    std::unique_ptr<TlsSession> tls;
  };
  // The newcomer whose handshake finished first, no longer held; fd -1 when none.
  Finished TakeDone();

  // Counts the newcomers that have shaken hands for kCountedAfter, closing each that
  // would put its address past the limit, and closes those not done within the bound.
  void Expire(TimePoint now);
  // The next moment Expire has work, while a handshake is unfinished.
  std::optional<TimePoint> NextEnd() const;
  // Closes every newcomer held; with a `reason`, each is recorded as refused for it.
  void CloseAll(std::string_view reason = {});

 private:
  struct Entry {
    int fd = -1;
    Registration registration;
    std::unique_ptr<TlsSession> tls;  // null until the newcomer first speaks
    IpAddress address;
    TimePoint accepted{};
    std::uint32_t serial = 0;  // tells this newcomer from earlier ones in its slot
    bool counted = false;      // counted against its address
    bool done = false;
  };
  // A slot and the serial of the newcomer it meant, in the order they were taken.
  struct Ticket {
    int slot = 0;
    std::uint32_t serial = 0;
  };

  Entry* Holding(const Ticket& ticket);
  const Entry* Holding(const Ticket& ticket) const;
  const Entry* FirstShaking(const std::deque<Ticket>& queue) const;
  bool Speak(int slot, std::uint32_t events);
  bool Advance(int slot);
  void Count(int slot);
  void Uncount(Entry& entry);
  bool AtLimit(const IpAddress& address) const;
  // The key of `address`'s limit unit in countedPerAddress_.
  static std::array<std::uint8_t, 17> UnitKey(const IpAddress& address);
  void End(int slot);
  // Records the newcomer in `slot` as refused for `reason`, then ends it.
  void Refuse(int slot, std::string_view reason);
  void RecordRefusal(const IpAddress& address, std::string_view reason);
  void Release(int slot);
  void DropStaleTickets();

  Readiness& readiness_;
  EventLog* events_ = nullptr;
  TlsContext* context_ = nullptr;
  int capacity_ = kMaxHandles;
  int maxPerAddress_ = 0;
  std::vector<AddressBlock> exempt_;

  std::vector<Entry> entries_;  // grown as needed; a tag's index names a slot here
  std::vector<int> freeSlots_;
  std::uint32_t nextSerial_ = 0;
  // Newcomers in the order of their accepts: both moments that Expire acts on follow it.
  std::deque<Ticket> uncounted_;
  std::deque<Ticket> shaking_;
  std::deque<Ticket> done_;  // in the order their handshakes finished
  // By limit unit: an IPv6 address counts by its /64.
  std::map<std::array<std::uint8_t, 17>, int> countedPerAddress_;
  int count_ = 0;
  int sessions_ = 0;
  int doneCount_ = 0;
};

}  // namespace kelpvane
