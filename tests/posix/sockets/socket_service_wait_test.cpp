// The POSIX socket service's wait for readiness: what wakes it and what does not.

#include "posix/sockets/socket_service_fixture.h"

namespace kelpvane::socket_service_test {
namespace {

// Whether a wait returned because of input or ran to its end is behaviour, not speed:
// the limits are far from either outcome.
TEST_F(PosixSocketServiceTest, WaitWakesForConsoleInputAndPeerBytes) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  int consoleFd = pipeFds[0];
  service.SetConsoleInput([&consoleFd] { return consoleFd; });
  ASSERT_EQ(write(pipeFds[1], "q", 1), 1);
  auto start = SteadyClock::now();
  service.WaitForActivity(60000);
  EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(30)) << "console input did not wake";

  // Not watched any more (end of input): the readable pipe no longer wakes the wait.
  consoleFd = -1;
  start = SteadyClock::now();
  auto cpu = CpuTime();
  service.WaitForActivity(400);
  EXPECT_GE(SteadyClock::now() - start, std::chrono::milliseconds(300));
  EXPECT_LT(CpuTime() - cpu, std::chrono::milliseconds(200)) << "the wait spins";

  auto [handle, fd] = Connected();
  ASSERT_EQ(send(fd, "PING\r\n", 6, 0), 6);
  start = SteadyClock::now();
  service.WaitForActivity(60000);
  EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(30)) << "peer bytes did not wake";
  close(pipeFds[0]);
  close(pipeFds[1]);
}

// The console is told "no input" only for the descriptor the pass's own look watched and
// found quiet; before that look, or once it saw input, the console asks for itself.
TEST_F(PosixSocketServiceTest, ConsoleIsToldNoInputOnlyWhenThePassSawNone) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  int consoleFd = pipeFds[0];
  service.SetConsoleInput([&consoleFd] { return consoleFd; });
  EXPECT_TRUE(service.ConsoleMayHaveInput(consoleFd)) << "not watched yet";
  service.WaitForActivity(0);
  EXPECT_FALSE(service.ConsoleMayHaveInput(consoleFd));
  EXPECT_TRUE(service.ConsoleMayHaveInput(pipeFds[1])) << "not the watched descriptor";

  ASSERT_EQ(write(pipeFds[1], "q", 1), 1);
  service.FinishPass();
  EXPECT_TRUE(service.ConsoleMayHaveInput(consoleFd)) << "this pass has not looked yet";
  service.WaitForActivity(5000);
  EXPECT_TRUE(service.ConsoleMayHaveInput(consoleFd)) << "the look saw the key";

  char key = 0;
  ASSERT_EQ(read(pipeFds[0], &key, 1), 1);
  service.FinishPass();
  service.WaitForActivity(0);
  EXPECT_FALSE(service.ConsoleMayHaveInput(consoleFd));
  close(pipeFds[0]);
  close(pipeFds[1]);
}

// A signal that comes after the loop last looked at its flags but before the wait
// begins ends the wait at once; the wait empties the pipe, so the next one sleeps again.
TEST_F(PosixSocketServiceTest, ASignalJustBeforeTheWaitEndsItAtOnce) {
  static volatile std::sig_atomic_t shutdownFlag = 0;
  InstallSignalHandlers(&shutdownFlag, nullptr, nullptr);
  service.SetSignalWake(SignalWakeDescriptor());
  for (int number : {SIGTERM, SIGINT, SIGHUP, SIGCONT}) {
    raise(number);
    auto start = SteadyClock::now();
    service.WaitForActivity(5000);
    EXPECT_LT(SteadyClock::now() - start, std::chrono::milliseconds(500))
        << "signal " << number << " did not end the wait";
  }
  EXPECT_EQ(shutdownFlag, SIGINT);
  auto start = SteadyClock::now();
  service.WaitForActivity(400);
  EXPECT_GE(SteadyClock::now() - start, std::chrono::milliseconds(300)) << "the pipe stayed full";
  shutdownFlag = 0;
}

TEST_F(PosixSocketServiceTest, PeerThatClosedDoesNotWakeEveryWait) {
  auto [handle, fd] = Connected();
  ASSERT_EQ(shutdown(fd, SHUT_WR), 0);
  ServiceAnswer answer = PollUntil(handle, [](ServiceAnswer a) { return !a.ok; });
  ASSERT_TRUE(IsFailure(answer, kCodeClosedByPeer));
  auto start = SteadyClock::now();
  auto cpu = CpuTime();
  service.WaitForActivity(400);
  EXPECT_GE(SteadyClock::now() - start, std::chrono::milliseconds(300)) << "the wait returns early";
  EXPECT_LT(CpuTime() - cpu, std::chrono::milliseconds(200)) << "the wait spins";
}

// Input the loop leaves unread through a pass (its client's buffer is full behind an
// OPER line it holds back) does not end every wait at once; the next receive reads it,
// and from then on new input wakes the wait again.
TEST_F(PosixSocketServiceTest, InputTheLoopLeavesUnreadDoesNotWakeEveryWait) {
  auto [handle, fd] = Connected();
  char buffer[1024];
  IpAddress peer;
  ASSERT_TRUE(service.Receive(handle, buffer, sizeof buffer, peer).ok);  // nothing yet
  ASSERT_EQ(send(fd, "PING :1\r\n", 9, 0), 9);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // on its way over loopback
  service.FinishPass();
  ASSERT_TRUE(PollOnce(handle).ok);  // this pass sees the input and does not receive it
  service.FinishPass();
  auto start = SteadyClock::now();
  auto cpu = CpuTime();
  service.WaitForActivity(400);
  EXPECT_GE(SteadyClock::now() - start, std::chrono::milliseconds(300)) << "the wait returns early";
  EXPECT_LT(CpuTime() - cpu, std::chrono::milliseconds(200)) << "the wait spins";

  ASSERT_TRUE(PollOnce(handle).ok);
  ServiceAnswer got = service.Receive(handle, buffer, sizeof buffer, peer);
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got.value)), "PING :1\r\n");

  service.FinishPass();
  ASSERT_EQ(send(fd, "PING :2\r\n", 9, 0), 9);
  start = SteadyClock::now();
  service.WaitForActivity(60000);
  EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(30)) << "new input did not wake";
}

}  // namespace
}  // namespace kelpvane::socket_service_test
