// Wildcard matching of one name against one mask, as typed by the user: "*" any run (also none),
// "?" exactly one character, letters compared without regard to case. Used by mask marking, the
// highlighting rules and the file search.
#pragma once

#include <QString>

namespace vexlo::ui {

// With implyDot a name without "." is matched as if it ended in "." ("*." picks names without an
// extension, "*.*" picks every name). Runs in O(len(name) * number of stars) at worst; masks such
// as "*a*a*a*a*b" never backtrack exponentially.
bool MatchMask(const QString& name, const QString& mask, bool implyDot = true);

}  // namespace vexlo::ui
