// kelpbench: a load generator that measures an IRC server on loopback with a few dozen
// clients, and the plain TCP floor beneath it. Figures go to standard output, one per
// line; diagnostics to standard error.
#include <signal.h>

#include <cstdio>
#include <string>

#include "descriptor_limit.h"
#include "figures.h"
#include "floor_relay.h"
#include "options.h"
#include "scenarios.h"

namespace {

int RunServer(const Options& options) {
  Session session;
  session.options = options;
  SetLineLogging(options.verbose);
  PrintNote("kelpbench: " + std::to_string(options.clients) + " clients on " + options.host + ":" +
            std::to_string(options.port) + (options.tls ? " over TLS" : ""));
  // Registration is always run: every other scenario needs registered clients.
  if (!RunRegistration(session)) return 1;
  if (Wanted(options, "memory")) PrintMemory(session, "");
  if (Wanted(options, "idle") && !RunIdle(session)) return 1;
  if (Wanted(options, "direct") && !RunDirect(session)) return 1;
  if (Wanted(options, "channel") && !RunChannel(session)) return 1;
  if (Wanted(options, "fanout") && !RunFanout(session)) return 1;
  if (Wanted(options, "memory")) PrintMemory(session, "_end");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--help") {
      std::fputs(UsageText(), stdout);
      return 0;
    }
  }
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "kelpbench: %s\n%s", error.c_str(), UsageText());
    return 2;
  }
  if (options.tls && !TlsAvailable()) {
    std::fprintf(stderr, "kelpbench: built without OpenSSL, --tls is not available\n");
    return 2;
  }
  // A server that closes on us must not end the run with a signal: sends report it.
  signal(SIGPIPE, SIG_IGN);
  if (options.selfCheck) return RunSelfCheck();
  // One descriptor per client (the floor's relay, a process of its own, holds as many),
  // and a few for the listener, /proc and the standard streams.
  if (!EnsureDescriptors(options.clients + 16, error)) {
    std::fprintf(stderr, "kelpbench: %s\n", error.c_str());
    return 2;
  }
  if (options.floor) return RunFloor(options.clients);
  return RunServer(options);
}
