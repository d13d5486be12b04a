// The console's key editing at the prompt and the commands carried out on Enter.

#include "console/console.h"

#include <string>
#include <vector>

#include "server/server_fixture.h"

namespace kelpvane::testing {
namespace {

std::string PromptText(const std::string& line) {
  std::string text = ">" + line;
  text.resize(79, ' ');
  return text;
}

class ConsoleTest : public ServerTest {};

TEST_F(ConsoleTest, KeysEditTheCommandLine) {
  struct Case {
    const char* name;
    std::string keys;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"plain keys", "abc", "abc"},
      {"backspace", "ab\bc", "ac"},
      {"backspace on an empty line", "\b\b", ""},
      {"escape empties",
       "abc\x1b"
       "d",
       "d"},
      {"tab and line feed ignored", "a\tb\nc", "abc"},
      {"limit of 78", std::string(80, 'x'), std::string(78, 'x')},
      {"backspace still works at the limit", std::string(80, 'x') + "\b", std::string(77, 'x')},
      {"room again after backspace", std::string(78, 'x') + "\byz", std::string(77, 'x') + "y"},
      {"other bytes are kept", "\x01\xE9", "\x01\xE9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.consoleLine.clear();
    console.Type(c.keys);
    PollConsole(server);
    EXPECT_EQ(server.consoleLine, c.line);
    EXPECT_EQ(console.prompt, PromptText(c.line));
    EXPECT_EQ(console.promptColumn, static_cast<int>(c.line.size()) + 2);
    EXPECT_TRUE(console.lines.empty()) << "nothing carried out";
    EXPECT_FALSE(server.quitRequested);
  }
}

TEST_F(ConsoleTest, TheLineIsKeptFromPassToPass) {
  console.Type("qu");
  PollConsole(server);
  PollConsole(server);
  console.Type("it");
  PollConsole(server);
  EXPECT_EQ(server.consoleLine, "quit");
  EXPECT_FALSE(server.quitRequested);
}

TEST_F(ConsoleTest, EnterCarriesOutTheLine) {
  struct Case {
    const char* name;
    std::string typed;
    bool quits;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"quit", "quit", true, {PromptText("quit"), ""}},
      {"quit in capitals", "QUIT", true, {PromptText("QUIT"), ""}},
      {"blanks after quit", "QuIt   ", true, {PromptText("QuIt   "), ""}},
      {"quit with an argument", "quit now", true, {PromptText("quit now"), ""}},
      {"a blank before quit", " quit", false, {PromptText(" quit"), "Unrecognized command.", ""}},
      {"an empty line", "", false, {PromptText(""), "Unrecognized command.", ""}},
      {"an unknown word",
       "hello there",
       false,
       {PromptText("hello there"), "Unrecognized command.", ""}},
      {"quit run together", "quitnow", false, {PromptText("quitnow"), "Unrecognized command.", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.quitRequested = false;
    console.lines.clear();
    console.Type(c.typed + "\r");
    PollConsole(server);
    EXPECT_EQ(server.quitRequested, c.quits);
    EXPECT_EQ(console.lines, c.lines);
    EXPECT_EQ(server.consoleLine, "");
    EXPECT_EQ(console.prompt, PromptText(""));
    EXPECT_EQ(console.promptColumn, 2);
  }
}

TEST_F(ConsoleTest, KeysAfterEnterStartTheNextLine) {
  console.Type("nope\rab");
  PollConsole(server);
  EXPECT_EQ(console.lines,
            (std::vector<std::string>{PromptText("nope"), "Unrecognized command.", ""}));
  EXPECT_EQ(server.consoleLine, "ab");
  EXPECT_EQ(console.prompt, PromptText("ab"));
}

TEST_F(ConsoleTest, EscapeInTheMiddleCarriesOutNothing) {
  console.Type("quit\x1b\r");
  PollConsole(server);
  EXPECT_FALSE(server.quitRequested);
  EXPECT_EQ(console.lines, (std::vector<std::string>{PromptText(""), "Unrecognized command.", ""}));
}

TEST_F(ConsoleTest, QuitTypedIntoTheMainLoopEndsIt) {
  Pass();
  console.Type("quit\r");
  Pass();
  EXPECT_TRUE(server.quitRequested);
}

}  // namespace
}  // namespace kelpvane::testing
