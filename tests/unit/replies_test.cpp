/*
 * Checks the exact text ErrorText builds for a reply code and one parameter. Depending on the
 * code, the parameter stands before the colon, inside the message, in both places or nowhere. A
 * code without a text of its own gives ":Unknown error".
 */
#include "irc/replies.h"

#include <gtest/gtest.h>

#include <string>

namespace kelpvane {
namespace {

TEST(ErrorText, EveryCodeOfTheTable) {
  struct Case {
    int code;
    // Codes that take no parameter are mostly still given one, such as "x" for 431, to show that
    // it is left out. An empty parameter is not treated specially: 421 then keeps its leading
    // space and empty brackets.
    std::string param, expected;
  } cases[] = {
      {401, "bob", "bob :No such nick/channel"},
      {402, "elsewhere", "elsewhere :No such server"},
      {403, "#x", "#x :No such channel"},
      {404, "#x",
       "#x :Cannot send to channel (no voice, no joined +n channel, or you are +b in channel)"},
      {405, "#x",
       "#x :You have joined too many channels, or the server's channel global limit has been "
       "met"},
      {411, "PRIVMSG", ":No recipient given (PRIVMSG)"},
      {412, "x", ":No text to send"},
      {421, "FOO", "FOO :Unknown command (FOO)"},
      {421, "", " :Unknown command ()"},
      {431, "x", ":No nickname given"},
      {436, "ALICE", "ALICE :Nickname is already in use"},
      {441, "bob #x", "bob #x :They aren't on that channel"},
      {442, "#x", "#x :You're not on that channel"},
      {443, "bob #x", "bob #x :is already on channel"},
      {451, "CAP", ":You have not registered"},
      {461, "WHO", "WHO :Not enough parameters"},
      {462, "", ":You may not reregister"},
      {464, "x", ":Password incorrect"},
      {472, "z", "z :is unknown mode char to me"},
      {474, "#x", "#x :Cannot join channel (+b)"},
      {481, "x", ":Permission Denied- You're not an IRC operator"},
      {482, "#x", "#x :You're not channel operator"},
      {502, "x", ":Can't change mode for other users"},
      {999, "x", ":Unknown error"},
      {433, "x", ":Unknown error"},  // the nick-in-use code is 436
      {0, "x", ":Unknown error"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorText(c.code, c.param), c.expected) << c.code;
}

}  // namespace
}  // namespace kelpvane
