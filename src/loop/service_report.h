#pragma once
// What the loop tells the service manager: ready once a client can connect, then the
// client and channel counts as they change.

#include <string>

namespace kelpvane {

struct Server;

// Run at the end of every pass. READY goes once, in the first pass that leaves a slot
// listening; from then on STATUS goes when the counts differ from the last one sent, at
// most once a second of `now`. Between those seconds a pass compares one number.
void ReportToServiceManager(Server& server);
// The STATUS text: "3 clients, 2 channels", "1 client, 1 channel".
std::string LoadText(int clients, int channels);

}  // namespace kelpvane
