#include "kit/Language.h"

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
#include <QMenu>
#include <QMenuBar>
#include <QTableWidget>
#include <QTreeWidget>
#include <QWidget>

#include <vector>

namespace vexlo::ui {

namespace {

struct Pattern {
    QString head, tail;        // the Russian text around its "*"
    QString outHead, outTail;  // the English text around its "*"
};

struct Module {
    QHash<QString, QString> exact;
    std::vector<Pattern> patterns;  // in file order: the first that fits wins
};

Module* g_module = nullptr;

QString Unescape(QString s) {
    s.replace(QStringLiteral("\\t"), QStringLiteral("\t"));
    s.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    return s;
}

void TranslateAction(QAction* a);
void TranslateWidget(QWidget* w);

// Translates each widget as it is polished (before it is first shown), each action as it is added
// to a widget or changed, and whole windows as they are shown (menus each time they open).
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
        case QEvent::ActionAdded:
        case QEvent::ActionChanged: TranslateAction(static_cast<QActionEvent*>(event)->action()); break;
        default: break;
        }
        return false;
    }
};

Translator* g_translator = nullptr;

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
    if (!a->statusTip().isEmpty()) a->setStatusTip(LangText(a->statusTip()));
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
        const QString from = Unescape(QString::fromUtf8(line.left(tab)));
        const QString to = Unescape(QString::fromUtf8(line.mid(tab + 1)));
        const qsizetype star = from.indexOf(QLatin1Char('*')), outStar = to.indexOf(QLatin1Char('*'));
        if (star >= 0 && outStar >= 0)
            module->patterns.push_back({from.left(star), from.mid(star + 1), to.left(outStar), to.mid(outStar + 1)});
        else
            module->exact.insert(from, to);
    }
    delete g_module;
    g_module = module;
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
}

bool LanguageModuleLoaded() { return g_module != nullptr; }

QString LangText(const QString& russian) {
    if (!g_module || russian.isEmpty()) return russian;
    const auto it = g_module->exact.constFind(russian);
    if (it != g_module->exact.constEnd()) return *it;
    for (const Pattern& p : g_module->patterns) {
        if (russian.size() >= p.head.size() + p.tail.size() && russian.startsWith(p.head) && russian.endsWith(p.tail))
            return p.outHead + russian.mid(p.head.size(), russian.size() - p.head.size() - p.tail.size()) + p.outTail;
    }
    return russian;
}

void TranslateWidgetTree(QWidget* top) {
    if (!g_module || !top) return;
    TranslateWidget(top);
    for (QWidget* w : top->findChildren<QWidget*>()) TranslateWidget(w);
}

namespace {

void TranslateWidget(QWidget* w) {
    if (!g_module) return;
    if (w->isWindow() && !w->windowTitle().isEmpty()) {
        const QString t = LangText(w->windowTitle());
        if (t != w->windowTitle()) w->setWindowTitle(t);
    }
    if (!w->toolTip().isEmpty()) {
        const QString t = LangText(w->toolTip());
        if (t != w->toolTip()) w->setToolTip(t);
    }
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        const QString t = LangText(b->text());
        if (t != b->text()) b->setText(t);
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
        const QString t = LangText(l->text());
        if (t != l->text()) l->setText(t);
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
        const QString t = LangText(g->title());
        if (t != g->title()) g->setTitle(t);
    } else if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
        QTreeWidgetItem* h = tree->headerItem();
        for (int c = 0; h && c < h->columnCount(); ++c) h->setText(c, LangText(h->text(c)));
    } else if (auto* table = qobject_cast<QTableWidget*>(w)) {
        for (int c = 0; c < table->columnCount(); ++c)
            if (QTableWidgetItem* h = table->horizontalHeaderItem(c)) h->setText(LangText(h->text()));
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        if (!combo->isEditable())
            for (int i = 0; i < combo->count(); ++i) combo->setItemText(i, LangText(combo->itemText(i)));
    }
    for (QAction* a : w->actions()) TranslateAction(a);
}

}  // namespace

}  // namespace vexlo::ui
