#pragma once
// The slots a pass may leave alone: a registered client with nothing to do (no input,
// no line buffered, its flood count at 0, no timer due) and a listener without a peer
// waiting sleep until the socket service reports news of their handle, their timer
// comes due, or an operation on them wakes them (clients/slot_schedule.h). A pass then
// costs what its work costs, not what the table holds. Records only.

#include <array>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "base/settings.h"
#include "ports/socket_service.h"

namespace kelpvane {

enum class SleepKind : std::uint8_t { kAwake, kConnected, kListening };

struct SlotSchedule {
  // Bit n: slot n sleeps. One bit a slot, so the awake ones are found a word at a time.
  static constexpr int kWords = (kSlotCeiling + 1 + 63) / 64;
  std::array<std::uint64_t, kWords> sleeping{};
  std::array<SleepKind, kSlotCeiling + 1> kind{};
  // The sleeping slot that holds a handle, 0 for none, and the handle each sleeper holds.
  std::array<int, kHandleCeiling + 1> sleeperOfHandle{};
  std::array<int, kSlotCeiling + 1> handleOf{};
  // A sleeping client wakes in the first pass whose `now` is past its time: the moment
  // its PING is due or its unanswered PING times out, whichever is first. Ordered, so a
  // pass looks only at the first entry; at most one entry a slot.
  std::set<std::pair<std::int64_t, int>> wakeTimes;
  std::array<std::int64_t, kSlotCeiling + 1> wakeAt{};
  int sleepingClients = 0;
  int sleepingListeners = 0;
  // Scratch for the pass: the handles the service reported, the slots it looked at, and
  // whether each of those polled as connected.
  std::vector<int> news;
  std::vector<int> visited;
  std::array<bool, kSlotCeiling + 1> polledConnected{};
};

}  // namespace kelpvane
