#pragma once

#include <string>
// Registration: the step of a service pass that sends the AUTH notices and then the
// welcome.

namespace kelpvane {

struct Server;

// The registration step of a service pass: AUTH notices, then the welcome.
void RegistrationStep(Server& server, int n);

// The standard dialect's 001 to 005 for connection n.
std::string StandardWelcomeBurst(const Server& server, int n);
// The LUSERS replies (251 to 255, 265, 266) for connection n, which counts as registered.
std::string LusersReplies(const Server& server, int n);

}  // namespace kelpvane
