#pragma once
// The readiness of the descriptors the socket service watches: one wait answers for all
// of them. Level-triggered: a descriptor is reported ready for as long as it is. One of
// two implementations is built, chosen by the build (epoll, or the portable poll).

#include <cstdint>
#include <memory>
#include <span>

namespace kelpvane {

// What a readiness event belongs to: the kind in the high half, an index in the low half.
enum class WatchKind : std::uint32_t {
  kLink = 1,
  kListener = 2,
  kConsole = 3,
  kClosing = 4,
  kSignal = 5,
  kTlsNewcomer = 6,
};
inline std::uint64_t MakeTag(WatchKind kind, int index) {
  return (static_cast<std::uint64_t>(kind) << 32) | static_cast<std::uint32_t>(index);
}
inline WatchKind TagKind(std::uint64_t tag) {
  return static_cast<WatchKind>(tag >> 32);
}
inline int TagIndex(std::uint64_t tag) {
  return static_cast<int>(tag & 0xffffffffu);
}

// Events, asked for (the first two) and reported (all four).
inline constexpr std::uint32_t kReadyIn = 1u << 0;
inline constexpr std::uint32_t kReadyOut = 1u << 1;
inline constexpr std::uint32_t kReadyError = 1u << 2;   // reported whether asked or not
inline constexpr std::uint32_t kReadyHangUp = 1u << 3;  // reported whether asked or not

// One descriptor's place in the watched set, as its owner last asked for it.
struct Registration {
  bool added = false;
  std::uint32_t events = 0;
  std::uint64_t tag = 0;
};

struct ReadyEvent {
  std::uint64_t tag = 0;
  std::uint32_t events = 0;
};

// More than the service's own descriptors (links, closing sockets, listeners, console,
// signal pipe), so one wait reports every one of them that is ready; TLS newcomers
// beyond it are reported by the next wait, as a level-triggered set does.
inline constexpr int kMaxReadyEvents = 512;

class Readiness {
 public:
  Readiness();
  ~Readiness();
  Readiness(const Readiness&) = delete;
  Readiness& operator=(const Readiness&) = delete;

  // False when the system gave no set to watch with; then nothing is ever ready.
  bool Usable() const;
  // True when `fd` is the set's own descriptor.
  bool Owns(int fd) const;
  // Watches `fd` for `events` under `tag`, adding it or changing what it is watched for;
  // events 0 forgets it. Calls the system only when something changes. False when it
  // refuses, as for a descriptor that is always ready (a plain file).
  bool Watch(int fd, std::uint64_t tag, std::uint32_t events, Registration& registration);
  // Takes `fd` out of the set (if it is in it) before it is closed.
  void Forget(int fd, Registration& registration);
  // Waits at most `timeoutMs` (0: only looks) for any watched descriptor to be ready and
  // fills `ready`. The count filled, or -1 when a signal or an error ended the wait.
  int Wait(int timeoutMs, std::span<ReadyEvent> ready);

 private:
  struct Set;
  std::unique_ptr<Set> set_;
};

}  // namespace kelpvane
