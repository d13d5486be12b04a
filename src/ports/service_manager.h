#pragma once
// The service manager that started the server, if any: what it is told about the run
// (ready, the current load, a reload under way, stopping). Telling it never blocks and
// never fails the server; with no service manager to tell, every call does nothing.

#include <string_view>

namespace kelpvane {

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // The server takes clients: a start (or a reload) is complete.
  virtual void Ready() = 0;
  // One line for the manager's status display, such as "3 clients, 2 channels".
  virtual void Status(std::string_view text) = 0;
  // A reload has begun; Ready follows when it is done.
  virtual void Reloading() = 0;
  // The orderly shutdown has begun.
  virtual void Stopping() = 0;
};

}  // namespace kelpvane
