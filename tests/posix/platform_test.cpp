// The POSIX files, clock, secrets and command line.

#include <crypt.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "posix/clock.h"
#include "posix/command_line.h"
#include "posix/files.h"
#include "posix/secrets.h"
#include "support/scratch_directory.h"

namespace kelpvane {
namespace {

// Checks the POSIX side of the server against the real system: libcrypt, a scratch directory on
// disk, the machine's clocks and plain argument arrays. The password tests first make their own
// hashes through two helpers, one for a setting and one for the hash, and a helper that fails
// hands back an empty string, which the prefix assertions then catch. The file tests share a
// fixture that gives each test its own directory, and they change process-wide state such as the
// umask, which has to be put back. The clock and command-line tests need no fixture.
std::string CryptOf(const std::string& password, const std::string& setting) {
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* hash = crypt_rn(password.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  return hash == nullptr ? std::string() : std::string(hash);
}

// A fresh setting of the given method, with random salt from libcrypt.
std::string Setting(const char* prefix, unsigned long cost) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // Null random bytes with length 0 make libcrypt draw the salt itself. A cost of 0 takes the
  // method's default; bcrypt is given 4, its lowest, which shows up as the "04" in "$2b$04$".
  const char* made = crypt_gensalt_rn(prefix, cost, nullptr, 0, setting, sizeof setting);
  return made == nullptr ? std::string() : std::string(made);
}

TEST(PosixSecretsTest, PasswordCheckTakesHashesAndPlainPasswords) {
  std::string sha512 = CryptOf("Tr0ub4dor", "$6$kelpvanesalt$");
  // A hash begins with the setting it was made from, so finding the prefix at position 0 proves
  // the method is supported. An empty string from a failed call does not pass. Without this stop,
  // the table below would report wrong password answers instead of the real cause.
  ASSERT_EQ(sha512.rfind("$6$kelpvanesalt$", 0), 0u) << "libcrypt cannot make SHA-512 hashes";
  std::string md5 = CryptOf("letmein", "$1$abcdefgh$");
  std::string yescrypt = CryptOf("correct horse", Setting("$y$", 0));
  ASSERT_EQ(yescrypt.rfind("$y$", 0), 0u) << "libcrypt cannot make yescrypt hashes";
  std::string bcrypt = CryptOf("bcrypt pw", Setting("$2b$", 4));
  ASSERT_EQ(bcrypt.rfind("$2b$04$", 0), 0u) << "libcrypt cannot make bcrypt hashes";
  struct Case {
    std::string typed;
    std::string stored;
    bool accepted;
  };
  // The stored field decides the comparison: a usable hash goes through crypt, anything else must
  // match byte for byte, trailing space included. The strings with a NUL are built with an
  // explicit length, 13 + 1 + 4 = 18 for the first, because a plain literal would end at the NUL
  // and turn the case into the correct password.
  std::vector<Case> cases = {
      {"secret", "secret", true},
      {"Secret", "secret", false},
      {"secret", "secret ", false},
      {"secre", "secret", false},
      {"", "", true},
      {"x", "", false},
      {"Tr0ub4dor", sha512, true},
      {"tr0ub4dor", sha512, false},
      {"wrong", sha512, false},
      {sha512, sha512, false},  // typing the hash itself is no password
      {"letmein", md5, true},
      {"letmeout", md5, false},
      {"correct horse", yescrypt, true},
      {"correct horsE", yescrypt, false},
      {"correct horse ", yescrypt, false},
      {yescrypt, yescrypt, false},
      // crypt would stop at the NUL and take the rest for nothing.
      {std::string("correct horse\0junk", 18), yescrypt, false},
      {std::string("letmein\0", 8), md5, false},
      {"bcrypt pw", bcrypt, true},
      {"bcrypt PW", bcrypt, false},
      // Fields crypt does not take as a hash are plain passwords.
      {"$money$", "$money$", true},
      {"$money", "$money$", false},
  };
  PosixSecrets secrets;
  for (const Case& c : cases) {
    EXPECT_EQ(secrets.CheckPassword(c.typed, c.stored), c.accepted)
        << "typed '" << c.typed << "' against '" << c.stored << "'";
  }
}

// Checks the answers, not the timing. A shorter text is tried on either side, so a comparison that
// stops at the end of one argument is caught, and the last pair differs only after a NUL, so
// lengths must come from the strings and not from a terminator.
TEST(PosixSecretsTest, ConstantTimeEqualsComparesWholeTexts) {
  EXPECT_TRUE(ConstantTimeEquals("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEquals("ab", "abc"));
  EXPECT_FALSE(ConstantTimeEquals("abcd", "abc"));
  EXPECT_FALSE(ConstantTimeEquals(std::string("a\0b", 3), std::string("a\0c", 3)));
}

TEST(PosixSecretsTest, RandomKeysDiffer) {
  PosixSecrets secrets;
  CloakKey first = secrets.RandomKey();
  CloakKey second = secrets.RandomKey();
  EXPECT_NE(first, second);
  // Catches a key that was never filled in, which the comparison of the two keys alone would miss
  // if just one of them were left so.
  EXPECT_NE(first, CloakKey{});
}

class PosixFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.Path();
    // A fatal failure here keeps the test body from running. With an empty dir_, Path would give
    // names directly under the root directory.
    ASSERT_FALSE(dir_.empty());
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  static unsigned Mode(const std::string& path) {
    struct stat info {};
    // The result is not looked at: for a missing file info stays zeroed and the mode comes out as
    // 0, which matches none of the modes expected in these tests.
    stat(path.c_str(), &info);
    return info.st_mode & 0777u;
  }
  ScratchDirectory scratch_{"kelpvane-files"};
  std::string dir_;
  PosixFiles files;
};

TEST_F(PosixFilesTest, CreatesMissingFilesWithTheirModeAndLeavesExistingOnes) {
  // A umask of 022 clears write access for group and others, so 0644 and 0600 both pass through it
  // unchanged. The umask belongs to the whole process, hence the restore right after the two
  // calls.
  mode_t old = umask(022);
  EXPECT_TRUE(files.CreateIfMissing(Path("opers.ini"), true));
  EXPECT_TRUE(files.CreateIfMissing(Path("motd.txt"), false));
  umask(old);
  EXPECT_EQ(Mode(Path("opers.ini")), 0600u);
  EXPECT_EQ(Mode(Path("motd.txt")), 0644u);
  // Starts non-empty so that reading an empty file must be seen to replace the caller's string,
  // not merely add nothing to it.
  std::string content = "x";
  ASSERT_TRUE(files.ReadFile(Path("opers.ini"), content));
  EXPECT_EQ(content, "");

  // An existing read-only file: no write access needed, nothing truncated or changed.
  { std::ofstream(Path("kept.ini"), std::ios::binary) << "alice,pw,o\r\n"; }
  chmod(Path("kept.ini").c_str(), 0400);
  EXPECT_TRUE(files.CreateIfMissing(Path("kept.ini"), true));
  EXPECT_EQ(Mode(Path("kept.ini")), 0400u);
  ASSERT_TRUE(files.ReadFile(Path("kept.ini"), content));
  EXPECT_EQ(content, "alice,pw,o\r\n");

  // A missing parent directory is a failure; it is not created on the way.
  EXPECT_FALSE(files.CreateIfMissing(Path("no-such-dir/opers.ini"), true));
}

TEST_F(PosixFilesTest, ReadsWholeFilesByteForByte) {
  std::string bytes = "a\r\n\r\nb\rc\nd";
  bytes.push_back('\0');
  bytes += std::string(200000, 'z');  // longer than one read
  { std::ofstream(Path("motd.txt"), std::ios::binary) << bytes; }
  std::string content;
  ASSERT_TRUE(files.ReadFile(Path("motd.txt"), content));
  // Compared inside EXPECT_TRUE, so a mismatch does not print two texts of some 200,000 bytes, as
  // EXPECT_EQ would.
  EXPECT_TRUE(content == bytes);
  EXPECT_FALSE(files.ReadFile(Path("missing.txt"), content));
  // Opening a directory for reading can succeed on POSIX, with only the read failing, so a
  // successful open is not enough to report success.
  EXPECT_FALSE(files.ReadFile(dir_, content)) << "a directory is not a file";
}

// Reads without going through PosixFiles, so a fault there cannot hide itself. A file that cannot
// be opened also gives an empty string.
std::string ContentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(PosixFilesTest, ReplacesAFileWholeReadableByItsOwnerAlone) {
  // The mode is the server's choice, whatever the umask lets through.
  mode_t old = umask(0);
  // With the umask at 0 nothing is masked away, so 0600 can only come from the mode ReplaceFile
  // itself sets.
  EXPECT_TRUE(files.ReplaceFile(Path("bans.txt"), "10.0.0.7 0\n"));
  EXPECT_EQ(Mode(Path("bans.txt")), 0600u);
  EXPECT_EQ(ContentOf(Path("bans.txt")), "10.0.0.7 0\n");

  // An existing file that everybody may read: new content, shorter than the old, and
  // the owner's mode; a leftover of an interrupted write does not lend it its bits.
  { std::ofstream(Path("old.txt"), std::ios::binary) << "10.0.0.7 0\n10.0.0.8 0\n"; }
  chmod(Path("old.txt").c_str(), 0644);
  { std::ofstream(Path("old.txt.new"), std::ios::binary) << "half a wri"; }
  chmod(Path("old.txt.new").c_str(), 0666);
  EXPECT_TRUE(files.ReplaceFile(Path("old.txt"), "10.0.0.9 0\n"));
  umask(old);
  EXPECT_EQ(Mode(Path("old.txt")), 0600u);
  EXPECT_EQ(ContentOf(Path("old.txt")), "10.0.0.9 0\n");
  EXPECT_TRUE(files.ReplaceFile(Path("old.txt"), ""));
  EXPECT_EQ(ContentOf(Path("old.txt")), "");

  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no defined order, so the names are sorted before the comparison. The
  // listing also shows that old.txt still exists after being replaced with empty content.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"bans.txt", "old.txt"})) << "no .new file is left";
}

TEST_F(PosixFilesTest, AReplaceThatCannotBeMadeLeavesTheOldFile) {
  EXPECT_FALSE(files.ReplaceFile(Path("no-such-dir/bans.txt"), "10.0.0.7 0\n"));
  EXPECT_FALSE(std::filesystem::exists(Path("no-such-dir")));

  // A directory in the way: the rename fails after the write, and the write goes.
  std::filesystem::create_directory(Path("bans.txt"));
  // A file cannot be renamed over a directory, so the failure comes at the last step, when
  // bans.txt.new has already been written and has to be removed again.
  EXPECT_FALSE(files.ReplaceFile(Path("bans.txt"), "10.0.0.7 0\n"));
  EXPECT_TRUE(std::filesystem::is_directory(Path("bans.txt")));
  EXPECT_FALSE(std::filesystem::exists(Path("bans.txt.new")));

  // Where the new file would be written stands something that is no file: the old
  // content stays.
  { std::ofstream(Path("kept.txt"), std::ios::binary) << "10.0.0.8 0\n"; }
  std::filesystem::create_directory(Path("kept.txt.new"));
  EXPECT_FALSE(files.ReplaceFile(Path("kept.txt"), "10.0.0.7 0\n"));
  EXPECT_EQ(ContentOf(Path("kept.txt")), "10.0.0.8 0\n");

  // The administrator's own directory, made read-only. The superuser writes into any
  // directory, so there only the cases above can show it.
  if (geteuid() != 0) {
    const std::string conf = Path("conf");
    std::filesystem::create_directory(conf);
    { std::ofstream(conf + "/bans.txt", std::ios::binary) << "10.0.0.8 0\n"; }
    // Without write permission on the directory no new name can be made in it, even though
    // bans.txt itself is writable. The mode is put back afterwards because removing what is inside
    // needs that permission too.
    chmod(conf.c_str(), 0555);
    EXPECT_FALSE(files.ReplaceFile(conf + "/bans.txt", "10.0.0.7 0\n"));
    chmod(conf.c_str(), 0755);
    EXPECT_EQ(ContentOf(conf + "/bans.txt"), "10.0.0.8 0\n");
    EXPECT_FALSE(std::filesystem::exists(conf + "/bans.txt.new"));
  }
}

TEST_F(PosixFilesTest, ExistsTellsAMissingFileFromAnUnreadableOne) {
  { std::ofstream(Path("bans.txt"), std::ios::binary) << "10.0.0.7 0\n"; }
  EXPECT_TRUE(files.Exists(Path("bans.txt")));
  EXPECT_TRUE(files.Exists(dir_));
  EXPECT_FALSE(files.Exists(Path("missing.txt")));
  EXPECT_FALSE(files.Exists(Path("no-such-dir/bans.txt")));
  // Here the path fails because a component is not a directory, a different error from a missing
  // name, yet the answer is the same: not there.
  EXPECT_FALSE(files.Exists(Path("bans.txt/bans.txt"))) << "a file is no directory";
  chmod(Path("bans.txt").c_str(), 0);
  // Looking up a file needs search permission on its directory and none on the file itself, so
  // mode 0 does not hide it. Exists being true while ReadFile fails is what tells unreadable from
  // missing.
  EXPECT_TRUE(files.Exists(Path("bans.txt"))) << "there, even when it cannot be read";
  // The superuser reads and looks into everything.
  if (geteuid() != 0) {
    std::string content;
    EXPECT_FALSE(files.ReadFile(Path("bans.txt"), content));
    const std::string hidden = Path("hidden");
    std::filesystem::create_directory(hidden);
    chmod(hidden.c_str(), 0);
    // No bans.txt was ever made in this directory. The lookup is refused, which proves nothing
    // about the file, so the answer has to be true.
    EXPECT_TRUE(files.Exists(hidden + "/bans.txt")) << "a directory that hides it may hold it";
    chmod(hidden.c_str(), 0755);
  }
}

TEST(PosixClockTest, AllThreeValuesComeFromOneReading) {
  PosixClock clock;
  for (int i = 0; i < 50; ++i) {
    ClockReading reading = clock.Read();
    // The lengths are asserted before the fixed positions are used; on a shorter text the indexing
    // and substr below would go out of range.
    ASSERT_EQ(reading.date.size(), 10u) << reading.date;
    EXPECT_EQ(reading.date[2], '-');
    EXPECT_EQ(reading.date[5], '-');
    ASSERT_EQ(reading.timeOfDay.size(), 8u) << reading.timeOfDay;
    int hours = std::stoi(reading.timeOfDay.substr(0, 2));
    int minutes = std::stoi(reading.timeOfDay.substr(3, 2));
    int seconds = std::stoi(reading.timeOfDay.substr(6, 2));
    // The cast drops the fraction, leaving whole seconds to compare with the text: "11:30:05"
    // gives 11 * 3600 + 30 * 60 + 5 = 41405.
    EXPECT_EQ(static_cast<int>(reading.secondsSinceMidnight),
              hours * 3600 + minutes * 60 + seconds);
    EXPECT_GE(reading.secondsSinceMidnight, 0.0);
    EXPECT_LT(reading.secondsSinceMidnight, 86400.0);
  }
}

// Readings taken across a change of second: the texts move on with the whole seconds.
TEST(PosixClockTest, TheTextsFollowTheSecondAcrossItsChange) {
  PosixClock clock;
  std::string first = clock.Read().timeOfDay;
  // The limit is taken from the steady clock, so setting the system time cannot stretch or cut it.
  // Three seconds leave ample room for one change of second.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  bool changed = false;
  while (!changed && std::chrono::steady_clock::now() < end) {
    ClockReading reading = clock.Read();
    int hours = std::stoi(reading.timeOfDay.substr(0, 2));
    int minutes = std::stoi(reading.timeOfDay.substr(3, 2));
    int seconds = std::stoi(reading.timeOfDay.substr(6, 2));
    ASSERT_EQ(static_cast<int>(reading.secondsSinceMidnight), hours * 3600 + minutes * 60 + seconds)
        << reading.timeOfDay;
    // Set after the assertion, so the first reading of the new second is itself checked before the
    // loop ends.
    changed = reading.timeOfDay != first;
  }
  EXPECT_TRUE(changed) << "the time of day stayed " << first;
}

TEST(PosixClockTest, LocalReadingKeepsTheFractionOfTheSecond) {
  // Midday avoids a date change under any time zone offset of up to 12 hours.
  ClockReading reading = LocalReading(1797854400LL, 250000000L);  // 2026-12-21 12:00 UTC
  // Only the fraction is compared, since the whole seconds depend on the machine's zone. In UTC
  // this is 43200.25 - 43200 = 0.25.
  double fraction = reading.secondsSinceMidnight - static_cast<int>(reading.secondsSinceMidnight);
  EXPECT_NEAR(fraction, 0.25, 1e-6);
  EXPECT_EQ(reading.date.substr(0, 6), "12-21-");
}

TEST(PosixClockTest, UtcMillisecondsIgnoreTheLocalZone) {
  // Whatever zone the machine is in, the instant is the same: the time tags rely on it.
  ClockReading reading = LocalReading(1797854400LL, 42999999L);
  // 42999999 ns is 42.999999 ms and must be cut to 42, not rounded up to 43.
  EXPECT_EQ(reading.utcMilliseconds, 1797854400042LL);
  PosixClock clock;
  timespec before{};
  clock_gettime(CLOCK_REALTIME, &before);
  ClockReading now = clock.Read();
  timespec after{};
  clock_gettime(CLOCK_REALTIME, &after);
  // The reading is bracketed by two direct ones. Both bounds are cut to whole milliseconds in the
  // same way, so equality is allowed at either end.
  EXPECT_GE(now.utcMilliseconds, before.tv_sec * 1000LL + before.tv_nsec / 1000000);
  EXPECT_LE(now.utcMilliseconds, after.tv_sec * 1000LL + after.tv_nsec / 1000000);
}

TEST(PosixCommandLineTest, ArgumentsAreJoinedWithSpaces) {
  struct Case {
    std::vector<const char*> argv;
    std::string text;
  };
  std::vector<Case> cases = {
      {{"kelpvane"}, ""},
      {{"kelpvane", "/50"}, "/50"},
      {{"kelpvane", "x/500", "y"}, "x/500 y"},
      {{"kelpvane", "a b", "c"}, "a b c"},
  };
  for (const Case& c : cases) {
    // The program name is left out, and the boundaries between arguments are lost: "a b" and "c"
    // give the same text as three separate words. These arrays have no null pointer at the end, so
    // the count alone must limit the loop.
    EXPECT_EQ(JoinArguments(static_cast<int>(c.argv.size()), c.argv.data()), c.text);
  }
}

TEST(PosixCommandLineTest, HelpAndVersionAreAnsweredBeforeStarting) {
  std::vector<const char*> version = {"kelpvane", "--version"};
  EXPECT_EQ(InformationRequested(2, version.data()), "Kelpvane-1.0.0-testing\n");
  std::vector<const char*> help = {"kelpvane", "/50", "--help"};
  auto usage = InformationRequested(3, help.data());
  // Stops the test before the optional is dereferenced below.
  ASSERT_TRUE(usage.has_value());
  EXPECT_EQ(usage->rfind("Usage: ", 0), 0u);
  // The trailing spaces are part of the match, so this also pins the column layout of the usage
  // text.
  EXPECT_NE(usage->find("  --hash-password  "), std::string::npos);
  std::vector<const char*> hash = {"kelpvane", "--hash-password"};
  EXPECT_TRUE(HashPasswordRequested(2, hash.data()));
  EXPECT_FALSE(HashPasswordRequested(3, help.data()));
  EXPECT_NE(usage->find("  --check          "), std::string::npos);
  std::vector<const char*> check = {"kelpvane", "/50", "--check"};
  EXPECT_TRUE(CheckRequested(3, check.data()));
  EXPECT_FALSE(CheckRequested(2, hash.data()));
  // --check is a known option but not a request for information, and below, -help with a single
  // dash is ordinary text.
  EXPECT_FALSE(InformationRequested(3, check.data()).has_value());
  std::vector<const char*> plain = {"kelpvane", "/50", "-help"};
  EXPECT_FALSE(InformationRequested(3, plain.data()).has_value());
}

// Any argument that begins with "--" is an option, known or refused; every other argument
// is the specified command-line text, which may hold anything.
TEST(PosixCommandLineTest, AnArgumentWithTwoDashesThatIsNoOptionIsNamed) {
  struct Case {
    std::vector<const char*> argv;
    std::optional<std::string> unknown;
  };
  // Options match whole and by case, so "--Check" and "--check=yes" are unknown, as is a bare
  // "--". When several are unknown, the first one is named.
  const std::vector<Case> cases = {
      {{"kelpvane"}, std::nullopt},
      {{"kelpvane", "--help", "--version", "--hash-password", "--check"}, std::nullopt},
      {{"kelpvane", "/50", "-x", "x--y", "-", "-check", "a --b"}, std::nullopt},
      {{"kelpvane", "--config=/etc/foo.conf"}, "--config=/etc/foo.conf"},
      {{"kelpvane", "--check", "--chek"}, "--chek"},
      {{"kelpvane", "--help", "--Check"}, "--Check"},
      {{"kelpvane", "/50", "--"}, "--"},
      {{"kelpvane", "--/50"}, "--/50"},
      {{"kelpvane", "--check=yes", "--bogus"}, "--check=yes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(JoinArguments(static_cast<int>(c.argv.size()), c.argv.data()));
    EXPECT_EQ(UnknownOption(static_cast<int>(c.argv.size()), c.argv.data()), c.unknown);
  }
  std::vector<const char*> help = {"kelpvane", "--help"};
  // An empty optional never equals a string, so this also fails if no text is returned.
  EXPECT_EQ(InformationRequested(2, help.data()), UsageText());
}

}  // namespace
}  // namespace kelpvane
