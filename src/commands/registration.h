#pragma once
// Registration: the step of a service pass that sends the AUTH notices and then the
// welcome.

namespace kelpvane {

struct Server;

// The registration step of a service pass: AUTH notices, then the welcome.
void RegistrationStep(Server& server, int n);

}  // namespace kelpvane
