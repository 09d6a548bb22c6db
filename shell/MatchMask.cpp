#include "shell/MatchMask.h"

namespace vexlo::ui {

namespace {

inline QChar Up(QChar c) { return c.toUpper(); }

}  // namespace

bool MatchMask(const QString& name, const QString& mask, bool implyDot) {
    // The implied "." is one more character after the name's own (the name is not copied: rows
    // are matched against every rule on every paint).
    const bool dot = implyDot && !name.contains(QLatin1Char('.'));
    const qsizetype n = name.size() + (dot ? 1 : 0), m = mask.size();
    const auto at = [&](qsizetype i) { return i < name.size() ? name[i] : QLatin1Char('.'); };
    // Two pointers with one remembered star: when a literal fails, the last star swallows one more
    // name character and matching resumes right after it. Earlier stars never need revisiting,
    // because the latest star can absorb anything they could.
    qsizetype i = 0, j = 0;
    qsizetype starMask = -1, starName = 0;
    while (i < n) {
        if (j < m && mask[j] == QLatin1Char('*')) {
            while (j < m && mask[j] == QLatin1Char('*')) ++j;
            if (j == m) return true;
            starMask = j;
            starName = i;
        } else if (j < m && (mask[j] == QLatin1Char('?') || Up(mask[j]) == Up(at(i)))) {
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

ClassMask::ClassMask(const QString& mask) {
    QString pattern = QStringLiteral("\\A");
    for (qsizetype i = 0; i < mask.size(); ++i) {
        const QChar c = mask[i];
        if (c == QLatin1Char('*')) {
            pattern += QStringLiteral(".*");
        } else if (c == QLatin1Char('?')) {
            pattern += QLatin1Char('.');
        } else if (c == QLatin1Char('[')) {
            // A set: "!" first negates it; a "]" right after "[" or "[!" belongs to it; "-"
            // between two characters is a range; anything else stands for itself.
            qsizetype j = i + 1;
            QString set = QStringLiteral("[");
            if (j < mask.size() && mask[j] == QLatin1Char('!')) {
                set += QLatin1Char('^');
                ++j;
            }
            const qsizetype first = j;
            for (; j < mask.size() && (mask[j] != QLatin1Char(']') || j == first); ++j) {
                const QChar s = mask[j];
                const bool range = s == QLatin1Char('-') && j > first && j + 1 < mask.size() && mask[j + 1] != QLatin1Char(']');
                if (range) set += QLatin1Char('-');
                else if (s.isLetterOrNumber()) set += s;
                else set += QLatin1Char('\\') + QString(s);
            }
            if (j >= mask.size()) {
                pattern_ = QRegularExpression(QStringLiteral("("));  // a set never closed
                return;
            }
            pattern += set + QLatin1Char(']');
            i = j;
        } else {
            pattern += QRegularExpression::escape(QString(c));
        }
    }
    pattern += QStringLiteral("\\z");
    pattern_ = QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
}

bool ClassMask::Matches(const QString& name) const { return pattern_.isValid() && pattern_.match(name).hasMatch(); }

bool IsPrintableAscii(std::string_view text) {
    for (const char c : text)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

bool MatchMaskAscii(std::string_view name, std::string_view mask, bool implyDot) {
    const auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
    // The implied "." is one more character after the name's own.
    const bool dot = implyDot && name.find('.') == std::string_view::npos;
    const size_t n = name.size() + (dot ? 1 : 0), m = mask.size();
    const auto at = [&](size_t i) { return i < name.size() ? name[i] : '.'; };
    size_t i = 0, j = 0;
    size_t starMask = 0, starName = 0;
    bool star = false;
    while (i < n) {
        if (j < m && mask[j] == '*') {
            while (j < m && mask[j] == '*') ++j;
            if (j == m) return true;
            star = true;
            starMask = j;
            starName = i;
        } else if (j < m && (mask[j] == '?' || up(mask[j]) == up(at(i)))) {
            ++i;
            ++j;
        } else if (star) {
            j = starMask;
            i = ++starName;
        } else {
            return false;
        }
    }
    while (j < m && mask[j] == '*') ++j;
    return j == m;
}

}  // namespace vexlo::ui
