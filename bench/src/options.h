#pragma once

#include <set>
#include <string>

// The most clients a run opens: with the one slot compare keeps free they fill a server
// of 250 slots, the most the server promises to hold.
inline constexpr int kMostClients = 249;

// What one run of the generator measures and against which server.
struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  int serverPid = 0;  // 0: no process figures (CPU, memory)
  int clients = 29;
  int directRounds = 3000;
  int channelRounds = 1000;
  int fanoutMessages = 40000;
  int fanoutWindow = 8;
  int idleSeconds = 10;
  bool tls = false;
  bool floor = false;      // measure the plain loopback relay instead of a server
  bool selfCheck = false;  // relay a few lines through the floor relay and verify them
  bool verbose = false;
  std::set<std::string> only;  // empty: every scenario
};

// Fills options from the command line; false with a message in error when it cannot.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);

// True when the scenario is to be run (no --only, or named in it).
bool Wanted(const Options& options, const std::string& scenario);

// The usage text printed for --help and after an error.
const char* UsageText();
