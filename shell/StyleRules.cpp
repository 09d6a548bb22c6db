#include "shell/StyleRules.h"

#include "shell/MatchMask.h"
#include "shell/Settings.h"
#include "kit/PlaceFile.h"
#include "viewers/media/MediaKinds.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>

#include <optional>

namespace vexlo::ui {

namespace {

std::optional<std::vector<TStyleRule>> g_rules;

int Number(const QString& s) {
    bool ok = false;
    const int v = s.trimmed().toInt(&ok);
    return ok ? v : 0;
}

QString DecodeLine(const QByteArray& line) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = utf8.decode(line);
    if (!utf8.hasError()) return s;
    QStringDecoder cp1251("windows-1251");
    return cp1251.isValid() ? QString(cp1251.decode(line)) : QString::fromLatin1(line);
}

}  // namespace

std::vector<TStyleRule> ParseStyleRules(const QByteArray& text) {
    std::vector<TStyleRule> rules;
    QList<QByteArray> lines = text.split('\n');
    for (QByteArray& l : lines)
        if (l.endsWith('\r')) l.chop(1);
    for (qsizetype i = 0; i < lines.size();) {
        if (lines[i].isEmpty() || lines[i].startsWith('\t')) {
            ++i;
            continue;
        }
        // A mask line and its five attribute lines.
        bool complete = true;
        for (int k = 1; k <= 5 && complete; ++k) complete = i + k < lines.size() && lines[i + k].startsWith('\t');
        if (!complete) {
            ++i;
            continue;
        }
        TStyleRule r;
        r.masks = DecodeLine(lines[i]);
        r.fontName = DecodeLine(lines[i + 1].mid(1));
        r.size = Number(DecodeLine(lines[i + 2].mid(1)));
        r.color = Number(DecodeLine(lines[i + 3].mid(1)));
        r.style = Number(DecodeLine(lines[i + 4].mid(1)));
        r.kind = DecodeLine(lines[i + 5].mid(1));
        rules.push_back(r);
        i += 6;
    }
    return rules;
}

QByteArray StyleRulesText(const std::vector<TStyleRule>& rules) {
    QByteArray out;
    for (const TStyleRule& r : rules) {
        out += r.masks.toUtf8() + "\r\n";
        out += "\t" + r.fontName.toUtf8() + "\r\n";
        out += "\t" + QByteArray::number(r.size) + "\r\n";
        out += "\t" + QByteArray::number(r.color) + "\r\n";
        out += "\t" + QByteArray::number(r.style) + "\r\n";
        out += "\t" + r.kind.toUtf8() + "\r\n";
    }
    return out;
}

QString StyleRulesFile() { return QFileInfo(SettingsFile()).absolutePath() + QStringLiteral("/Style.ini"); }

void ReloadStyleRules() {
    g_rules = ParseStyleRules(ReadSettingsFileBytes(StyleRulesFile()));
}

const std::vector<TStyleRule>& StyleRules() {
    if (!g_rules) ReloadStyleRules();
    return *g_rules;
}

void SetStyleRules(std::vector<TStyleRule> rules) { g_rules = std::move(rules); }

std::vector<TStyleRule> DefaultStyleRules() {
    // Colours as 0x00BBGGRR; no font name and size 0: the rows keep the panel's font.
    const auto rule = [](const QString& masks, int color, const char* kind) {
        TStyleRule r;
        r.masks = masks;
        r.fontName.clear();
        r.size = 0;
        r.color = color;
        r.style = 0;
        r.kind = QString::fromLatin1(kind);
        return r;
    };
    // Every kind the player takes goes to it (Enter plays the same kinds): sounds, videos, and what
    // it plays or explains otherwise, a DVD's ".ifo" and Flash files.
    const auto masksOf = [](const QStringList& extensions) {
        QStringList masks;
        for (const QString& e : extensions) masks << QLatin1Char('*') + e;
        return masks.join(QLatin1Char(';'));
    };
    return {
        rule(QStringLiteral("*.png;*.jpg;*.jpeg;*.jpe;*.jfif;*.bmp;*.tif;*.tiff;*.webp;*.ico;*.pcx;*.tga;*.jp2;*.j2k;*.ppm;"
                            "*.pgm;*.pbm;*.xpm"),
             0x008000, "2"),
        rule(masksOf(media::SoundExtensions()), 0x800080, "1"),
        rule(masksOf(media::VideoExtensions() + media::OtherVideoExtensions()), 0x000080, "0"),
        rule(QStringLiteral("*.doc;*.docx;*.odt;*.rtf;*.xls;*.xlsx;*.ods;*.ppt;*.pptx;*.odp;*.wri"), 0x804000, "3"),
        rule(QStringLiteral("*.htm;*.html;*.xhtml;*.shtml;*.mht;*.mhtml"), 0x808000, "4"),
        rule(QStringLiteral("*.zip;*.rar;*.7z;*.arj;*.lzh;*.lha;*.cab;*.tar;*.tgz;*.gz;*.bz2;*.z;*.arc;*.zoo;*.jar;*.ace;*.bh;"
                            "*.ha;*.pak;*.uue;*.xxe"),
             0x0000C0, "5"),
    };
}

bool InstallDefaultStyleRules() {
    const QString file = StyleRulesFile();
    if (QFileInfo::exists(file)) return true;
    // A full disk puts nothing in place (never an empty file that would read as no rules at the
    // next start) and is said with the start's notices.
    const int failed = PlaceFileBytes(file, StyleRulesText(DefaultStyleRules()));
    if (failed) NoteUnsavedSettingsFile(file, failed);
    ReloadStyleRules();
    return !failed;
}

QStringList ArchiveRuleMaskLists(const std::vector<TStyleRule>& rules) {
    QStringList out;
    for (const TStyleRule& r : rules) {
        bool ok = false;
        if (r.kind.trimmed().toInt(&ok) == 5 && ok) out << r.masks;
    }
    return out;
}

bool MatchFile(const QString& masks, const QString& name) {
    if (masks.isEmpty()) return false;
    for (const QString& piece : masks.split(QLatin1Char(';')))
        if (!piece.isEmpty() && MatchMask(name, piece, true)) return true;
    return false;
}

namespace {

// The ';' of a list read as one mask that stand for themselves (outside character sets): each
// needs a ';' of its own in the name.
qsizetype LiteralSemicolons(const QString& masks) {
    qsizetype count = 0;
    bool inSet = false;
    for (qsizetype i = 0; i < masks.size(); ++i) {
        const QChar c = masks[i];
        if (inSet) inSet = c != QLatin1Char(']');
        else if (c == QLatin1Char('[')) inSet = true;
        else if (c == QLatin1Char(';')) ++count;
    }
    return count;
}

}  // namespace

bool RuleMatches(const QString& masks, const QString& name) {
    if (MatchFile(masks, name)) return true;
    // Rows are drawn often: each list is looked at once. Names with a ';' for every one of the
    // list's are rare; the others cannot match the list read as one mask, and until one comes no
    // pattern is made.
    struct ListPattern {
        qsizetype semicolons = 0;
        std::optional<ClassMask> pattern;
    };
    static QHash<QString, ListPattern> lists;
    auto it = lists.find(masks);
    if (it == lists.end()) it = lists.insert(masks, ListPattern{LiteralSemicolons(masks), std::nullopt});
    if (name.count(QLatin1Char(';')) < it->semicolons) return false;
    if (!it->pattern) it->pattern.emplace(masks);
    return it->pattern->Matches(name);
}

QVariant RowStyleRole(const QString& name, int role, int column) {
    if (role != Qt::FontRole && role != Qt::ForegroundRole) return {};
    if (StyleRules().empty()) return {};
    const TStyleRule* last = nullptr;
    for (const TStyleRule& r : StyleRules())
        if (RuleMatches(r.masks, name)) last = &r;  // a later rule overrides all four attributes
    if (!last) return {};
    if (role == Qt::ForegroundRole) {
        if (last->color < 0) return {};  // a system colour: the panel's own text colour
        const int c = last->color;
        return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    }
    // Only what the rule names is set: the view takes the rest from the panel's own font.
    QFont font;
    if (!last->fontName.isEmpty()) font.setFamily(last->fontName);
    if (last->size > 0) font.setPointSize(last->size);
    if (column == 0) {
        font.setBold(last->style & 1);
        font.setItalic(last->style & 2);
        font.setUnderline(last->style & 4);
        font.setStrikeOut(last->style & 8);
    }
    return font;
}

}  // namespace vexlo::ui
