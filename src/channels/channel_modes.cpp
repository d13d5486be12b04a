// MODE on a channel: the mode query, the ban list and ChangeChannelModes.

#include <string>
#include <string_view>

#include "base/lists.h"
#include "base/number.h"
#include "base/text.h"
#include "channels/channel_commands.h"
#include "channels/channels.h"
#include "clients/clients.h"
#include "irc/capabilities.h"
#include "irc/dialect.h"
#include "irc/replies.h"
#include "state/server.h"

namespace kelpvane {
namespace {

// The working values of one ChangeChannelModes call.
struct ModeChange {
  int actor = 0;
  int c = 0;
  char sign = '+';
  std::string letters;       // what is left of the letters after each step
  std::string argumentText;  // after the letters, within the sign group
  std::string words;         // the words the argument letters read, as received
  std::string collected;     // the flag letters that really changed
};

// Every member hears `line`, and so does an actor acting from outside the channel.
void AnnounceToChannelAndActor(Server& server, const ModeChange& change, const std::string& line) {
  SendToChannel(server, 0, change.c, line + "\r\n");
  if (!ListHas(server.clients[change.actor].channelList, change.c)) {
    SendCaused(server, change.actor, line + "\r\n");
  }
}

// ":" nick " MODE " name: the head of every MODE line but the ban lines. The standard
// dialect names the actor by its whole prefix, as on every other line a user causes.
std::string ModeHead(const Server& server, const ModeChange& change) {
  const std::string& name = server.channels[change.c].name;
  if (Standard(server)) return ":" + UserPrefix(server, change.actor) + " MODE " + name;
  return ":" + server.clients[change.actor].nick + " MODE " + name;
}

void SendModeQuery(Server& server, int n, int c) {
  const ChannelRecord& channel = server.channels[c];
  std::string modeLine =
      NumericHead(server, kRplChannelModeIs, n) + " " + channel.name + " +" + channel.modes;
  if (ChannelHasAnyMode(server, c, "l")) modeLine += NumberText(channel.limit);
  SendToClient(server, n, modeLine + "\r\n");
  SendToClient(server, n,
               NumericHead(server, kRplCreationTime, n) + " " + channel.name +
                   NumberText(channel.createdAt) + "\r\n");
}

// Anyone may list the bans of any channel.
void SendBanList(Server& server, int n, int c) {
  const ChannelRecord& channel = server.channels[c];
  for (int slot = 1; slot <= kMaxBans; ++slot) {
    if (channel.bans[slot].empty()) continue;
    SendToClient(server, n,
                 NumericHead(server, kRplBanList, n) + " " + channel.name + " " +
                     channel.bans[slot] + "\r\n");
  }
  SendToClient(server, n,
               NumericHead(server, kRplEndOfBanList, n) + " " + channel.name +
                   " :End of Channel Ban List\r\n");
}

// The words after the first space of `text`, or nothing.
std::string AfterFirstSpace(std::string_view text) {
  std::size_t space = text.find(' ');
  return space == std::string_view::npos ? std::string() : std::string(text.substr(space + 1));
}

// The limit a +l word gives: its last two characters read as a number, rounded; so at
// most 99 ("150" gives 50), and no digits give 0.
int LimitOfWord(std::string_view word) {
  std::string_view tail = word.size() > 2 ? word.substr(word.size() - 2) : word;
  return static_cast<int>(ReadNumber(tail));
}

// -l: removing a limit that is not set changes nothing and tells nobody; the number
// itself stays.
void RemoveLimit(Server& server, const ModeChange& change) {
  if (!ChannelHasAnyMode(server, change.c, "l")) return;
  RemoveLetter(server.channels[change.c].modes, 'l');
  AnnounceToChannelAndActor(server, change, ModeHead(server, change) + " -l");
}

// +l with the first word of the argument text. False (461 sent) when there is no word
// or it gives a limit below 1.
bool SetLimit(Server& server, ModeChange& change) {
  const std::string word = change.argumentText.substr(0, change.argumentText.find(' '));
  const int limit = word.empty() ? 0 : LimitOfWord(word);
  if (limit < 1) {
    SendErrorReply(server, change.actor, kErrNeedMoreParams, "MODE");
    return false;
  }
  // The limit has taken the first word, so the argument letters read the words after it.
  change.words = AfterFirstSpace(TrimSpaces(change.words));
  ChannelRecord& channel = server.channels[change.c];
  if (!ChannelHasAnyMode(server, change.c, "l")) channel.modes += 'l';
  channel.limit = limit;
  AnnounceToChannelAndActor(server, change, ModeHead(server, change) + " +l" + NumberText(limit));
  return true;
}

// The limit step takes the first l out of the letters. False when the whole command
// ends here.
bool ChangeLimit(Server& server, ModeChange& change) {
  if (!RemoveLetter(change.letters, 'l')) return true;
  if (change.sign == '+') return SetLimit(server, change);
  RemoveLimit(server, change);
  return true;
}

// Whether the actor may use argument letter `letter`: q needs an owner, the others an
// owner or an operator; IRC operators and administrators may use all of them.
bool MayUseLetter(const Server& server, const ModeChange& change, char letter) {
  if (UserHasAnyMode(server, change.actor, "ao")) return true;
  return MemberHasAnyStatus(server, change.actor, change.c, letter == 'q' ? "q" : "qo");
}

// Adds or removes one ban mask and announces it, whether a mask was removed or not;
// false when the letter was ignored (a mask already listed, or the list full).
bool ChangeBan(Server& server, const ModeChange& change, const std::string& mask) {
  ChannelRecord& channel = server.channels[change.c];
  const std::string lowerMask = ToLower(mask);
  int equal = 0;
  int firstFree = 0;
  for (int slot = 1; slot <= kMaxBans; ++slot) {
    if (channel.bans[slot].empty()) {
      if (firstFree == 0) firstFree = slot;
    } else if (equal == 0 && ToLower(channel.bans[slot]) == lowerMask) {
      equal = slot;
    }
  }
  if (change.sign == '+') {
    if (equal != 0 || firstFree == 0) return false;
    channel.bans[firstFree] = mask;
  } else if (equal != 0) {
    channel.bans[equal].clear();
  }
  SendToChannel(server, 0, change.c,
                ":" + UserPrefix(server, change.actor) + " MODE " + channel.name + " " +
                    change.sign + "b " + mask + "\r\n");
  return true;
}

// Gives or takes status letter q, o or v of the member named `word`.
void ChangeStatus(Server& server, const ModeChange& change, char letter, const std::string& word) {
  int target = FindNick(server, word);
  if (target == 0) {
    SendErrorReply(server, change.actor, kErrNoSuchNick, word);
    return;
  }
  const std::string& name = server.channels[change.c].name;
  if (!ListHas(server.clients[target].channelList, change.c)) {
    SendErrorReply(server, change.actor, kErrUserNotInChannel, word + " " + name);
    return;
  }
  const bool holds = MemberHasAnyStatus(server, target, change.c, std::string(1, letter));
  if (holds == (change.sign == '+')) return;  // nothing would change
  SendToChannel(server, 0, change.c,
                ModeHead(server, change) + " " + change.sign + letter + " " +
                    server.clients[target].nick + "\r\n");
  if (change.sign == '+') {
    AddStatusLetter(server, target, change.c, letter);
  } else {
    RemoveStatusLetter(server, target, change.c, letter);
  }
}

// The argument letters q, o, b and v in order, each reading the next word. False when a
// ban letter has ended the whole command.
bool ChangeArgumentLetters(Server& server, ModeChange& change, const std::string& argumentLetters) {
  for (char letter : argumentLetters) {
    const std::string word = TakeWord(change.words);
    if (word.empty()) return true;  // the remaining argument letters are dropped
    if (!MayUseLetter(server, change, letter)) {
      SendErrorReply(server, change.actor, kErrChanOpPrivsNeeded, server.channels[change.c].name);
    } else if (letter == 'b') {
      if (ChangeBan(server, change, word)) return false;
    } else {
      ChangeStatus(server, change, letter, word);
    }
  }
  return true;
}

// The flag letters m, n and t in order; the ones that changed are collected.
void ChangeFlagLetters(Server& server, ModeChange& change, const std::string& flagLetters) {
  std::string& modes = server.channels[change.c].modes;
  for (char letter : flagLetters) {
    if (letter != 'm' && letter != 'n' && letter != 't') {
      SendErrorReply(server, change.actor, kErrUnknownMode, std::string(1, letter));
      continue;
    }
    const bool isSet = modes.find(letter) != std::string::npos;
    if (change.sign == '+' && !isSet) {
      modes += letter;
      change.collected += letter;
    } else if (change.sign == '-' && isSet) {
      RemoveLetter(modes, letter);
      change.collected += letter;
    }
  }
  if (!change.collected.empty()) {
    AnnounceToChannelAndActor(server, change,
                              ModeHead(server, change) + " " + change.sign + change.collected);
  }
}

// Takes the sign off `text` and cuts it at the opposite sign: only one sign group is
// used. False (461 sent) when the text begins with neither sign.
bool TakeSignGroup(Server& server, ModeChange& change, std::string& text) {
  if (text[0] != '+' && text[0] != '-') {
    SendErrorReply(server, change.actor, kErrNeedMoreParams, "MODE");
    return false;
  }
  change.sign = text[0];
  std::size_t cut = text.find(change.sign == '+' ? '-' : '+');
  text = text.substr(1, cut == std::string::npos ? std::string::npos : cut - 1);
  return true;
}

// Who may change anything at all: channel owners and operators, IRC operators and
// administrators.
bool PassesChangeGate(const Server& server, const ModeChange& change) {
  return MemberHasAnyStatus(server, change.actor, change.c, "qo") ||
         UserHasAnyMode(server, change.actor, "ao");
}

void ChangeChannelModes(Server& server, int n, int c, std::string text) {
  if (!IsConnection(server, n) || !IsChannel(server, c)) return;
  ModeChange change;
  change.actor = n;
  change.c = c;
  text = std::string(TrimSpaces(text));
  change.words = AfterFirstSpace(text);
  if (text.empty()) {
    SendModeQuery(server, n, c);
    return;
  }
  if (text == "+b") {
    SendBanList(server, n, c);
    return;
  }
  const std::string& name = server.channels[c].name;
  if (!ListHas(server.clients[n].channelList, c) && !UserHasAnyMode(server, n, "ao")) {
    SendErrorReply(server, n, kErrNotOnChannel, name);
    return;
  }
  if (!TakeSignGroup(server, change, text) || text.empty()) return;
  if (!PassesChangeGate(server, change)) {
    SendErrorReply(server, n, kErrChanOpPrivsNeeded, name);
    return;
  }
  change.letters = std::string(TrimSpaces(std::string_view(text).substr(0, text.find(' '))));
  change.argumentText = std::string(TrimSpaces(AfterFirstSpace(text)));
  if (!ChangeLimit(server, change)) return;

  // Argument letters are handled before flag letters, whatever their order.
  std::string argumentLetters;
  std::string flagLetters;
  for (char letter : change.letters) {
    bool takesWord = letter == 'q' || letter == 'o' || letter == 'b' || letter == 'v';
    (takesWord ? argumentLetters : flagLetters) += letter;
  }
  if (!ChangeArgumentLetters(server, change, argumentLetters)) return;
  ChangeFlagLetters(server, change, flagLetters);
}

}  // namespace

void HandleChannelMode(Server& server, int n, const std::string& target) {
  // The target is looked up as sent, without cleaning.
  int c = FindChannel(server, target);
  if (c == 0) {
    SendErrorReply(server, n, kErrNoSuchChannel, target);
    return;
  }
  if (server.argumentText.empty()) {
    SendModeQuery(server, n, c);
    return;
  }
  ChangeChannelModes(server, n, c, server.argumentText);
}

}  // namespace kelpvane
