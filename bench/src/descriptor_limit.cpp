/*
 * Compares the process's open-file limit with what a run needs and lifts the soft limit if it
 * falls short, before connections are opened.
 */
#include "descriptor_limit.h"

#include <sys/resource.h>

#include "figures.h"

bool EnsureDescriptors(int needed, std::string& error) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    error = "cannot read the descriptor limit";
    return false;
  }
  auto wanted = static_cast<rlim_t>(needed);
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) {
    error = "the descriptor limit (hard " + std::to_string(limit.rlim_max) + ") is below the " +
            std::to_string(needed) + " this run needs";
    return false;
  }
  rlim_t before = limit.rlim_cur;
  // Goes all the way to the hard limit, not just to needed: with 265 needed, soft 256 and hard
  // 4096, the soft limit becomes 4096. An unprivileged process may do this.
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    error = "cannot raise the descriptor limit to " + std::to_string(needed);
    return false;
  }
  PrintNote("the generator raised its descriptor limit from " + std::to_string(before) + " to " +
            (limit.rlim_cur == RLIM_INFINITY ? std::string("unlimited")
                                             : std::to_string(limit.rlim_cur)));
  return true;
}
