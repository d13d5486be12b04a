#pragma once
// End-to-end harness: the real kelpvane binary in a temporary working directory,
// talked to over loopback TCP.
//
//   ServerProcess server;                  // conf/ written, a free port chosen
//   ASSERT_TRUE(server.StartAndWaitReady());
//   Client alice(server.port());
//   alice.Send("NICK alice\r\n");
//   auto welcome = alice.WaitForLine(Contains(" 001 "));
//   auto status = server.Stop();           // SIGTERM, then the exit status
//
// Every wait is bounded; a failed wait returns false or nothing, never hangs. The
// server's standard input is a pipe that stays open until the test closes it, and its
// standard output and error go to files in the temporary directory, readable at any
// time. A ServerProcess that is destroyed while its server runs stops it with SIGTERM,
// and then expects exit code 0. A server that dies by a signal (a crash, a sanitizer
// abort) or must be killed fails the test, and a failing test prints the server's output.
// Set KELPVANE_E2E_KEEP=1 to keep the temporary directories.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelpvane::e2e {

using Duration = std::chrono::milliseconds;
using namespace std::chrono_literals;

// Bounds generous enough for a sanitizer build on a busy machine.
inline constexpr Duration kStartBound = 15s;
inline constexpr Duration kStopBound = 15s;
inline constexpr Duration kReplyBound = 5s;

using LinePredicate = std::function<bool(std::string_view)>;
// A predicate for lines that contain `text`.
LinePredicate Contains(std::string text);

// A port that could be bound a moment ago on every address, drawn at random from the
// ports the kernel does not hand out as source ports (outside ip_local_port_range and
// the reserved ones), so no client socket of a test running beside this one can take it
// before the server binds it; another test can still draw the same number, which a
// start on a port the harness chose survives (see WaitReady). Without such ports, one
// the kernel gave for 127.0.0.1:0.
int FreePort();

// A socket listening on 127.0.0.1:port for as long as it lives, to make a port busy.
class PortHolder {
 public:
  explicit PortHolder(int port);
  ~PortHolder();
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  // Whether the port is really held.
  bool Holding() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// How a server process ended.
struct ExitStatus {
  bool exited = false;  // by exit(): `code` holds the exit code
  int code = -1;
  int signal = 0;  // killed by this signal instead
  std::string Describe() const;
};

// A setting's value that ServerProcess replaces with a FreePort() of its own choosing,
// and chooses again when a start finds that port taken.
inline constexpr const char* kChosenPort = "<chosen port>";

struct ServerOptions {
  // Written to conf/ircd.ini, one "key value" line each, in this order. A "port" line
  // with a chosen port is added when none is given. A port given as a number is used as
  // it is, also when it is taken.
  std::vector<std::pair<std::string, std::string>> settings = {
      {"hostname", "irc.e2e.test"},
      {"network", "E2ENet"},
      {"pinginterval", "90"},
      {"pingtimeout", "120"},
  };
  std::string lineEnd = "\r\n";
  bool writeSettings = true;           // false: no conf/ircd.ini at all
  std::string motd;                    // conf/motd.txt, byte for byte
  std::string opers;                   // conf/opers.ini, byte for byte
  std::vector<std::string> arguments;  // the command line after the program name
};

class ServerProcess {
 public:
  // Makes the temporary directory and writes conf/; does not start the server.
  explicit ServerProcess(ServerOptions options = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // The temporary working directory, and the port in conf/ircd.ini (0 if none). A port
  // the harness chose may change in WaitReady: read it after the start.
  const std::string& directory() const { return directory_; }
  int port() const { return PortOf("port"); }
  // The number `key` has in conf/ircd.ini, 0 when it has none.
  int PortOf(std::string_view key) const;
  // The options as conf/ircd.ini has them, the chosen ports written in: another process
  // made from them uses the same ports.
  const ServerOptions& options() const { return options_; }
  int pid() const { return pid_; }

  // Writes a file below the working directory (for files the options do not cover).
  void WriteFile(const std::string& relativePath, std::string_view bytes) const;

  // Starts the binary; false when it could not be started at all.
  bool Start();
  // True once "Ready." is on the output, or (after a second without it) the port
  // accepts a probe connection; false if the server ends first or the bound passes.
  // A server that ends because a port the harness chose is taken (another test drew the
  // same number) is started again on a fresh one, a few times at most, each with the
  // whole bound; any other end is reported at once.
  bool WaitReady(Duration bound = kStartBound);
  bool StartAndWaitReady() { return Start() && WaitReady(); }

  // Standard output and error so far, and standard output as ended lines (without
  // their line ends).
  std::string Output() const;
  std::string ErrorOutput() const;
  std::vector<std::string> OutputLines() const;
  // Waits until an ended output line satisfies `match`; returns that line.
  std::optional<std::string> WaitForOutputLine(const LinePredicate& match,
                                               Duration bound = kReplyBound);

  // Writes `text` to the server's standard input (add the "\n" yourself).
  bool Type(std::string_view text);
  // Closes standard input: the server sees end of input.
  void CloseInput();
  // Sends a signal to the server's PID.
  void Signal(int signalNumber);

  // Whether the server process is still alive (it is reaped when it has ended).
  bool Running();
  // The exit status once the server ends, or nothing when it runs on past the bound.
  std::optional<ExitStatus> WaitExit(Duration bound = kStopBound);
  // SIGTERM, then WaitExit. A server that outlives the bound is killed with SIGKILL
  // and the test fails. Returns the status (also of a server that had already ended).
  ExitStatus Stop(Duration bound = kStopBound);

 private:
  bool WaitReadyOnce(Duration bound);
  // After a start that ended on a taken port the harness chose: a fresh one for that
  // setting, conf/ircd.ini written again and the process forgotten; false otherwise.
  bool ChooseAgainAfterTakenPort();
  void WriteSettings() const;
  void Reap(int waitStatus);
  void ReportOnFailure() const;

  ServerOptions options_;
  // The settings whose port the harness chose, by their index in options_.settings.
  std::vector<std::size_t> chosenPorts_;
  std::string directory_;
  int pid_ = -1;
  int inputFd_ = -1;
  std::optional<ExitStatus> status_;
};

// A TCP client of 127.0.0.1:port. Lines handed out lose their "\n" and one "\r" before
// it; Transcript() keeps every byte received, line ends included.
class Client {
 public:
  // Connects within `bound`. Connected() tells whether it worked; Refused() whether the
  // connection was refused.
  explicit Client(int port, Duration bound = kReplyBound);
  ~Client();
  Client(Client&& other) noexcept;
  Client& operator=(Client&& other) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool Connected() const { return fd_ >= 0 && connected_; }
  bool Refused() const { return refused_; }

  // Sends all of `bytes` (bounded); false when the connection cannot take them.
  bool Send(std::string_view bytes);
  // The next line, or nothing at the bound or at the end of the connection.
  std::optional<std::string> ReadLine(Duration bound = kReplyBound);
  // Reads lines until one satisfies `match` and returns it; the lines before it are
  // dropped (they stay in the transcript).
  std::optional<std::string> WaitForLine(const LinePredicate& match, Duration bound = kReplyBound);
  // Every line that arrives until `quiet` passes without any (at most `bound` overall).
  std::vector<std::string> ReadLinesUntilQuiet(Duration quiet, Duration bound = kReplyBound);
  // Waits for the end of the connection (EOF or reset); true when it came.
  bool WaitForEnd(Duration bound = kReplyBound);
  // Takes what has arrived without waiting; false once the connection has ended.
  bool StillOpen();

  bool SawEof() const { return eof_; }
  bool SawReset() const { return reset_; }
  bool Ended() const { return eof_ || reset_; }
  const std::string& Transcript() const { return transcript_; }

  // Ends the sending side (the server reads end of input); reading goes on.
  void ShutDownSending();
  // Closes the socket in the ordinary way, or abruptly with a reset.
  void Close();
  void Abort();

 private:
  // Waits up to `bound` for bytes and takes them; false when none came.
  bool Fill(Duration bound);
  std::optional<std::string> TakeLine();

  int fd_ = -1;
  bool connected_ = false;
  bool refused_ = false;
  bool eof_ = false;
  bool reset_ = false;
  std::string pending_;
  std::string transcript_;
};

// Registers with NICK alone and waits for the 001 welcome; false when it does not come.
bool Register(Client& client, const std::string& nick, Duration bound = kReplyBound);

}  // namespace kelpvane::e2e
