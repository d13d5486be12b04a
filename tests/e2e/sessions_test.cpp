// A client's session on the running server: registration, keep-alive, long lines and
// a client that closes its sending side right after its last lines.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_harness.h"

namespace kelpvane::e2e {
namespace {

constexpr char kHost[] = "irc.e2e.test";

// Lines up to and including the first one that contains `last`.
std::vector<std::string> LinesThrough(Client& client, const std::string& last) {
  std::vector<std::string> lines;
  while (auto line = client.ReadLine()) {
    lines.push_back(*line);
    if (line->find(last) != std::string::npos) break;
  }
  return lines;
}

TEST(Sessions, RegistrationBringsExactlyTheAuthNoticesWelcomeAndMessageOfTheDay) {
  ServerOptions options;
  options.motd = "Welcome aboard\r\n\r\nBe kind\r\n";
  ServerProcess server(options);
  ASSERT_TRUE(server.StartAndWaitReady());
  Client alice(server.port());
  ASSERT_TRUE(alice.Connected());
  ASSERT_TRUE(alice.Send("NICK alice\r\n"));

  const std::string h = std::string(":") + kHost;
  const std::string port = std::to_string(server.port());
  std::vector<std::string> lines = LinesThrough(alice, " MODE alice :+x");
  ASSERT_EQ(lines.size(), 20u) << alice.Transcript();
  // The creation time is the server's start; only its shape is known here.
  const std::string created = h + " 003 alice :This server was created ";
  ASSERT_EQ(lines[6].compare(0, created.size(), created), 0) << lines[6];
  EXPECT_EQ(lines[6].size(), created.size() + std::string("MM-DD-YYYY at HH:MM:SS").size());
  lines[6] = created;
  const std::vector<std::string> expected = {
      h + " NOTICE AUTH :*** Looking up your hostname...",
      h + " NOTICE AUTH :*** Not checking Ident",
      h + " NOTICE AUTH :*** Couldn't look up your hostname",
      h + " NOTICE AUTH :*** If it hangs here, type \x02/NICK NICKNAME\x02 and it should continue.",
      h + " 001 alice :Welcome to the \x02"
          "E2ENet\x02 Internet Relay Chat Network alice",
      h + " 002 alice :Your host is " + kHost + "[127.0.0.1/" + port +
          "], running Kelpvane-1.0.0-testing for x86-based DOS",
      created,
      h + " 004 alice " + kHost + " Kelpvane-1.0.0-testing",
      h + " 005 alice NICKLEN=32 PREFIX=(qov)~@+ STATUSMSG=~@+ TOPICLEN=350 NETWORK=E2ENet "
          "MAXTARGETS=1 CHANTYPES=# :are supported by this server",
      h + " 005 alice CHANLIMIT=#:50 CHANMODES=bklmt AWAYLEN=160 :are supported by this server",
      h + " 251 alice :There are 1 users and 0 invisible on 1 server",
      h + " 254 alice 0 :channels formed",
      h + " 255 alice :I have 1 clients and 1 servers",
      h + " 265 alice :Current local users: 1  Max: 30",
      h + " 375 alice :- " + kHost + " Message of the Day -",
      h + " 372 alice :- Welcome aboard",
      h + " 372 alice :-  ",
      h + " 372 alice :- Be kind",
      h + " 376 alice :End of /MOTD command.",
      h + " MODE alice :+x",
  };
  EXPECT_EQ(lines, expected);
  // NICK alone registered; a USER now is refused, and that is all that follows.
  ASSERT_TRUE(alice.Send("USER al 0 * :Alice Liddell\r\n"));
  EXPECT_EQ(alice.ReadLine(), h + " 462 :You may not reregister");
  ASSERT_TRUE(alice.Send("PING :after\r\n"));
  EXPECT_EQ(alice.ReadLine(), h + " PONG irc.e2e.test :after");
  // Every line ends in CR LF.
  EXPECT_EQ(alice.Transcript().find("\n"), alice.Transcript().find("\r\n") + 1);
}

// A PING two seconds after the last, and one second to answer it: the time-out comes
// before the next PING could restart it.
ServerOptions QuickPings() {
  ServerOptions options;
  options.settings = {
      {"hostname", kHost}, {"network", "E2ENet"}, {"pinginterval", "2"}, {"pingtimeout", "1"}};
  return options;
}

// Reads what has come and answers a PING at once; counts the PINGs answered.
void AnswerPings(Client& client, int& answered) {
  while (auto line = client.ReadLine(20ms)) {
    if (line->compare(0, 6, "PING :") == 0) {
      ASSERT_TRUE(client.Send("PONG " + line->substr(5) + "\r\n"));
      ++answered;
    }
  }
}

TEST(Sessions, AClientThatAnswersPingsStaysAndOneThatDoesNotIsDropped) {
  ServerProcess server(QuickPings());
  ASSERT_TRUE(server.StartAndWaitReady());
  Client answering(server.port());
  Client silent(server.port());
  ASSERT_TRUE(Register(answering, "answering"));
  ASSERT_TRUE(Register(silent, "silent"));

  int answered = 0;
  std::optional<std::string> closing;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while ((!closing || answered < 2) && std::chrono::steady_clock::now() < deadline) {
    AnswerPings(answering, answered);
    if (!closing) closing = silent.WaitForLine(Contains("ERROR :Closing Link: ["), 20ms);
  }
  ASSERT_TRUE(closing.has_value()) << silent.Transcript();
  EXPECT_NE(closing->find("] (Ping timeout: 1 seconds)"), std::string::npos) << *closing;
  EXPECT_NE(silent.Transcript().find("\r\nPING :"), std::string::npos);
  EXPECT_TRUE(silent.WaitForEnd());

  // The other answered every PING it was sent, and is still served.
  EXPECT_GE(answered, 2);
  ASSERT_TRUE(answering.Send("PING :still here\r\n"));
  EXPECT_TRUE(answering.WaitForLine(Contains(" PONG irc.e2e.test :still here")).has_value());
  EXPECT_EQ(answering.Transcript().find("ERROR"), std::string::npos) << answering.Transcript();
}

TEST(Sessions, ALineOfFiveThousandBytesIsSurvived) {
  ServerProcess server;
  ASSERT_TRUE(server.StartAndWaitReady());
  Client alice(server.port());
  ASSERT_TRUE(Register(alice, "alice"));
  const std::string body(5000 - 6, 'x');
  ASSERT_TRUE(alice.Send("PING :" + body + "\r\nPING :after\r\n"));
  auto cut = alice.WaitForLine(Contains(" PONG "));
  ASSERT_TRUE(cut.has_value()) << alice.Transcript();
  EXPECT_EQ(*cut, ":irc.e2e.test PONG irc.e2e.test :" + body.substr(0, 504));
  EXPECT_EQ(alice.ReadLine(), ":irc.e2e.test PONG irc.e2e.test :after");
}

TEST(Sessions, ALineAndQuitBeforeAHalfCloseAreBothHandled) {
  ServerProcess server;
  ASSERT_TRUE(server.StartAndWaitReady());
  Client alice(server.port());
  ASSERT_TRUE(Register(alice, "alice"));
  ASSERT_TRUE(alice.Send("PING :one\r\nQUIT :so long\r\n"));
  alice.ShutDownSending();
  EXPECT_EQ(alice.WaitForLine(Contains(" PONG ")), ":irc.e2e.test PONG irc.e2e.test :one");
  auto closing = alice.WaitForLine(Contains("ERROR :Closing Link: ["));
  ASSERT_TRUE(closing.has_value()) << alice.Transcript();
  EXPECT_EQ(closing->substr(closing->find("] (")), "] (:so long)");
  EXPECT_TRUE(alice.WaitForEnd());
}

}  // namespace
}  // namespace kelpvane::e2e
