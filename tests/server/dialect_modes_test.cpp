// Channel and user MODE and the JOIN limit in both dialects: each row runs one exchange on
// a fresh server in each dialect and compares what one user received, the classic bytes
// beside the standard bytes. The classic dialect keeps its one sign group and its early
// ends; the standard dialect walks every letter and relays one line of what it applied.

#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/settings.h"
#include "server/dialect_people.h"
#include "state/connection_table.h"
#include "support/server_fixture.h"

namespace kelpvane::testing {
namespace {

using ModeCase = DialectRow;

constexpr const char* kBoth = "alice JOIN #q\nbob JOIN #q";

const ModeCase kCases[] = {
    // --- several argument letters in one command ---
    {"TwoBans", kBoth, "alice MODE #q +bb x!*@* y!*@*", "bob",
     ":alice!alice@alice.host MODE #q +b x!*@*\r\n",
     ":alice!alice@alice.host MODE #q +bb x!*@* y!*@*\r\n"},
    {"BanThenVoice", kBoth, "alice MODE #q +bv z!*@* bob", "bob",
     ":alice!alice@alice.host MODE #q +b z!*@*\r\n",
     ":alice!alice@alice.host MODE #q +bv z!*@* bob\r\n"},
    {"VoiceThenDeopAcrossSigns", "alice JOIN #q\nbob JOIN #q\nalice MODE #q +o bob",
     "alice MODE #q +v-o bob bob", "bob", ":alice MODE #q +v bob\r\n",
     ":alice!alice@alice.host MODE #q +v-o bob bob\r\n"},
    {"OpThenLimit", kBoth, "alice MODE #q +ol bob 5", "alice",
     ":irc.test 461 MODE :Not enough parameters\r\n",
     ":alice!alice@alice.host MODE #q +ol bob 5\r\n"},
    {"FlagsAcrossSigns", kBoth, "alice MODE #q +m-n+t", "bob", ":alice MODE #q +m\r\n",
     ":alice!alice@alice.host MODE #q +m-n+t\r\n"},
    {"LimitSetAndRemoved", kBoth, "alice MODE #q +l-l 7", "bob", "",
     ":alice!alice@alice.host MODE #q +l-l 7\r\n"},
    // MODES=6: the seventh ban is left out, and its word with it.
    {"SevenBansApplySix", kBoth, "alice MODE #q +bbbbbbb a!*@* b!*@* c!*@* d!*@* e!*@* f!*@* g!*@*",
     "bob", ":alice!alice@alice.host MODE #q +b a!*@*\r\n",
     ":alice!alice@alice.host MODE #q +bbbbbb a!*@* b!*@* c!*@* d!*@* e!*@* f!*@*\r\n"},
    {"VoiceSomebodyAbsent", kBoth, "alice MODE #q +vv carol bob", "alice",
     ":irc.test 441 carol #q :They aren't on that channel\r\n"
     ":alice MODE #q +v bob\r\n",
     ":irc.test 441 alice carol #q :They aren't on that channel\r\n"
     ":alice!alice@alice.host MODE #q +v bob\r\n"},
    // Removing a ban that is not listed changes nothing; only the classic dialect says so.
    {"RemoveMissingBan", kBoth, "alice MODE #q -b nobody!*@*", "bob",
     ":alice!alice@alice.host MODE #q -b nobody!*@*\r\n", ""},
    // An operator who is no owner may not give q: told once per command in standard.
    {"OwnerLetterRefusedOnce", kBoth, "alice MODE #q +qq bob bob", "alice",
     ":irc.test 482 #q :You're not channel operator\r\n"
     ":irc.test 482 #q :You're not channel operator\r\n",
     ":irc.test 482 alice #q :You're not channel operator\r\n"},

    // --- unknown letters ---
    {"UnknownLettersOncePerCommand", kBoth, "alice MODE #q +zzyzy", "alice",
     ":irc.test 472 z :is unknown mode char to me\r\n"
     ":irc.test 472 z :is unknown mode char to me\r\n"
     ":irc.test 472 y :is unknown mode char to me\r\n"
     ":irc.test 472 z :is unknown mode char to me\r\n"
     ":irc.test 472 y :is unknown mode char to me\r\n",
     ":irc.test 472 alice z :is unknown mode char to me\r\n"
     ":irc.test 472 alice y :is unknown mode char to me\r\n"},
    {"UnknownLetterBesideKnown", kBoth, "alice MODE #q +zmz", "bob", ":alice MODE #q +m\r\n",
     ":alice!alice@alice.host MODE #q +m\r\n"},

    // --- the limit on JOIN ---
    {"JoinPastTheLimit", "alice JOIN #q\nalice MODE #q +l 1", "bob JOIN #q", "bob",
     ":bob!bob@bob.host JOIN #q\r\n"
     ":irc.test 353 bob = #q :@alice bob \r\n"
     ":irc.test 366 bob #q :End of /NAMES list\r\n"
     ":irc.test 331 bob #q :No topic is set.\r\n",
     ":irc.test 471 bob #q :Cannot join channel (+l)\r\n"},
    {"JoinWithinTheLimit", "alice JOIN #q\nalice MODE #q +l 2", "bob JOIN #q", "alice",
     ":bob!bob@bob.host JOIN #q\r\n", ":bob!bob@bob.host JOIN #q\r\n"},
    {"JoinAfterTheLimitIsRemoved", "alice JOIN #q\nalice MODE #q +l 1\nalice MODE #q -l",
     "bob JOIN #q", "alice", ":bob!bob@bob.host JOIN #q\r\n", ":bob!bob@bob.host JOIN #q\r\n"},

    // --- the JOIN burst of a new channel, with a topic on the old one ---
    {"JoinNewChannelModesAfterNames", "", "alice JOIN #new", "alice",
     ":alice!alice@alice.host JOIN #new\r\n"
     ":irc.test MODE #new +n\r\n"
     ":irc.test 353 alice = #new :@alice \r\n"
     ":irc.test 366 alice #new :End of /NAMES list\r\n"
     ":irc.test 331 alice #new :No topic is set.\r\n",
     ":alice!alice@alice.host JOIN #new\r\n"
     ":irc.test 353 alice = #new :@alice\r\n"
     ":irc.test 366 alice #new :End of /NAMES list\r\n"
     ":irc.test MODE #new +n\r\n"},

    // --- user modes ---
    {"UserModeSet", "", "alice MODE alice +i", "alice", ":alice MODE alice :+i\r\n",
     ":alice!alice@alice.host MODE alice :+i\r\n"},
    {"UserModeRemoved", "alice MODE alice +i", "alice MODE alice -i", "alice",
     ":alice!alice@alice.host MODE alice -i\r\n", ":alice!alice@alice.host MODE alice -i\r\n"},
    {"UserModeSetByAdministrator", "alice OPER admin pw", "alice MODE bob +i", "bob",
     ":alice MODE bob :+i\r\n", ":alice!alice@alice.host MODE bob :+i\r\n"},
};

// A server in the dialect of the parameter, with alice, bob and carol registered, an
// operator entry "root" and an administrator entry "admin", both with password "pw".
class DialectServer : public DialectPeople {
 protected:
  void Start(Dialect dialect) {
    server.settings.dialect = dialect;
    files.contents["conf/opers.ini"] = "root,pw,o\r\nadmin,pw,a\r\n";
    for (const char* nick : {"alice", "bob", "carol"}) Person(nick);
  }

  bool IsStandard() const { return server.settings.dialect == Dialect::kStandard; }
};

class DialectModesTest : public DialectServer,
                         public ::testing::WithParamInterface<std::tuple<ModeCase, Dialect>> {
 protected:
  void SetUp() override { Start(std::get<1>(GetParam())); }
};

// The same server for the tests that build their lines in code.
class DialectLongModesTest : public DialectServer, public ::testing::WithParamInterface<Dialect> {
 protected:
  void SetUp() override { Start(GetParam()); }
};

TEST_P(DialectModesTest, WatcherReceives) {
  const auto& [row, dialect] = GetParam();
  RunSetup(row.setup);
  Send(row.exchange);
  EXPECT_EQ(sockets.TakeReceived(Peer(row.watcher)), IsStandard() ? row.standard : row.classic);
}

// The lines of `bytes`, CR LF included.
std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t end = bytes.find("\r\n", at);
    end = end == std::string::npos ? bytes.size() : end + 2;
    lines.push_back(bytes.substr(at, end - at));
    at = end;
  }
  return lines;
}

// Six long masks fill more than one line: the standard dialect relays them in two lines
// within 512 bytes, none cut; the classic dialect sets only the first.
TEST_P(DialectLongModesTest, LongBansSplitIntoWholeLines) {
  RunSetup(kBoth);
  std::string masks;
  std::vector<std::string> each;
  for (char mark = '1'; mark <= '6'; ++mark) {
    each.push_back(std::string(76, mark) + "!*@*");
    masks += " " + each.back();
  }
  Send("alice MODE #q +bbbbbb" + masks);
  const std::vector<std::string> lines = Lines(sockets.TakeReceived(Peer("bob")));
  if (!IsStandard()) {
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], ":alice!alice@alice.host MODE #q +b " + each[0] + "\r\n");
    return;
  }
  ASSERT_EQ(lines.size(), 2u);
  std::string words;
  std::string letters;
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), 512u);
    const std::string head = ":alice!alice@alice.host MODE #q +";
    ASSERT_EQ(line.compare(0, head.size(), head), 0) << line;
    std::size_t space = line.find(' ', head.size());
    letters += line.substr(head.size(), space - head.size());
    words += line.substr(space, line.size() - 2 - space);
  }
  EXPECT_EQ(letters, "bbbbbb");
  EXPECT_EQ(words, masks);
}

// KICKLEN=255: the standard dialect relays at most 255 bytes of a kick reason.
TEST_P(DialectLongModesTest, KickReasonCutToKickLength) {
  RunSetup(kBoth);
  const std::string reason(300, 'w');
  Send("alice KICK #q bob :" + reason);
  const std::string head = ":alice!alice@alice.host KICK #q bob :";
  EXPECT_EQ(sockets.TakeReceived(Peer("bob")),
            head + (IsStandard() ? reason.substr(0, 255) : reason) + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(BothDialects, DialectModesTest,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(Dialect::kClassic,
                                                              Dialect::kStandard)),
                         RowInDialectName());

INSTANTIATE_TEST_SUITE_P(BothDialects, DialectLongModesTest,
                         ::testing::Values(Dialect::kClassic, Dialect::kStandard),
                         [](const ::testing::TestParamInfo<Dialect>& param) {
                           return param.param == Dialect::kStandard ? "Standard" : "Classic";
                         });

}  // namespace
}  // namespace kelpvane::testing
