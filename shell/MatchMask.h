// Wildcard matching of one name against one mask, as typed by the user: "*" any run (also none),
// "?" exactly one character, letters compared without regard to case. Used by mask marking, the
// highlighting rules and the file search. The second matcher, ClassMask, also knows character
// sets in brackets and implies no "."; the highlighting rules and the file search try it when
// MatchMask says no.
#pragma once

#include <QRegularExpression>
#include <QString>

#include <string_view>

namespace vexlo::ui {

// With implyDot a name without "." is matched as if it ended in "." ("*." picks names without an
// extension, "*.*" picks every name). Runs in O(len(name) * number of stars) at worst; masks such
// as "*a*a*a*a*b" never backtrack exponentially.
bool MatchMask(const QString& name, const QString& mask, bool implyDot = true);

// The same answer for a name and a mask of printable ASCII only (0x20-0x7E; a name of such bytes
// shows as it is), matched on the bytes without making a QString: marking by a mask goes through
// a million rows in one pass.
bool MatchMaskAscii(std::string_view name, std::string_view mask, bool implyDot = true);
// True when every byte is printable ASCII (what MatchMaskAscii takes).
bool IsPrintableAscii(std::string_view text);

// The class library's mask: "*" any run, "?" one character, "[a-c]", "[!x]" a character of (not
// of) a set, letters without regard to case, no escape character and no implied "." (so "f3"
// matches the name f3 and "*.*" only names with a "."). The whole text is one mask, a ";"
// included. Made once per mask; invalid (it matches nothing) when a "[" set is never closed.
class ClassMask {
public:
    ClassMask() = default;
    explicit ClassMask(const QString& mask);
    bool IsValid() const { return pattern_.isValid(); }
    bool Matches(const QString& name) const;

private:
    QRegularExpression pattern_;
};

}  // namespace vexlo::ui
