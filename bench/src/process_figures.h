#pragma once

#include <cstdint>

// Figures of the server's process read from /proc; -1 when they cannot be read.

// CPU time of the whole process (all threads), user plus system, in seconds.
double ProcessCpuSeconds(int pid);

// VmRSS from /proc/PID/status, KiB.
std::int64_t ResidentKib(int pid);

// Pss from /proc/PID/smaps_rollup, KiB: shared pages divided among their users.
std::int64_t ProportionalKib(int pid);

// CPU seconds of this generator itself, user plus system.
double OwnCpuSeconds();

// The kernel's count of connection attempts dropped because a listen queue was full
// (TcpExt ListenOverflows in /proc/net/netstat, for the whole system); -1 when unknown.
std::int64_t ListenOverflows();
