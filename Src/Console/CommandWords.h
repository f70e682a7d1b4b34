// The console's command words: a command-line request whose first argument
// begins with one is sent as a maintenance command ("[CMD] " before it), and
// at a terminal Tab completes them after the "[CMD]" prefix.
#ifndef ORVIK_CONSOLE_COMMANDWORDS_H
#define ORVIK_CONSOLE_COMMANDWORDS_H

#include <vector>

#include "RequestText.h"
#include "UtilityTypes.h"

// The prefix that makes a request text a maintenance command (the protocol's).
#define AGENT_COMMAND_PREFIX kCommandPrefix

// True when sArg begins (ASCII case ignored) with the leading characters of
// one of the command words: QUIT(4) RESET(5) RELOAD(6) VER(3) MERGE(5)
// Backup(6) Index(5) Restore(7) del(3) where-del(7) where-update(7)
// blacklist(7) expand(5).
bool IsCommandWord(const char *sArg);

// Completions of sWord, the word being typed, where sBefore is the line
// before it: "[CMD]" when sWord is the line's first word and a prefix of it;
// the command words that sWord is a prefix of (ASCII case ignored), as the
// table spells them, when the line before it is "[CMD]" and blanks. None
// otherwise.
std::vector<tstring> CompleteCommandWord(const tstring &sBefore, const tstring &sWord);

#endif  // ORVIK_CONSOLE_COMMANDWORDS_H
