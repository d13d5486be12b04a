/*
 * Gives names to the plain integers passed as the code to SendErrorReply and NumericHead. An error
 * differs from a reply in that SendErrorReply looks up its wording by code. StandardErrorText
 * searches the standard dialect's own table first and then the shared one, while ErrorText reads
 * only the shared table. A code that the search does not find gets ":Unknown error".
 */
#pragma once
// The numeric codes the server sends, by their names in the IRC protocol. Lines carry
// them as three digits (NumericHead in irc/replies.h).

namespace kelpvane {

// Replies.
inline constexpr int kRplWelcome = 1;
// CodeText works out hundreds, tens and units apart: 0, 0 and 2 here, so the line carries "002".
inline constexpr int kRplYourHost = 2;
inline constexpr int kRplCreated = 3;
inline constexpr int kRplMyInfo = 4;
inline constexpr int kRplISupport = 5;
inline constexpr int kRplUModeIs = 221;
inline constexpr int kRplLuserClient = 251;
inline constexpr int kRplLuserOp = 252;
inline constexpr int kRplLuserUnknown = 253;
inline constexpr int kRplLuserChannels = 254;
inline constexpr int kRplLuserMe = 255;
inline constexpr int kRplLocalUsers = 265;
inline constexpr int kRplGlobalUsers = 266;
inline constexpr int kRplAway = 301;
inline constexpr int kRplUserhost = 302;
inline constexpr int kRplIson = 303;
inline constexpr int kRplUnaway = 305;
inline constexpr int kRplNowAway = 306;
inline constexpr int kRplWhoisUser = 311;
inline constexpr int kRplWhoisServer = 312;
inline constexpr int kRplWhoisOperator = 313;
inline constexpr int kRplEndOfWho = 315;
inline constexpr int kRplWhoisIdle = 317;
inline constexpr int kRplEndOfWhois = 318;
inline constexpr int kRplWhoisChannels = 319;
inline constexpr int kRplListStart = 321;
inline constexpr int kRplList = 322;
inline constexpr int kRplListEnd = 323;
inline constexpr int kRplChannelModeIs = 324;
inline constexpr int kRplCreationTime = 329;
inline constexpr int kRplNoTopic = 331;
inline constexpr int kRplTopic = 332;
inline constexpr int kRplTopicWhoTime = 333;
inline constexpr int kRplWhoisActually = 338;
inline constexpr int kRplInviting = 341;
inline constexpr int kRplVersion = 351;
inline constexpr int kRplWhoReply = 352;
inline constexpr int kRplNamReply = 353;
inline constexpr int kRplEndOfNames = 366;
inline constexpr int kRplBanList = 367;
inline constexpr int kRplEndOfBanList = 368;
inline constexpr int kRplInfo = 371;
inline constexpr int kRplMotd = 372;
inline constexpr int kRplMotdStart = 375;
inline constexpr int kRplEndOfMotd = 376;
inline constexpr int kRplYoureOper = 381;

// Errors. All but kErrNoMotd take their text from the table behind ErrorText.
inline constexpr int kErrNoSuchNick = 401;
inline constexpr int kErrNoSuchServer = 402;
inline constexpr int kErrNoSuchChannel = 403;
inline constexpr int kErrCannotSendToChan = 404;
inline constexpr int kErrTooManyChannels = 405;
// Worded only in the standard dialect's table, so ErrorText would answer ":Unknown error"; the
// same holds for 410 and 432.
inline constexpr int kErrNoOrigin = 409;
inline constexpr int kErrInvalidCapCmd = 410;
// Its text puts the parameter where "%" stands, not in front: "PRIVMSG" gives ":No recipient given
// (PRIVMSG)".
inline constexpr int kErrNoRecipient = 411;
inline constexpr int kErrNoTextToSend = 412;
// The classic text names the parameter twice, as in "FOO :Unknown command (FOO)"; the standard one
// has it only in front.
inline constexpr int kErrUnknownCommand = 421;
// Neither table has this code, so a line that carries it must get its text from somewhere other
// than SendErrorReply.
inline constexpr int kErrNoMotd = 422;
inline constexpr int kErrNoNicknameGiven = 431;
inline constexpr int kErrErroneusNickname = 432;
inline constexpr int kErrNickNameInUse = 433;  // a taken nick, in the standard dialect
inline constexpr int kErrNickCollision = 436;  // a taken nick, in the classic dialect
inline constexpr int kErrUserNotInChannel = 441;
inline constexpr int kErrNotOnChannel = 442;
inline constexpr int kErrUserOnChannel = 443;
inline constexpr int kErrNotRegistered = 451;
inline constexpr int kErrNeedMoreParams = 461;
inline constexpr int kErrAlreadyRegistered = 462;
inline constexpr int kErrPasswdMismatch = 464;
inline constexpr int kErrChannelIsFull = 471;  // the standard dialect only
inline constexpr int kErrUnknownMode = 472;
inline constexpr int kErrBannedFromChan = 474;
inline constexpr int kErrNoPrivileges = 481;
// The parameter opens the text in both dialects: "#a" gives "#a :You're not channel operator".
inline constexpr int kErrChanOpPrivsNeeded = 482;
inline constexpr int kErrUsersDontMatch = 502;

}  // namespace kelpvane
