/*
 * Turns the command line into Options and refuses what a run could not use. ParseOptions handles
 * the flags itself, passes --only to ReadOnly and looks up numeric options in kIntOptions, where
 * ReadInt applies each row's range. Checks that span several options come after the loop, so their
 * order on the command line does not matter.
 */
#include "options.h"

#include <arpa/inet.h>

#include <charconv>
#include <string_view>

namespace {

const std::set<std::string> kScenarios = {"register", "memory",  "idle",
                                          "direct",   "channel", "fanout"};

bool ReadInt(std::string_view text, int lowest, int highest, int& value) {
  int number = 0;
  auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole text must be the number: "29x" stops before its end and fails, and so does a value
  // too large for int. value is written on success alone.
  if (problem != std::errc() || end != text.data() + text.size()) return false;
  if (number < lowest || number > highest) return false;
  value = number;
  return true;
}

// The generator opens dozens of connections as fast as it can; it is meant for a
// server on this machine only, never for someone else's.
bool IsLoopback(const std::string& host) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return host == "::1";
}

bool ReadOnly(std::string_view list, std::set<std::string>& only, std::string& error) {
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string name(list.substr(0, comma));
    // "idle,,direct" fails here on its empty name, while a trailing comma just ends the loop. An
    // empty list adds nothing, which Wanted takes as every scenario.
    if (kScenarios.count(name) == 0) {
      error = "unknown scenario: " + name;
      return false;
    }
    only.insert(name);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return true;
}

// A numeric option is one row: its name, the Options field it sets and the inclusive range. Adding
// one needs no change in the parser.
struct IntOption {
  const char* name;
  int Options::*field;
  int lowest;
  int highest;
};

const IntOption kIntOptions[] = {
    {"--port", &Options::port, 1, 65535},
    {"--pid", &Options::serverPid, 1, 1 << 30},
    {"--clients", &Options::clients, 2, kMostClients},
    {"--direct", &Options::directRounds, 1, 1000000},
    {"--channel", &Options::channelRounds, 1, 1000000},
    {"--fanout", &Options::fanoutMessages, 1, 10000000},
    {"--window", &Options::fanoutWindow, 1, 1000},
    {"--idle", &Options::idleSeconds, 0, 3600},
};

}  // namespace

const char* UsageText() {
  return "usage: kelpbench --port P [--pid PID] [--host 127.0.0.1] [--clients 2..249] [--tls]\n"
         "                 [--only register,memory,idle,direct,channel,fanout]\n"
         "                 [--direct N] [--channel N] [--fanout N] [--window N] [--idle S] [-v]\n"
         "       kelpbench --floor [--clients N]  the plain loopback relay, no IRC\n"
         "       kelpbench --self-check relay a few lines through the floor relay\n";
}

bool Wanted(const Options& options, const std::string& scenario) {
  return options.only.empty() || options.only.count(scenario) != 0;
}

bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--tls") {
      options.tls = true;
    } else if (arg == "--floor") {
      options.floor = true;
    } else if (arg == "--self-check") {
      options.selfCheck = true;
    } else if (arg == "-v") {
      options.verbose = true;
    } else if (i + 1 >= argc) {
      error = "unknown option or missing value: " + std::string(arg);
      return false;
    } else if (arg == "--host") {
      options.host = argv[++i];
    } else if (arg == "--only") {
      if (!ReadOnly(argv[++i], options.only, error)) return false;
    } else {
      bool known = false;
      for (const IntOption& option : kIntOptions) {
        if (arg != option.name) continue;
        known = true;
        // arg still views the option's name after ++i, so the error can show both name and value.
        if (!ReadInt(argv[++i], option.lowest, option.highest, options.*option.field)) {
          error = "bad value for " + std::string(arg) + ": " + argv[i];
          return false;
        }
      }
      if (!known) {
        error = "unknown option: " + std::string(arg);
        return false;
      }
    }
  }
  if (!IsLoopback(options.host)) {
    error = "only loopback targets are measured (127.0.0.0/8, ::1): " + options.host;
    return false;
  }
  // 0 can only mean that --port was not given, as the table accepts nothing below 1.
  if (!options.floor && !options.selfCheck && options.port == 0) {
    error = "--port is needed";
    return false;
  }
  return true;
}
