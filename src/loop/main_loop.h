#pragma once
// The main loop and shutdown.

#include <string_view>

#include "base/version.h"

namespace kelpvane {

struct Server;

// The banner on row 1 of the screen, padded to the screen's width.
inline constexpr std::string_view kBannerText =
    " Kelpvane for DOS v" KELPVANE_VERSION_NUMBER " (test build)";

// One pass of the main loop.
void RunPass(Server& server);
// Sleeps until something happens, unless the pass just run was busy.
void WaitIfIdle(Server& server);
// Passes until quit is requested, then the shutdown; returns the exit code.
int RunMainLoop(Server& server);
// Tells the connected users, gives every socket back and writes the closing texts.
void ShutDown(Server& server);

}  // namespace kelpvane
