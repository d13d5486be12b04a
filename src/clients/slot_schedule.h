#pragma once
// The operations on the slot schedule (state/slot_schedule.h): putting slots to sleep,
// waking them, and finding the awake ones in number order. Whatever ends or changes a
// sleeping slot from outside its own service (a disconnection, a reload) wakes it, so
// the next pass looks at it as a pass over every slot would.

#include <cstdint>
#include <vector>

#include "state/server.h"

namespace kelpvane {

bool Asleep(const Server& server, int n);
void WakeSlot(Server& server, int n);
void WakeAllSlots(Server& server);
// A registered client with nothing to do sleeps until `now` passes `wakeAfter`, or news.
void SleepClient(Server& server, int n, std::int64_t wakeAfter);
// A listener sleeps until a peer waits (the service then reports no news: a full pass).
void SleepListener(Server& server, int n);
// Wakes the clients whose time the pass's `now` has passed.
void WakeDueSlots(Server& server);
// Wakes the sleepers that hold one of `handles`.
void WakeSlotsOfHandles(Server& server, const std::vector<int>& handles);
// The lowest awake slot from `n` to `limit`, or limit + 1 when none is.
int NextAwakeSlot(const Server& server, int n, int limit);
// The highest sleeping slot, or 0.
int HighestSleeper(const Server& server);

}  // namespace kelpvane
