/*
 * Converts text between two key tables in two passes: the first finds one direction for the whole
 * text, the second replaces the characters.
 */
#include "shell/agents/LayoutFixer.h"

#include <algorithm>

namespace vexlo::agents {

Direction DetectDirection(const QString& text, const QString& rusTable, const QString& latTable) {
    const qsizetype n = std::min(rusTable.size(), latTable.size());
    // With the default tables a leading "." means LatToRus: it stands at 31 in the Latin table and
    // at 32 in the Russian one.
    for (const QChar c : text) {
        for (qsizetype p = 0; p < n; ++p) {
            if (c == rusTable[p]) return Direction::RusToLat;
            if (c == latTable[p]) return Direction::LatToRus;
        }
    }
    return Direction::None;
}

QString TranslateLayout(const QString& text, const QString& rusTable, const QString& latTable) {
    const Direction d = DetectDirection(text, rusTable, latTable);
    if (d == Direction::None) return text;
    const QString& source = d == Direction::RusToLat ? rusTable : latTable;
    const QString& target = d == Direction::RusToLat ? latTable : rusTable;
    const qsizetype n = std::min(rusTable.size(), latTable.size());
    QString result = text;
    for (QChar& c : result) {
        for (qsizetype p = 0; p < n; ++p) {
            if (c == source[p]) {
                c = target[p];
                // Without the break the replaced character would be compared with later positions
                // and could be converted twice.
                break;
            }
        }
    }
    return result;
}

}  // namespace vexlo::agents
