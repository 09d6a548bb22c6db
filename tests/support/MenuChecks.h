// Checks of a window's menus shared by the windows' tests: the underlined letters of each menu and
// the keys of the window, in whichever language the window speaks.
#pragma once

#include <QAction>
#include <QKeySequence>
#include <QList>
#include <QMenuBar>
#include <QShortcut>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

namespace vexlo::test {

// The Latin letter on the key of a Russian letter in the standard Russian layout: Alt and that key
// is both (Qt matches a shortcut by either).
inline QChar LatinTwin(QChar c) {
    static const QString russian = QStringLiteral("ЙЦУКЕНГШЩЗХЪФЫВАПРОЛДЖЭЯЧСМИТЬБЮ");
    static const QString latin = QStringLiteral("QWERTYUIOP[]ASDFGHJKL;'ZXCVBNM,.");
    const qsizetype i = russian.indexOf(c.toUpper());
    return i < 0 ? QChar() : latin[i];
}

// The mnemonic letter of a caption, upper case; none without one.
inline QChar Mnemonic(const QString& text) {
    const QKeySequence k = QKeySequence::mnemonic(text);
    return k.isEmpty() ? QChar() : QChar(char16_t(k[0].key())).toUpper();
}

// Menus by a name for the failure message: the bar's titles, a menu's items.
using TMenuActions = std::vector<std::pair<QString, QList<QAction*>>>;

// No two shown items of one menu share their underlined letter (it would only select them in turn),
// and the keys they show are named as the keyboard names them ("Enter", never Qt's "Return").
inline void ExpectDistinctLetters(const TMenuActions& menus) {
    for (const auto& [where, actions] : menus) {
        std::map<QChar, QString> letters;
        for (QAction* a : actions) {
            if (a->isSeparator() || !a->isVisible()) continue;
            const QString shownKey = a->text().contains(QLatin1Char('\t')) ? a->text().section(QLatin1Char('\t'), 1)
                                                                           : a->shortcut().toString(QKeySequence::NativeText);
            EXPECT_FALSE(shownKey.contains(QStringLiteral("Return"))) << where.toStdString() << ": " << shownKey.toStdString();
            const QString text = a->text().section(QLatin1Char('\t'), 0, 0);
            const QChar c = Mnemonic(text);
            if (c.isNull()) continue;
            const auto [it, fresh] = letters.emplace(c, text);
            EXPECT_TRUE(fresh) << where.toStdString() << ": " << QString(c).toStdString() << " in " << it->second.toStdString()
                               << " and " << text.toStdString();
        }
    }
}

// A key shown in the window's menus (after an item's tab, or its shortcut) is shown on one item
// only: every item that shows it stands for the same command (a context menu's item repeats the
// menu bar's). Which command the key runs is checked by pressing it.
inline void ExpectKeysShownOnOneItem(const TMenuActions& menus) {
    std::map<QString, std::pair<QString, QString>> shownBy;  // key: the command and where it showed
    for (const auto& [where, actions] : menus) {
        for (QAction* a : actions) {
            if (a->isSeparator() || !a->isVisible() || a->menu()) continue;
            const QString shownKey = a->text().contains(QLatin1Char('\t')) ? a->text().section(QLatin1Char('\t'), 1)
                                                                           : a->shortcut().toString(QKeySequence::NativeText);
            if (shownKey.isEmpty()) continue;
            const QVariant item = a->property("vexloMenuItem");
            const QString command = item.isValid() ? item.toString() : a->objectName();
            const QString place = where + ": " + a->text().section(QLatin1Char('\t'), 0, 0);
            const auto [it, fresh] = shownBy.emplace(shownKey, std::pair{command, place});
            EXPECT_TRUE(fresh || (!command.isEmpty() && it->second.first == command))
                << shownKey.toStdString() << " shown on " << it->second.second.toStdString() << " (" << it->second.first.toStdString()
                << ") and on " << place.toStdString() << " (" << command.toStdString() << ")";
        }
    }
}

// No key is carried twice in the window: by its enabled actions, its shortcuts and its bar's
// Alt+letters, the latter also through the Russian layout's key of the same place.
inline void ExpectKeysCarriedOnce(QWidget& window, QMenuBar* bar) {
    std::map<QKeySequence, QString> owner;
    const auto carry = [&](const QKeySequence& key, const QString& who) {
        const auto [it, fresh] = owner.emplace(key, who);
        EXPECT_TRUE(fresh) << key.toString().toStdString() << ": " << it->second.toStdString() << " and " << who.toStdString();
    };
    for (QAction* a : window.findChildren<QAction*>()) {
        bool inWindow = false;
        for (QObject* o : a->associatedObjects())
            if (auto* widget = qobject_cast<QWidget*>(o); widget && widget->window() == &window) inWindow = true;
        if (!inWindow || !a->isEnabled()) continue;
        for (const QKeySequence& k : a->shortcuts()) carry(k, a->objectName().isEmpty() ? a->text() : a->objectName());
    }
    for (QShortcut* s : window.findChildren<QShortcut*>())
        if (s->isEnabled() && s->parentWidget() && s->parentWidget()->window() == &window) carry(s->key(), s->objectName());
    for (QAction* a : bar->actions()) {
        const QChar c = Mnemonic(a->text());
        if (c.isNull()) continue;
        carry(QKeySequence(QKeyCombination(Qt::AltModifier, Qt::Key(c.unicode()))), QStringLiteral("menu bar ") + a->text());
        if (const QChar latin = LatinTwin(c); !latin.isNull())
            carry(QKeySequence(QKeyCombination(Qt::AltModifier, Qt::Key(latin.unicode()))),
                  QStringLiteral("menu bar ") + a->text() + QStringLiteral(" (Russian layout)"));
    }
}

}  // namespace vexlo::test
