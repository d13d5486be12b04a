// MODE on a channel: the mode query, the ban list and ChangeChannelModes.

#include <string>
#include <string_view>
#include <vector>

#include "base/lists.h"
#include "base/number.h"
#include "base/text.h"
#include "channels/channel_commands.h"
#include "channels/channels.h"
#include "clients/clients.h"
#include "irc/capabilities.h"
#include "irc/dialect.h"
#include "irc/line_room.h"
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

// What one ban letter did to the list.
enum class BanOutcome { kIgnored, kNoMatch, kChanged };

// Adds or removes one ban mask. kIgnored: a mask already listed, or the list full;
// kNoMatch: a removal that found no such mask.
BanOutcome SetBan(Server& server, const ModeChange& change, const std::string& mask) {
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
    if (equal != 0 || firstFree == 0) return BanOutcome::kIgnored;
    channel.bans[firstFree] = mask;
    return BanOutcome::kChanged;
  }
  if (equal == 0) return BanOutcome::kNoMatch;
  channel.bans[equal].clear();
  return BanOutcome::kChanged;
}

// Adds or removes one ban mask and announces it, whether a mask was removed or not;
// false when the letter was ignored (a mask already listed, or the list full).
bool ChangeBan(Server& server, const ModeChange& change, const std::string& mask) {
  if (SetBan(server, change, mask) == BanOutcome::kIgnored) return false;
  const ChannelRecord& channel = server.channels[change.c];
  SendToChannel(server, 0, change.c,
                ":" + UserPrefix(server, change.actor) + " MODE " + channel.name + " " +
                    change.sign + "b " + mask + "\r\n");
  return true;
}

// Gives or takes status letter q, o or v of the member named `word`: the member's slot
// when its status changed, else 0 (401 or 441 sent when there is no such member).
int SetStatus(Server& server, const ModeChange& change, char letter, const std::string& word) {
  int target = FindNick(server, word);
  if (target == 0) {
    SendErrorReply(server, change.actor, kErrNoSuchNick, word);
    return 0;
  }
  const std::string& name = server.channels[change.c].name;
  if (!ListHas(server.clients[target].channelList, change.c)) {
    SendErrorReply(server, change.actor, kErrUserNotInChannel, word + " " + name);
    return 0;
  }
  const bool holds = MemberHasAnyStatus(server, target, change.c, std::string(1, letter));
  if (holds == (change.sign == '+')) return 0;  // nothing would change
  if (change.sign == '+') {
    AddStatusLetter(server, target, change.c, letter);
  } else {
    RemoveStatusLetter(server, target, change.c, letter);
  }
  return target;
}

// Gives or takes status letter q, o or v of the member named `word` and announces it.
void ChangeStatus(Server& server, const ModeChange& change, char letter, const std::string& word) {
  int target = SetStatus(server, change, letter, word);
  if (target == 0) return;
  SendToChannel(server, 0, change.c,
                ModeHead(server, change) + " " + change.sign + letter + " " +
                    server.clients[target].nick + "\r\n");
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

// --- The standard dialect: every letter and sign in order, one relayed line. ---

// At most this many letters that take a word count in one command (MODES in 005); the
// letters past them are ignored.
constexpr int kStandardWordModes = 6;

// What a standard MODE command has applied so far, as its relayed line tells it.
struct AppliedModes {
  std::string letters;  // signs and letters; a sign only where it differs from the last
  std::string words;    // " word" for each applied letter that has one
  char lastSign = 0;
};

// Relays what was applied, if anything, and starts afresh.
void RelayApplied(Server& server, const ModeChange& change, AppliedModes& applied) {
  if (!applied.letters.empty()) {
    AnnounceToChannelAndActor(server, change,
                              ModeHead(server, change) + " " + applied.letters + applied.words);
  }
  applied = AppliedModes{};
}

// Adds one applied letter (and its word) to the line; a line that would pass 512 bytes is
// relayed first, so that no change is cut off.
void Apply(Server& server, const ModeChange& change, AppliedModes& applied, char letter,
           const std::string& word) {
  const std::size_t used = ModeHead(server, change).size() + 1 + applied.letters.size() + 2 +
                           applied.words.size() + (word.empty() ? 0 : word.size() + 1);
  if (RoomAfter(used) == 0) RelayApplied(server, change, applied);
  if (applied.lastSign != change.sign) applied.letters += change.sign;
  applied.lastSign = change.sign;
  applied.letters += letter;
  if (!word.empty()) applied.words += " " + word;
}

// The words after the mode letters: split at spaces; one that begins with ":" is the
// last, and holds the rest.
std::vector<std::string> ModeWords(std::string_view text) {
  std::vector<std::string> words;
  while (!text.empty()) {
    if (text[0] == ' ') {
      text.remove_prefix(1);
      continue;
    }
    if (text[0] == ':') {
      words.emplace_back(text.substr(1));
      break;
    }
    std::size_t space = text.find(' ');
    words.emplace_back(text.substr(0, space));
    text = space == std::string_view::npos ? std::string_view() : text.substr(space);
  }
  return words;
}

// A standard +l word: digits only, giving 1 to 99999; else 0.
int StandardLimitOfWord(const std::string& word) {
  if (word.empty() || word.size() > 5) return 0;
  for (char ch : word) {
    if (ch < '0' || ch > '9') return 0;
  }
  return std::stoi(word);
}

// The working state of the standard walk beside ModeChange.
struct StandardWalk {
  std::vector<std::string> words;
  std::size_t nextWord = 0;
  int wordModes = 0;     // letters that have taken a word
  std::string reported;  // unknown letters already answered with 472
  bool refused = false;  // 482 already sent for a letter the actor may not use
  AppliedModes applied;
};

// One letter that takes a word (b, o, v, q; l when set): false when it cannot have one,
// for the words are used up or the command has its MODES already.
bool TakeModeWord(StandardWalk& walk, std::string& word) {
  if (walk.wordModes >= kStandardWordModes || walk.nextWord >= walk.words.size()) return false;
  word = walk.words[walk.nextWord++];
  ++walk.wordModes;
  return true;
}

void StandardLimit(Server& server, ModeChange& change, StandardWalk& walk) {
  ChannelRecord& channel = server.channels[change.c];
  if (change.sign == '-') {
    if (!RemoveLetter(channel.modes, 'l')) return;
    Apply(server, change, walk.applied, 'l', "");
    return;
  }
  std::string word;
  if (!TakeModeWord(walk, word)) return;
  const int limit = StandardLimitOfWord(word);
  if (limit < 1) {
    SendErrorReply(server, change.actor, kErrNeedMoreParams, "MODE");
    return;
  }
  if (!ChannelHasAnyMode(server, change.c, "l")) channel.modes += 'l';
  channel.limit = limit;
  Apply(server, change, walk.applied, 'l', std::to_string(limit));
}

void StandardWordLetter(Server& server, ModeChange& change, StandardWalk& walk, char letter) {
  std::string word;
  if (!TakeModeWord(walk, word)) return;
  if (!MayUseLetter(server, change, letter)) {
    if (!walk.refused) {
      SendErrorReply(server, change.actor, kErrChanOpPrivsNeeded, server.channels[change.c].name);
    }
    walk.refused = true;
    return;
  }
  if (letter == 'b') {
    if (SetBan(server, change, word) == BanOutcome::kChanged) {
      Apply(server, change, walk.applied, 'b', word);
    }
    return;
  }
  int target = SetStatus(server, change, letter, word);
  if (target != 0) Apply(server, change, walk.applied, letter, server.clients[target].nick);
}

void StandardFlagLetter(Server& server, ModeChange& change, StandardWalk& walk, char letter) {
  std::string& modes = server.channels[change.c].modes;
  const bool isSet = modes.find(letter) != std::string::npos;
  if (change.sign == '+' && !isSet) {
    modes += letter;
  } else if (change.sign == '-' && isSet) {
    RemoveLetter(modes, letter);
  } else {
    return;
  }
  Apply(server, change, walk.applied, letter, "");
}

// The standard walk over `text` (letters, then words), past the change gate. Each unknown
// letter is answered once per command.
void ChangeStandardModes(Server& server, ModeChange& change, std::string_view text) {
  const std::size_t space = text.find(' ');
  const std::string_view letters = text.substr(0, space);
  StandardWalk walk;
  if (space != std::string_view::npos) walk.words = ModeWords(text.substr(space + 1));
  for (char letter : letters) {
    if (letter == '+' || letter == '-') {
      change.sign = letter;
    } else if (letter == 'l') {
      StandardLimit(server, change, walk);
    } else if (letter == 'b' || letter == 'o' || letter == 'v' || letter == 'q') {
      StandardWordLetter(server, change, walk, letter);
    } else if (letter == 'm' || letter == 'n' || letter == 't') {
      StandardFlagLetter(server, change, walk, letter);
    } else if (walk.reported.find(letter) == std::string::npos) {
      walk.reported += letter;
      SendErrorReply(server, change.actor, kErrUnknownMode, std::string(1, letter));
    }
  }
  RelayApplied(server, change, walk.applied);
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
  if (Standard(server)) {
    if (!PassesChangeGate(server, change)) {
      SendErrorReply(server, n, kErrChanOpPrivsNeeded, name);
      return;
    }
    ChangeStandardModes(server, change, text);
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
