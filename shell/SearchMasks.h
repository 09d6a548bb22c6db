// The name masks of the file search: the text of the name field split at ";"; a name fits a piece
// when MatchMask says so (a name without "." taken as ending in ".", so "*." finds names without
// an extension) or else the class library's mask does (sets in brackets, no implied ".", so "f3",
// "f?" and "*3" find the name f3). Letters compare without regard to case.
#pragma once

#include "shell/MatchMask.h"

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
    QList<ClassMask> classMasks_;  // one for each piece
};

}  // namespace vexlo::ui
