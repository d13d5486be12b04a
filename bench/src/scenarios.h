#pragma once

#include <string>

#include "session.h"

// Each scenario prints its figures (or their failure) and returns false when the
// clients can no longer be trusted for the ones after it.

// Opens all connections at once and registers them: register_ms, register_p50_ms.
bool RunRegistration(Session& session);

// Memory of the server's process with the clients registered: rss_kib, pss_kib
// (suffix "_end" after the other scenarios).
void PrintMemory(const Session& session, const std::string& suffix);

// The clients sit idle for a while, answering PINGs: idle_cpu_pct.
bool RunIdle(Session& session);

// One client to another, one line at a time: direct_p50_us, direct_p99_us.
bool RunDirect(Session& session);

// Every client joins the channel; one speaks, until the last of the others has it:
// channel_p50_us, channel_p99_us.
bool JoinChannel(Session& session);
bool RunChannel(Session& session);

// One client keeps a bounded number of channel lines in flight to all the others:
// fanout_msgs_per_s, fanout_cpu_s_per_1000, fanout_loadgen_cpu_pct.
bool RunFanout(Session& session);
