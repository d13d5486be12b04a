#pragma once
// A server with registered users and an administrator typing at the console.

#include <string>
#include <vector>

#include "console/console.h"
#include "server/channel_fixture.h"

namespace kelpvane::testing {

using Lines = std::vector<std::string>;

// The prompt row as it shows `line`: ">" and the line, padded to 79 characters.
inline std::string PromptText(const std::string& line) {
  std::string text = ">" + line;
  text.resize(79, ' ');
  return text;
}

class ConsoleTest : public ChannelTest {
 protected:
  // Types `line` and Enter, runs the console step and returns the lines it wrote after
  // the echoed command line, the empty line that ends every command included.
  Lines Command(const std::string& line) {
    console.lines.clear();
    console.Type(line + "\r");
    PollConsole(server);
    EXPECT_FALSE(console.lines.empty());
    if (console.lines.empty()) return {};
    EXPECT_EQ(console.lines.front(), PromptText(line));
    EXPECT_EQ(console.partial, "") << "every line ended";
    return {console.lines.begin() + 1, console.lines.end()};
  }
};

}  // namespace kelpvane::testing
