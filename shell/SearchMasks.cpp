#include "shell/SearchMasks.h"

#include "shell/MatchMask.h"

#include <fnmatch.h>

namespace vexlo::ui {

namespace {

// A set opened by "[" must close with "]" (a "]" right after "[" or "[!" belongs to the set).
bool SetsClosed(const QString& piece) {
    for (qsizetype i = 0; i < piece.size(); ++i) {
        if (piece[i] != QLatin1Char('[')) continue;
        qsizetype j = i + 1;
        if (j < piece.size() && (piece[j] == QLatin1Char('!') || piece[j] == QLatin1Char('^'))) ++j;
        if (j < piece.size() && piece[j] == QLatin1Char(']')) ++j;
        while (j < piece.size() && piece[j] != QLatin1Char(']')) ++j;
        if (j >= piece.size()) return false;
        i = j;
    }
    return true;
}

}  // namespace

bool SearchMasks::Compile(const QString& text, QString* error) {
    pieces_.clear();
    setPieces_.clear();
    for (const QString& piece : text.split(QLatin1Char(';'))) {
        if (piece.isEmpty()) continue;
        if (!SetsClosed(piece)) {
            if (error) *error = piece;
            pieces_.clear();
            setPieces_.clear();
            return false;
        }
        pieces_.append(piece);
        if (piece.contains(QLatin1Char('['))) setPieces_.append(piece.toUtf8());
    }
    return true;
}

bool SearchMasks::Matches(const QString& name) const {
    for (const QString& piece : pieces_)
        if (MatchMask(name, piece, true)) return true;
    if (setPieces_.isEmpty()) return false;
    const QByteArray utf8 = name.toUtf8();
    for (const QByteArray& piece : setPieces_)
        if (fnmatch(piece.constData(), utf8.constData(), FNM_CASEFOLD) == 0) return true;
    return false;
}

}  // namespace vexlo::ui
