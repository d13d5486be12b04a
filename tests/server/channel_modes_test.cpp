// MODE on a channel: the query, the ban list and ChangeChannelModes.

#include <string>
#include <vector>

#include "server/channel_fixture.h"

namespace kelpvane::testing {
namespace {

// Runs MODE lines for the channel #a through a whole server and checks three things: the sender's
// reply, what the other members hear and what the channel record holds afterwards. SetUp lets
// alice join first, which makes her the channel's operator, while bob and carol join without a
// status and outsider stays out. A change that members should hear alike goes through Change; Do
// with Got serves where the sender and the members receive different bytes. Some tests write
// modes, bans or statuses straight into the records to start from a state that joining alone does
// not give.
class ChannelModeTest : public ChannelTest {
 protected:
  int alice = User("alice");  // creator: o
  int bob = User("bob");
  int carol = User("carol");
  int outsider = User("outsider");

  void SetUp() override {
    Setup(alice, "JOIN #a");
    Setup(bob, "JOIN #a");
    Setup(carol, "JOIN #a");
  }

  // `who`, a member, sends `line`; every other member hears exactly what `who` received.
  std::string Change(int who, const std::string& line) {
    // Error numerics reach the sender alone, so a line that draws one must go through Do, or the
    // comparison below fails. An empty result means that no other member heard anything either.
    const std::string own = Do(who, line);
    for (int member : {alice, bob, carol}) {
      if (member == who) continue;
      EXPECT_EQ(Got(member), own) << line;
    }
    return own;
  }
};

TEST_F(ChannelModeTest, QueryShowsModesLimitAndCreationTimeToAnyone) {
  // kNowText brings its own leading blank, so none is written after #a.
  const std::string created = ":irc.test 329 outsider #a" + std::string(kNowText) + "\r\n";
  EXPECT_EQ(Do(outsider, "MODE #A"), ":irc.test 324 outsider #a +n\r\n" + created);
  // A mode text of blanks only is a query too.
  EXPECT_EQ(Do(outsider, "MODE #a    "), ":irc.test 324 outsider #a +n\r\n" + created);
  Setup(alice, "MODE #a +l 10");
  EXPECT_EQ(Do(outsider, "MODE #a"), ":irc.test 324 outsider #a +nl 10\r\n" + created);
  Setup(alice, "MODE #a -nl");
  EXPECT_EQ(Do(outsider, "MODE #a"), ":irc.test 324 outsider #a +\r\n" + created);
  // Taking l away leaves the number in the record. The query shows it only while l is among the
  // modes, hence the bare + above.
  EXPECT_EQ(Channel("#a").limit, 10);
  EXPECT_EQ(Do(outsider, "MODE a"),
            ":irc.test 502 :Can't change mode for other users\r\n");  // the nick form
  EXPECT_EQ(Do(outsider, "MODE #b"), ":irc.test 403 #b :No such channel\r\n");
  EXPECT_EQ(Do(outsider, "MODE"), ":irc.test 461 MODE :Not enough parameters\r\n");
}

TEST_F(ChannelModeTest, BanListIsShownToAnyoneInSlotOrder) {
  // Slot 2 is filled before slot 1, so a list in order of insertion would show Second!*@* first
  // and fail.
  Channel("#a").bans[2] = "Second!*@*";
  Channel("#a").bans[1] = "first";
  EXPECT_EQ(Do(outsider, "MODE #a +b"),
            ":irc.test 367 outsider #a first\r\n"
            ":irc.test 367 outsider #a Second!*@*\r\n"
            ":irc.test 368 outsider #a :End of Channel Ban List\r\n");
  EXPECT_EQ(Do(outsider, "MODE #a  +b "),
            ":irc.test 367 outsider #a first\r\n"
            ":irc.test 367 outsider #a Second!*@*\r\n"
            ":irc.test 368 outsider #a :End of Channel Ban List\r\n");
}

TEST_F(ChannelModeTest, RefusalsBeforeAnyChange) {
  struct Case {
    int who;
    std::string status;
    std::string text;
    std::string reply;
  };
  const std::string notOperator = ":irc.test 482 #a :You're not channel operator\r\n";
  // Membership is checked before operator status, so the outsider gets 442 and not 482. A b
  // without a sign is no list query and draws 461, a sign without letters is silently accepted,
  // and v is not enough to change anything.
  const std::vector<Case> cases = {
      {outsider, "", "+t", ":irc.test 442 #a :You're not on that channel\r\n"},
      {outsider, "", "t", ":irc.test 442 #a :You're not on that channel\r\n"},
      {alice, "", "b", ":irc.test 461 MODE :Not enough parameters\r\n"},
      {alice, "", "+", ""},
      {alice, "", "-", ""},
      {bob, "", "+t", notOperator},
      {bob, "v", "+m", notOperator},
      {bob, "v", "+o carol", notOperator},
      {bob, "", "-n", notOperator},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Set anew for each row, so that the v of one row does not carry over into the next.
    StatusOf(bob, "#a") = c.status;
    EXPECT_EQ(Do(c.who, "MODE #a " + c.text), c.reply);
    EXPECT_EQ(Channel("#a").modes, "n");
    EXPECT_EQ(StatusOf(carol, "#a"), "");
    EXPECT_EQ(Got(carol), "");
  }
}

TEST_F(ChannelModeTest, FlagLettersAreCollectedIntoOneLine) {
  // n is already set, so it is left out of the line, and t and m are appended to the stored text:
  // "n" becomes "ntm".
  EXPECT_EQ(Change(alice, "MODE #a +tmn"), ":alice MODE #a +tm\r\n");
  EXPECT_EQ(Channel("#a").modes, "ntm");
  EXPECT_EQ(Change(alice, "MODE #a -n"), ":alice MODE #a -n\r\n");
  EXPECT_EQ(Do(alice, "MODE #a +ki"),
            ":irc.test 472 k :is unknown mode char to me\r\n"
            ":irc.test 472 i :is unknown mode char to me\r\n");
  // A letter that is set again goes to the end, so "tm" becomes "tmn"; the stored order is that of
  // setting.
  EXPECT_EQ(Change(alice, "MODE #a +n"), ":alice MODE #a +n\r\n");
  EXPECT_EQ(Channel("#a").modes, "tmn");
  // Only the first sign group counts.
  EXPECT_EQ(Change(alice, "MODE #a -t+m"), ":alice MODE #a -t\r\n");
  EXPECT_EQ(Channel("#a").modes, "mn");
  EXPECT_EQ(Change(alice, "MODE #a +m"), "");
}

TEST_F(ChannelModeTest, StatusLettersReadTheirWordsInOrder) {
  // Letters and words pair up from the left, o with bob and v with carol. Unlike flags, each
  // status change gets a line of its own.
  EXPECT_EQ(Change(alice, "MODE #a +ov bob carol"),
            ":alice MODE #a +o bob\r\n"
            ":alice MODE #a +v carol\r\n");
  EXPECT_EQ(StatusOf(bob, "#a"), "o");
  EXPECT_EQ(StatusOf(carol, "#a"), "v");
  // A change that changes nothing sends nothing.
  EXPECT_EQ(Change(alice, "MODE #a +o BOB"), "");
  // bob may do this because of the o he was just given. carol has no o to lose, but that letter
  // still uses up the word Carol, leaving carol for v.
  EXPECT_EQ(Change(bob, "MODE #a -ov Carol carol"), ":bob MODE #a -v carol\r\n");
  EXPECT_EQ(StatusOf(carol, "#a"), "");
  // A word that fails does not stop the letters after it: each letter reports its own error.
  EXPECT_EQ(Do(alice, "MODE #a +vo nobody outsider"),
            ":irc.test 401 nobody :No such nick/channel\r\n"
            ":irc.test 441 outsider #a :They aren't on that channel\r\n");
}

TEST_F(ChannelModeTest, OnlyTheFirstSignGroupIsUsedButArgumentsAreNotCut) {
  Setup(alice, "MODE #a +t");
  EXPECT_EQ(Change(alice, "MODE #a +ov-t bob carol"),
            ":alice MODE #a +o bob\r\n"
            ":alice MODE #a +v carol\r\n");
  EXPECT_EQ(Channel("#a").modes, "nt");
  // The dash in this nick must not be taken for the start of a second sign group.
  int dashed = User("alice-x");
  Setup(dashed, "JOIN #a");
  EXPECT_EQ(Change(alice, "MODE #a +o alice-x"), ":alice MODE #a +o alice-x\r\n");
  EXPECT_EQ(StatusOf(dashed, "#a"), "o");
}

TEST_F(ChannelModeTest, MissingArgumentDropsTheRestOfTheArgumentLettersOnly) {
  // v takes bob and o finds no word left, yet the flags t and m still go through, announced after
  // the status line.
  EXPECT_EQ(Change(alice, "MODE #a +votm bob"), ":alice MODE #a +v bob\r\n:alice MODE #a +tm\r\n");
  // Two spaces in a row make an empty word.
  EXPECT_EQ(Change(alice, "MODE #a +vo  carol"), "");
  EXPECT_EQ(StatusOf(carol, "#a"), "");
}

TEST_F(ChannelModeTest, OwnerStatusIsGivenOnlyByOwnersAndOperators) {
  StatusOf(alice, "#a") = "o";
  // The refused q still uses up its word, so v reads the second bob.
  EXPECT_EQ(Do(alice, "MODE #a +qv bob bob"),
            ":irc.test 482 #a :You're not channel operator\r\n"
            ":alice MODE #a +v bob\r\n");
  EXPECT_EQ(StatusOf(bob, "#a"), "v");
  DrainAll();
  // q without o is enough to give both q and o.
  StatusOf(alice, "#a") = "q";
  EXPECT_EQ(Change(alice, "MODE #a +qo bob carol"),
            ":alice MODE #a +q bob\r\n"
            ":alice MODE #a +o carol\r\n");
  EXPECT_EQ(Change(bob, "MODE #a -q bob"), ":bob MODE #a -q bob\r\n");
  EXPECT_EQ(StatusOf(bob, "#a"), "v");
}

TEST_F(ChannelModeTest, OutsideOperatorSeesFlagAndLimitLinesButNotStatusLines) {
  for (const char* modes : {"xo", "xa"}) {
    SCOPED_TRACE(modes);
    // Either user mode text lets a client that is not a member change the channel's modes.
    Client(outsider).userModes = modes;
    EXPECT_EQ(Do(outsider, "MODE #a +t"), ":outsider MODE #a +t\r\n");
    EXPECT_EQ(Got(alice), ":outsider MODE #a +t\r\n");
    EXPECT_EQ(Got(carol), ":outsider MODE #a +t\r\n");
    EXPECT_EQ(Do(outsider, "MODE #a -tl+v 5"), ":outsider MODE #a -t\r\n");  // no l set
    EXPECT_EQ(Do(outsider, "MODE #a +lq 7 bob"),
              ":outsider MODE #a +l 7\r\n");  // the +q line goes to members only
    EXPECT_EQ(Got(alice),
              ":outsider MODE #a -t\r\n:outsider MODE #a +l 7\r\n:outsider MODE #a +q bob\r\n");
    EXPECT_EQ(Do(outsider, "MODE #a -lq bob"), ":outsider MODE #a -l\r\n");
    // The -t and -l above have brought the modes back to "n", so the +t of the next round is a
    // real change again and gets announced.
    StatusOf(bob, "#a") = "";
    DrainAll();
  }
}

TEST_F(ChannelModeTest, LimitIsReadFromTheLastTwoCharacters) {
  struct Case {
    std::string word;
    int limit;  // 0: refused
  };
  // Only 1 to 99 can result: "150" is read as "50", "100" as "00" and so refused, and "1x" gives 1
  // because reading stops at the x. "-5" is negative and refused as well.
  const std::vector<Case> cases = {
      {"10", 10}, {"150", 50}, {"7", 7},   {"x99", 99}, {"1x", 1},
      {"0", 0},   {"abc", 0},  {"100", 0}, {"-5", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    // Each row starts without l and t, so that both are announced again. The old limit 3 is no
    // row's result, so a refused word that still wrote a number would show.
    Channel("#a").modes = "n";
    Channel("#a").limit = 3;
    if (c.limit > 0) {
      EXPECT_EQ(Change(alice, "MODE #a +lt " + c.word),
                ":alice MODE #a +l " + std::to_string(c.limit) + "\r\n:alice MODE #a +t\r\n");
      EXPECT_EQ(Channel("#a").modes, "nlt");
      EXPECT_EQ(Channel("#a").limit, c.limit);
    } else {
      // A bad limit ends the whole command.
      EXPECT_EQ(Do(alice, "MODE #a +lt " + c.word),
                ":irc.test 461 MODE :Not enough parameters\r\n");
      EXPECT_EQ(Got(bob), "");
      EXPECT_EQ(Channel("#a").modes, "n");
      EXPECT_EQ(Channel("#a").limit, 3);
    }
  }
  Channel("#a").modes = "n";
  EXPECT_EQ(Do(alice, "MODE #a +l"), ":irc.test 461 MODE :Not enough parameters\r\n");
}

TEST_F(ChannelModeTest, LimitWordComesBeforeTheWordsOfArgumentLetters) {
  EXPECT_EQ(Change(alice, "MODE #a +lo 15 bob"),
            ":alice MODE #a +l 15\r\n"
            ":alice MODE #a +o bob\r\n");
  // The limit always takes the first word, wherever l stands among the letters.
  EXPECT_EQ(Do(alice, "MODE #a +ol carol 20"), ":irc.test 461 MODE :Not enough parameters\r\n");
  // l reads carol, whose last two characters "ol" are no number. The refusal comes before o is
  // handled, so carol gets nothing.
  EXPECT_EQ(StatusOf(carol, "#a"), "");
}

TEST_F(ChannelModeTest, RemovingALimitKeepsTheNumberAndAnAbsentLimitSendsNothing) {
  EXPECT_EQ(Change(alice, "MODE #a -l"), "");
  Setup(alice, "MODE #a +l 12");
  EXPECT_EQ(Change(alice, "MODE #a -l"), ":alice MODE #a -l\r\n");
  EXPECT_EQ(Channel("#a").modes, "n");
  EXPECT_EQ(Channel("#a").limit, 12);
}

TEST_F(ChannelModeTest, BanLetterEndsTheCommand) {
  // Ban lines carry the full nick!user@host, where the flag, limit and status lines carry the nick
  // alone.
  EXPECT_EQ(Change(alice, "MODE #a +bt Bad!*@*"), ":alice!alice@alice.host MODE #a +b Bad!*@*\r\n");
  EXPECT_EQ(Change(alice, "MODE #a +tb worse"), ":alice!alice@alice.host MODE #a +b worse\r\n");
  // The flag t was lost both times, whether it stood after b or before it.
  EXPECT_EQ(Channel("#a").modes, "n");
  EXPECT_EQ(Channel("#a").bans[1], "Bad!*@*");
  EXPECT_EQ(Channel("#a").bans[2], "worse");
  // Status letters before it are handled, letters after it are not.
  EXPECT_EQ(Change(alice, "MODE #a +vbv bob third carol"),
            ":alice MODE #a +v bob\r\n"
            ":alice!alice@alice.host MODE #a +b third\r\n");
  EXPECT_EQ(StatusOf(carol, "#a"), "");
}

TEST_F(ChannelModeTest, BanMasksAreUniqueWithoutRegardToCaseAndAtMostThirty) {
  Setup(alice, "MODE #a +b Mask");
  // An ignored ban lets the letters after it run.
  EXPECT_EQ(Change(alice, "MODE #a +bv mASK bob"), ":alice MODE #a +v bob\r\n");
  // Mask holds slot 1, so filling from 2 up to kMaxBans leaves no slot free.
  for (int i = 2; i <= kMaxBans; ++i)
    Channel("#a").bans[static_cast<std::size_t>(i)] = "m" + std::to_string(i);
  // With no free slot the new mask is dropped without any reply.
  EXPECT_EQ(Change(alice, "MODE #a +b overflow"), "");
  // The mask is found without regard to case but announced as typed. Its slot is emptied and the
  // later bans do not move up, so the next new mask lands in slot 2.
  EXPECT_EQ(Change(alice, "MODE #a -b M2"), ":alice!alice@alice.host MODE #a -b M2\r\n");
  EXPECT_EQ(Channel("#a").bans[2], "");
  EXPECT_EQ(Change(alice, "MODE #a +b new"), ":alice!alice@alice.host MODE #a +b new\r\n");
  EXPECT_EQ(Channel("#a").bans[2], "new");
}

TEST_F(ChannelModeTest, RemovingAnUnknownMaskIsStillAnnounced) {
  Setup(alice, "MODE #a +t");
  EXPECT_EQ(Change(alice, "MODE #a -bt nobody!*@*"),
            ":alice!alice@alice.host MODE #a -b nobody!*@*\r\n");
  // The removal ends the command as an added ban does, so the t after b is not taken away.
  EXPECT_EQ(Channel("#a").modes, "nt");
}

TEST_F(ChannelModeTest, IrcOperatorMayGiveOwnerStatusFromOutside) {
  Client(outsider).userModes = "xo";
  // The change succeeds although the reply is empty: a status line goes to members only. No status
  // in the channel is needed to give q here, whereas a channel operator with o alone is refused.
  EXPECT_EQ(Do(outsider, "MODE #a +q bob"), "");
  EXPECT_EQ(Got(alice), ":outsider MODE #a +q bob\r\n");
  EXPECT_EQ(StatusOf(bob, "#a"), "q");
}

}  // namespace
}  // namespace kelpvane::testing
