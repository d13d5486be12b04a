#pragma once
// Whether the server speaks the standard dialect: the one test every reply that differs
// between the dialects makes.

#include "base/settings.h"
#include "state/server.h"

namespace kelpvane {

inline bool Standard(const Server& server) {
  return server.settings.dialect == Dialect::kStandard;
}

}  // namespace kelpvane
