#pragma once
// Registration: the nick change that every peer hears, and the step of a service pass
// that sends the AUTH notices and then the welcome.

#include <string>

namespace kelpvane {

struct Server;

// Tells the client and its channel peers (once each) and sets the nick.
void SetNick(Server& server, int n, const std::string& newNick);
// The registration step of a service pass: AUTH notices, then the welcome.
void RegistrationStep(Server& server, int n);

}  // namespace kelpvane
