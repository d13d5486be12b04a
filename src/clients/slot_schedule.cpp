// The slot schedule: a bit a slot for the sleepers, their handles, and their wake times
// in an ordered set (a slot has at most one entry, so waking erases it exactly and a
// pass looks only at the earliest).

#include "clients/slot_schedule.h"

#include <bit>
#include <cstddef>

namespace kelpvane {

namespace {

std::size_t Word(int n) {
  return static_cast<std::size_t>(n) / 64;
}
std::uint64_t Bit(int n) {
  return std::uint64_t{1} << (static_cast<unsigned>(n) % 64);
}
std::size_t Index(int n) {
  return static_cast<std::size_t>(n);
}

// The handle indexes sleeperOfHandle, so a slot whose handle is outside 1..kHandleCeiling cannot
// be recorded and stays awake.
bool Schedulable(const Server& server, int n) {
  const int handle = server.clients[n].socketHandle;
  return IsConnection(server, n) && n <= kSlotCeiling && handle >= 1 && handle <= kHandleCeiling;
}

void MarkAsleep(Server& server, int n, SleepKind kind) {
  SlotSchedule& schedule = server.schedule;
  schedule.sleeping[Word(n)] |= Bit(n);
  schedule.kind[Index(n)] = kind;
  // The handle is copied so that WakeSlot can undo this entry even after the client's socketHandle
  // has changed.
  const int handle = server.clients[n].socketHandle;
  schedule.sleeperOfHandle[static_cast<std::size_t>(handle)] = n;
  schedule.handleOf[Index(n)] = handle;
}

}  // namespace

bool Asleep(const Server& server, int n) {
  if (n < 1 || n > kSlotCeiling) return false;
  return (server.schedule.sleeping[Word(n)] & Bit(n)) != 0;
}

void WakeSlot(Server& server, int n) {
  if (!Asleep(server, n)) return;
  SlotSchedule& schedule = server.schedule;
  schedule.sleeping[Word(n)] &= ~Bit(n);
  int& sleeper = schedule.sleeperOfHandle[static_cast<std::size_t>(schedule.handleOf[Index(n)])];
  // Another slot may have gone to sleep with the same handle number since; its entry must survive.
  if (sleeper == n) sleeper = 0;
  schedule.handleOf[Index(n)] = 0;
  if (schedule.kind[Index(n)] == SleepKind::kConnected) {
    --schedule.sleepingClients;
    // The set is ordered by time, then slot, so the pair must equal the inserted one: wakeAt must
    // not change while the slot sleeps.
    schedule.wakeTimes.erase({schedule.wakeAt[Index(n)], n});
  } else {
    --schedule.sleepingListeners;
  }
  schedule.kind[Index(n)] = SleepKind::kAwake;
}

void WakeAllSlots(Server& server) {
  SlotSchedule& schedule = server.schedule;
  if (schedule.sleepingClients == 0 && schedule.sleepingListeners == 0) return;
  schedule.sleeping.fill(0);
  schedule.kind.fill(SleepKind::kAwake);
  schedule.sleeperOfHandle.fill(0);
  schedule.handleOf.fill(0);
  schedule.wakeTimes.clear();
  schedule.sleepingClients = 0;
  schedule.sleepingListeners = 0;
}

void SleepClient(Server& server, int n, std::int64_t wakeAfter) {
  // A slot already asleep keeps its first wake time, since a second insert would leave an entry
  // that WakeSlot never erases. To move the time, wake the slot first.
  if (Asleep(server, n) || !Schedulable(server, n)) return;
  MarkAsleep(server, n, SleepKind::kConnected);
  SlotSchedule& schedule = server.schedule;
  ++schedule.sleepingClients;
  schedule.wakeAt[Index(n)] = wakeAfter;
  schedule.wakeTimes.insert({wakeAfter, n});
}

void SleepListener(Server& server, int n) {
  if (Asleep(server, n) || !Schedulable(server, n)) return;
  MarkAsleep(server, n, SleepKind::kListening);
  ++server.schedule.sleepingListeners;
}

void WakeDueSlots(Server& server) {
  std::set<std::pair<std::int64_t, int>>& times = server.schedule.wakeTimes;
  // Strictly less: a client with wakeAfter 100 sleeps on at now 100 and wakes at 101. WakeSlot
  // erases the first entry, which lets the loop end.
  while (!times.empty() && times.begin()->first < server.now)
    WakeSlot(server, times.begin()->second);
}

void WakeSlotsOfHandles(Server& server, const std::vector<int>& handles) {
  for (int handle : handles) {
    if (handle < 1 || handle > kHandleCeiling) continue;
    // A handle without a sleeper gives 0, which Asleep rejects.
    WakeSlot(server, server.schedule.sleeperOfHandle[static_cast<std::size_t>(handle)]);
  }
}

int NextAwakeSlot(const Server& server, int n, int limit) {
  const SlotSchedule& schedule = server.schedule;
  while (n <= limit) {
    // Slots above the ceiling have no bit and never sleep.
    if (n > kSlotCeiling) return n;
    // The second mask hides the slots below n. For n = 70, in word 1, it drops bits 0..5 (slots
    // 64..69); if 70 sleeps and 71 is awake, the lowest set bit is 7 and 64 + 7 = 71.
    std::uint64_t awake = ~schedule.sleeping[Word(n)] & ~(Bit(n) - 1);
    if (awake != 0) {
      int found = static_cast<int>(Word(n) * 64) + std::countr_zero(awake);
      return found <= limit ? found : limit + 1;
    }
    n = static_cast<int>((Word(n) + 1) * 64);
  }
  return limit + 1;
}

int HighestSleeper(const Server& server) {
  const SlotSchedule& schedule = server.schedule;
  for (std::size_t w = schedule.sleeping.size(); w-- > 0;) {
    if (schedule.sleeping[w] != 0) {
      // With slot 70 the highest sleeper, bit 6 of word 1 has 57 zeros above it: 64 + 63 - 57 =
      // 70.
      return static_cast<int>(w * 64) + 63 - std::countl_zero(schedule.sleeping[w]);
    }
  }
  return 0;
}

}  // namespace kelpvane
