/*
 * Runs the real server as a child process in a temporary directory and talks to it over loopback
 * TCP. Constructing a ServerProcess lays out the directory and settings, Start forks and executes
 * the binary, and WaitReady polls until the server is up, moving to a new port if a chosen one was
 * taken meanwhile. The child's output goes to files that are reread whole at each poll, so a wait
 * also sees what was printed before it began. A Client uses a non-blocking socket: Fill appends
 * received bytes to a buffer, TakeLine cuts lines from it, and the reading methods repeat these
 * until a deadline.
 */
#include "e2e/e2e_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

namespace kelpvane::e2e {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr Duration kPollStep = 10ms;
// How long WaitReadyOnce relies on the output alone before it also tries to connect.
constexpr Duration kProbeAfter = 1s;
constexpr Duration kKillBound = 5s;
// Bytes kept from the end of each output stream in a failure report.
constexpr std::size_t kReportTail = 4000;
// Below this lie the ports of the services a machine commonly runs.
constexpr int kLowestChosenPort = 10000;
constexpr int kPortDraws = 64;
// Starts on a fresh port after a taken one: two tests drawing the same free number
// twice running is already rare.
constexpr int kStartAttempts = 4;
// The exit code of a refused start.
constexpr int kRefusedExit = 1;

// Clamped at 0 because poll takes a negative timeout as "wait forever"; a deadline already passed
// must not turn into one.
int MillisecondsLeft(SteadyClock::time_point deadline) {
  auto left = std::chrono::duration_cast<Duration>(deadline - SteadyClock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

sockaddr_in LoopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A file that cannot be opened reads as an empty string, so output can be polled before the child
// has created its files.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Ended lines of `text`, each without its "\n" and one "\r" before it.
std::vector<std::string> SplitEndedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Text after the last "\n" is left out, as the server may still be writing that line: "a\r\nb"
  // gives just "a".
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    std::size_t length = end - start;
    if (length > 0 && text[end - 1] == '\r') --length;
    lines.push_back(text.substr(start, length));
    start = end + 1;
  }
  return lines;
}

// The test process must survive writes to a server that has gone; the server gets the
// default disposition back before it starts.
void IgnoreBrokenPipes() {
  // The static initializer runs once per test process, however many servers are constructed.
  static const bool done = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

// Both ends are inclusive. The default, 0 to -1, holds no port.
struct PortRange {
  int first = 0;
  int last = -1;
  bool Holds(int port) const { return first <= port && port <= last; }
};

// The ranges of a file of /proc/sys/net/ipv4: "32768\t60999" (ip_local_port_range, the
// source ports the kernel hands out) or "8080,48270-48279" (ip_local_reserved_ports).
std::vector<PortRange> ReadPortRanges(const std::string& path, bool onePair) {
  std::vector<PortRange> ranges;
  std::istringstream text(ReadWholeFile(path));
  if (onePair) {
    PortRange range;
    if (text >> range.first >> range.last) ranges.push_back(range);
    return ranges;
  }
  std::string item;
  while (std::getline(text, item, ',')) {
    PortRange range;
    char dash = 0;
    std::istringstream words(item);
    // An item without a leading number is skipped, such as the bare newline of an empty reserved
    // list.
    if (!(words >> range.first)) continue;
    // "48270-48279" reads as number, dash, number. For "8080" the dash is missing, so the range
    // becomes 8080 to 8080.
    range.last = words >> dash >> range.last && dash == '-' ? range.last : range.first;
    ranges.push_back(range);
  }
  return ranges;
}

// Whether a listener on every address (as the server's) could take `port` now. Without
// SO_REUSEADDR, so a port with connections still winding down is passed over too.
bool CanBindEverywhere(int port) {
  // The socket is closed again before returning, so the answer holds for this moment only; another
  // process can still take the port before the server binds it.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address = LoopbackAddress(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// A free port the kernel never gives a client socket, or 0 when there is none.
int DrawPortOutsideSourcePorts() {
  const std::vector<PortRange> source =
      ReadPortRanges("/proc/sys/net/ipv4/ip_local_port_range", true);
  // Without the kernel's range no port can be ruled out, so the caller falls back to a port picked
  // by the kernel.
  if (source.empty()) return 0;
  const std::vector<PortRange> reserved =
      ReadPortRanges("/proc/sys/net/ipv4/ip_local_reserved_ports", false);
  std::vector<int> candidates;
  // With a source range of 32768 to 60999 and nothing reserved, the candidates are 10000 to 32767
  // and 61000 to 65535, 27304 ports in all.
  for (int port = kLowestChosenPort; port <= 65535; ++port) {
    auto holds = [port](const PortRange& range) { return range.Holds(port); };
    if (!source.front().Holds(port) && std::none_of(reserved.begin(), reserved.end(), holds)) {
      candidates.push_back(port);
    }
  }
  if (candidates.empty()) return 0;
  std::mt19937 draw(std::random_device{}());
  std::uniform_int_distribution<std::size_t> pick(0, candidates.size() - 1);
  // Draws may repeat a port. When none of them can be bound the result is 0, even if some
  // candidate is still free.
  for (int attempt = 0; attempt < kPortDraws; ++attempt) {
    int port = candidates[pick(draw)];
    if (CanBindEverywhere(port)) return port;
  }
  return 0;
}

// Counts a connection completed within 200 ms. The probe closes on return, so the server sees a
// client that comes and goes without a word.
bool ProbeAccepts(int port) {
  Client probe(port, 200ms);
  return probe.Connected();
}

std::string Tail(const std::string& text) {
  return text.size() <= kReportTail ? text : text.substr(text.size() - kReportTail);
}

}  // namespace

// The predicate owns its copy of the text, so it can outlive the caller's string.
LinePredicate Contains(std::string text) {
  return [text = std::move(text)](std::string_view line) {
    return line.find(text) != std::string_view::npos;
  };
}

// The fallback binds port 0, for which the kernel picks a free number. That number may be one it
// also gives to client sockets, so it is more easily lost before the server starts. The result is
// 0 when both ways fail.
int FreePort() {
  if (int port = DrawPortOutsideSourcePorts(); port != 0) return port;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address = LoopbackAddress(0);
  socklen_t size = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// Keeps a loopback port occupied by a listening socket until destruction.
PortHolder::PortHolder(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in address = LoopbackAddress(port);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_, 4) != 0) {
    ::close(fd_);
    // Marks the failure and keeps the destructor from closing a descriptor number that may by then
    // belong to something else.
    fd_ = -1;
  }
}

PortHolder::~PortHolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::string ExitStatus::Describe() const {
  if (exited) return "exit code " + std::to_string(code);
  if (signal != 0) return "killed by signal " + std::to_string(signal);
  return "not ended";
}

// ---------------------------------------------------------------- ServerProcess

ServerProcess::ServerProcess(ServerOptions options) : options_(std::move(options)) {
  IgnoreBrokenPipes();
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kelpvane-e2e.XXXXXX";
  // mkdtemp replaces the X's in place, so afterwards the pattern is the real path. On failure
  // directory_ stays empty, and Start refuses to run.
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a temporary directory: " << std::strerror(errno);
    return;
  }
  directory_ = pattern;
  std::filesystem::create_directory(directory_ + "/conf");

  auto& settings = options_.settings;
  // A test that names no port gets a chosen one; a port number it sets itself is left alone.
  if (std::none_of(settings.begin(), settings.end(),
                   [](const auto& setting) { return setting.first == "port"; })) {
    settings.emplace_back("port", kChosenPort);
  }
  for (std::size_t index = 0; index < settings.size(); ++index) {
    if (settings[index].second != kChosenPort) continue;
    settings[index].second = std::to_string(FreePort());
    // Positions are kept rather than numbers, since ChooseAgainAfterTakenPort replaces the values
    // later.
    chosenPorts_.push_back(index);
  }
  WriteSettings();
  WriteFile("conf/motd.txt", options_.motd);
  WriteFile("conf/opers.ini", options_.opers);
}

// The order matters: the checks come first so that their failures also trigger the report, and the
// report reads the output files before the directory is removed. A non-zero exit code is a failure
// here only when this destructor stopped the server; one already collected by the test is left to
// the test.
ServerProcess::~ServerProcess() {
  if (pid_ > 0 && !status_) {
    ExitStatus status = Stop();
    if (status.exited && status.code != 0) {
      ADD_FAILURE() << "the server ended on SIGTERM with " << status.Describe()
                    << " (a sanitizer report is on its standard error)";
    }
  }
  if (status_ && !status_->exited && status_->signal != 0) {
    ADD_FAILURE() << "the server died: " << status_->Describe();
  }
  ReportOnFailure();
  if (inputFd_ >= 0) ::close(inputFd_);
  const char* keep = std::getenv("KELPVANE_E2E_KEEP");
  if (directory_.empty()) return;
  if (keep != nullptr && std::string(keep) == "1") {
    std::cerr << "[e2e] kept " << directory_ << "\n";
    return;
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

void ServerProcess::WriteSettings() const {
  if (!options_.writeSettings) return;
  std::string ini;
  for (const auto& [key, value] : options_.settings) ini += key + " " + value + options_.lineEnd;
  WriteFile("conf/ircd.ini", ini);
}

// The last setting with this name wins, as the loop does not stop at the first. A missing or
// non-numeric value gives 0.
int ServerProcess::PortOf(std::string_view key) const {
  int port = 0;
  for (const auto& [name, value] : options_.settings) {
    if (name == key) port = std::atoi(value.c_str());
  }
  return port;
}

void ServerProcess::ReportOnFailure() const {
  if (!::testing::Test::HasFailure() || pid_ <= 0) return;
  std::cerr << "[e2e] server in " << directory_ << " on port " << port() << ", standard output:\n"
            << Tail(Output()) << "\n[e2e] standard error:\n"
            << Tail(ErrorOutput()) << "\n";
}

// Replaces the whole file. Binary mode keeps the line ends exactly as the options give them.
void ServerProcess::WriteFile(const std::string& relativePath, std::string_view bytes) const {
  std::ofstream out(directory_ + "/" + relativePath, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// pid_ stays positive after the server has ended, so a second Start is refused until
// ChooseAgainAfterTakenPort resets it.
bool ServerProcess::Start() {
  if (directory_.empty() || pid_ > 0) return false;
  int input[2];
  // Close-on-exec keeps the write end out of the server. If the server inherited it, its standard
  // input would never reach its end when the test closes its own copy.
  if (::pipe2(input, O_CLOEXEC) != 0) return false;
  // Everything the child needs is made before the fork: after it only plain system
  // calls are safe.
  std::string binary = KELPVANE_BINARY;
  std::vector<std::string> words = {binary};
  words.insert(words.end(), options_.arguments.begin(), options_.arguments.end());
  // argv points into the strings of words, so words must not change from here until execv.
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::string outPath = directory_ + "/stdout.txt";
  std::string errPath = directory_ + "/stderr.txt";

  pid_t child = ::fork();
  if (child < 0) {
    ::close(input[0]);
    ::close(input[1]);
    return false;
  }
  if (child == 0) {
    // Opened before chdir, so a relative TMPDIR still resolves from the test's directory.
    // Truncation clears the output of a refused start before the next one writes.
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Copies made by dup2 lose close-on-exec, so descriptors 0 to 2 survive execv. A failure
    // leaves through _exit, which skips the exit handlers inherited from the test process; code
    // 126 means this setup failed, 127 that execv did.
    if (out < 0 || err < 0 || ::chdir(directory_.c_str()) != 0 || ::dup2(input[0], 0) < 0 ||
        ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
      ::_exit(126);
    }
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(input[0]);
  // The parent holds just the write end; with its read end closed, writing to a server that has
  // gone fails instead of filling the pipe.
  inputFd_ = input[1];
  pid_ = child;
  return true;
}

// The bound applies to each attempt, not to the sum. After the fourth failure no new port is
// chosen, so the last attempt's output and status remain.
bool ServerProcess::WaitReady(Duration bound) {
  for (int attempt = 1;; ++attempt) {
    if (WaitReadyOnce(bound)) return true;
    if (attempt == kStartAttempts || !ChooseAgainAfterTakenPort() || !Start()) return false;
  }
}

// Applies when the server exited with the refusal code and its last line names a port chosen here.
// A taken port that the test fixed itself is no reason to retry, and WaitReady then fails.
bool ServerProcess::ChooseAgainAfterTakenPort() {
  if (!status_ || !status_->exited || status_->code != kRefusedExit) return false;
  std::vector<std::string> lines = OutputLines();
  if (lines.empty()) return false;
  for (std::size_t index : chosenPorts_) {
    // These names refer into the settings, so assigning value below changes what WriteSettings and
    // PortOf see.
    auto& [key, value] = options_.settings[index];
    // The start-up's last line when the listener cannot bind (for the TLS port too).
    if (lines.back() != "port " + value + " is already in use") continue;
    std::string fresh = std::to_string(FreePort());
    std::cerr << "[e2e] " << key << " " << value << " was taken before the server could listen "
              << "on it; starting again with " << key << " " << fresh << "\n";
    value = fresh;
    WriteSettings();
    // Start overwrites inputFd_, refuses a positive pid_, and Running treats a set status_ as
    // ended; all three must be cleared before the next start.
    CloseInput();
    pid_ = -1;
    status_.reset();
    return true;
  }
  return false;
}

bool ServerProcess::WaitReadyOnce(Duration bound) {
  auto start = SteadyClock::now();
  auto deadline = start + bound;
  auto nextProbe = start + kProbeAfter;
  while (SteadyClock::now() < deadline) {
    // Read before Running is asked, so a server that ended right after printing the line still
    // counts as having been ready.
    for (const auto& line : OutputLines()) {
      if (line == "Ready.") return true;
    }
    if (!Running()) return false;
    if (SteadyClock::now() >= nextProbe) {
      // A server that accepts connections counts as ready even without the line. Probes start
      // after one second and then pause 500 ms between tries.
      if (ProbeAccepts(port())) return true;
      nextProbe = SteadyClock::now() + 500ms;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  return false;
}

std::string ServerProcess::Output() const {
  return ReadWholeFile(directory_ + "/stdout.txt");
}

std::string ServerProcess::ErrorOutput() const {
  return ReadWholeFile(directory_ + "/stderr.txt");
}

std::vector<std::string> ServerProcess::OutputLines() const {
  return SplitEndedLines(Output());
}

// Searches from the start of the output each time, so an older matching line is returned at once.
// Even a zero bound gets one look.
std::optional<std::string> ServerProcess::WaitForOutputLine(const LinePredicate& match,
                                                            Duration bound) {
  auto deadline = SteadyClock::now() + bound;
  for (;;) {
    for (const auto& line : OutputLines()) {
      if (match(line)) return line;
    }
    if (SteadyClock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollStep);
  }
}

// A pipe may take part of the text, hence the loop. True means the text is in the pipe, not that
// the server has read it; a closed input or a server that has gone gives false.
bool ServerProcess::Type(std::string_view text) {
  while (!text.empty()) {
    if (inputFd_ < 0) return false;
    ssize_t written = ::write(inputFd_, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Lets the server see the end of its standard input. The -1 makes a second call harmless and later
// Type calls fail.
void ServerProcess::CloseInput() {
  if (inputFd_ >= 0) ::close(inputFd_);
  inputFd_ = -1;
}

void ServerProcess::Signal(int signalNumber) {
  // Once the process is reaped its number can be given to another one, so nothing is signalled
  // after status_ is set.
  if (pid_ > 0 && !status_) ::kill(pid_, signalNumber);
}

// Exit code 1 becomes exited with code 1; a death by SIGKILL leaves exited unset and signal at 9.
void ServerProcess::Reap(int waitStatus) {
  ExitStatus status;
  if (WIFEXITED(waitStatus)) {
    status.exited = true;
    status.code = WEXITSTATUS(waitStatus);
  } else if (WIFSIGNALED(waitStatus)) {
    status.signal = WTERMSIG(waitStatus);
  }
  status_ = status;
}

// More than a query: it collects the exit status when the child has ended. The kernel hands that
// out once, so it is stored and later calls answer from status_. waitpid returns 0 while the child
// still runs.
bool ServerProcess::Running() {
  if (pid_ <= 0 || status_) return false;
  int waitStatus = 0;
  pid_t result = ::waitpid(pid_, &waitStatus, WNOHANG);
  if (result == pid_) Reap(waitStatus);
  return result == 0;
}

std::optional<ExitStatus> ServerProcess::WaitExit(Duration bound) {
  auto deadline = SteadyClock::now() + bound;
  while (Running()) {
    if (SteadyClock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollStep);
  }
  return status_;
}

// A server that ended earlier is not signalled; its recorded status comes back. Outliving the
// bound is a test failure, followed by SIGKILL and a further wait of up to five seconds.
ExitStatus ServerProcess::Stop(Duration bound) {
  if (pid_ <= 0) return {};
  if (Running()) ::kill(pid_, SIGTERM);
  if (auto status = WaitExit(bound)) return *status;
  ADD_FAILURE() << "the server outlived SIGTERM by " << bound.count() << " ms: SIGKILL";
  ::kill(pid_, SIGKILL);
  if (auto status = WaitExit(kKillBound)) return *status;
  return {};
}

// ---------------------------------------------------------------- Client

Client::Client(int port, Duration bound) {
  // Non-blocking, so connect returns at once with EINPROGRESS and the poll below can enforce the
  // bound.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return;
  // Turns off the delay that gathers small writes, so short commands leave at once.
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address = LoopbackAddress(port);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    connected_ = true;
    return;
  }
  if (errno == ECONNREFUSED) refused_ = true;
  if (errno != EINPROGRESS) return;
  pollfd entry{fd_, POLLOUT, 0};
  if (::poll(&entry, 1, static_cast<int>(bound.count())) != 1) return;
  // The socket also becomes writable when connecting failed, so SO_ERROR has to tell success (0)
  // from a refusal or another error.
  int error = 0;
  socklen_t size = sizeof error;
  ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size);
  connected_ = error == 0;
  refused_ = error == ECONNREFUSED;
}

Client::~Client() {
  Close();
}

Client::Client(Client&& other) noexcept {
  *this = std::move(other);
}

// Closes its own socket before taking over the other's. The source is left with -1, so its
// destructor closes nothing; without the self-check, moving an object onto itself would lose the
// connection.
Client& Client::operator=(Client&& other) noexcept {
  if (this == &other) return *this;
  Close();
  fd_ = std::exchange(other.fd_, -1);
  connected_ = other.connected_;
  refused_ = other.refused_;
  eof_ = other.eof_;
  reset_ = other.reset_;
  pending_ = std::move(other.pending_);
  transcript_ = std::move(other.transcript_);
  return *this;
}

// One deadline covers all the bytes. A full send buffer is waited out with poll, and a false
// result can mean that part of the bytes has already gone.
bool Client::Send(std::string_view bytes) {
  auto deadline = SteadyClock::now() + kReplyBound;
  while (!bytes.empty()) {
    if (!Connected()) return false;
    ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd entry{fd_, POLLOUT, 0};
      if (::poll(&entry, 1, MillisecondsLeft(deadline)) != 1) return false;
      continue;
    }
    if (sent < 0 && errno == ECONNRESET) reset_ = true;
    return false;
  }
  return true;
}

// One wait and one read of at most 4096 bytes. False covers a timeout as well as an end or an
// error, so callers check Ended to tell them apart.
bool Client::Fill(Duration bound) {
  if (!Connected() || Ended()) return false;
  pollfd entry{fd_, POLLIN, 0};
  int ready = ::poll(&entry, 1, static_cast<int>(bound.count()));
  if (ready != 1) return false;
  char buffer[4096];
  ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
  if (got > 0) {
    pending_.append(buffer, static_cast<std::size_t>(got));
    // pending_ loses each line as it is taken, while transcript_ keeps all that was received for
    // checks and failure messages.
    transcript_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
  if (got == 0) {
    eof_ = true;
  } else if (errno == ECONNRESET || errno == EPIPE || errno == ETIMEDOUT) {
    reset_ = true;
  }
  return false;
}

// An unfinished line stays buffered for the next Fill: from "one\r\ntw" it returns "one" and
// leaves "tw".
std::optional<std::string> Client::TakeLine() {
  std::size_t end = pending_.find('\n');
  if (end == std::string::npos) return std::nullopt;
  std::size_t length = end;
  if (length > 0 && pending_[length - 1] == '\r') --length;
  std::string line = pending_.substr(0, length);
  pending_.erase(0, end + 1);
  return line;
}

std::optional<std::string> Client::ReadLine(Duration bound) {
  auto deadline = SteadyClock::now() + bound;
  for (;;) {
    // Buffered lines come first, so those received before the connection ended, or before the
    // deadline passed, are still delivered.
    if (auto line = TakeLine()) return line;
    if (Ended() || SteadyClock::now() >= deadline) return std::nullopt;
    Fill(Duration(MillisecondsLeft(deadline)));
  }
}

// Lines that do not match are consumed, so a later wait cannot find them; they remain in the
// transcript. The bound covers the whole search, not each line.
std::optional<std::string> Client::WaitForLine(const LinePredicate& match, Duration bound) {
  auto deadline = SteadyClock::now() + bound;
  for (;;) {
    auto line = ReadLine(Duration(MillisecondsLeft(deadline)));
    if (!line) return std::nullopt;
    if (match(*line)) return line;
  }
}

// The quiet time starts anew after each complete line, within the overall bound. Bytes of an
// unfinished line do not extend it.
std::vector<std::string> Client::ReadLinesUntilQuiet(Duration quiet, Duration bound) {
  std::vector<std::string> lines;
  auto deadline = SteadyClock::now() + bound;
  while (SteadyClock::now() < deadline) {
    auto line = ReadLine(std::min(quiet, Duration(MillisecondsLeft(deadline))));
    if (!line) break;
    lines.push_back(std::move(*line));
  }
  return lines;
}

// Received data is kept in pending_, so its lines can still be read after the end.
bool Client::WaitForEnd(Duration bound) {
  auto deadline = SteadyClock::now() + bound;
  while (!Ended() && Connected() && SteadyClock::now() < deadline) {
    Fill(Duration(MillisecondsLeft(deadline)));
  }
  return Ended();
}

// An end is seen only after the data sent before it, so everything waiting is read first, without
// blocking. The lines stay available to ReadLine.
bool Client::StillOpen() {
  while (Fill(0ms)) {
  }
  return Connected() && !Ended();
}

// Closes the sending direction only; replies can still be received.
void Client::ShutDownSending() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void Client::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Client::Abort() {
  if (fd_ < 0) return;
  // A zero linger time makes close send a reset instead of the orderly end.
  linger abrupt{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
  Close();
}

// Sends just NICK and waits for the 001 welcome. The spaces in the pattern keep it from matching
// digits inside a longer word, and lines arriving before the welcome are consumed.
bool Register(Client& client, const std::string& nick, Duration bound) {
  if (!client.Send("NICK " + nick + "\r\n")) return false;
  return client.WaitForLine(Contains(" 001 "), bound).has_value();
}

}  // namespace kelpvane::e2e
