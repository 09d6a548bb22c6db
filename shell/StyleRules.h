// Highlighting rules ("Style.ini"): masks with the font in which matching rows of both panels are
// drawn and the kind a matching file is treated as (video, music, picture, document, HTML
// document, archive).
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QVariant>

#include <optional>
#include <vector>

namespace vexlo::ui {

struct TStyleRule {
    QString masks;                          // "*.txt;*.doc"
    QString fontName = QStringLiteral("MS Sans Serif");  // empty: the panel's own font
    int size = 8;                           // 0: the panel's own size
    int color = 0;                          // 0x00BBGGRR; negative values are system colours
    int style = 0;                          // 1 bold, 2 italic, 4 underline, 8 strike-out
    QString kind;                           // "0".."5", empty until chosen
};

// Parses the rules' text form: a mask line without a tab, then five lines each led by one tab.
// A rule that is not complete is skipped; numbers that are not numbers count 0.
std::vector<TStyleRule> ParseStyleRules(const QByteArray& text);
QByteArray StyleRulesText(const std::vector<TStyleRule>& rules);
// "Style.ini" in the settings folder.
QString StyleRulesFile();
// The rules in force (read once from the file; SetStyleRules replaces them).
const std::vector<TStyleRule>& StyleRules();
void SetStyleRules(std::vector<TStyleRule> rules);
void ReloadStyleRules();

// The rules a new installation starts with: pictures, music, video, documents, web pages and
// archives by their usual extensions, in the panel's own font with a colour of their own.
std::vector<TStyleRule> DefaultStyleRules();
// Writes the default rules to "Style.ini" when that file does not exist yet (the first start);
// a file the person emptied stays empty. False when the file was missing and could not be written.
bool InstallDefaultStyleRules();
// The mask lists of the rules whose kind, read as a number, is 5 (archive), in rule order.
QStringList ArchiveRuleMaskLists(const std::vector<TStyleRule>& rules);

// True when a piece of the ";" list matches the name (with the implied ".").
bool MatchFile(const QString& masks, const QString& name);
// A rule's test for a row: MatchFile, or else the whole list as one mask that knows character sets
// ([a-c], [!x]), case ignored.
bool RuleMatches(const QString& masks, const QString& name);
// What the rules make of a row's name for a role (Qt::FontRole, Qt::ForegroundRole) of a column:
// every matching rule in order overrides the earlier ones; the other columns take the font
// without its style. An empty value when no rule matches.
QVariant RowStyleRole(const QString& name, int role, int column);

}  // namespace vexlo::ui
