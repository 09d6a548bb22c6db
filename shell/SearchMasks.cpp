/*
 * Turns a semicolon-separated text into two lists kept in step by index, which Matches walks until
 * either rule accepts the name.
 */
#include "shell/SearchMasks.h"

namespace vexlo::ui {

bool SearchMasks::Compile(const QString& text, QString* error) {
    pieces_.clear();
    classMasks_.clear();
    for (const QString& piece : text.split(QLatin1Char(';'))) {
        // "*.h;;" gives one piece; an empty text compiles to none and matches no name.
        if (piece.isEmpty()) continue;
        ClassMask mask(piece);
        if (!mask.IsValid()) {
            if (error) *error = piece;
            // Earlier good pieces go too, so nothing matches after a failure.
            pieces_.clear();
            classMasks_.clear();
            return false;
        }
        pieces_.append(piece);
        classMasks_.append(mask);
    }
    return true;
}

bool SearchMasks::Matches(const QString& name) const {
    for (qsizetype i = 0; i < pieces_.size(); ++i)
        if (MatchMask(name, pieces_[i], true) || classMasks_[i].Matches(name)) return true;
    return false;
}

}  // namespace vexlo::ui
