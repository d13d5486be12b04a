#pragma once
// The admin console: the command line at the prompt and its commands.

namespace kelpvane {

struct Server;

inline constexpr int kConsoleLineLimit = 78;

// Takes every waiting key, edits the command line, carries out a command on Enter
// and redraws the prompt line. Never waits for a key.
void PollConsole(Server& server);
// Writes ">" and the command line, padded and cut to 79 characters, on the prompt row.
void DrawPromptLine(Server& server);

}  // namespace kelpvane
