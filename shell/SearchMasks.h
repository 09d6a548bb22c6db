// The name masks of the file search: the text of the name field split at ";", each piece matched
// without regard to case by MatchMask (a name without "." taken as ending in "."), and pieces with
// a character set in brackets also by fnmatch with case folding.
#pragma once

#include <QString>
#include <QStringList>

namespace vexlo::ui {

class SearchMasks {
public:
    // False (and `error` says which piece) when a piece cannot be a mask: a "[" set never closed.
    bool Compile(const QString& text, QString* error = nullptr);
    // True when one piece matches; the name is tested once however many pieces match it.
    bool Matches(const QString& name) const;
    const QStringList& Pieces() const { return pieces_; }

private:
    QStringList pieces_;
    QList<QByteArray> setPieces_;  // pieces with "[", as UTF-8 for fnmatch
};

}  // namespace vexlo::ui
