// The console's key editing at the prompt and the commands carried out on Enter.

#include "console/console.h"

#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "net/socket_ops.h"
#include "server/console_fixture.h"
#include "state/connection_table.h"

namespace kelpvane::testing {
namespace {

// Without Enter, keys change nothing but server.consoleLine and the prompt row drawn from it. A
// carried-out command would show up in console.lines, which must stay empty.
TEST_F(ConsoleTest, KeysEditTheCommandLine) {
  struct Case {
    const char* name;
    std::string keys;
    std::string line;
  };
  // The line holds at most 78 characters, which with the ">" fills the 79-column prompt row.
  // Further keys are dropped, not queued: after 78 x's, a backspace makes room for one, so y is
  // kept and z is lost. The escape case is split into two literals because "\x1bd" would be read
  // as one longer hex escape.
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
    // The line outlives a poll, so what one case typed would otherwise lead the next one.
    server.consoleLine.clear();
    console.Type(c.keys);
    PollConsole(server);
    EXPECT_EQ(server.consoleLine, c.line);
    EXPECT_EQ(console.prompt, PromptText(c.line));
    // Columns count from 1 and the ">" stands in the first, so the cursor for "abc" is in column
    // 5.
    EXPECT_EQ(console.promptColumn, static_cast<int>(c.line.size()) + 2);
    EXPECT_TRUE(console.lines.empty()) << "nothing carried out";
    EXPECT_FALSE(server.quitRequested);
  }
}

// Polls may come between any two keys, and one that finds no keys must not clear the line. The
// full word quit does nothing until Enter.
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
  // The command is the first word, in either case, and it must start the line: blanks or words
  // after quit are accepted, a blank before it is not. An empty line is answered like an unknown
  // word.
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
    // Reset by hand so that each case is judged by its own command and not by an earlier quit.
    server.quitRequested = false;
    console.lines.clear();
    console.Type(c.typed + "\r");
    PollConsole(server);
    EXPECT_EQ(server.quitRequested, c.quits);
    EXPECT_EQ(console.lines, c.lines);
    // Enter empties the line and redraws the prompt as a bare ">" with the cursor in column 2,
    // whether or not the command was known.
    EXPECT_EQ(server.consoleLine, "");
    EXPECT_EQ(console.prompt, PromptText(""));
    EXPECT_EQ(console.promptColumn, 2);
  }
}

// One poll goes on past Enter: it carries out the first line and then takes the remaining keys
// into a new one.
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
  // Escape wiped the typed word before Enter came, so the echoed command line is blank and the
  // empty line is what gets carried out.
  EXPECT_EQ(console.lines, (std::vector<std::string>{PromptText(""), "Unrecognized command.", ""}));
}

TEST_F(ConsoleTest, QuitTypedIntoTheMainLoopEndsIt) {
  Pass();
  // Goes through a whole pass instead of polling the console directly, which shows that the main
  // loop's pass includes the console step.
  console.Type("quit\r");
  Pass();
  EXPECT_TRUE(server.quitRequested);
}

// Reading stops at the Enter that carried out quit. The ten keys after it stay in the input, where
// the farewell question can read them; taking them as a command would lose the answer.
TEST_F(ConsoleTest, KeysAfterQuitAreLeftForTheFarewellQuestion) {
  console.Type("quit\rshow chan\r");
  PollConsole(server);
  EXPECT_TRUE(server.quitRequested);
  EXPECT_EQ(console.keys.size(), std::string("show chan\r").size()) << "not read as a command";
  EXPECT_EQ(console.lines, (std::vector<std::string>{PromptText("quit"), ""}));
}

// Slots 1 to 5 in every state but connected, in a scanned range of 12 of 20 slots.
void SlotsInEveryStateButConnected(Server& server) {
  server.scanLimit = 12;
  server.settings.maxConnections = 20;
  const LinkState states[] = {LinkState::kListening, LinkState::kClosedByPeer, LinkState::kReset,
                              LinkState::kNeverPolled, LinkState::kNoSocket};
  // The array starts at 0 and the slots at 1, hence the n - 1. Slots from 6 on keep the state they
  // had.
  for (int n = 1; n <= 5; ++n) server.clients[n].linkState = states[n - 1];
}

// Several states share a text: closed by the peer and reset both read as closing, while never
// polled and no socket both read as no connection. Slot 13 is connected but lies past the scan
// limit of 12, so it must not appear.
TEST_F(ConsoleTest, ShowStatusNamesTheStateOfEverySlotUpToTheScanLimit) {
  SlotsInEveryStateButConnected(server);
  ClientRecord& online = server.clients[10];
  online.linkState = LinkState::kConnected;
  online.nick = "dave";
  online.userName = "dv";
  online.hostName = "A1B2C3";
  online.peerAddress = "10.0.0.7";
  server.clients[13].linkState = LinkState::kConnected;  // beyond the scanned range
  EXPECT_EQ(Command("show status"), (Lines{
                                        "Monitoring connections 1 through 12 of 20 max:",
                                        "  1: Waiting for connection...",
                                        "  2: Closing connection...",
                                        "  3: Closing connection...",
                                        "  4: No connection.",
                                        "  5: No connection.",
                                        "  6: No connection.",
                                        "  7: No connection.",
                                        "  8: No connection.",
                                        "  9: No connection.",
                                        " 10: Online (dave!dv@A1B2C3 - True IP: 10.0.0.7)",
                                        " 11: No connection.",
                                        " 12: No connection.",
                                        "",
                                    }));
}

// The same listing from real connections. A client that has not registered has no nick, user or
// host yet, so its prefix shrinks to "!@" and the address alone identifies it.
TEST_F(ConsoleTest, ShowStatusListsTheSlotsOfARunningServer) {
  int alice = User("alice");
  Accept({192, 168, 1, 9});  // connected, not registered yet
  // The expected lines name fixed slots, so the test stops here if the fixture hands them out
  // differently.
  ASSERT_EQ(SlotOf(alice), 1);
  ASSERT_EQ(server.scanLimit, 4);
  EXPECT_EQ(Command("SHOW Status"), (Lines{
                                        "Monitoring connections 1 through 4 of 30 max:",
                                        "  1: Online (alice!alice@alice.host - True IP: 127.0.0.1)",
                                        "  2: Online (!@ - True IP: 192.168.1.9)",
                                        "  3: Waiting for connection...",
                                        "  4: Waiting for connection...",
                                        "",
                                    }));
}

TEST_F(ConsoleTest, AllThirtySlotsAlignTheirNumbers) {
  server.scanLimit = 30;
  Lines lines = Command("show status");
  ASSERT_EQ(lines.size(), 32u);
  EXPECT_EQ(lines[0], "Monitoring connections 1 through 30 of 30 max:");
  EXPECT_EQ(lines[9], "  9: No connection.");
  EXPECT_EQ(lines[30], " 30: No connection.");
}

// Only the slots with a client, online or being closed, and how many there are; the
// empty and listening slots and those beyond the scanned range are left out.
TEST_F(ConsoleTest, ShowStatusUsedListsOnlyTheSlotsWithAClient) {
  // The listing counts clients, not scanned slots: the heading gives their number against the
  // maximum. Closing slots count as well as online ones, because they still belong to a client.
  tablesWrittenByHand = true;
  EXPECT_EQ(Command("show status used"), (Lines{"Connections with a client: 0 of 30 max.", ""}));
  SlotsInEveryStateButConnected(server);
  ClientRecord& online = server.clients[10];
  online.linkState = LinkState::kConnected;
  // Holds an escape byte, which this listing must show as a question mark just as the full one
  // does.
  online.nick = "d\x1b[ve";
  online.peerAddress = "10.0.0.7";
  server.clients[13].linkState = LinkState::kConnected;  // beyond the scanned range
  // Of the scanned slots, 2 and 3 are closing and 10 is online, which makes the 3 in the heading.
  // Slot 1 listens, 4 and 5 have no connection, and 13 is out of range.
  for (const char* line : {"show status used", "SHOW Status USED", "show status used  "}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(Command(line), (Lines{
                                 "Connections with a client: 3 of 20 max.",
                                 "  2: Closing connection...",
                                 "  3: Closing connection...",
                                 " 10: Online (d?[ve!@ - True IP: 10.0.0.7)",
                                 "",
                             }));
  }
  // Blanks at the ends of the argument are dropped, but those inside it are compared as typed, so
  // two blanks between status and used make it an unknown argument.
  for (const char* line : {"show used", "show status used now", "show status  used"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(Command(line), (Lines{""}));
  }
}

TEST_F(ConsoleTest, ShowStatusUsedOnARunningServer) {
  int alice = User("alice");
  User("bob");
  Accept({192, 168, 1, 9});  // connected, not registered yet
  // Alice's slot 1 drops out of the listing after the pass, and the others keep their numbers 2
  // and 3: slots are not moved up to close a gap.
  Do(alice, "QUIT :bye");
  Pass();
  ASSERT_GE(server.scanLimit, 4);
  EXPECT_EQ(Command("show status used"),
            (Lines{"Connections with a client: 2 of 30 max.",
                   "  2: Online (bob!bob@bob.host - True IP: 127.0.0.1)",
                   "  3: Online (!@ - True IP: 192.168.1.9)", ""}));
}

// One line a command, each narrower than the screen; and every command help names is one
// the console carries out.
TEST_F(ConsoleTest, HelpListsTheCommandsOneLineEach) {
  // Serves twice: as the text help must print, and as the list of commands tried out in the loop
  // below. A command added to the help is therefore tried as well.
  const Lines help = {
      "Console commands:",
      "  quit                 shut the server down, asking for a farewell message",
      "  show status          list the slots of the scanned range and their state",
      "  show status used     list only the slots with a client",
      "  show chan            list the channels and their numbers of members",
      "  show bans            list the bans in force and the time they have left",
      "  kill N               disconnect the client on slot N, asking for a reason",
      "  ban MASK [MINUTES]   ban an address or block, dropping its clients",
      "  unban MASK           lift the ban on exactly that address or block",
      "  rehash               read the configuration files again and apply them",
      "  help                 list the console commands",
      "",
  };
  EXPECT_EQ(Command("help"), help);
  EXPECT_EQ(Command("HELP  "), help);
  // Starts after the heading and stops before the closing empty line, neither of which names a
  // command.
  for (std::size_t i = 1; i + 1 < help.size(); ++i) {
    SCOPED_TRACE(help[i]);
    EXPECT_LT(help[i].size(), 80u) << "a terminal would cut it";
    // The command word starts after the two leading blanks and ends at the next one: in "  kill N"
    // the blank is found at 6, and 6 - 2 gives the four letters of kill.
    const std::string word = help[i].substr(2, help[i].find(' ', 2) - 2);
    if (word == "quit") continue;  // it would end the test's server
    // The show commands need their argument too, so the whole command column is taken and trimmed.
    // Bare "show" would print nothing but the closing line and prove nothing.
    if (word == "show") {
      // A listing writes a line of its own before the closing empty line.
      const std::string listing(TrimSpaces(help[i].substr(2, 20)));
      EXPECT_GT(Command(listing).size(), 1u);
    } else {
      // The word is run without arguments. Kill, ban and unban then refuse it with texts of their
      // own, which is enough to show that the console knows the command.
      EXPECT_NE(Command(word).front(), "Unrecognized command.");
    }
  }
  EXPECT_FALSE(server.quitRequested);
}

// The order is that of the table and not of the names, so #zeta in slot 2 comes before #Alpha in
// slot 5. The count is the length of the member string, which holds one slot number per byte.
TEST_F(ConsoleTest, ShowChanListsTheChannelsInTableOrderWithTheirMemberCounts) {
  tablesWrittenByHand = true;
  server.channels[2].name = "#zeta";
  server.channels[2].members = std::string{1, 2, 3};
  server.channels[5].name = "#Alpha";
  server.channels[5].members = std::string{2};
  for (const char* line : {"show chan", "show channel", "Show CHANNELS", "show   chan  "}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(Command(line), (Lines{"Full channel list: #zeta (3), #Alpha (1)", ""}));
  }
}

TEST_F(ConsoleTest, ShowChanWithoutChannelsSaysSo) {
  EXPECT_EQ(Command("show chan"),
            (Lines{"Full channel list: No channels currently exist on the server.", ""}));
}

// Bob is in both channels and is counted in each.
TEST_F(ConsoleTest, ShowChanCountsTheMembersOfRealChannels) {
  int alice = User("alice");
  int bob = User("bob");
  int carol = User("carol");
  for (int peer : {alice, bob, carol}) Setup(peer, "JOIN #a");
  Setup(bob, "JOIN #b");
  EXPECT_EQ(Command("show chan"), (Lines{"Full channel list: #a (3), #b (1)", ""}));
}

// The word show is recognized, so these lines do not get the unknown-command answer; an argument
// that matches no listing yields just the closing empty line. Arguments must match in full: "show
// ban" is not short for "show bans".
TEST_F(ConsoleTest, ShowWithAnyOtherArgumentDoesNothing) {
  tablesWrittenByHand = true;
  server.channels[1].name = "#a";
  for (const char* line : {"show", "show chans", "show statuses", "show status now", "show  ",
                           "show ban", "show bans now"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(Command(line), (Lines{""}));
  }
}

TEST_F(ConsoleTest, TextThatClientsChoseShowsControlBytesAsQuestionMarks) {
  tablesWrittenByHand = true;
  server.scanLimit = 1;
  ClientRecord& client = server.clients[1];
  client.linkState = LinkState::kConnected;
  client.nick = "ev\x1b[2Jil";
  client.userName = "u\x07";
  client.hostName = "h\x7f\r\nx";
  client.peerAddress = "10.0.0.1";
  server.channels[1].name = "#\x1b]0;owned\x07";
  server.channels[1].members = std::string{1};
  EXPECT_EQ(Command("show status"), (Lines{
                                        "Monitoring connections 1 through 1 of 30 max:",
                                        "  1: Online (ev?[2Jil!u?@h???x - True IP: 10.0.0.1)",
                                        "",
                                    }));
  EXPECT_EQ(Command("show chan"), (Lines{"Full channel list: #?]0;owned? (1)", ""}));
}

// Three users: alice and carol share #room; carol is on connection 3.
class ConsoleKillTest : public ConsoleTest {
 protected:
  // The order of registration fixes the slots that the tests below rely on: alice 1, bob 2, carol
  // 3. Bob joins no channel, so he can show that an outsider hears nothing of a kill.
  ConsoleKillTest() {
    alice = User("alice");
    bob = User("bob");
    carol = User("carol");
    Setup(alice, "JOIN #room");
    Setup(carol, "JOIN #room");
  }
  int alice = 0, bob = 0, carol = 0;
};

// The number rounds to the nearest slot, so 2.6 names carol on 3. The reason is asked for while
// the command runs, which is why the answer must be queued before Command is called.
TEST_F(ConsoleKillTest, TheNumberIsRoundedAndTheReasonReadAsALine) {
  ASSERT_EQ(SlotOf(carol), 3);
  console.answers.push_back("spamming");
  EXPECT_EQ(Command("KILL 2.6"), (Lines{""}));
  EXPECT_EQ(console.readPrompts, (Lines{"Enter kill reason: "}));
  const std::string reason = "Local kill from the admin console - spamming";
  EXPECT_EQ(Got(carol), "ERROR :Closing Link: [carol.host] (" + reason + ")\r\n");
  EXPECT_TRUE(sockets.ClosedByServer(carol));
  // Those who shared a channel with the victim get the same reason as the victim, as a QUIT from
  // its prefix.
  EXPECT_EQ(Got(alice), ":" + Prefix("carol") + " QUIT :" + reason + "\r\n");
  EXPECT_EQ(Got(bob), "");
  EXPECT_EQ(Channel("#room").members, std::string{1});
}

// An empty answer still kills; only the reason is filled in, in both the closing line and the
// QUIT.
TEST_F(ConsoleKillTest, AnEmptyReasonBecomesNoReasonSpecified) {
  console.answers.push_back("");
  Command("kill 3");
  EXPECT_EQ(Got(carol),
            "ERROR :Closing Link: [carol.host] (Local kill from the admin console - No reason "
            "specified.)\r\n");
  EXPECT_EQ(Got(alice), ":" + Prefix("carol") +
                            " QUIT :Local kill from the admin console - No reason specified.\r\n");
}

// The check comes after rounding: 0.4 becomes 0 and 30.6 becomes 31, both outside 1 to 30. A word
// or a missing number is refused in the same way, and the administrator is never asked for a
// reason.
TEST_F(ConsoleKillTest, ANumberOutsideTheTableIsRefusedWithoutAQuestion) {
  for (const char* line :
       {"kill", "kill 0", "kill 31", "kill carol", "kill -1", "kill 0.4", "kill 30.6", "kill  "}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(Command(line), (Lines{"You did not supply a valid connection number to kill.", ""}));
  }
  EXPECT_TRUE(console.readPrompts.empty());
  EXPECT_EQ(SlotOf(carol), 3);
}

// The number is valid here but the slot has no client, which gets a different answer, again before
// any question. "4th" is read as 4, since reading stops where the number ends.
TEST_F(ConsoleKillTest, ASlotWithoutAConnectedClientIsRefused) {
  ASSERT_EQ(server.clients[4].linkState, LinkState::kListening);
  struct Case {
    const char* line;
    const char* text;
  } cases[] = {
      {"kill 4", "There is no active client on connection 4."},
      {"kill 30", "There is no active client on connection 30."},
      {"kill 4th", "There is no active client on connection 4."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Command(c.line), (Lines{c.text, ""}));
  }
  EXPECT_TRUE(console.readPrompts.empty());
}

TEST_F(ConsoleKillTest, ASignalDuringTheReasonCancelsTheKill) {
  // An answer without a value stands for a read that was broken off, which differs from an empty
  // line: that one kills with the default reason, while this leaves carol connected and tells
  // nobody.
  console.answers.push_back(std::nullopt);
  EXPECT_EQ(Command("kill 3"), (Lines{""}));
  EXPECT_EQ(console.readPrompts, (Lines{"Enter kill reason: "}));
  EXPECT_EQ(SlotOf(carol), 3);
  EXPECT_EQ(Got(carol), "");
  EXPECT_EQ(Got(alice), "");
}

// The stranger has a slot but no host and no channel, so the closing line shows empty brackets and
// alice hears nothing.
TEST_F(ConsoleKillTest, AClientThatHasNotRegisteredCanBeKilled) {
  int stranger = Accept();
  int n = SlotOf(stranger);
  ASSERT_EQ(n, 4);
  console.answers.push_back("go");
  Command("kill 4");
  EXPECT_EQ(Got(stranger), "ERROR :Closing Link: [] (Local kill from the admin console - go)\r\n");
  EXPECT_EQ(Got(alice), "");
}

TEST_F(ConsoleKillTest, AKillInTheMainLoopIsFollowedByAPassWithoutWaiting) {
  // Thirty clients: no slot listens until the killed one is given back.
  std::vector<int> peers;
  // Adds 27 users to the fixture's three, which fills all thirty slots.
  for (int i = 4; i <= 30; ++i) peers.push_back(User("u" + std::to_string(i)));
  Pass();
  WaitIfIdle(server);
  // The count before the kill is the baseline. It must be 1, because otherwise an unchanged count
  // later could just mean that the server never waits.
  const int waits = waiter.waits;
  ASSERT_EQ(waits, 1) << "a quiet full server waits";
  console.answers.push_back("room");
  // Typed for the main loop to find, not run through Command, because the test is about what the
  // loop does after the pass that carried out the kill.
  console.Type("kill 2\r");
  Pass();
  WaitIfIdle(server);
  // The killed client's slot is given back in the following pass, so waiting first would keep
  // newcomers out of a full server for as long as the wait lasted.
  EXPECT_EQ(waiter.waits, waits) << "no wait after the kill";
  EXPECT_TRUE(sockets.ClosedByServer(bob));
  Pass();
  EXPECT_EQ(server.clients[2].linkState, LinkState::kListening) << "the freed slot listens again";
  int newcomer = Accept();
  // Slot 2 is the only one free, so the newcomer must get it.
  EXPECT_EQ(SlotOf(newcomer), 2);
}

// No question was asked for either line, so neither got as far as the kill.
TEST_F(ConsoleKillTest, TheCommandIsCarriedOutOnlyWhenItsWordComesFirst) {
  EXPECT_EQ(Command(" kill 3"), (Lines{"Unrecognized command.", ""}));
  EXPECT_EQ(Command("killer 3"), (Lines{"Unrecognized command.", ""}));
  EXPECT_TRUE(console.readPrompts.empty());
}

}  // namespace
}  // namespace kelpvane::testing
