#include "state/connection_table.h"

namespace kelpvane {

// A number outside 1..30 reaches the unused slot 0 rather than memory beyond the table;
// every operation checks its numbers before it gets here.
ClientRecord& ConnectionTable::operator[](int n) {
  return slots[static_cast<std::size_t>(IsConnection(n) ? n : 0)];
}

const ClientRecord& ConnectionTable::operator[](int n) const {
  return slots[static_cast<std::size_t>(IsConnection(n) ? n : 0)];
}

}  // namespace kelpvane
