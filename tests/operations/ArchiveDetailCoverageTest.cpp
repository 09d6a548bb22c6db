// Every text the archive engine can hand the interface (the detail of a report, a warning, the
// text of an exception it reports) is said in the interface's words. The engine's sources are
// read, each of its English texts is put together as the engine puts it together, and
// ArchiveDetailText must turn it into Russian, with no English word left in it but names.
//
// What is read: the string literals of archive/**/*.{cpp,h}, outside comments and preprocessor
// lines (adjacent literals joined). A literal that holds two English words ("a header is cut
// short"), or that is a lead-in ("unar: "), is taken with the expression it stands in, as far as
// that expression makes a text: operands joined by "+", both branches of "?:", parentheses that
// group, std::string(...) conversions. Any other operand (a variable, a call, a number) and a
// printf conversion ("%s") stand for a run of text the engine fills in. The expression ends at a
// call's own parentheses and at ",", ";", "=", "return", "throw", "==" and the like, so the
// sentence is the same whichever function it is handed to, and however the code around it is
// arranged.
// Not messages: a literal compared with a text ("==", "!=", or the argument of find(),
// compare()...) and the few texts of kNotMessages (names of archive kinds, words looked for in a
// program's output).
#include "locations/ArchiveMessages.h"
#include "platform/SystemErrors.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace archive_detail_coverage_test {
namespace {

namespace fs = std::filesystem;

namespace {

// Literals that are no message of the engine.
const std::set<std::string> kNotMessages = {
    // Names of the kinds that are no archive, and of archive kinds (zivRegister.cpp).
    "not an archive", "unsupported archive", "file cannot be opened", "unknown archive", "ZIP (spanned disks)",
    "ZIP (split volumes)", "MS compress",
    // The file dialog's filter of all archives (a text of the engine's string table).
    "ALL Archives |*.ace;*.arc;*.arj;*.bh;*.bz;*.bz2;*.cab;*.enc;*.gz;*.ha;*.jar;*.lha;*.lzh;*.mbf;*.mim;*.pak;*.pk3;"
    "*.pk_;*.rar;*.tar;*.tbz;*.tgz;*.uue;*.uu;*.war;*.xxe;*.z;*.zap;*.zip;*.zoo;*.ziv",
    // unar's password prompt, looked for in its output.
    "Password (will not be shown):",
};

// Calls whose text argument is looked for, not said.
const std::set<std::string> kSearchCalls = {"find", "rfind", "compare", "starts_with", "ends_with", "StartsWith",
                                            "EndsWith", "strstr", "strcmp", "strncmp", "memcmp", "strcasecmp"};

// Names that stay as they are in a Russian text: the lower-case ones (all-capital words, words
// with a digit and identifiers like "EncryptHeaders", "send_bits" or "COMCTL32.dll" are names by
// their form).
const std::set<QString> kLowerCaseNames = {QStringLiteral("gzip"), QStringLiteral("tar"), QStringLiteral("pax"),
                                           QStringLiteral("unar"), QStringLiteral("lsar"), QStringLiteral("libarchive"),
                                           QStringLiteral("libisal"), QStringLiteral("libmspack"),
                                           QStringLiteral("deflate"), QStringLiteral("compress"),
                                           QStringLiteral("unace")};

struct Token {
    enum Kind { Word, Text, Punct, Other } kind;
    std::string text;
    int line;
};

bool WordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The tokens of a C++ source: words (names, keywords, numbers; "a::b" is one), string literals
// (their text, escapes resolved, adjacent ones joined), punctuators, character literals.
std::vector<Token> Tokens(const std::string& s) {
    std::vector<Token> out;
    size_t i = 0;
    int line = 1;
    bool lineStart = true;
    const auto push = [&](Token::Kind k, std::string t) {
        if (k == Token::Text && !out.empty() && out.back().kind == Token::Text) out.back().text += t;
        else out.push_back({k, std::move(t), line});
    };
    const auto readQuoted = [&](size_t from) {   // s[from] == '"'; returns the text, i past it
        std::string v;
        size_t j = from + 1;
        while (j < s.size() && s[j] != '"') {
            if (s[j] == '\\' && j + 1 < s.size()) {
                const char c = s[j + 1];
                v += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
                j += 2;
            } else {
                v += s[j++];
            }
        }
        i = j + 1;
        return v;
    };
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\n') {
            ++line;
            lineStart = true;
            ++i;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        if (lineStart && c == '#') {   // a preprocessor line, with its continuations
            while (i < s.size() && s[i] != '\n') i += s[i] == '\\' && i + 1 < s.size() ? 2 : 1;
            continue;
        }
        lineStart = false;
        if (s.compare(i, 2, "//") == 0) {
            i = s.find('\n', i);
            if (i == std::string::npos) break;
            continue;
        }
        if (s.compare(i, 2, "/*") == 0) {
            const size_t end = s.find("*/", i + 2);
            line += int(std::count(s.begin() + long(i), s.begin() + long(end == std::string::npos ? s.size() : end), '\n'));
            i = end == std::string::npos ? s.size() : end + 2;
            continue;
        }
        if (c == '\'') {
            size_t j = i + 1;
            while (j < s.size() && s[j] != '\'') j += s[j] == '\\' ? 2 : 1;
            push(Token::Other, s.substr(i, j + 1 - i));
            i = j + 1;
            continue;
        }
        if (c == '"') {
            push(Token::Text, readQuoted(i));
            continue;
        }
        if (WordChar(c)) {
            size_t j = i;
            while (j < s.size() && (WordChar(s[j]) || (s.compare(j, 2, "::") == 0 && j + 2 < s.size() && WordChar(s[j + 2]))))
                j += s[j] == ':' ? 2 : 1;
            const std::string word = s.substr(i, j - i);
            if (j < s.size() && s[j] == '"' && (word == "u8" || word == "u" || word == "U" || word == "L")) {
                push(Token::Text, readQuoted(j));
                continue;
            }
            if (j < s.size() && s[j] == '"' && !word.empty() && word.back() == 'R') {   // R"delim(...)delim"
                const size_t open = s.find('(', j);
                const std::string close = ")" + s.substr(j + 1, open - j - 1) + "\"";
                const size_t end = s.find(close, open);
                push(Token::Text, s.substr(open + 1, end - open - 1));
                line += int(std::count(s.begin() + long(open), s.begin() + long(end), '\n'));
                i = end + close.size();
                continue;
            }
            push(Token::Word, word);
            i = j;
            continue;
        }
        static const char* const kLong[] = {"<<=", ">>=", "...", "->*", "==", "!=", "<=", ">=", "&&", "||", "->",
                                            "<<",  ">>",  "+=",  "-=",  "*=", "/=", "|=", "&=", "^=", "++", "--", "::"};
        size_t len = 1;
        for (const char* p : kLong)
            if (s.compare(i, std::strlen(p), p) == 0) {
                len = std::strlen(p);
                break;
            }
        push(Token::Punct, s.substr(i, len));
        i += len;
    }
    return out;
}

bool Is(const Token& t, const char* punct) { return t.kind == Token::Punct && t.text == punct; }

bool IsConversion(const Token& t) {
    return t.kind == Token::Word && (t.text == "std::string" || t.text == "string" || t.text == "std::string_view");
}

// The texts an expression makes, "\x01" standing for a run the engine fills in.
class TextExpression {
public:
    TextExpression(const std::vector<Token>& t, size_t from) : t_(t), at_(from) {}

    std::vector<std::string> Parse() { return Ternary(); }
    size_t End() const { return at_; }

private:
    static constexpr size_t kMost = 64;   // alternatives kept at most
    const std::vector<Token>& t_;
    size_t at_;

    bool Next(const char* punct) const { return at_ < t_.size() && Is(t_[at_], punct); }

    std::vector<std::string> Ternary() {
        std::vector<std::string> first = Concat();
        if (!Next("?")) return first;
        ++at_;
        std::vector<std::string> out = Ternary();
        if (Next(":")) ++at_;
        for (std::string& s : Ternary())
            if (out.size() < kMost) out.push_back(std::move(s));
        return out;
    }

    std::vector<std::string> Concat() {
        std::vector<std::string> out = Term();
        while (Next("+")) {
            ++at_;
            const std::vector<std::string> right = Term();
            std::vector<std::string> joined;
            for (const std::string& a : out)
                for (const std::string& b : right)
                    if (joined.size() < kMost) joined.push_back(a + b);
            out.swap(joined);
        }
        return out;
    }

    // Skips to the ")" that closes the "(" before at_.
    void SkipGroup() {
        for (int depth = 1; at_ < t_.size() && depth > 0; ++at_) {
            if (Is(t_[at_], "(") || Is(t_[at_], "[") || Is(t_[at_], "{")) ++depth;
            else if (Is(t_[at_], ")") || Is(t_[at_], "]") || Is(t_[at_], "}")) --depth;
        }
    }

    std::vector<std::string> Term() {
        if (at_ >= t_.size()) return {"\x01"};
        if (t_[at_].kind == Token::Text) return {t_[at_++].text};
        if (Is(t_[at_], "(")) {
            ++at_;
            std::vector<std::string> inner = Ternary();
            if (Next(")")) ++at_;
            else SkipGroup();
            return inner;
        }
        if (IsConversion(t_[at_]) && at_ + 1 < t_.size() && Is(t_[at_ + 1], "(")) {
            at_ += 2;
            if (Next(")")) {
                ++at_;
                return {""};
            }
            std::vector<std::string> inner = Ternary();
            if (Next(")")) {
                ++at_;
                return inner;
            }
            SkipGroup();   // std::string(count, char) and the like
            return {"\x01"};
        }
        // Any other operand: up to the next "+", "?", ":", ",", ";" or closing bracket outside
        // brackets.
        while (at_ < t_.size()) {
            const Token& k = t_[at_];
            if (Is(k, "+") || Is(k, "?") || Is(k, ":") || Is(k, ",") || Is(k, ";") || Is(k, ")") || Is(k, "]") ||
                Is(k, "}"))
                break;
            ++at_;
            if (Is(k, "(") || Is(k, "[") || Is(k, "{")) SkipGroup();
        }
        return {"\x01"};
    }
};

// Where the expression that holds token k begins, and whether its text is only looked for.
size_t ExpressionStart(const std::vector<Token>& t, size_t k, bool& searched) {
    static const std::set<std::string> kStops = {",", ";", "{", "}", "=", "+=", "-=", "|=", "<<", ">>", "==", "!=",
                                                 "&&", "||", "["};
    searched = (k > 0 && (Is(t[k - 1], "==") || Is(t[k - 1], "!="))) ||
               (k + 1 < t.size() && (Is(t[k + 1], "==") || Is(t[k + 1], "!=")));
    int depth = 0;
    for (size_t i = k; i-- > 0;) {
        const Token& x = t[i];
        if (Is(x, ")") || Is(x, "]")) {
            ++depth;
            continue;
        }
        if (Is(x, "(") && depth > 0) {
            --depth;
            continue;
        }
        if (depth > 0) continue;
        if (Is(x, "(")) {
            const Token* before = i > 0 ? &t[i - 1] : nullptr;
            if (before && IsConversion(*before)) {
                --i;   // the conversion is part of the expression
                if (i == 0) return 0;
                continue;
            }
            const bool call = before && (before->kind == Token::Word || Is(*before, ")") || Is(*before, "]"));
            if (!call) continue;   // parentheses that group
            if (before->kind == Token::Word) {
                const std::string& name = before->text;
                const size_t sep = name.rfind("::");
                if (kSearchCalls.count(sep == std::string::npos ? name : name.substr(sep + 2))) searched = true;
            }
            return i + 1;
        }
        if ((x.kind == Token::Punct && kStops.count(x.text)) ||
            (x.kind == Token::Word && (x.text == "return" || x.text == "throw" || x.text == "case" || x.text == "else")))
            return i + 1;
    }
    return 0;
}

// A literal worth reading: two English words, or a lead-in ("unar: ").
bool Anchor(const std::string& text) {
    static const QRegularExpression words(QStringLiteral("\\b[A-Za-z]{2,}\\s+[A-Za-z]{2,}\\b"));
    static const QRegularExpression leadIn(QStringLiteral("^[A-Za-z0-9]+: $"));
    const QString q = QString::fromStdString(text);
    return words.match(q).hasMatch() || leadIn.match(q).hasMatch();
}

struct EngineText {
    std::string where;   // file:line
    QString sample;      // the text with its runs filled in
};

constexpr char kRun[] = "Xq";   // what a run of the engine's text is filled with

std::vector<EngineText> ReadEngineTexts() {
    static const QRegularExpression printfConversion(QStringLiteral("%[-+ #0]*\\d*(?:\\.\\d+)?(?:hh|h|ll|l|z|j|t)?[sdiuxXc]"));
    static const QRegularExpression english(QStringLiteral("\\b[A-Za-z]{2,}\\b"));
    std::vector<EngineText> out;
    std::set<QString> seen;
    const fs::path root = vexlo::test::SourceDir() / "archive";
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().extension() == ".cpp" || e.path().extension() == ".h") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        const std::vector<Token> t = Tokens(vexlo::test::ReadFile(file));
        for (size_t k = 0; k < t.size(); ++k) {
            if (t[k].kind != Token::Text || !Anchor(t[k].text) || kNotMessages.count(t[k].text)) continue;
            bool searched = false;
            const size_t start = ExpressionStart(t, k, searched);
            if (searched) continue;
            TextExpression expr(t, start);
            for (const std::string& alternative : expr.Parse()) {
                QString sample = QString::fromStdString(alternative);
                sample.replace(printfConversion, QString::fromLatin1(kRun));
                sample.replace(QLatin1Char('\x01'), QString::fromLatin1(kRun));
                // A branch without words of its own ("" or a run alone) says nothing.
                QString bare = sample;
                bare.remove(QString::fromLatin1(kRun));
                if (!english.match(bare).hasMatch() || !seen.insert(sample).second) continue;
                out.push_back({fs::relative(file, vexlo::test::SourceDir()).string() + ":" + std::to_string(t[k].line),
                               sample});
            }
        }
    }
    return out;
}

const std::vector<EngineText>& EngineTexts() {
    static const std::vector<EngineText> texts = ReadEngineTexts();
    return texts;
}

// English words left in a Russian text that are no names.
QStringList EnglishWords(QString text) {
    static const QRegularExpression word(QStringLiteral("[A-Za-z][A-Za-z0-9_.]*[A-Za-z0-9]|[A-Za-z]"));
    text.remove(QString::fromLatin1(kRun));
    QStringList out;
    for (auto it = word.globalMatch(text); it.hasNext();) {
        const QString w = it.next().captured();
        const bool allCapitals = w.toUpper() == w;
        const bool digit = w.contains(QRegularExpression(QStringLiteral("\\d")));
        const bool identifier = w.mid(1).contains(QRegularExpression(QStringLiteral("[A-Z_.]")));
        if (w.size() < 2 || allCapitals || digit || identifier || kLowerCaseNames.count(w)) continue;
        out << w;
    }
    return out;
}

}  // namespace

// The reading finds what it should: a sample of the engine's ways of making a text.
TEST(ArchiveDetailCoverage, TheSourcesAreReadAsTheEngineMakesItsTexts) {
    const std::vector<EngineText> texts = EngineTexts();
    std::set<QString> samples;
    for (const EngineText& t : texts) samples.insert(t.sample);
    for (const char* expected : {
             "ACE: a header is cut short by the end of the file",                   // assigned to a reason
             "ACE: Xq is volume Xq of its set, not volume Xq",                       // joined with numbers
             "hard link to Xq, which was not extracted in this run",                 // a branch inside a conversion
             "copy of Xq, which was not extracted in this run",                      // ... and the other branch
             "encrypted headers: Xq [Xq]",                                          // optional parts
             "the main header cannot be read (Header CRC error at offset Xq of Xq)", // nested choices
             "volume Xq not given",                                                  // a name inside
             "an entry of the unsupported type 'Xq'",                                // std::string(...) + choice
             "unexpected end of packed data",                                        // a returned text
             "Stream read error",                                                    // an exception's text
             "64 bit header",                                                        // an error code's text
             "unar: Xq",                                                             // a lead-in
         })
        EXPECT_TRUE(samples.count(QString::fromUtf8(expected))) << expected;
    // Texts that are looked for or are names are not read as messages.
    for (const char* notMessage : {"Compressed size", "Archive parsing failed", "requires a password", "not an archive"})
        EXPECT_FALSE(samples.count(QString::fromUtf8(notMessage))) << notMessage;
}

// Every text of the engine has its Russian words, with no English left in them but names.
TEST(ArchiveDetailCoverage, EveryTextOfTheEngineIsSaidInRussian) {
    vexlo::platform::SetMessagesEnglish(false);
    QStringList untranslated, partly;
    for (const EngineText& t : EngineTexts()) {
        const QString shown = vexlo::locations::ArchiveDetailText(t.sample.toStdString());
        if (shown == t.sample)
            untranslated << QString::fromStdString(t.where) + QStringLiteral(": ") + t.sample;
        else if (const QStringList left = EnglishWords(shown); !left.isEmpty())
            partly << QString::fromStdString(t.where) + QStringLiteral(": ") + t.sample + QStringLiteral(" -> ") + shown +
                          QStringLiteral(" [") + left.join(QLatin1Char(' ')) + QLatin1Char(']');
    }
    EXPECT_TRUE(untranslated.isEmpty()) << untranslated.size() << " texts of the engine without Russian words:\n  "
                                        << untranslated.join(QStringLiteral("\n  ")).toStdString();
    EXPECT_TRUE(partly.isEmpty()) << partly.size() << " texts of the engine with English left in them:\n  "
                                  << partly.join(QStringLiteral("\n  ")).toStdString();
}

}  // namespace
}  // namespace archive_detail_coverage_test
