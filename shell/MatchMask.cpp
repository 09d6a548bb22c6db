#include "shell/MatchMask.h"

namespace vexlo::ui {

namespace {

inline QChar Up(QChar c) { return c.toUpper(); }

}  // namespace

bool MatchMask(const QString& nameIn, const QString& mask, bool implyDot) {
    QString name = nameIn;
    if (implyDot && !name.contains(QLatin1Char('.'))) name += QLatin1Char('.');
    // Two pointers with one remembered star: when a literal fails, the last star swallows one more
    // name character and matching resumes right after it. Earlier stars never need revisiting,
    // because the latest star can absorb anything they could.
    const qsizetype n = name.size(), m = mask.size();
    qsizetype i = 0, j = 0;
    qsizetype starMask = -1, starName = 0;
    while (i < n) {
        if (j < m && mask[j] == QLatin1Char('*')) {
            while (j < m && mask[j] == QLatin1Char('*')) ++j;
            if (j == m) return true;
            starMask = j;
            starName = i;
        } else if (j < m && (mask[j] == QLatin1Char('?') || Up(mask[j]) == Up(name[i]))) {
            ++i;
            ++j;
        } else if (starMask >= 0) {
            j = starMask;
            i = ++starName;
        } else {
            return false;
        }
    }
    while (j < m && mask[j] == QLatin1Char('*')) ++j;
    return j == m;
}

}  // namespace vexlo::ui
