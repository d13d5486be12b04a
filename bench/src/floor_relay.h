#pragma once

// The loopback TCP floor: a relay process of plain sockets, no IRC, that copies what
// one connection sends to every other one at once. What a server adds is measured
// against it.

// Relay A to B and fan-out to the clients-1 others of a channel: floor_relay_p50_us ...,
// floor_fanK_p50_us ... with K = clients-1 (floor_fan28 for the default 29). Returns the
// exit status for main.
int RunFloor(int clients);

// A few lines through the relay to three sinks, every byte compared; 0 when all arrived
// intact and in order.
int RunSelfCheck();
