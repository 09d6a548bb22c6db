#include "kit/Language.h"

#include "platform/SystemErrors.h"
#include "platform/Words.h"

#include <QAbstractButton>
#include <QAction>
#include <QActionEvent>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLayout>
#include <QLibraryInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTranslator>
#include <QMenu>
#include <QMenuBar>
#include <QHeaderView>
#include <QLineEdit>
#include <QTabBar>
#include <QTableWidget>
#include <QTreeWidget>
#include <QWidget>

#include <algorithm>
#include <mutex>
#include <vector>

namespace vexlo::ui {

namespace {

struct Pattern {
    QStringList parts;     // the Russian text cut at its "*"s (one more part than stars)
    QStringList outParts;  // the English text cut at its "*"s
    qsizetype fixed = 0;   // characters outside the stars: the more, the better the pattern fits
};

struct Module {
    QHash<QString, QString> exact;
    std::vector<Pattern> patterns;  // the most fixed characters first, then in file order
    QHash<QString, QString> memo;   // texts already looked up
    QStringList keys;
};

Module* g_module = nullptr;
const char* const kKeepText = "vexloKeepText";

QString Unescape(QString s) {
    s.replace(QStringLiteral("\\t"), QStringLiteral("\t"));
    s.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    return s;
}

// A text of the module cut at its stars; "\*" is a star of the text itself.
QStringList SplitAtStars(const QString& raw) {
    QStringList parts{QString()};
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] == QLatin1Char('\\') && i + 1 < raw.size() && raw[i + 1] == QLatin1Char('*')) {
            parts.back() += QLatin1Char('*');
            ++i;
        } else if (raw[i] == QLatin1Char('*')) {
            parts << QString();
        } else {
            parts.back() += raw[i];
        }
    }
    for (QString& p : parts) p = Unescape(p);
    return parts;
}

// The runs of `text` that the pattern's stars stand for; false when it does not fit. Each star
// takes the shortest run after which the rest can still fit.
bool Fit(const QStringList& parts, const QString& text, QStringList& runs) {
    if (!text.startsWith(parts.front())) return false;
    qsizetype at = parts.front().size();
    const qsizetype last = parts.size() - 1;
    if (text.size() - at < parts.back().size()) return false;
    const qsizetype end = text.size() - parts.back().size();
    if (!QStringView(text).mid(end).startsWith(parts.back())) return false;
    runs.clear();
    for (qsizetype i = 1; i < last; ++i) {
        const qsizetype found = text.indexOf(parts[i], at);
        if (found < 0 || found + parts[i].size() > end) return false;
        runs << text.mid(at, found - at);
        at = found + parts[i].size();
    }
    if (at > end) return false;
    runs << text.mid(at, end - at);
    return true;
}

QString Lookup(const Module& m, const QString& text) {
    const auto it = m.exact.constFind(text);
    if (it != m.exact.constEnd()) return *it;
    QStringList runs;
    for (const Pattern& p : m.patterns) {
        if (text.size() < p.fixed || !Fit(p.parts, text, runs)) continue;
        QString out = p.outParts.front();
        // A run that is itself a text of the module ("Скопировано" in "%1 %2 Мбайт") is translated too.
        for (qsizetype i = 1; i < p.outParts.size(); ++i) {
            const QString run = runs.value(i - 1);
            out += m.exact.value(run, run) + p.outParts[i];
        }
        return out;
    }
    // Line breaks of another system, blanks around the text: the text inside them.
    if (text.contains(QLatin1Char('\r'))) {
        QString bare = text;
        bare.remove(QLatin1Char('\r'));
        const QString now = Lookup(m, bare);
        if (now != bare) return now;
    }
    qsizetype lead = 0, trail = text.size();
    while (lead < trail && text[lead].isSpace()) ++lead;
    while (trail > lead && text[trail - 1].isSpace()) --trail;
    if ((lead > 0 || trail < text.size()) && trail > lead) {
        const QString core = text.mid(lead, trail - lead);
        const QString now = Lookup(m, core);
        if (now != core) return text.left(lead) + now + text.mid(trail);
    }
    if (text.contains(QLatin1Char('\n'))) {
        QStringList lines = text.split(QLatin1Char('\n'));
        bool changed = false;
        for (QString& line : lines) {
            if (line.isEmpty()) continue;
            const QString now = Lookup(m, line);
            changed = changed || now != line;
            line = now;
        }
        if (changed) return lines.join(QLatin1Char('\n'));
    }
    return text;
}

// The module has each text with a counted word in the form for 5 ("* байт"): the form a smaller
// number asks for ("4 байта", see WithCountedBytes) is looked up as that one.
QString ModuleCounts(const QString& text) {
    if (!text.contains(QStringLiteral(" байта"))) return text;
    static const QRegularExpression few(QStringLiteral("(\\d) байта(?![\\p{L}])"));
    QString out = text;
    return out.replace(few, QStringLiteral("\\1 байт"));
}

// English counts one thing in the singular: "1 byte", not "1 bytes" (a pattern's "* bytes").
QString EnglishCounts(const QString& text) {
    if (!text.contains(QStringLiteral("1 "))) return text;
    static const QRegularExpression one(QStringLiteral("(?<![\\d.,])1 (byte|object)s\\b"));
    QString out = text;
    return out.replace(one, QStringLiteral("1 \\1"));
}

bool Kept(const QWidget* w) { return w->property(kKeepText).toBool(); }

void TranslateAction(QAction* a);
void TranslateWidget(QWidget* w);
void TranslateShownTexts(QWidget* w);

// Translates each widget as it is polished (before it is first shown), each action as it is added
// to a widget or changed, whole windows as they are shown (menus each time they open), titles and
// hints as they change, and the texts a widget paints (set at run time) just before it paints them.
class Translator : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!g_module || !watched->isWidgetType()) return false;
        auto* w = static_cast<QWidget*>(watched);
        switch (event->type()) {
        case QEvent::Polish: TranslateWidget(w); break;
        case QEvent::Show:
            if (w->isWindow()) TranslateWidgetTree(w);
            break;
        case QEvent::WindowTitleChange:
            if (w->isWindow() && !Kept(w)) {
                const QString t = LangText(w->windowTitle());
                if (t != w->windowTitle()) w->setWindowTitle(t);
            }
            break;
        case QEvent::ToolTipChange:
            if (!Kept(w)) {
                const QString t = LangText(w->toolTip());
                if (t != w->toolTip()) w->setToolTip(t);
            }
            break;
        case QEvent::Paint: TranslateShownTexts(w); break;
        case QEvent::ActionAdded:
        case QEvent::ActionChanged: TranslateAction(static_cast<QActionEvent*>(event)->action()); break;
        default: break;
        }
        return false;
    }
};

Translator* g_translator = nullptr;
QTranslator* g_qtRussian = nullptr;

void TranslateAction(QAction* a) {
    if (a->isSeparator()) return;
    QString text = a->text();
    // A menu item's text may carry its key after a tab.
    const qsizetype tab = text.indexOf(QLatin1Char('\t'));
    const QString shown = tab < 0 ? text : text.left(tab);
    const QString now = LangText(shown);
    if (now != shown) a->setText(tab < 0 ? now : now + text.mid(tab));
    if (!a->toolTip().isEmpty()) {
        const QString tip = LangText(a->toolTip());
        if (tip != a->toolTip()) a->setToolTip(tip);
    }
    if (!a->statusTip().isEmpty()) {
        const QString tip = LangText(a->statusTip());
        if (tip != a->statusTip()) a->setStatusTip(tip);
    }
    if (QMenu* m = a->menu()) {
        const QString title = LangText(m->title());
        if (title != m->title()) m->setTitle(title);
    }
}

}  // namespace

bool LoadLanguageModule(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return false;
    auto* module = new Module;
    for (QByteArray line : f.readAll().split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        if (line.isEmpty() || line.startsWith('#')) continue;
        const qsizetype tab = line.indexOf('\t');
        if (tab <= 0) continue;
        const QStringList from = SplitAtStars(QString::fromUtf8(line.left(tab)));
        const QStringList to = SplitAtStars(QString::fromUtf8(line.mid(tab + 1)));
        module->keys << from.join(QLatin1Char('*'));
        if (from.size() > 1 && from.size() == to.size()) {
            Pattern p;
            p.parts = from;
            p.outParts = to;
            for (const QString& part : from) p.fixed += part.size();
            module->patterns.push_back(std::move(p));
        } else {
            module->exact.insert(from.join(QLatin1Char('*')), to.join(QLatin1Char('*')));
        }
    }
    std::stable_sort(module->patterns.begin(), module->patterns.end(),
                     [](const Pattern& a, const Pattern& b) { return a.fixed > b.fixed; });
    delete g_module;
    g_module = module;
    UseQtRussian(false);
    platform::SetMessagesEnglish(true);
    if (!g_translator && QApplication::instance()) {
        g_translator = new Translator;
        QApplication::instance()->installEventFilter(g_translator);
    }
    for (QWidget* w : QApplication::topLevelWidgets()) TranslateWidgetTree(w);
    return true;
}

void UnloadLanguageModule() {
    if (g_translator && QApplication::instance()) QApplication::instance()->removeEventFilter(g_translator);
    delete g_translator;
    g_translator = nullptr;
    delete g_module;
    g_module = nullptr;
    platform::SetMessagesEnglish(false);
}

bool LanguageModuleLoaded() { return g_module != nullptr; }

QLocale InterfaceLocale() {
    // Asked for every date a panel draws: each language's locale is made once.
    static const QLocale english = [] {
        const QLocale system = QLocale::system();
        return system.language() == QLocale::English || system.language() == QLocale::C ? system : QLocale::c();
    }();
    static const QLocale russian = [] {
        const QLocale system = QLocale::system();
        return system.language() == QLocale::Russian ? system : QLocale(QLocale::Russian, QLocale::Russia);
    }();
    return g_module ? english : russian;
}

bool UseQtRussian(bool on) {
    if (!on) {
        if (g_qtRussian) QCoreApplication::removeTranslator(g_qtRussian);
        delete g_qtRussian;
        g_qtRussian = nullptr;
        return true;
    }
    if (g_qtRussian) return true;
    auto* t = new QTranslator;
    if (!t->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete t;
        return false;
    }
    QCoreApplication::installTranslator(t);
    g_qtRussian = t;
    return true;
}

bool QtRussianInstalled() { return g_qtRussian != nullptr; }

QStringList LanguageModuleKeys() { return g_module ? g_module->keys : QStringList(); }

QString WithCountedBytes(const QString& russian) {
    if (!russian.contains(QStringLiteral(" байт"))) return russian;
    return QString::fromStdString(platform::WithCountedBytes(russian.toStdString()));
}

QString LangText(const QString& russian) {
    if (!g_module || russian.isEmpty()) return russian;
    // Worker threads may ask too (texts of their reports): the memo is shared.
    static std::mutex memoLock;
    {
        std::lock_guard<std::mutex> lock(memoLock);
        const auto known = g_module->memo.constFind(russian);
        if (known != g_module->memo.constEnd()) return *known;
    }
    // A text counting "4 байта" is looked up in the module's form first: the text as it is would
    // fall back to its lines one by one, each matched by a smaller pattern, and half of it stayed
    // Russian.
    QString out = russian;
    const QString counted = ModuleCounts(russian);
    if (counted != russian) {
        const QString now = Lookup(*g_module, counted);
        if (now != counted) out = now;
    }
    if (out == russian) out = Lookup(*g_module, russian);
    out = EnglishCounts(out);
    std::lock_guard<std::mutex> lock(memoLock);
    if (g_module->memo.size() > 50000) g_module->memo.clear();
    g_module->memo.insert(russian, out);
    return out;
}

void KeepText(QWidget* w) {
    if (w) w->setProperty(kKeepText, true);
}

void TranslateWidgetTree(QWidget* top) {
    if (!g_module || !top) return;
    TranslateWidget(top);
    for (QWidget* w : top->findChildren<QWidget*>()) TranslateWidget(w);
}

namespace {

// A widget placed by hand (in no layout) that its translated text outgrows is widened to it.
void FitPlacedWidget(QWidget* w) {
    QWidget* parent = w->parentWidget();
    if (!parent || w->isWindow() || (parent->layout() && parent->layout()->indexOf(w) >= 0)) return;
    const int wanted = w->sizeHint().width();
    if (wanted > w->width()) w->resize(wanted, w->height());
}

// The texts a widget draws itself, which the program may set at any time.
void TranslateShownTexts(QWidget* w) {
    if (Kept(w)) return;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        const QString t = LangText(b->text());
        if (t != b->text()) {
            b->setText(t);
            FitPlacedWidget(b);
        }
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
        const QString t = LangText(l->text());
        if (t != l->text()) {
            l->setText(t);
            if (!l->wordWrap()) FitPlacedWidget(l);
        }
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
        const QString t = LangText(g->title());
        if (t != g->title()) g->setTitle(t);
    } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
        for (int i = 0; i < tabs->count(); ++i) {
            const QString t = LangText(tabs->tabText(i));
            if (t != tabs->tabText(i)) tabs->setTabText(i, t);
        }
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        if (!combo->isEditable())
            for (int i = 0; i < combo->count(); ++i) {
                const QString t = LangText(combo->itemText(i));
                if (t != combo->itemText(i)) combo->setItemText(i, t);
            }
    } else if (auto* header = qobject_cast<QHeaderView*>(w)) {
        QWidget* view = header->parentWidget();
        if (auto* tree = qobject_cast<QTreeWidget*>(view)) {
            QTreeWidgetItem* h = tree->headerItem();
            for (int c = 0; h && c < h->columnCount(); ++c) {
                const QString t = LangText(h->text(c));
                if (t != h->text(c)) h->setText(c, t);
            }
        } else if (auto* table = qobject_cast<QTableWidget*>(view)) {
            for (int c = 0; c < table->columnCount(); ++c)
                if (QTableWidgetItem* h = table->horizontalHeaderItem(c)) {
                    const QString t = LangText(h->text());
                    if (t != h->text()) h->setText(t);
                }
        }
    }
}

void TranslateWidget(QWidget* w) {
    if (!g_module || Kept(w)) return;
    if (w->isWindow() && !w->windowTitle().isEmpty()) {
        const QString t = LangText(w->windowTitle());
        if (t != w->windowTitle()) w->setWindowTitle(t);
    }
    if (!w->toolTip().isEmpty()) {
        const QString t = LangText(w->toolTip());
        if (t != w->toolTip()) w->setToolTip(t);
    }
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        const QString t = LangText(e->placeholderText());
        if (t != e->placeholderText()) e->setPlaceholderText(t);
    } else if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
        TranslateShownTexts(tree->header());
    } else if (auto* table = qobject_cast<QTableWidget*>(w)) {
        TranslateShownTexts(table->horizontalHeader());
    } else {
        TranslateShownTexts(w);
    }
    for (QAction* a : w->actions()) TranslateAction(a);
}

}  // namespace

}  // namespace vexlo::ui
