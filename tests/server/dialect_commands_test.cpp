// The command results that differ between the dialects: each row runs one exchange on a
// fresh server in each dialect and compares what one user received, the classic bytes
// beside the standard bytes.

#include <algorithm>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/settings.h"
#include "irc/numerics.h"
#include "irc/replies.h"
#include "server/dialect_people.h"
#include "state/connection_table.h"
#include "support/server_fixture.h"

namespace kelpvane::testing {
namespace {

// The rows' bytes are exact, but for "<401 word>": the error reply of that code and
// parameter as the reply layer sends it to the watcher (its shape is the same
// command-independent one everywhere).
using DialectCase = DialectRow;

// The strings in a row are its name, the setup lines, the exchange, the watcher's nick, then the
// classic and the standard bytes. Setup lines are split by a newline, and in both setup and
// exchange the first word is the nick that sends the rest. An empty expected string demands that
// the watcher receives nothing, as for most NOTICE failures in the standard dialect. The compare
// is exact, so the order of lines counts too: JoinNewChannel wants the MODE line before the names
// in classic and after them in standard. A literal "<" can't be used in expected bytes, because
// Expand reads it as a placeholder.
const DialectCase kCases[] = {
    // --- OPER, KILL, QUIT, PART, KICK ---
    {"OperSuccess", "", "alice OPER root pw", "alice",
     ":irc.test MODE alice :+o\r\n"
     ":System!Kelpvane@irc.test NOTICE alice :You are now an e-god. Play nicely with the other "
     "children.\r\n",
     ":irc.test 381 alice :You are now an IRC operator\r\n"
     ":irc.test MODE alice :+o\r\n"},
    {"KillVictim", "alice OPER root pw\nbob JOIN #c\ncarol JOIN #c", "alice KILL bob :spam now",
     "bob", "ERROR :Closing Link: [bob.host] (Local kill by alice - :spam now)\r\n",
     ":alice!alice@alice.host KILL bob :spam now\r\n"
     "ERROR :Closing Link: [bob.host] (Killed (alice (spam now)))\r\n"},
    {"KillBystander", "alice OPER root pw\nbob JOIN #c\ncarol JOIN #c", "alice KILL bob :spam now",
     "carol", ":bob!bob@bob.host QUIT :Local kill by alice - :spam now\r\n",
     ":bob!bob@bob.host QUIT :Killed (alice (spam now))\r\n"},
    {"KillKiller", "alice OPER root pw\nalice JOIN #c\nbob JOIN #c", "alice KILL bob :spam now",
     "alice", ":bob!bob@bob.host QUIT :Local kill by alice - :spam now\r\n",
     ":bob!bob@bob.host QUIT :Killed (alice (spam now))\r\n"
     ":irc.test NOTICE alice :Killed bob (spam now)\r\n"},
    {"KillOneself", "alice OPER root pw", "alice KILL alice :oops", "alice",
     "ERROR :Closing Link: [alice.host] (Local kill by alice - :oops)\r\n",
     ":alice!alice@alice.host KILL alice :oops\r\n"
     "ERROR :Closing Link: [alice.host] (Killed (alice (oops)))\r\n"},
    {"KillWithoutComment", "alice OPER root pw\nbob JOIN #c\ncarol JOIN #c", "alice KILL bob",
     "carol", ":bob!bob@bob.host QUIT :Local kill by alice - No reason specified.\r\n",
     ":bob!bob@bob.host QUIT :Killed (alice (No reason specified.))\r\n"},
    {"QuitReason", "bob JOIN #c\ncarol JOIN #c", "bob QUIT :bye: all", "carol",
     ":bob!bob@bob.host QUIT ::bye: all\r\n", ":bob!bob@bob.host QUIT :Quit: bye: all\r\n"},
    {"QuitReasonToQuitter", "", "bob QUIT :bye", "bob",
     "ERROR :Closing Link: [bob.host] (:bye)\r\n",
     "ERROR :Closing Link: [bob.host] (Quit: bye)\r\n"},
    {"QuitWithoutReason", "bob JOIN #c\ncarol JOIN #c", "bob QUIT", "carol",
     ":bob!bob@bob.host QUIT :No reason given. [Kelpvane-1.0.0-testing]\r\n",
     ":bob!bob@bob.host QUIT :Quit: \r\n"},
    {"PartMessage", "alice JOIN #c\nbob JOIN #c", "bob PART #c :see you: later", "alice",
     ":bob!bob@bob.host PART #c\r\n", ":bob!bob@bob.host PART #c :see you: later\r\n"},
    {"PartListMessage", "alice JOIN #c,#d\nbob JOIN #c,#d", "bob PART #c,#d :bye", "alice",
     ":bob!bob@bob.host PART #c\r\n:bob!bob@bob.host PART #d\r\n",
     ":bob!bob@bob.host PART #c :bye\r\n:bob!bob@bob.host PART #d :bye\r\n"},
    {"PartWithoutMessage", "alice JOIN #c\nbob JOIN #c", "bob PART #c", "alice",
     ":bob!bob@bob.host PART #c\r\n", ":bob!bob@bob.host PART #c\r\n"},
    {"KickDefaultReason", "alice JOIN #c\nbob JOIN #c", "alice KICK #c bob", "bob",
     ":alice!alice@alice.host KICK #c bob :No reason given. [alice]\r\n",
     ":alice!alice@alice.host KICK #c bob :alice\r\n"},
    {"KickReason", "alice JOIN #c\nbob JOIN #c", "alice KICK #c bob :go: now", "bob",
     ":alice!alice@alice.host KICK #c bob :go: now\r\n",
     ":alice!alice@alice.host KICK #c bob :go: now\r\n"},
    {"KickOneWordReason", "alice JOIN #c\nbob JOIN #c", "alice KICK #c bob flood", "bob",
     ":alice!alice@alice.host KICK #c bob flood\r\n",
     ":alice!alice@alice.host KICK #c bob :flood\r\n"},

    // --- WHO ---
    {"WhoChannel", "alice JOIN #c\nbob JOIN #c\nbob AWAY :out\ncarol OPER root pw\ncarol JOIN #c",
     "alice WHO #c", "alice", ":irc.test 315 alice #c :End of /WHO list\r\n",
     ":irc.test 352 alice #c alice alice.host irc.test alice H@ :0 Real alice\r\n"
     ":irc.test 352 alice #c bob bob.host irc.test bob G :0 Real bob\r\n"
     ":irc.test 352 alice #c carol carol.host irc.test carol H* :0 Real carol\r\n"
     ":irc.test 315 alice #c :End of WHO list\r\n"},
    {"WhoChannelHidesInvisibleFromOutsiders", "bob JOIN #c\ncarol MODE carol +i\ncarol JOIN #c",
     "alice WHO #c", "alice", ":irc.test 315 alice #c :End of /WHO list\r\n",
     ":irc.test 352 alice #c bob bob.host irc.test bob H@ :0 Real bob\r\n"
     ":irc.test 315 alice #c :End of WHO list\r\n"},
    {"WhoChannelShowsInvisibleToMembers", "bob JOIN #c\ncarol MODE carol +i\ncarol JOIN #c",
     "bob WHO #c", "bob", ":irc.test 315 bob #c :End of /WHO list\r\n",
     ":irc.test 352 bob #c bob bob.host irc.test bob H@ :0 Real bob\r\n"
     ":irc.test 352 bob #c carol carol.host irc.test carol H :0 Real carol\r\n"
     ":irc.test 315 bob #c :End of WHO list\r\n"},
    {"WhoUnknownChannel", "", "alice WHO #none", "alice",
     ":irc.test 315 alice #none :End of /WHO list\r\n",
     ":irc.test 315 alice #none :End of WHO list\r\n"},
    {"WhoNick", "bob JOIN #c\nbob JOIN #d", "alice WHO BOB", "alice",
     ":irc.test 315 alice BOB :End of /WHO list\r\n",
     ":irc.test 352 alice #c bob bob.host irc.test bob H@ :0 Real bob\r\n"
     ":irc.test 315 alice BOB :End of WHO list\r\n"},
    {"WhoNickInNoChannel", "", "alice WHO bob", "alice",
     ":irc.test 315 alice bob :End of /WHO list\r\n",
     ":irc.test 352 alice * bob bob.host irc.test bob H :0 Real bob\r\n"
     ":irc.test 315 alice bob :End of WHO list\r\n"},
    {"WhoInvisibleNickToStranger", "bob MODE bob +i", "alice WHO bob", "alice",
     ":irc.test 315 alice bob :End of /WHO list\r\n",
     ":irc.test 315 alice bob :End of WHO list\r\n"},
    {"WhoInvisibleNickToChannelPeer", "alice JOIN #c\nbob MODE bob +i\nbob JOIN #c",
     "alice WHO bob", "alice", ":irc.test 315 alice bob :End of /WHO list\r\n",
     ":irc.test 352 alice #c bob bob.host irc.test bob H :0 Real bob\r\n"
     ":irc.test 315 alice bob :End of WHO list\r\n"},
    {"WhoMaskOverNickUserHostAndRealName", "carol MODE carol +i", "alice WHO *O*", "alice",
     ":irc.test 315 alice *O* :End of /WHO list\r\n",
     ":irc.test 352 alice * alice alice.host irc.test alice H :0 Real alice\r\n"
     ":irc.test 352 alice * bob bob.host irc.test bob H :0 Real bob\r\n"
     ":irc.test 315 alice *O* :End of WHO list\r\n"},
    {"WhoMaskOnHost", "", "alice WHO car*.host", "alice",
     ":irc.test 315 alice car*.host :End of /WHO list\r\n",
     ":irc.test 352 alice * carol carol.host irc.test carol H :0 Real carol\r\n"
     ":irc.test 315 alice car*.host :End of WHO list\r\n"},
    {"WhoOperatorsOnly", "bob OPER root pw", "alice WHO * o", "alice",
     ":irc.test 315 alice * :End of /WHO list\r\n",
     ":irc.test 352 alice * bob bob.host irc.test bob H* :0 Real bob\r\n"
     ":irc.test 315 alice * :End of WHO list\r\n"},
    {"WhoWithoutMask", "alice MODE alice +i\nbob MODE bob +i\ncarol MODE carol +i", "alice WHO",
     "alice", "<461 WHO>",
     ":irc.test 352 alice * alice alice.host irc.test alice H :0 Real alice\r\n"
     ":irc.test 315 alice * :End of WHO list\r\n"},

    // --- WHOIS ---
    {"WhoisStatusAwayOperator",
     "alice JOIN #d\nbob JOIN #c\nbob JOIN #d\nbob AWAY :lunch\nbob OPER root pw",
     "carol WHOIS Bob", "carol",
     ":irc.test 311 carol bob bob bob.host * :Real bob\r\n"
     ":irc.test 319 carol bob :#c #d\r\n"
     ":irc.test 312 carol bob irc.test :TestNet\r\n"
     ":irc.test 317 carol bob 0 1797868407 :seconds idle, sign on time\r\n"
     ":irc.test 318 carol bob :End of /WHOIS list\r\n",
     ":irc.test 311 carol bob bob bob.host * :Real bob\r\n"
     ":irc.test 319 carol bob :@#c #d\r\n"
     ":irc.test 312 carol bob irc.test :TestNet\r\n"
     ":irc.test 301 carol bob :lunch\r\n"
     ":irc.test 313 carol bob :is an IRC operator\r\n"
     ":irc.test 317 carol bob 0 1797868407 :seconds idle, sign on time\r\n"
     ":irc.test 318 carol Bob :End of /WHOIS list\r\n"},
    {"WhoisInNoChannel", "", "carol WHOIS bob", "carol",
     ":irc.test 311 carol bob bob bob.host * :Real bob\r\n"
     ":irc.test 319 carol bob :\r\n"
     ":irc.test 312 carol bob irc.test :TestNet\r\n"
     ":irc.test 317 carol bob 0 1797868407 :seconds idle, sign on time\r\n"
     ":irc.test 318 carol bob :End of /WHOIS list\r\n",
     ":irc.test 311 carol bob bob bob.host * :Real bob\r\n"
     ":irc.test 312 carol bob irc.test :TestNet\r\n"
     ":irc.test 317 carol bob 0 1797868407 :seconds idle, sign on time\r\n"
     ":irc.test 318 carol bob :End of /WHOIS list\r\n"},
    {"WhoisUnknownNick", "", "carol WHOIS ghost", "carol", "<401 ghost>",
     "<401 ghost>:irc.test 318 carol ghost :End of /WHOIS list\r\n"},
    // The classic dialect reads a server word only before two more words.
    {"WhoisOnTheUsersServer", "", "carol WHOIS bob bob", "carol",
     ":irc.test 311 carol bob bob bob.host * :Real bob\r\n"
     ":irc.test 319 carol bob :\r\n"
     ":irc.test 312 carol bob irc.test :TestNet\r\n"
     ":irc.test 317 carol bob 0 1797868407 :seconds idle, sign on time\r\n"
     ":irc.test 318 carol bob :End of /WHOIS list\r\n",
     ":irc.test 311 carol bob bob bob.host * :Real bob\r\n"
     ":irc.test 312 carol bob irc.test :TestNet\r\n"
     ":irc.test 317 carol bob 0 1797868407 :seconds idle, sign on time\r\n"
     ":irc.test 318 carol bob :End of /WHOIS list\r\n"},
    {"WhoisOnAServerMask", "", "carol WHOIS IRC.* bob", "carol", "<401 IRC.*>",
     ":irc.test 311 carol bob bob bob.host * :Real bob\r\n"
     ":irc.test 312 carol bob irc.test :TestNet\r\n"
     ":irc.test 317 carol bob 0 1797868407 :seconds idle, sign on time\r\n"
     ":irc.test 318 carol bob :End of /WHOIS list\r\n"},
    {"WhoisOnAnotherServer", "", "carol WHOIS other.test bob", "carol", "<401 other.test>",
     "<402 other.test>"},
    {"WhoisList", "", "carol WHOIS ghost,bob", "carol",
     "<401 ghost>"
     ":irc.test 311 carol bob bob bob.host * :Real bob\r\n"
     ":irc.test 319 carol bob :\r\n"
     ":irc.test 312 carol bob irc.test :TestNet\r\n"
     ":irc.test 317 carol bob 0 1797868407 :seconds idle, sign on time\r\n"
     ":irc.test 318 carol bob :End of /WHOIS list\r\n",
     "<401 ghost>"
     ":irc.test 311 carol bob bob bob.host * :Real bob\r\n"
     ":irc.test 312 carol bob irc.test :TestNet\r\n"
     ":irc.test 317 carol bob 0 1797868407 :seconds idle, sign on time\r\n"
     ":irc.test 318 carol ghost,bob :End of /WHOIS list\r\n"},

    // --- NAMES, JOIN ---
    {"NamesLastLine", "alice JOIN #c\nbob JOIN #c", "carol NAMES #c", "carol",
     ":irc.test 353 carol = #c :@alice bob \r\n"
     ":irc.test 366 carol #c :End of /NAMES list\r\n",
     ":irc.test 353 carol = #c :@alice bob\r\n"
     ":irc.test 366 carol #c :End of /NAMES list\r\n"},
    {"NamesUnknownChannel", "alice JOIN #c", "carol NAMES #none,#c", "carol",
     ":irc.test 353 carol = #c :@alice \r\n"
     ":irc.test 366 carol #c :End of /NAMES list\r\n",
     ":irc.test 366 carol #none :End of /NAMES list\r\n"
     ":irc.test 353 carol = #c :@alice\r\n"
     ":irc.test 366 carol #c :End of /NAMES list\r\n"},
    {"NamesHidesInvisibleFromOutsiders", "alice JOIN #c\nbob MODE bob +i\nbob JOIN #c",
     "carol NAMES #c", "carol",
     ":irc.test 353 carol = #c :@alice bob \r\n"
     ":irc.test 366 carol #c :End of /NAMES list\r\n",
     ":irc.test 353 carol = #c :@alice\r\n"
     ":irc.test 366 carol #c :End of /NAMES list\r\n"},
    {"NamesShowsInvisibleToMembers", "alice JOIN #c\nbob MODE bob +i\nbob JOIN #c",
     "alice NAMES #c", "alice",
     ":irc.test 353 alice = #c :@alice bob \r\n"
     ":irc.test 366 alice #c :End of /NAMES list\r\n",
     ":irc.test 353 alice = #c :@alice bob\r\n"
     ":irc.test 366 alice #c :End of /NAMES list\r\n"},
    {"NamesWithoutChannel", "alice JOIN #c", "carol NAMES", "carol", "<461 NAMES>",
     ":irc.test 366 carol * :End of /NAMES list\r\n"},
    {"JoinWithoutTopic", "alice JOIN #c", "bob JOIN #c", "bob",
     ":bob!bob@bob.host JOIN #c\r\n"
     ":irc.test 353 bob = #c :@alice bob \r\n"
     ":irc.test 366 bob #c :End of /NAMES list\r\n"
     ":irc.test 331 bob #c :No topic is set.\r\n",
     ":bob!bob@bob.host JOIN #c\r\n"
     ":irc.test 353 bob = #c :@alice bob\r\n"
     ":irc.test 366 bob #c :End of /NAMES list\r\n"},
    {"JoinWithTopic", "alice JOIN #c\nalice TOPIC #c :news: here", "bob JOIN #c", "bob",
     ":bob!bob@bob.host JOIN #c\r\n"
     ":irc.test 353 bob = #c :@alice bob \r\n"
     ":irc.test 366 bob #c :End of /NAMES list\r\n"
     ":irc.test 332 bob #c :news: here\r\n"
     ":irc.test 333 bob #c alice 1797868407\r\n",
     ":bob!bob@bob.host JOIN #c\r\n"
     ":irc.test 332 bob #c :news: here\r\n"
     ":irc.test 333 bob #c alice 1797868407\r\n"
     ":irc.test 353 bob = #c :@alice bob\r\n"
     ":irc.test 366 bob #c :End of /NAMES list\r\n"},
    {"JoinNewChannel", "", "bob JOIN #new", "bob",
     ":bob!bob@bob.host JOIN #new\r\n"
     ":irc.test MODE #new +n\r\n"
     ":irc.test 353 bob = #new :@bob \r\n"
     ":irc.test 366 bob #new :End of /NAMES list\r\n"
     ":irc.test 331 bob #new :No topic is set.\r\n",
     ":bob!bob@bob.host JOIN #new\r\n"
     ":irc.test 353 bob = #new :@bob\r\n"
     ":irc.test 366 bob #new :End of /NAMES list\r\n"
     ":irc.test MODE #new +n\r\n"},
    {"TopicQueryWithoutTopic", "alice JOIN #c", "alice TOPIC #c", "alice",
     ":irc.test 331 alice #c :No topic is set.\r\n",
     ":irc.test 331 alice #c :No topic is set.\r\n"},

    // --- USERHOST ---
    {"UserhostMarks", "bob OPER root pw\nbob AWAY :out\ncarol AWAY :out",
     "alice USERHOST bob carol alice", "alice",
     ":irc.test 302 alice :bob=+bob@bob.host carol=+carol@carol.host alice=+alice@alice.host\r\n",
     ":irc.test 302 alice :bob*=-bob@bob.host carol=-carol@carol.host alice=+alice@alice.host\r\n"},

    {"UserhostWithCommas", "", "alice USERHOST bob,carol", "alice", ":irc.test 302 alice :\r\n",
     ":irc.test 302 alice :bob=+bob@bob.host carol=+carol@carol.host\r\n"},

    // --- empty lines and nick characters ---
    {"EmptyLine", "", "alice ", "alice", ":irc.test 421  :Unknown command ()\r\n", ""},
    {"SpacesOnlyLine", "", "alice    ", "alice", ":irc.test 421  :Unknown command ()\r\n", ""},
    {"NickWithBraces", "", "alice NICK da{v}e", "alice", ":alice!alice@alice.host NICK dave\r\n",
     ":alice!alice@alice.host NICK da{v}e\r\n"},
    {"NickWithCaretBacktickBackslash", "", "alice NICK a^b`c\\d", "alice",
     ":alice!alice@alice.host NICK abcd\r\n", ":alice!alice@alice.host NICK a^b`c\\d\r\n"},

    // --- PRIVMSG and NOTICE ---
    {"NoticeToUnknownNick", "", "alice NOTICE ghost :hi", "alice", "<401 ghost>", ""},
    {"NoticeToUnknownChannel", "", "alice NOTICE #none :hi", "alice", "<403 #none>", ""},
    {"NoticeWithoutTarget", "", "alice NOTICE", "alice", "<411 NOTICE>", ""},
    {"NoticeWithoutText", "", "alice NOTICE bob", "alice", "<412>", ""},
    {"NoticeToClosedChannel", "bob JOIN #c", "alice NOTICE #c :hi", "alice", "<404 #c>", ""},
    {"NoticeToAwayUser", "bob AWAY :out", "alice NOTICE bob :hi", "alice",
     ":irc.test 301 alice bob :out\r\n", ""},
    {"PrivmsgToAwayUser", "bob AWAY :out", "alice PRIVMSG bob :hi", "alice",
     ":irc.test 301 alice bob :out\r\n", ":irc.test 301 alice bob :out\r\n"},
    {"PrivmsgToUnknownNick", "", "alice PRIVMSG ghost :hi", "alice", "<401 ghost>", "<401 ghost>"},
    {"StatusMessageToOperators", "alice JOIN #c\nbob JOIN #c\ncarol JOIN #c",
     "bob PRIVMSG @#C :ops only", "alice", "", ":bob!bob@bob.host PRIVMSG @#c :ops only\r\n"},
    {"StatusMessageNotToOthers", "alice JOIN #c\nbob JOIN #c\ncarol JOIN #c",
     "alice PRIVMSG @#c :ops only", "carol", "", ""},
    {"StatusMessageToVoiced", "alice JOIN #c\nbob JOIN #c\ncarol JOIN #c\nalice MODE #c +v bob",
     "carol PRIVMSG +#c :voices", "bob", "", ":carol!carol@carol.host PRIVMSG +#c :voices\r\n"},
    {"StatusMessageToVoicedReachesOperators", "alice JOIN #c\nbob JOIN #c",
     "bob NOTICE +#c :voices", "alice", "", ":bob!bob@bob.host NOTICE +#c :voices\r\n"},
    {"StatusMessageToUnknownChannel", "", "alice PRIVMSG @#none :hi", "alice", "<401 @#none>",
     "<403 #none>"},
    {"NoticeDelivered", "", "alice NOTICE bob :hi", "bob",
     ":alice!alice@alice.host NOTICE bob :hi\r\n", ":alice!alice@alice.host NOTICE bob :hi\r\n"},

    // --- texts with a colon inside: only the opening colon is the line's own ---
    {"PrivmsgTextWithColon", "", "alice PRIVMSG bob at:five", "bob",
     ":alice!alice@alice.host PRIVMSG bob :atfive\r\n",
     ":alice!alice@alice.host PRIVMSG bob :at:five\r\n"},
    {"TopicTextWithColon", "alice JOIN #c", "alice TOPIC #c news:today", "alice",
     ":alice!alice@alice.host TOPIC #c :newstoday\r\n",
     ":alice!alice@alice.host TOPIC #c :news:today\r\n"},
    {"AwayTextWithColon", "alice AWAY back:soon", "bob PRIVMSG alice :hi", "bob",
     ":irc.test 301 bob alice :backsoon\r\n", ":irc.test 301 bob alice :back:soon\r\n"},
    {"TopicLongerThanTopicLength", "alice JOIN #c\nbob JOIN #c", "alice TOPIC #c :abcdefghijklmnop",
     "bob", ":alice!alice@alice.host TOPIC #c :abcdefghijklmnop\r\n",
     ":alice!alice@alice.host TOPIC #c :abcdefghijkl\r\n"},

    // --- AWAY, INVITE ---
    {"AwaySet", "", "alice AWAY :lunch", "alice",
     ":irc.test 306 alice :You are now marked as being away\r\n",
     ":irc.test 306 alice :You have been marked as being away\r\n"},
    {"AwayUnset", "alice AWAY :lunch", "alice AWAY", "alice",
     ":irc.test 305 alice :You are no longer marked as being away\r\n",
     ":irc.test 305 alice :You are no longer marked as being away\r\n"},
    {"InviteToInviter", "alice JOIN #c", "alice INVITE bob #C", "alice",
     ":irc.test 341 alice bob #C\r\n", ":irc.test 341 alice bob #C\r\n"},
    {"InviteToTarget", "alice JOIN #c", "alice INVITE bob #C", "bob",
     ":alice!alice@alice.host INVITE bob #c\r\n", ":alice!alice@alice.host INVITE bob #c\r\n"},
    {"InviteFromOutside", "bob JOIN #c", "alice INVITE carol #c", "alice",
     ":irc.test 341 alice carol #c\r\n", "<442 #c>"},
    {"InviteToNoChannel", "", "alice INVITE bob #none", "bob",
     ":alice!alice@alice.host INVITE bob #none\r\n",
     ":alice!alice@alice.host INVITE bob #none\r\n"},
    {"InviteMember", "alice JOIN #c\nbob JOIN #c", "alice INVITE bob #c", "alice", "<443 bob #c>",
     "<443 bob #c>"},

    // --- KICK refusals ---
    {"KickNickNotOnChannel", "alice JOIN #c", "alice KICK #c bob", "alice", "<401 #c bob>",
     "<441 bob #c>"},
    {"KickWithoutStatus", "alice JOIN #c\nbob JOIN #c", "bob KICK #c alice", "bob", "", "<482 #c>"},
    {"KickFromOutside", "alice JOIN #c", "bob KICK #c alice", "bob", "", "<442 #c>"},

    {"KickOneChannelManyNicks", "alice JOIN #c\nbob JOIN #c\ncarol JOIN #c",
     "alice KICK #c bob,carol :out", "alice", ":alice!alice@alice.host KICK #c bob :out\r\n",
     ":alice!alice@alice.host KICK #c bob :out\r\n"
     ":alice!alice@alice.host KICK #c carol :out\r\n"},
    {"KickPairs", "alice JOIN #c,#d\nbob JOIN #c\ncarol JOIN #d", "alice KICK #c,#d bob,carol :out",
     "alice",
     ":alice!alice@alice.host KICK #c bob :out\r\n"
     ":alice!alice@alice.host KICK #d carol :out\r\n",
     ":alice!alice@alice.host KICK #c bob :out\r\n"
     ":alice!alice@alice.host KICK #d carol :out\r\n"},

    // --- MODE ---
    {"ChannelModeChangeSource", "alice JOIN #c\nbob JOIN #c", "alice MODE #c +o bob", "bob",
     ":alice MODE #c +o bob\r\n", ":alice!alice@alice.host MODE #c +o bob\r\n"},
    {"ChannelModeQuery", "alice JOIN #c\nalice MODE #c +l 5", "bob MODE #c", "bob",
     ":irc.test 324 bob #c +nl 5\r\n:irc.test 329 bob #c 1797868407\r\n",
     ":irc.test 324 bob #c +nl 5\r\n:irc.test 329 bob #c 1797868407\r\n"},
    {"BanList", "alice JOIN #c\nalice MODE #c +b *!*@bad", "bob MODE #c +b", "bob",
     ":irc.test 367 bob #c *!*@bad\r\n:irc.test 368 bob #c :End of Channel Ban List\r\n",
     ":irc.test 367 bob #c *!*@bad\r\n:irc.test 368 bob #c :End of Channel Ban List\r\n"},

    // --- LIST, JOIN 0 ---
    {"ListNamedChannels", "alice JOIN #a\nalice JOIN #b\nalice TOPIC #b :talk", "bob LIST #B,#x",
     "bob",
     ":irc.test 321 bob Channel :Users  Name\r\n"
     ":irc.test 322 bob #a 1 :\r\n"
     ":irc.test 322 bob #b 1 :talk\r\n"
     ":irc.test 323 bob :End of /LIST\r\n",
     ":irc.test 321 bob Channel :Users  Name\r\n"
     ":irc.test 322 bob #b 1 :talk\r\n"
     ":irc.test 323 bob :End of /LIST\r\n"},
    {"ListEveryChannel", "alice JOIN #a\nalice JOIN #b", "bob LIST", "bob",
     ":irc.test 321 bob Channel :Users  Name\r\n"
     ":irc.test 322 bob #a 1 :\r\n"
     ":irc.test 322 bob #b 1 :\r\n"
     ":irc.test 323 bob :End of /LIST\r\n",
     ":irc.test 321 bob Channel :Users  Name\r\n"
     ":irc.test 322 bob #a 1 :\r\n"
     ":irc.test 322 bob #b 1 :\r\n"
     ":irc.test 323 bob :End of /LIST\r\n"},
    {"JoinZero", "bob JOIN #a\nalice JOIN #a,#b", "alice JOIN 0", "alice",
     ":alice!alice@alice.host JOIN #0\r\n"
     ":irc.test MODE #0 +n\r\n"
     ":irc.test 353 alice = #0 :@alice \r\n"
     ":irc.test 366 alice #0 :End of /NAMES list\r\n"
     ":irc.test 331 alice #0 :No topic is set.\r\n",
     ":alice!alice@alice.host PART #a\r\n:alice!alice@alice.host PART #b\r\n"},
    {"JoinZeroSeenByPeer", "bob JOIN #a\nalice JOIN #a,#b", "alice JOIN 0", "bob", "",
     ":alice!alice@alice.host PART #a\r\n"},
};

// A server in the dialect of the parameter, with alice, bob and carol registered and an
// operator entry "root" with password "pw".
template <typename Row>
class DialectFixture : public DialectPeople,
                       public ::testing::WithParamInterface<std::tuple<Row, Dialect>> {
 protected:
  // Runs before each test body and sets the dialect and the limits before anybody registers, so
  // that registration, setup and exchange all happen under the same settings. The rows count on
  // all three people being there even when their setup string is empty.
  void SetUp() override {
    // The parameter is a (row, dialect) tuple, so index 1 is the dialect. GetParam sits in a base
    // class that depends on Row, and without "this->" the compiler would not look for it there.
    // The test bodies can call it plainly because their fixture is a concrete type.
    server.settings.dialect = std::get<1>(this->GetParam());
    // TopicLongerThanTopicLength sends the 16 letters "abcdefghijklmnop" and wants "abcdefghijkl",
    // 12 letters, from the standard dialect, while classic relays all 16. The other topics in the
    // first table have at most 10 characters ("news: here") and stay whole. The limit is also why
    // the TopicText row of the long cases expects a standard line that does not fill 512 bytes.
    server.settings.topicLength = 12;  // short enough for a row to pass it
    // Rows that need an operator send "OPER root pw" in their setup or exchange, so the entry has
    // to be in place before either is run. Changing the name or the password here means changing
    // those rows as well.
    files.contents["conf/opers.ini"] = "root,pw,o\r\n";
    // These are the nicks the rows use as senders and watchers. "ghost" is left unregistered on
    // purpose of the rows that need an unknown nick, so adding a person of that name would change
    // what they receive. Another person could also turn up in mask results such as those of "WHO
    // *O*".
    for (const char* nick : {"alice", "bob", "carol"}) Person(nick);
  }

  // `text` with each "<code word>" replaced by that error reply as sent to `watcher`.
  std::string Expand(std::string text, const std::string& watcher) {
    // Each pass replaces one placeholder and then searches from the start of the text again. This
    // ends because the inserted reply brings no "<" of its own; a parameter that contained one
    // would be taken for a further placeholder on the next pass.
    for (std::size_t at = text.find('<'); at != std::string::npos; at = text.find('<')) {
      std::size_t end = text.find('>', at);
      // The inner text leaves out both brackets and is split at its first space alone, so a
      // parameter may itself hold spaces. "<443 bob #c>" gives the inner text "443 bob #c", the
      // code 443 and the parameter "bob #c".
      std::string inner = text.substr(at + 1, end - at - 1);
      std::size_t space = inner.find(' ');
      // Without a space the length passed to substr is npos, which takes the whole inner text:
      // "<412>" gives code 412. The next line has to test for npos separately, because npos + 1
      // wraps to 0 and would make the code its own parameter.
      int code = std::stoi(inner.substr(0, space));
      std::string param = space == std::string::npos ? "" : inner.substr(space + 1);
      int peer = Peer(watcher);
      // Drops whatever is still waiting for the watcher, so that the bytes read after the error
      // reply are that reply and nothing else. A caller must therefore have taken the bytes it
      // wants to check before it calls Expand.
      sockets.TakeReceived(peer);
      // The expected error comes from the same function the server replies with, under the
      // settings of this test. The rows thus pin down which code and parameter a command chooses,
      // and not the wording of the error. The watcher must still be connected at this point, so
      // rows whose watcher is killed or quits spell out their bytes instead of using a
      // placeholder.
      SendErrorReply(server, SlotOf(peer), code, param);
      // The count takes in both brackets: "<401 ghost>" at position 0 ends at 10, so 11 characters
      // are replaced. Text after the placeholder stays, such as the 318 line that follows it in
      // the standard bytes of WhoisUnknownNick.
      text.replace(at, end - at + 1, sockets.TakeReceived(peer));
    }
    return text;
  }
};

using DialectCommandsTest = DialectFixture<DialectCase>;

// Runs once for each row in each dialect. The setup brings the server to the wanted state, one
// exchange is sent, and the watcher's bytes are compared as a whole. Replies to the registration
// and to the setup are no part of the expected bytes, so a row describes the effect of its
// exchange alone.
TEST_P(DialectCommandsTest, WatcherReceives) {
  const auto& [row, dialect] = GetParam();
  RunSetup(row.setup);
  Send(row.exchange);
  // The bytes are stored before the compare because Expand empties and reuses the same peer's
  // buffer. If this call stood inside EXPECT_EQ beside Expand, the order of the two would be
  // unspecified and the result under test could be thrown away first.
  std::string got = sockets.TakeReceived(Peer(row.watcher));
  // Only the column of the current dialect is expanded and compared. Rows that have the same bytes
  // in both columns, such as KickReason, are worth keeping, since they check that a change made
  // for one dialect leaves the other as it was.
  EXPECT_EQ(got, Expand(dialect == Dialect::kStandard ? row.standard : row.classic, row.watcher));
}

// Combine pairs every row with both dialects and yields tuples in the order (row, dialect), which
// SetUp and the structured binding in the test body rely on. The last argument makes the test
// names. Googletest wants these to be unique within a suite and built from letters, digits and
// underscores, so a new row needs a plain name that is not yet in the table.
INSTANTIATE_TEST_SUITE_P(BothDialects, DialectCommandsTest,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(Dialect::kClassic,
                                                              Dialect::kStandard)),
                         RowInDialectName());

// Texts that the server echoes or relays, as long as a line may carry them. "<W>" in the
// exchange stands for the longest word the incoming line leaves room for.
struct LongCase {
  const char* name;
  // Commands run before the exchange, in the form of the first table's setup. The value "bob
  // REALNAME" is an exception: it is no command but a marker, which the test body compares as a
  // whole string and answers by giving bob a long real name.
  const char* setup;
  // Holds at most one "<W>", since just the first is replaced. The rows with a long real name or
  // many channels have none, because there the length comes from the state of the server and not
  // from the incoming line.
  const char* exchange;
  // The person whose received bytes are searched for the lines of interest. It need not be the
  // sender: the same KILL is looked at from the victim, the killer and a bystander in separate
  // rows.
  const char* watcher;
  // The lines looked at: those whose command or numeric (the first word, for ERROR) is
  // this.
  const char* command;
  // The cut line fills the 512 bytes (false: the text is cut shorter for its own reasons).
  bool fills;
  // The classic dialect sends the whole text, past 512 bytes.
  bool classicLong = true;
  // The standard dialect spreads the text over more than one line.
  bool splits = false;
};

// Googletest finds this overload through the namespace of LongCase and uses it when it prints a
// parameter. Without it a failure would show the struct as raw bytes. It has to stay in the same
// namespace as the type.
void PrintTo(const LongCase& row, std::ostream* out) {
  *out << row.name;
}

// The flags follow from the shapes in the first table. PartMessage has classicLong false because
// classic leaves the part message out, so its line stays short. WhoisManyChannels has splits true:
// twelve names of 50 characters, each with "@" and separated by spaces, take 12 * 51 + 11 = 623
// bytes, more than one line. Its joins are spread over three commands because a single one would
// need 5 + 600 + 11 = 616 bytes, above the 510 an incoming line may have.
const LongCase kLongCases[] = {
    {"WhoMask", "", "alice WHO <W>", "alice", "315", true},
    {"WhoisNames", "", "alice WHOIS <W>", "alice", "318", true},
    {"NamesName", "", "alice NAMES <W>", "alice", "366", true},
    {"WhoRealName", "bob REALNAME", "alice WHO bob", "alice", "352", true},
    {"WhoisRealName", "bob REALNAME", "alice WHOIS bob", "alice", "311", true},
    {"QuitToOthers", "bob JOIN #c\ncarol JOIN #c", "bob QUIT :<W>", "carol", "QUIT", false},
    {"QuitToQuitter", "", "bob QUIT :<W>", "bob", "ERROR", true},
    {"KillLine", "alice OPER root pw", "alice KILL bob :<W>", "bob", "KILL", false},
    {"KillClosingLine", "alice OPER root pw", "alice KILL bob :<W>", "bob", "ERROR", true},
    {"KillToOthers", "alice OPER root pw\nbob JOIN #c\ncarol JOIN #c", "alice KILL bob :<W>",
     "carol", "QUIT", false},
    {"KillNotice", "alice OPER root pw", "alice KILL bob :<W>", "alice", "NOTICE", false},
    {"KickReason", "alice JOIN #c\nbob JOIN #c", "alice KICK #c bob :<W>", "bob", "KICK", false},
    {"PartMessage", "alice JOIN #c\nbob JOIN #c", "bob PART #c :<W>", "alice", "PART", true, false},
    // Twelve channels of 50 characters: more than one 319 line holds.
    {"WhoisManyChannels",
     "bob JOIN "
     "#ccccccccccccccccccccccccccccccccccccccccccccccc00,#"
     "ccccccccccccccccccccccccccccccccccccccccccccccc01,#"
     "ccccccccccccccccccccccccccccccccccccccccccccccc02,#"
     "ccccccccccccccccccccccccccccccccccccccccccccccc03\n"
     "bob JOIN "
     "#ccccccccccccccccccccccccccccccccccccccccccccccc04,#"
     "ccccccccccccccccccccccccccccccccccccccccccccccc05,#"
     "ccccccccccccccccccccccccccccccccccccccccccccccc06,#"
     "ccccccccccccccccccccccccccccccccccccccccccccccc07\n"
     "bob JOIN "
     "#ccccccccccccccccccccccccccccccccccccccccccccccc08,#"
     "ccccccccccccccccccccccccccccccccccccccccccccccc09,#"
     "ccccccccccccccccccccccccccccccccccccccccccccccc10,#"
     "ccccccccccccccccccccccccccccccccccccccccccccccc11",
     "alice WHOIS bob", "alice", "319", false, true, true},
    {"TopicText", "alice JOIN #c\nbob JOIN #c", "alice TOPIC #c :<W>", "bob", "TOPIC", false},
};

using DialectLongTextTest = DialectFixture<LongCase>;

// The lines of `bytes` whose command word is `command`.
std::vector<std::string> LinesOf(const std::string& bytes, const std::string& command) {
  std::vector<std::string> lines;
  // The loop has no step of its own; the body moves "at" to the end of the line it has just cut.
  // That end lies beyond the start in every pass, so the loop finishes and no line is empty, which
  // makes reading line[0] valid. Empty input gives an empty result.
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t end = bytes.find("\r\n", at);
    // The line keeps its "\r\n", so its size can be compared with 512, the limit that counts those
    // two bytes. A last piece without a line end is kept up to the end of the bytes.
    end = end == std::string::npos ? bytes.size() : end + 2;
    std::string line = bytes.substr(at, end - at);
    at = end;
    // A line with a source has its command after the first space: in ":irc.test 315 alice" the
    // space is at 9 and the command starts at 10. ERROR lines carry no source, so their command
    // starts at 0.
    std::size_t word = line[0] == ':' ? line.find(' ') + 1 : 0;
    // The space added to the command makes the match cover the whole word, so a longer word that
    // merely begins with it is not taken. Comparing at this one position also keeps out lines that
    // have the word somewhere in their text.
    if (line.compare(word, command.size() + 1, command + " ") == 0) lines.push_back(line);
  }
  return lines;
}

// The standard dialect keeps every such line within 512 bytes, filling it where the cut
// text decides the line's length; the classic dialect keeps the specified shapes, longer
// lines included (where it sends such a line at all).
TEST_P(DialectLongTextTest, StaysWithinTheLine) {
  const auto& [row, dialect] = GetParam();
  // For these rows RunSetup is skipped, since it would send the marker to the server as a command
  // from bob.
  if (std::string(row.setup) == "bob REALNAME") {
    // The name is written straight into bob's client record, so it has exactly 500 characters
    // whatever registration would accept. That is enough to pass the limit: the 311 line for alice
    // has 40 bytes before the name, and 40 + 500 + 2 makes 542.
    server.clients[SlotOf(Peer("bob"))].realName = std::string(500, 'r');
  } else {
    RunSetup(row.setup);
  }
  // The exchange with "<W>" grown to fill the 510 bytes of an incoming line.
  std::string exchange = row.exchange;
  if (std::size_t w = exchange.find("<W>"); w != std::string::npos) {
    // Counts the bytes of the command in front of "<W>", without the sender's nick and its space,
    // which are not part of the line sent. For "alice WHO <W>" the placeholder is at 10 and the
    // first space at 5, so 4 bytes ("WHO ") are counted.
    const std::size_t sent = w - exchange.find(' ') - 1;
    // The three characters of the placeholder give way to a word that uses up the rest of the
    // line: 510 - 4 = 506 letters for the WHO row, and 510 - 10 = 500 after "KILL bob :". The
    // reply then adds its own source, numeric and closing text around that word, which is what
    // pushes an uncut line past 512.
    exchange.replace(w, 3, std::string(kLineLimit - sent, 'w'));
  }
  Send(exchange);
  // Filtering by command keeps other replies to the same exchange out of the measurement. A killed
  // bob, for instance, receives both a KILL and an ERROR line in the standard dialect, and each
  // has its own row with its own expectation.
  const std::vector<std::string> lines =
      LinesOf(sockets.TakeReceived(Peer(row.watcher)), row.command);
  // Stays 0 when no line matched, a value that would satisfy the upper limit below. Both branches
  // therefore look at whether there are any lines before they trust it.
  std::size_t longest = 0;
  for (const std::string& line : lines) longest = std::max(longest, line.size());
  if (dialect == Dialect::kStandard) {
    // An assertion that ends the test, because with no lines the checks after it would prove
    // nothing: for a row with fills and splits false, a length of 0 and a count of 0 would pass
    // all three.
    ASSERT_FALSE(lines.empty());
    EXPECT_LE(longest, 512u);
    // Checks both directions. A row with fills true fails if the text is cut even one byte too
    // early, and a row with fills false fails if its longest line happens to reach exactly 512.
    // The streamed value shows the real length on failure.
    EXPECT_EQ(longest == 512, row.fills) << longest;
    // Also works both ways: text that should be cut must not spill into a second line, and the
    // channel list of WhoisManyChannels must not be squeezed into one.
    EXPECT_EQ(lines.size() > 1, row.splits) << lines.size();
  } else if (!lines.empty()) {
    // Classic may send no such line at all, as with the KILL line to the victim or the NOTICE to
    // the killer, and then there is nothing to measure. Where it does send one, the line must run
    // past 512 bytes unless the row says otherwise, so shortening classic output would fail here.
    EXPECT_EQ(longest > 512, row.classicLong) << longest;
  }
}

// The prefix BothDialects can be used a second time because it belongs to a different suite. For
// the same reason KickReason and PartMessage may be row names in both tables.
INSTANTIATE_TEST_SUITE_P(BothDialects, DialectLongTextTest,
                         ::testing::Combine(::testing::ValuesIn(kLongCases),
                                            ::testing::Values(Dialect::kClassic,
                                                              Dialect::kStandard)),
                         RowInDialectName());

}  // namespace
}  // namespace kelpvane::testing
