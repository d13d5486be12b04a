// OPER on a whole server: conf/opers.ini read anew for every attempt.

#include <string>
#include <vector>

#include "posix/hash_password.h"
#include "posix/posix_secrets.h"
#include "server/channel_fixture.h"

namespace kelpvane::testing {
namespace {

const std::string kPath = "conf/opers.ini";
const std::string kGod =
    ":System!Kelpvane@irc.test NOTICE alice :You are now an e-god. Play nicely with the other "
    "children.\r\n";
const std::string kIncorrect = ":irc.test 464 :Password incorrect\r\n";
const std::string kFileError =
    ":System!Kelpvane@irc.test NOTICE alice :Sorry, there was an error accessing the "
    "CONF\\OPERS.INI file!\r\n";

class OperTest : public ChannelTest {
 protected:
  int alice = User("alice");
};

TEST_F(OperTest, NameIgnoresCaseAndPasswordDoesNot) {
  files.contents[kPath] = "Root,Secret,ao\r\n";
  EXPECT_EQ(Do(alice, "OPER root"), ":irc.test 461 OPER :Not enough parameters\r\n");
  EXPECT_EQ(Do(alice, "OPER root secret"), kIncorrect);
  EXPECT_EQ(Do(alice, "OPER nobody Secret"), kIncorrect);
  EXPECT_EQ(Client(alice).userModes, "x");
  EXPECT_EQ(Do(alice, "OPER rOOT Secret"), ":irc.test MODE alice :+ao\r\n" + kGod);
  EXPECT_EQ(Client(alice).userModes, "xao");
  // Nothing new to add: the notice alone.
  EXPECT_EQ(Do(alice, "OPER ROOT Secret"), kGod);
}

TEST_F(OperTest, AnnouncesOnlyTheLettersTheUserLacks) {
  files.contents[kPath] = "root,pw,ao";
  Client(alice).userModes = "xo";
  EXPECT_EQ(Do(alice, "OPER root pw"), ":irc.test MODE alice :+a\r\n" + kGod);
  EXPECT_EQ(Client(alice).userModes, "xoa");
}

TEST_F(OperTest, FieldRulesOfTheFile) {
  files.contents[kPath] =
      "\r\n  \"bo,ss\" , \"pw,1\",o\n"
      "\n"
      "three\r\n"
      "lines\r"
      "q\r\n"
      "last,pw";
  EXPECT_EQ(Do(alice, "OPER BO,SS pw,1"), ":irc.test MODE alice :+o\r\n" + kGod);
  EXPECT_EQ(Do(alice, "OPER three lines"), ":irc.test MODE alice :+q\r\n" + kGod);
  // The incomplete entry at the end is never compared.
  EXPECT_EQ(Do(alice, "OPER last pw"), kIncorrect);
  EXPECT_EQ(Client(alice).userModes, "xoq");
}

TEST_F(OperTest, FileIsReadAnewAndPasswordsCheckedOnlyWhereTheNameMatched) {
  files.contents[kPath] = "alice,one,o\nbob,two,a\nALICE,three,q\n";
  EXPECT_EQ(Do(alice, "OPER alice three"), ":irc.test MODE alice :+q\r\n" + kGod);
  EXPECT_EQ(secrets.checked, (std::vector<std::string>{"one", "three"}));
  files.contents[kPath] = "alice,four,i\n";
  EXPECT_EQ(Do(alice, "OPER alice three"), kIncorrect);
  EXPECT_EQ(Do(alice, "OPER alice four"), ":irc.test MODE alice :+i\r\n" + kGod);
}

TEST_F(OperTest, HashedAndPlainEntries) {
  PosixSecrets posix;
  secrets.check = [&posix](const std::string& typed, const std::string& stored) {
    return posix.CheckPassword(typed, stored);
  };
  const std::string hash = MakePasswordHash("hashed:pw");
  ASSERT_EQ(hash.rfind("$y$", 0), 0u) << hash;
  files.contents[kPath] = "hashed," + hash + ",o\nplain,Plain:pw,a\n";
  EXPECT_EQ(Do(alice, "OPER hashed " + hash), kIncorrect);
  EXPECT_EQ(Do(alice, "OPER hashed hashed:PW"), kIncorrect);
  EXPECT_EQ(Do(alice, "OPER plain plain:pw"), kIncorrect);
  EXPECT_EQ(Client(alice).userModes, "x");
  EXPECT_EQ(Do(alice, "OPER hashed hashed:pw"), ":irc.test MODE alice :+o\r\n" + kGod);
  EXPECT_EQ(Do(alice, "OPER plain Plain:pw"), ":irc.test MODE alice :+a\r\n" + kGod);
}

TEST_F(OperTest, MissingFileIsCreatedForItsOwnerAndRefused) {
  EXPECT_EQ(Do(alice, "OPER root pw"), kIncorrect);
  EXPECT_EQ(files.created, (std::vector<std::string>{kPath}));
  EXPECT_EQ(files.ownerOnly.count(kPath), 1u);
  EXPECT_EQ(files.contents[kPath], "");
}

TEST_F(OperTest, UnreadableFileGivesTheErrorNoticeAndIsRefused) {
  files.unreadable.insert(kPath);  // as when conf/ is missing
  EXPECT_EQ(Do(alice, "OPER root pw"), kFileError + kIncorrect);
  EXPECT_EQ(Client(alice).userModes, "x");
}

}  // namespace
}  // namespace kelpvane::testing
