// Operators on the running server: a password hashed by the binary itself, OPER with
// it, and a KILL that the victim and its channel peer both hear about.

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "e2e/e2e_harness.h"

namespace kelpvane::e2e {
namespace {

struct HashRun {
  std::string output;
  int code = -1;
};

// Runs `kelpvane --hash-password` with `input` on a pipe as its standard input.
HashRun RunHashPassword(const std::string& input) {
  // The input stands in single quotes (the inputs here hold none), so the shell passes
  // it to printf unchanged.
  std::string command = "printf '%s' '" + input + "' | '" KELPVANE_BINARY "' --hash-password";
  HashRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char chunk[256];
  while (fgets(chunk, sizeof chunk, pipe) != nullptr) run.output += chunk;
  int status = pclose(pipe);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(Operators, HashPasswordPrintsOneYescryptLine) {
  HashRun run = RunHashPassword("op:secret\n");
  EXPECT_EQ(run.code, 0);
  ASSERT_EQ(run.output.rfind("$y$", 0), 0u) << run.output;
  EXPECT_EQ(run.output.find('\n'), run.output.size() - 1);
  // Fresh salt every time.
  EXPECT_NE(RunHashPassword("op:secret\n").output, run.output);

  for (const std::string input : {"", "\n"}) {
    HashRun empty = RunHashPassword(input);
    EXPECT_EQ(empty.code, 1) << "input of " << input.size() << " bytes";
    EXPECT_EQ(empty.output, "");
  }
}

TEST(Operators, OperatorWithAHashedPasswordKillsAUser) {
  HashRun run = RunHashPassword("op:secret\n");
  ASSERT_EQ(run.code, 0);
  const std::string hash = run.output.substr(0, run.output.size() - 1);

  ServerOptions options;
  options.opers = "plain,other,o\n\"Root\" , " + hash + ",ao\n";
  ServerProcess server(options);
  ASSERT_TRUE(server.StartAndWaitReady());
  Client op(server.port()), alice(server.port()), bob(server.port());
  ASSERT_TRUE(Register(op, "op"));
  ASSERT_TRUE(Register(alice, "alice"));
  ASSERT_TRUE(Register(bob, "bob"));
  ASSERT_TRUE(alice.Send("JOIN #room\r\n"));
  ASSERT_TRUE(alice.WaitForLine(Contains(" 366 ")));
  ASSERT_TRUE(bob.Send("JOIN #room\r\n"));
  ASSERT_TRUE(bob.WaitForLine(Contains(" 366 ")));

  ASSERT_TRUE(op.Send("OPER root op:Secret\r\n"));
  EXPECT_EQ(op.WaitForLine(Contains(" 464 ")), ":irc.e2e.test 464 :Password incorrect");
  // Too soon after a failure even the right password is refused, unchecked.
  ASSERT_TRUE(op.Send("OPER root op:secret\r\n"));
  EXPECT_EQ(op.WaitForLine(Contains(" 464 ")), ":irc.e2e.test 464 :Password incorrect");
  // The server's seconds change at the half second: two of them pass within 2.1 s.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  ASSERT_TRUE(op.Send("OPER root op:secret\r\n"));
  EXPECT_EQ(op.ReadLine(), ":irc.e2e.test MODE op :+ao");
  EXPECT_EQ(op.ReadLine(),
            ":System!Kelpvane@irc.e2e.test NOTICE op :You are now an e-god. Play nicely with the "
            "other children.");

  ASSERT_TRUE(op.Send("KILL alice :spamming\r\n"));
  const std::string reason = "Local kill by op - :spamming";
  std::optional<std::string> closing = alice.WaitForLine(Contains("ERROR "));
  ASSERT_TRUE(closing) << alice.Transcript();
  EXPECT_EQ(closing->rfind("ERROR :Closing Link: [", 0), 0u) << *closing;
  EXPECT_NE(closing->find("] (" + reason + ")"), std::string::npos) << *closing;
  EXPECT_TRUE(alice.WaitForEnd());
  std::optional<std::string> quit = bob.WaitForLine(Contains(" QUIT "));
  ASSERT_TRUE(quit) << bob.Transcript();
  EXPECT_EQ(quit->rfind(":alice!alice@", 0), 0u) << *quit;
  EXPECT_NE(quit->find(" QUIT :" + reason), std::string::npos) << *quit;

  // Neither the password nor its hash ever reaches the console.
  EXPECT_EQ(server.Output().find("op:secret"), std::string::npos);
  EXPECT_EQ(server.Output().find(hash), std::string::npos);
  EXPECT_EQ(server.ErrorOutput().find(hash), std::string::npos);
}

}  // namespace
}  // namespace kelpvane::e2e
