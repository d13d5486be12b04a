#pragma once

#include <vector>

#include "irc_client.h"
#include "options.h"

// The clients of one run against one server, shared by its scenarios in their order.
struct Session {
  Options options;
  std::vector<Client> clients;
  bool inChannel = false;  // every client has joined the channel
};

// The channel all clients join for the channel relay and the fan-out.
inline constexpr const char* kChannel = "#bench";
