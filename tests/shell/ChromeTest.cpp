// The main window's chrome under the offscreen platform: the menu tree and its keys, the
// function-key bar, the tool bar's layout, the saved folders and the command line's history.
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QPointer>
#include <QImage>
#include <QCursor>
#include <QHelpEvent>
#include <QMenu>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "kit/Language.h"
#include "kit/Questions.h"
#include "shell/DirTree.h"
#include "shell/DesktopCommands.h"
#include "shell/QuickViewHost.h"
#include "shell/SearchForm.h"
#include "shell/ViewerLinks.h"
#include "shell/ViewerServices.h"
#include "shell/HistoryDialog.h"
#include "shell/OperationsHost.h"
#include "shell/PanelThreads.h"
#include "shell/Settings.h"
#include "shell/StyleRules.h"
#include "shell/VexloM.h"
#include "shell/VexloMenus.h"
#include "support/MenuChecks.h"
#include "support/TestSupport.h"

namespace chrome_test {
namespace {

using namespace vexlo::ui;
using vexlo::test::TempDir;
namespace fs = std::filesystem;

namespace {

QString Dir(const fs::path& p) { return QString::fromStdString(p.string()) + '/'; }

// A main window as the program builds it: file commands, then the menus.
class ChromeWindow {
public:
    ChromeWindow(const fs::path& left, const fs::path& right, const fs::path& home) {
        qputenv("VEXLO_HOME", QByteArray::fromStdString(home.string()));
        form = std::make_unique<TForm1>();
        InstallFileCommands(*form);
        InstallMainMenu(*form);
        form->resize(900, 600);
        form->show();
        form->FormShow({"vexlo", QString::fromStdString(left.string()), QString::fromStdString(right.string())});
        QApplication::setActiveWindow(form.get());
        (void)QTest::qWaitForWindowActive(form.get());
    }
    ~ChromeWindow() {
        if (form) Close();
        qunsetenv("VEXLO_HOME");
    }
    void Close() {
        StopIconPass(1);
        StopIconPass(2);
        form->close();
        form.reset();
    }
    std::unique_ptr<TForm1> form;
};

struct KeyRow {
    const char* name;
    const char* caption;
    const char* key;
    bool shownOnly;
};

// The key map of the menu tree: item, caption, key; shown-only keys are handled by the panels'
// key handler or carried by an earlier item.
const KeyRow kKeyMap[] = {
    {"ContenHelp", "&Содержание", "F1", false},
    {"raspak", "&Архив", "F2", false},
    {"RaspakArchive", "Распаковать архив", "Shift+F2", false},
    {"Infos", "&Информация о диске", "F3", false},
    {"Edits", "&Редактирование", "F4", false},
    {"Copys", "&Копирование", "F5", false},
    {"CopyingMenu", "Копия", "Shift+F5", false},
    {"Moves", "&Перемещение", "F6", false},
    {"NewDir", "Создать ка&талог", "F7", false},
    {"Deletes", "&Удалить", "F8", false},
    {"RasresMenu", "Разрезать/слить файл(ы)", "F9", false},
    {"SFX1", "Со&здать SFX-архив", "Shift+F9", false},
    {"ExitProg", "Вы&ход", "F10", false},
    {"NewName", "П&ереименование", "F11", false},
    {"ModMenu", "Мод&ули", "F12", false},
    {"Ref", "&Обновить", "Ctrl+F1", false},
    {"Ref2", "&Обновить", "Ctrl+F2", false},
    {"Drive1", "&Выбрать диск", "Alt+F1", false},
    {"Drive2", "&Выбрать диск", "Alt+F2", false},
    {"SravMenu", "&Сравнение каталогов", "Alt+F5", false},
    {"EmulDosMenu", "&Эмулятор Dos", "Alt+F6", false},
    {"FindFilesMenu", "&Поиск файлов", "Alt+F7", false},
    {"HistoryMenu", "&История команд", "Alt+F8", false},
    {"SaveDirsMenu", "Со&хранённые каталоги", "Alt+F9", false},
    {"DrevoMenu", "&Дерево каталогов", "Alt+F10", false},
    {"OpenMenu", "&Открыть", "Return", true},
    {"OpenAs", "Открыть с по&мощью...", "Shift+Return", true},
    {"OpenEmulMenu", "Открыть в &эмуляторе", "Alt+Return", false},
    {"ImEdit", "Перенести &имя", "Ctrl+Return", true},
    {"CorenDirMenu", "&В корневую директорию", "Alt+Backspace", true},
    {"OdinDirMenu", "Перейти в каталог другой панели", "=", false},
    {"CrtMenu", "&Ярлык", "Ctrl+1", false},
    {"NewTextFile", "&Текстовый файл", "Ctrl+2", false},
    {"NewArchiveMenu", "&Архив", "Ctrl+3", false},
    {"Attr", "Установка атри&бутов", "Ctrl+A", false},
    {"OpenCD", "О&ткрыть CD", "Ctrl+D", false},
    {"CloseDrive", "&Отключить сетевой диск", "Ctrl+M", false},
    {"NewResDrv", "&Подключить сетевой диск", "Ctrl+N", false},
    {"Bistr", "&Быстрый просмотр", "Ctrl+Q", false},
    {"Bistr2", "&Быстрый просмотр", "", false},
    {"EditDrive", "Редактор дисков", "Ctrl+R", false},
    {"PropMenu", "Сво&йства", "Ctrl+S", false},
    {"CDMenu", "&Записать данные (создать образ) CD\\DVD", "", false},
    {"Metka", "&Метка тома", "Ctrl+T", false},
    {"BistScreenMenu", "Слайд &шоу", "Ctrl+W", false},
    {"CopyFMenu", "Копировать &файлы", "Alt+C", false},
    {"CutFMenu", "В&ырезать файлы", "Alt+X", false},
    {"PasteMenu", "&Вставить файлы", "Alt+V", false},
    {"LevelUp", "&На уровень вверх", "Backspace", true},
    {"ClosePanel", "&Фокус командной строке", "/", true},
};

const TMenuItemInfo* FindItem(const std::vector<TMenuItemInfo>& items, const QString& name) {
    for (const TMenuItemInfo& i : items)
        if (i.name == name) return &i;
    return nullptr;
}

}  // namespace

TEST(Chrome, MenuTreeCarriesEveryItemWithItsCaptionAndKey) {
    TempDir home, root;
    ChromeWindow w(root.path(), root.path(), home.path());
    const std::vector<TMenuItemInfo> items = MainMenuItems(*w.form);
    QStringList tops;
    for (QAction* a : w.form->menuBar()->actions()) tops << a->text();
    EXPECT_EQ(tops, (QStringList{"&Левая", "&Файл", "&Диск", "&Команда", "&Параметры", "П&равая", "П&омощь", "Мод&ули"}));
    for (const KeyRow& row : kKeyMap) {
        SCOPED_TRACE(row.name);
        const TMenuItemInfo* item = FindItem(items, QString::fromLatin1(row.name));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->caption, QString::fromUtf8(row.caption));
        EXPECT_EQ(item->key, QKeySequence(QString::fromLatin1(row.key), QKeySequence::PortableText));
        EXPECT_EQ(item->shownOnly, row.shownOnly);
    }
    // No key is carried by two actions of the window (Qt would run neither).
    std::map<QString, QString> owner;
    for (QAction* a : w.form->findChildren<QAction*>()) {
        for (const QKeySequence& k : a->shortcuts()) {
            const QString key = k.toString(QKeySequence::PortableText);
            EXPECT_TRUE(owner.emplace(key, a->objectName()).second)
                << key.toStdString() << " on " << a->objectName().toStdString() << " and " << owner[key].toStdString();
        }
    }
    // The view, sort and setting items of both panels' menus are there with their captions.
    for (const char* name : {"kr", "pol", "EskisMenu", "Names", "Tip", "Size", "Date", "NoSort", "NoIcon", "Kr2", "Pol2",
                             "Eskis2Menu", "Names2", "Tip2", "Size2", "Date2", "NoSort2", "NoIcon2", "ViewLnd",
                             "ViewSrift", "ColorPanel", "PanelParam", "ButtonParam", "InfoParam", "FileInfoParam",
                             "StartDirMenu1", "StartDir2Menu", "RusLang", "EngLang", "WinMeneg", "SetupSnd", "About",
                             "HelpBookMenu", "VexloOnWeb", "ColorFileMenu"})
        EXPECT_NE(FindItem(items, QString::fromLatin1(name)), nullptr) << name;
    EXPECT_EQ(FindItem(items, "Names2")->caption, QStringLiteral("&Имя"));
    EXPECT_EQ(FindItem(items, "ViewLnd")->caption, QStringLiteral("Показывать &разделители"));
}

// Every real key of the map, pressed in a focused panel, runs its item's action once and no other.
TEST(Chrome, EveryShortcutReachesItsItemExactlyOnce) {
    TempDir home, root;
    ChromeWindow w(root.path(), root.path(), home.path());
    std::map<QString, int> count;
    int total = 0;
    for (QAction* a : w.form->findChildren<QAction*>()) {
        if (a->shortcuts().isEmpty()) continue;
        QObject::disconnect(a, &QAction::triggered, nullptr, nullptr);
        const QString name = a->property("vexloMenuItem").isValid() ? a->property("vexloMenuItem").toString() : a->objectName();
        QObject::connect(a, &QAction::triggered, [&count, &total, name] {
            ++count[name];
            ++total;
        });
    }
    for (const KeyRow& row : kKeyMap) {
        if (row.shownOnly || !*row.key) continue;
        SCOPED_TRACE(row.name);
        count.clear();
        total = 0;
        w.form->ListView1->setFocus();
        const QKeySequence seq(QString::fromLatin1(row.key), QKeySequence::PortableText);
        const QKeyCombination combo = seq[0];
        QTest::keyClick(w.form->ListView1, combo.key(), combo.keyboardModifiers());
        EXPECT_EQ(count[QString::fromLatin1(row.name)], 1);
        EXPECT_EQ(total, 1);
    }
    // Printable keys typed into the command line stay there: "=" is typed, not run.
    count.clear();
    total = 0;
    w.form->Edit1->setFocus();
    QTest::keyClick(w.form->Edit1, Qt::Key_Equal);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(w.form->Edit1->text(), QStringLiteral("="));
}

TEST(Chrome, CommandsNotInThisVersionSaySo) {
    TempDir home, root;
    ChromeWindow w(root.path(), root.path(), home.path());
    vexlo::ui::ScriptedAnswerer answers;
    vexlo::ui::ScopedAnswerer scope(&answers);
    const std::vector<TMenuItemInfo> items = MainMenuItems(*w.form);
    int missing = 0;
    for (const TMenuItemInfo& item : items) {
        if (item.available) continue;
        ++missing;
        MenuAction(*w.form, item.name)->trigger();
        ASSERT_FALSE(answers.Asked().empty()) << item.name.toStdString();
        QString caption = item.caption;
        EXPECT_EQ(answers.Asked().back().text, NotAvailableText(caption)) << item.name.toStdString();
    }
    EXPECT_EQ(int(answers.Asked().size()), missing);
    EXPECT_TRUE(NotAvailableText("&Метка тома").contains("«Метка тома»"));
    // The file commands of this build are available.
    for (const char* name : {"Copys", "Moves", "NewDir", "Deletes", "RasresMenu", "NewName", "ExitProg", "Ref", "Names",
                             "Trans", "RaspakArchive", "NewArchiveMenu", "SFX1"})
        EXPECT_TRUE(FindItem(items, name)->available) << name;
}

// The program builds its bars after the window is on screen: the key bar must be laid out then,
// not only at its next resize (the buttons all stood at the left edge, on top of each other).
TEST(Chrome, FunctionKeyBarIsLaidOutWhenBuiltOnAShownWindow) {
    TempDir home, root;
    qputenv("VEXLO_HOME", QByteArray::fromStdString(home.path().string()));
    {
        TForm1 form;
        InstallFileCommands(form);
        form.resize(900, 600);
        form.show();
        QApplication::processEvents();
        InstallMainMenu(form);
        // The buttons follow each other across the whole bar; on a bar wide enough for every
        // caption, none is narrower than its caption (long ones never run into a neighbour).
        for (int width : {900, 1400}) {
            form.resize(width, 600);
            QApplication::processEvents();
            int x = 0;
            for (int n = 1; n <= 9; ++n) {
                auto* b = form.Panel4->findChild<QToolButton*>(QStringLiteral("SpeedButton%1").arg(n));
                ASSERT_NE(b, nullptr);
                EXPECT_EQ(b->x(), x) << n;
                EXPECT_GT(b->width(), 0) << n;
                if (width == 1400) EXPECT_GE(b->width(), b->sizeHint().width()) << n;
                x += b->width();
            }
            EXPECT_EQ(x, form.Panel4->width());
        }
        StopIconPass(1);
        StopIconPass(2);
        form.close();
    }
    qunsetenv("VEXLO_HOME");
}

TEST(Chrome, FunctionKeyBarSharesItsWidthAndClicksItsCommands) {
    TempDir home, root;
    ChromeWindow w(root.path(), root.path(), home.path());
    const QStringList captions{"F2-Архив", "F3-Инфо", "F4-Редактирование", "F5-Копирование", "F6-Перемещение",
                               "F7-Создать каталог", "F8-Удаление", "F9-Слить/разделить", "F11-Переименование"};
    w.form->Panel4->resize(900, w.form->Panel4->height());
    QApplication::processEvents();
    for (int n = 1; n <= 9; ++n) {
        auto* b = w.form->Panel4->findChild<QToolButton*>(QStringLiteral("SpeedButton%1").arg(n));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->text(), captions[n - 1]);
        EXPECT_EQ(b->property("Tag").toInt(), n);
        EXPECT_EQ(b->width(), 100);
        EXPECT_EQ(b->x(), (n - 1) * 100);
        EXPECT_TRUE(b->isVisible());
    }
    int copies = 0;
    QAction* copys = MenuAction(*w.form, "Copys");
    QObject::disconnect(copys, &QAction::triggered, nullptr, nullptr);
    QObject::connect(copys, &QAction::triggered, [&copies] { ++copies; });
    QTest::mouseClick(w.form->Panel4->findChild<QToolButton*>("SpeedButton4"), Qt::LeftButton);
    QCoreApplication::processEvents();  // the command runs once the click's handler has returned
    EXPECT_EQ(copies, 1);
}

TEST(Chrome, ToolBarLayoutKeepsEachLanguageAndEachTwinApart) {
    TempDir home, root;
    {
        ChromeWindow w(root.path(), root.path(), home.path());
        // A fresh settings file: no captions, large images, every button shown.
        EXPECT_EQ(w.form->ToolBar2->toolButtonStyle(), Qt::ToolButtonIconOnly);
        EXPECT_EQ(w.form->ToolBar2->iconSize(), QSize(32, 32));
        const QStringList keys = ToolBarKeys(*w.form);
        EXPECT_EQ(keys.size(), 25);
        EXPECT_EQ(keys.count("Краткий"), 1);
        EXPECT_EQ(keys.count("Краткий2"), 1);
        w.form->ToolBar2->findChild<QAction*>("ToolButton8")->setVisible(false);   // "Найти"
        w.form->ToolBar2->findChild<QAction*>("ToolButton10")->setVisible(false);  // right "Краткий"
        w.Close();
    }
    TSettingsFile ini(QString::fromStdString((home / "Vexlo.ini").string()));
    EXPECT_EQ(ini.ReadString("TB0", "Найти", "absent"), QString());
    EXPECT_EQ(ini.ReadString("TB0", "Краткий2", "absent"), QString());
    EXPECT_NE(ini.ReadString("TB0", "Краткий", ""), QString());
    EXPECT_EQ(ini.ReadString("TB1", "Найти", "absent"), QStringLiteral("absent"));
    {
        ChromeWindow w(root.path(), root.path(), home.path());
        EXPECT_FALSE(w.form->ToolBar2->findChild<QAction*>("ToolButton8")->isVisible());
        EXPECT_FALSE(w.form->ToolBar2->findChild<QAction*>("ToolButton10")->isVisible());
        EXPECT_TRUE(w.form->ToolBar2->findChild<QAction*>("KrToolButton1")->isVisible());
        // The English interface has its own section; the Russian one stays as it was.
        EnglishUI = 1;
        w.form->ToolBar2->findChild<QAction*>("ToolButton8")->setVisible(true);
        w.Close();
        EnglishUI = 0;
    }
    TSettingsFile again(QString::fromStdString((home / "Vexlo.ini").string()));
    EXPECT_NE(again.ReadString("TB1", "Найти", ""), QString());
    EXPECT_EQ(again.ReadString("TB0", "Найти", "absent"), QString());
}

TEST(Chrome, ToolButtonsFollowTheirMenuItems) {
    TempDir home, root;
    ChromeWindow w(root.path(), root.path(), home.path());
    QAction* brief = w.form->ToolBar2->findChild<QAction*>("KrToolButton1");
    QAction* full = w.form->ToolBar2->findChild<QAction*>("PolToolButton2");
    EXPECT_TRUE(full->isChecked());
    brief->trigger();
    EXPECT_TRUE(w.form->kr->isChecked());
    EXPECT_FALSE(w.form->pol->isChecked());
    EXPECT_TRUE(brief->isChecked());
    EXPECT_FALSE(full->isChecked());
    EXPECT_TRUE(w.form->ListView1->isColumnHidden(TPanelModel::ColSize));
    MenuAction(*w.form, "pol")->trigger();
    EXPECT_TRUE(full->isChecked());
    EXPECT_FALSE(brief->isChecked());
    EXPECT_FALSE(w.form->ListView1->isColumnHidden(TPanelModel::ColSize));
}

// A click on the size column of the right panel sorts it by size; the attributes column does nothing.
TEST(Chrome, ColumnHeadersChooseTheSortItem) {
    TempDir home, root;
    vexlo::test::WriteFile(root / "big", std::string(100, 'x'));
    vexlo::test::WriteFile(root / "a", "1");
    ChromeWindow w(root.path(), root.path(), home.path());
    QHeaderView* header = w.form->ListView2->header();
    emit header->sectionClicked(TPanelModel::ColSize);
    EXPECT_TRUE(w.form->Size2->isChecked());
    for (QAction* a : {w.form->Names2, w.form->Tip2, w.form->Date2, w.form->NoSort2}) EXPECT_FALSE(a->isChecked());
    EXPECT_TRUE(w.form->Names->isChecked());
    emit header->sectionClicked(TPanelModel::ColAttr);
    EXPECT_TRUE(w.form->Size2->isChecked());
}

TEST(Chrome, SavedFoldersByDigitSurviveARestart) {
    TempDir home, root;
    fs::create_directories(root / "work");
    fs::create_directories(root / "other");
    vexlo::ui::ScriptedAnswerer answers;
    vexlo::ui::ScopedAnswerer scope(&answers);
    {
        ChromeWindow w(root / "work", root / "other", home.path());
        w.form->ListView1->setFocus();
        QTest::keyClick(w.form->ListView1, Qt::Key_3, Qt::AltModifier);
        EXPECT_EQ(SavedDirs, QStringList{"3 " + Dir(root / "work")});
        // The same folder again, under another digit: refused with the digit it has.
        QTest::keyClick(w.form->ListView1, Qt::Key_5, Qt::AltModifier);
        ASSERT_FALSE(answers.Asked().empty());
        EXPECT_EQ(answers.Asked().back().text, QStringLiteral("Каталог уже сохранён, под номером 3"));
        EXPECT_EQ(SavedDirs.size(), 1);
        // A digit with nothing saved under it.
        QTest::keyClick(w.form->ListView1, Qt::Key_7, Qt::ShiftModifier);
        EXPECT_EQ(answers.Asked().back().text, QStringLiteral("Под таким номером не сохранено ни одного каталога."));
        w.Close();
    }
    {
        ChromeWindow w(root / "other", root / "other", home.path());
        EXPECT_EQ(SavedDirs, QStringList{"3 " + Dir(root / "work")});
        w.form->ListView1->setFocus();
        QTest::keyClick(w.form->ListView1, Qt::Key_3, Qt::ShiftModifier);
        EXPECT_EQ(LeftPath(), Dir(root / "work"));
        // Alt+digit with the command line focused saves the folder of the panel focused last.
        w.form->Edit1->setFocus();
        QTest::keyClick(w.form->Edit1, Qt::Key_4, Qt::AltModifier);
        EXPECT_FALSE(answers.Asked().empty());
        SavedDirs.clear();
        QTest::keyClick(w.form->Edit1, Qt::Key_4, Qt::AltModifier);
        EXPECT_EQ(SavedDirs, QStringList{"4 " + Dir(root / "work")});
        // Shift+digit in the command line types its character (a saved folder is a panel's command).
        QTest::keyClick(w.form->Edit1, Qt::Key_4, Qt::ShiftModifier);
        EXPECT_TRUE(w.form->Edit1->text().endsWith("4"));
        w.Close();
    }
}

TEST(Chrome, SavedFoldersBalloonShortensLongLines) {
    const QString longLine = "3 /" + QString(37, 'a');  // 40 characters
    const QString text = SavedDirsBalloonText({"1 /tmp/", longLine});
    EXPECT_EQ(text, "1 /tmp/\r\n" + longLine.left(22) + "..." + longLine.right(9) + "\r\n");
}

TEST(Chrome, CommandLineHistoryUpAndDown) {
    TempDir home, root;
    ChromeWindow w(root.path(), root.path(), home.path());
    CommandHistory = QStringList{"/usr/bin/first -a", "/bin/second", "third x/y"};
    w.form->Edit1->setFocus();
    QTest::keyClick(w.form->Edit1, Qt::Key_Down);
    EXPECT_EQ(w.form->Edit1->text(), QStringLiteral("third x/y"));
    QTest::keyClick(w.form->Edit1, Qt::Key_Down);
    EXPECT_EQ(w.form->Edit1->text(), QStringLiteral("/bin/second"));
    EXPECT_EQ(w.form->Edit1->cursorPosition(), 11);
    w.form->ListView1->setFocus();
    w.form->Edit1->setFocus();
    QTest::keyClick(w.form->Edit1, Qt::Key_Up);
    EXPECT_EQ(w.form->Edit1->text(), QStringLiteral("/bin/second"));
    QTest::keyClick(w.form->Edit1, Qt::Key_Up);
    EXPECT_EQ(w.form->Edit1->text(), QStringLiteral("third x/y"));
    QTest::keyClick(w.form->Edit1, Qt::Key_Up);
    EXPECT_EQ(w.form->Edit1->text(), QStringLiteral("/usr/bin/first -a"));
    CommandHistory.clear();
}

// "/" in a panel, from the keypad or the main keyboard (Shift where the layout puts it there):
// the command line gets the focus and the "/" (a path or a command that begins with it is not cut
// short). In the command line and in a rename it is a character like any other.
TEST(Chrome, SlashInAPanelGoesToTheCommandLine) {
    TempDir home, root;
    vexlo::test::WriteFile(root / "a.txt", "x");
    ChromeWindow w(root.path(), root.path(), home.path());
    TForm1& f = *w.form;
    const struct {
        const char* what;
        Qt::KeyboardModifiers mods;
    } cases[] = {{"main keyboard", Qt::NoModifier}, {"main keyboard with Shift", Qt::ShiftModifier}, {"keypad", Qt::KeypadModifier}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        f.Edit1->clear();
        f.ListView1->setFocus();
        ASSERT_EQ(ActivePanel(), int(apLeft));
        QTest::keyClick(f.ListView1, Qt::Key_Slash, c.mods);
        EXPECT_TRUE(f.Edit1->hasFocus());
        EXPECT_EQ(f.Edit1->text(), QStringLiteral("/"));
    }
    f.Edit1->clear();
    // Typed in the command line, "/" is part of the command.
    QTest::keyClicks(f.Edit1, QStringLiteral("ls /tmp"));
    EXPECT_EQ(f.Edit1->text(), QStringLiteral("ls /tmp"));
    EXPECT_TRUE(f.Edit1->hasFocus());
    f.Edit1->clear();
    // In a rename the editor keeps the keys.
    f.ListView1->setFocus();
    f.ListView1->setCurrentIndex(f.ListView1->Model()->index(f.ListView1->Model()->FindCaption("a.txt"), 0));
    QTest::keyClick(f.ListView1, Qt::Key_F11);
    QPointer<QLineEdit> editor = f.ListView1->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor.data(), nullptr);
    ASSERT_TRUE(editor->hasFocus());
    QTest::keyClick(editor, Qt::Key_Slash);
    EXPECT_FALSE(f.Edit1->hasFocus());
    EXPECT_TRUE(editor && editor->isVisible());
    if (editor) QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !editor || !editor->isVisible(); }, 5000));
    EXPECT_TRUE(fs::exists(root / "a.txt"));
}

// A rename under way outlives the panel's re-reading of its folder (another program adds a file
// there, listed above the one renamed): the editor keeps the keyboard and what was typed, stands
// over its own row again, the rest of the name goes on into it, and Enter renames. The keys of the
// name never reach the panel.
TEST(Chrome, ARenameOutlivesTheFoldersRereading) {
    TempDir home, root;
    vexlo::test::WriteFile(root / "a.txt", "x");
    ChromeWindow w(root.path(), root.path(), home.path());
    TForm1& f = *w.form;
    f.ListView1->setFocus();
    f.ListView1->setCurrentIndex(f.ListView1->Model()->index(f.ListView1->Model()->FindCaption("a.txt"), 0));
    QTest::keyClick(f.ListView1, Qt::Key_F11);
    QPointer<QLineEdit> editor = f.ListView1->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor.data(), nullptr);
    ASSERT_TRUE(editor->hasFocus());
    QTest::keyClicks(editor, QStringLiteral("bet"));
    vexlo::test::WriteFile(root / "0new.txt", "n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.ListView1->Model()->FindCaption("0new.txt") >= 0; }, 30000));
    ASSERT_TRUE(editor && editor->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return editor->hasFocus(); }, 5000));
    const int row = f.ListView1->Model()->FindCaption("a.txt");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return editor->geometry() == f.ListView1->visualRect(f.ListView1->Model()->index(row, 0)); }, 5000));
    QTest::keyClicks(editor, QStringLiteral("ter"));
    EXPECT_EQ(editor->text(), QStringLiteral("better"));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(root / "better"); }, 30000));
    EXPECT_FALSE(fs::exists(root / "a.txt"));
}

// At 760 pixels and at 1280, in Russian, no caption of the function-key bar runs past its button:
// the text never reaches the button's outer pixels (a long caption ends in "…" instead).
TEST(Chrome, FunctionKeyCaptionsStayInsideTheirButtons) {
    TempDir home, root;
    ChromeWindow w(root.path(), root.path(), home.path());
    for (int width : {760, 1280}) {
        w.form->resize(width, 600);
        QApplication::processEvents();
        ASSERT_EQ(w.form->Panel4->width(), width);
        for (int n = 1; n <= 9; ++n) {
            auto* b = w.form->Panel4->findChild<QToolButton*>(QStringLiteral("SpeedButton%1").arg(n));
            ASSERT_NE(b, nullptr);
            const QImage shot = b->grab().toImage();
            auto inkIn = [&shot](int x) {
                for (int y = 0; y < shot.height(); ++y) {
                    const QColor c = shot.pixelColor(x, y);
                    if (c.alpha() > 128 && qGray(c.rgb()) < 100) return true;
                }
                return false;
            };
            const int last = shot.width() - 1;
            EXPECT_FALSE(inkIn(0) || inkIn(1) || inkIn(last) || inkIn(last - 1))
                << "width " << width << ": " << b->text().toStdString() << " in " << b->width() << " px";
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Directory tree

namespace {

// Full paths (relative to the root, "" for the root) of a tree's lines.
QStringList TreePaths(const std::vector<TTreeLine>& lines) {
    QStringList out;
    QStringList stack;
    for (const TTreeLine& l : lines) {
        stack = stack.mid(0, l.depth);
        stack << QString::fromUtf8(l.depth == 0 ? QByteArray() : l.name);
        out << stack.mid(1).join('/');
    }
    return out;
}

}  // namespace

TEST(DirTree, ScanAgreesWithFindXdevAndSkipsSymlinks) {
    TempDir root;
    for (const char* d : {"Alpha/beta/gamma", "alpha2", "pr1/x", "pr2", "Zeta", "sp ace/in ner", "dots.d/..x"})
        fs::create_directories(root / d);
    vexlo::test::WriteFile(root / "Alpha/file.txt", "x");
    fs::create_directory_symlink(root / "Alpha", root / "link-to-alpha");
    fs::create_directory_symlink(root / "pr1", root / "pr2/loop");
    const std::vector<TTreeLine> lines = ScanFolderTree(QByteArray::fromStdString(root.path().string()));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().depth, 0);

    const auto find = vexlo::test::RunProgram({"find", root.path().string(), "-xdev", "-type", "d"});
    ASSERT_EQ(find.exitCode, 0);
    QStringList expected;
    const QString prefix = QString::fromStdString(root.path().string());
    for (const QString& line : QString::fromStdString(find.out).split('\n', Qt::SkipEmptyParts))
        expected << line.mid(prefix.size()).mid(1);
    QStringList got = TreePaths(lines);
    expected.sort();
    got.sort();
    EXPECT_EQ(got, expected);

    // The file form: tabs for the depth, CR LF after every line, children sorted ignoring case.
    const QByteArray text = TreeFileText(lines);
    EXPECT_TRUE(text.endsWith("\r\n"));
    EXPECT_TRUE(text.contains("\r\n\tAlpha\r\n\t\tbeta\r\n\t\t\tgamma\r\n\talpha2\r\n\tdots.d\r\n\t\t..x\r\n"));
    EXPECT_EQ(TreePaths(ParseTreeFile(text)), TreePaths(lines));
}

TEST(DirTree, MalformedLinesOfTheFileAreSkipped) {
    const QByteArray text = "/r/\r\n\ta\r\n\t\t\tdeep\r\n\t\tb\r\n\r\n\t..\r\n\t\tunder-dots\r\n\tc/d\r\n\tok\r\n";
    const std::vector<TTreeLine> lines = ParseTreeFile(text);
    EXPECT_EQ(TreePaths(lines), (QStringList{"", "a", "a/b", "ok"}));
    // A line longer than the limit goes with its sub-tree.
    std::vector<TTreeLine> big{{0, "/r/"}, {1, QByteArray(5000, 'x')}, {2, "child"}, {1, "y"}};
    EXPECT_EQ(TreeFileText(big), QByteArray("/r/\r\n\ty\r\n"));
}

TEST(DirTree, ShownInPlaceOfThePassivePanelWithTypeAheadAndItsFile) {
    TempDir home, root;
    for (const char* d : {"docs", "pr-one/inner", "print", "prize", "zeta"}) fs::create_directories(root / d);
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QByteArray::fromStdString(root.path().string()));
    vexlo::ui::ScriptedAnswerer answers;
    vexlo::ui::ScopedAnswerer scope(&answers);
    {
        ChromeWindow w(root.path(), root.path(), home.path());
        w.form->ListView1->setFocus();
        QTest::keyClick(w.form->ListView1, Qt::Key_F10, Qt::AltModifier);
        EXPECT_EQ(TreeCoveredPanel(*w.form), 2);
        EXPECT_FALSE(w.form->ListView2->isVisible());
        EXPECT_FALSE(w.form->DriveBox2->isEnabled());
        EXPECT_TRUE(MenuAction(*w.form, "DrevoMenu")->isChecked());
        EXPECT_TRUE(w.form->ToolBar2->findChild<QAction*>("ToolButton18")->isChecked());
        TDirTree* tree = DirTreeOf(*w.form);
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(tree->Drive(), Dir(root.path()));

        tree->setFocus();
        QTest::keyClicks(tree, "pr");
        ASSERT_NE(tree->currentItem(), nullptr);
        EXPECT_EQ(tree->currentItem()->text(0), QStringLiteral("pr-one"));
        EXPECT_EQ(tree->Prefix(), QStringLiteral("pr"));
        QTest::keyClick(tree, Qt::Key_Space);  // the next folder starting with "pr"
        EXPECT_EQ(tree->currentItem()->text(0), QStringLiteral("print"));
        QTest::keyClick(tree, Qt::Key_Q);      // nothing starts with "prq": the prefix stays
        EXPECT_EQ(tree->Prefix(), QStringLiteral("pr"));

        // A folder created later is added when its parent is selected; a vanished one goes.
        fs::create_directories(root / "docs/new");
        fs::remove(root / "zeta");
        tree->setCurrentItem(tree->Find(QByteArray::fromStdString((root / "docs").string()) + '/'));
        tree->Selected();
        EXPECT_NE(tree->Find(QByteArray::fromStdString((root / "docs/new").string()) + '/'), nullptr);
        tree->setCurrentItem(tree->Find(QByteArray::fromStdString((root / "zeta").string()) + '/'));
        tree->Selected();
        EXPECT_EQ(tree->Find(QByteArray::fromStdString((root / "zeta").string()) + '/'), nullptr);

        w.form->ListView1->setFocus();
        MenuAction(*w.form, "DrevoMenu")->trigger();
        EXPECT_EQ(TreeCoveredPanel(*w.form), 0);
        EXPECT_TRUE(w.form->ListView2->isVisible());
        EXPECT_TRUE(w.form->DriveBox2->isEnabled());
        EXPECT_FALSE(w.form->ToolBar2->findChild<QAction*>("ToolButton18")->isChecked());
        QFile f(TreeFileOf(Dir(root.path())));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), TreeFileText(ScanFolderTree(QByteArray::fromStdString(root.path().string()) + '/')));
    }
    qputenv("HOME", oldHome);
}

// ---------------------------------------------------------------------------------------------
// Highlighting rules

TEST(StyleRules, MatchingFollowsMasksAndSets) {
    struct Case {
        const char* masks;
        const char* name;
        bool file;   // MatchFile
        bool rule;   // the row's test
    } cases[] = {
        {"*.jpg", "A.JPG", true, true},
        {"*.jpg", "a.jpg", true, true},
        {"*.txt;*.doc", "x.doc", true, true},
        {"*.txt;*.doc", "x.pdf", false, false},
        {"[a-c]*.log", "b1.log", false, true},
        {"[!a]*.log", "a1.log", false, false},
        {"[!a]*.log", "z1.log", false, true},
        {"", "x", false, false},
        {"*.", "README", true, true},
        // The list read as one mask: its ';' outside sets meet the name's own.
        {"[a-c]x;[0-9]", "bx;5", false, true},
        {"[a-c]x;[0-9]", "bx5", false, false},
        {"[;]x*", ";xy", false, true},
        {"[a-c];[0-9];?", "a;1;z", false, true},
        {"[a-c];[0-9];?", "a;1z", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchFile(c.masks, c.name), c.file) << c.masks << " " << c.name;
        EXPECT_EQ(RuleMatches(c.masks, c.name), c.rule) << c.masks << " " << c.name;
    }
}

TEST(StyleRules, FileFormSkipsIncompleteRules) {
    const QByteArray text = "*.txt\r\n\tArial\r\n\t10\r\n\t255\r\n\t1\r\n\t3\r\n"
                            "*.bad\r\n\tArial\r\n\t10\r\n"
                            "*.zip;*.7z\r\n\tMono\r\n\tx\r\n\t-5\r\n\t0\r\n\t5\r\n";
    const std::vector<TStyleRule> rules = ParseStyleRules(text);
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].masks, "*.txt");
    EXPECT_EQ(rules[0].size, 10);
    EXPECT_EQ(rules[0].color, 255);
    EXPECT_EQ(rules[1].masks, "*.zip;*.7z");
    EXPECT_EQ(rules[1].size, 0);  // not a number
    EXPECT_EQ(rules[1].kind, "5");
    EXPECT_EQ(ParseStyleRules(StyleRulesText(rules)).size(), 2u);
}

// A rule of "Style.ini" recolours the matching rows; a later matching rule overrides an earlier one.
TEST(StyleRules, RulesRecolourMatchingRowsThroughTheModel) {
    TempDir home, root;
    vexlo::test::WriteFile(root / "a.txt", "1");
    vexlo::test::WriteFile(root / "b.txt", "1");
    vexlo::test::WriteFile(root / "c.dat", "1");
    // *.txt bold black, then a*.* regular red.
    vexlo::test::WriteFile(home / "Style.ini", "*.txt\r\n\tSerif\r\n\t9\r\n\t0\r\n\t1\r\n\t3\r\n"
                                               "a*.*\r\n\tSerif\r\n\t9\r\n\t255\r\n\t0\r\n\t3\r\n");
    qputenv("VEXLO_HOME", QByteArray::fromStdString(home.path().string()));
    ReloadStyleRules();
    {
        ChromeWindow w(root.path(), root.path(), home.path());
        TPanelModel* m = w.form->ListView1->Model();
        auto roleOf = [m](const char* name, int role, int column = 0) {
            return m->data(m->index(m->FindCaption(name), column), role);
        };
        EXPECT_EQ(roleOf("a.txt", Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 0));
        EXPECT_FALSE(roleOf("a.txt", Qt::FontRole).value<QFont>().bold());
        EXPECT_EQ(roleOf("b.txt", Qt::ForegroundRole).value<QColor>(), QColor(0, 0, 0));
        EXPECT_TRUE(roleOf("b.txt", Qt::FontRole).value<QFont>().bold());
        EXPECT_FALSE(roleOf("b.txt", Qt::FontRole, TPanelModel::ColSize).value<QFont>().bold());
        EXPECT_FALSE(roleOf("c.dat", Qt::ForegroundRole).isValid());
    }
    SetStyleRules({});
}

// ---------------------------------------------------------------------------------------------
// History and saved-folders dialog

TEST(HistoryDialog, ListsSortedDeletesAndRerunsWithAPathParameter) {
    TempDir root;
    fs::create_directories(root / "my tools");
    fs::create_directories(root / "data dir");
    const fs::path prog = root / "my tools" / "echo args.sh";
    const fs::path out = root / "out.txt";
    vexlo::test::WriteFile(prog, "#!/bin/sh\nprintf '%s|' \"$PWD\" \"$@\" > \"" + out.string() + ".tmp\"\nmv \"" +
                                     out.string() + ".tmp\" \"" + out.string() + "\"\n");
    fs::permissions(prog, fs::perms::owner_all);
    const QString progText = QString::fromStdString(prog.string());
    const QString param = QString::fromStdString((root / "data dir").string()) + "/file.txt";
    // As recorded: the program's full path and the arguments as typed (quoted where they hold blanks).
    const QString line = progText + " \"" + param + "\"";
    EXPECT_EQ(HistoryRunFolder(line), QString::fromStdString((root / "my tools").string()) + "/");
    EXPECT_EQ(HistoryRunFolder("nothing here"), QString());

    // The rerun line as the person typed it on the command line in the program's folder: run again
    // through the shell, in that folder. (A path recorded by Enter is opened again as Enter opens
    // it, never split into a program and its arguments.)
    const QString typed = "'" + progText + "' \"" + param + "\"";
    TempDir home;
    qputenv("VEXLO_HOME", QByteArray::fromStdString(home.path().string()));
    TForm1 window;  // typed lines run through the window's shell door
    CommandHistory = QStringList{"zeta", "Alpha", "alpha"};
    AddToCommandHistory(typed, QString::fromStdString((root / "my tools").string()) + "/", true);
    TForm7 dialog(nullptr);
    dialog.FillHistory();
    QStringList shown;
    for (int i = 0; i < dialog.ListBox1->count(); ++i) shown << dialog.ListBox1->item(i)->text();
    QStringList sorted = CommandHistory;
    sorted.sort();
    EXPECT_EQ(shown, sorted);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("История команд:"));
    EXPECT_TRUE(dialog.Ok->isEnabled());

    // Nothing chosen: nothing happens.
    dialog.DeleteClick();
    EXPECT_EQ(CommandHistory.size(), 4);
    dialog.ListBox1->setCurrentItem(dialog.ListBox1->findItems("alpha", Qt::MatchExactly).value(0));
    dialog.DeleteClick();
    EXPECT_EQ(CommandHistory, (QStringList{"zeta", "Alpha", typed}));

    // The line with a path parameter runs the program with that parameter, in its own folder.
    dialog.ListBox1->setCurrentItem(dialog.ListBox1->findItems(typed, Qt::MatchExactly).value(0));
    dialog.OkClick();
    for (int i = 0; i < 200 && !fs::exists(out); ++i) QTest::qWait(50);
    ASSERT_TRUE(fs::exists(out));
    EXPECT_EQ(vexlo::test::ReadFile(out), (root / "my tools").string() + "|" + param.toStdString() + "|");

    SavedDirs = QStringList{"3 /b/", "1 /a/"};
    dialog.FillSavedDirs();
    EXPECT_FALSE(dialog.Ok->isEnabled());
    EXPECT_EQ(dialog.ListBox1->item(0)->text(), QStringLiteral("1 /a/"));
    dialog.ListBox1->setCurrentRow(1);
    dialog.DeleteClick();
    EXPECT_EQ(SavedDirs, QStringList{"1 /a/"});
    SavedDirs.clear();
    CommandHistory.clear();
    qunsetenv("VEXLO_HOME");
}

TEST(Chrome, LanguageRestartTakesBothPanelsAsTheyAre) {
    TempDir home, root;
    fs::create_directories(root / "With Blank");
    fs::create_directories(root / "UPPER");
    ChromeWindow w(root / "With Blank", root / "UPPER", home.path());
    const QStringList args = RestartArguments();
    ASSERT_EQ(args.size(), 3);
    EXPECT_EQ(args[0], QCoreApplication::applicationFilePath());
    EXPECT_EQ(args[1], Dir(root / "With Blank"));
    EXPECT_EQ(args[2], Dir(root / "UPPER"));
    EXPECT_TRUE(FindItem(MainMenuItems(*w.form), "EngLang")->available);
}

// Without dosbox on PATH the emulator's items say so; nothing is started.
TEST(Chrome, DosEmulatorWithoutDosboxSaysSo) {
    TempDir home, root, emptyPath;
    const QByteArray oldPath = qgetenv("PATH");
    ChromeWindow w(root.path(), root.path(), home.path());
    qputenv("PATH", QByteArray::fromStdString(emptyPath.path().string()));
    vexlo::ui::ScriptedAnswerer answers;
    vexlo::ui::ScopedAnswerer scope(&answers);
    MenuAction(*w.form, "EmulDosMenu")->trigger();
    MenuAction(*w.form, "OpenEmulMenu")->trigger();
    qputenv("PATH", oldPath);
    ASSERT_EQ(answers.Asked().size(), 2u);
    EXPECT_EQ(answers.Asked()[0].text, QStringLiteral("Эмулятор DOS (dosbox) не установлен."));
}

namespace {

// The main window as the program builds it (every installer of commands, then the menus).
class WholeWindow {
public:
    WholeWindow(const fs::path& folder, const fs::path& home) {
        qputenv("VEXLO_HOME", QByteArray::fromStdString(home.string()));
        form = std::make_unique<TForm1>();
        InstallFileCommands(*form);
        InstallSearchCommands(*form);
        InstallQuickView(*form);
        InstallPictureViewers(*form);
        InstallMainMenu(*form);
        form->resize(1280, 800);
        form->show();
        form->FormShow({"vexlo", QString::fromStdString(folder.string()), QString::fromStdString(folder.string())});
        QApplication::setActiveWindow(form.get());
        (void)QTest::qWaitForWindowActive(form.get());
        QApplication::processEvents();
    }
    ~WholeWindow() {
        StopIconPass(1);
        StopIconPass(2);
        RemovePictureViewers();
        form->close();
        form.reset();
        SetViewerServices(nullptr);
        qunsetenv("VEXLO_HOME");
    }
    std::unique_ptr<TForm1> form;
};

}  // namespace

// Every menu of the main window, in either language: no two items of one menu share their
// underlined letter (it would only select them in turn); no title's Alt+letter is a key an item
// carries, also through the Russian layout's key of the same place; no key is carried twice; and
// every key the menus show, pressed in a panel, runs its item and nothing else.
TEST(Chrome, MenuLettersAndKeysAreUnambiguousInBothLanguages) {
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english ? "English" : "Russian");
        if (english)
            ASSERT_TRUE(LoadLanguageModule(QString::fromStdString((vexlo::test::SourceDir() / "shell/English.lng").string())));
        struct Unload {
            ~Unload() { UnloadLanguageModule(); }
        } unload;
        TempDir home, root;
        vexlo::test::WriteFile(root / "a.txt", "a");
        WholeWindow w(root.path(), home.path());
        TForm1& f = *w.form;

        // The menus: the bar, its menus and their sub-menus, the bars' pop-up, a row's context menu.
        std::vector<std::pair<QString, QList<QAction*>>> menus{{QStringLiteral("menu bar"), f.menuBar()->actions()}};
        for (QMenu* m : f.findChildren<QMenu*>()) menus.emplace_back(m->objectName() + " " + m->title(), m->actions());
        f.ListViewEnter(1);
        f.FocusItemByCaption(QStringLiteral("a.txt"), f.ListView1);
        std::unique_ptr<QMenu> context(RowContextMenu(f, 1));
        ASSERT_NE(context, nullptr);
        for (QMenu* m : QList<QMenu*>{context.get()} + context->findChildren<QMenu*>())
            menus.emplace_back(QStringLiteral("context ") + m->title(), m->actions());
        vexlo::test::ExpectDistinctLetters(menus);
        // A key is shown on one item (the same command wherever it shows), and runs that item (below).
        vexlo::test::ExpectKeysShownOnOneItem(menus);

        // Keys: those of the window's actions and shortcuts, and the bar's Alt+letters.
        vexlo::test::ExpectKeysCarriedOnce(f, f.menuBar());

        // Every key the menus show runs its item once and opens no menu.
        std::map<QString, int> count;
        for (QAction* a : f.findChildren<QAction*>()) {
            if (a->shortcuts().isEmpty()) continue;
            QObject::disconnect(a, &QAction::triggered, nullptr, nullptr);
            const QString name = a->property("vexloMenuItem").isValid() ? a->property("vexloMenuItem").toString() : a->objectName();
            QObject::connect(a, &QAction::triggered, [&count, name] { ++count[name]; });
        }
        for (const TMenuItemInfo& item : MainMenuItems(f)) {
            if (item.shownOnly || item.key.isEmpty()) continue;
            SCOPED_TRACE(item.name.toStdString() + " " + item.key.toString().toStdString());
            count.clear();
            f.ListView1->setFocus();
            QTest::keyClick(f.ListView1, item.key[0].key(), item.key[0].keyboardModifiers());
            EXPECT_EQ(count[item.name], 1);
            EXPECT_EQ(count.size(), 1u);
            if (QWidget* popup = QApplication::activePopupWidget()) {
                ADD_FAILURE() << "a menu opened: " << popup->objectName().toStdString();
                popup->close();
            }
        }
    }
}

// The English module: a window shown while it is loaded speaks English (menus with their keys,
// the key bar, column headers, status bar, balloon texts and buttons); every item of the main menu
// has an English caption; without the module everything stays Russian.
TEST(Chrome, EnglishModuleTranslatesTheWindow) {
    TempDir home, root;
    ASSERT_TRUE(LoadLanguageModule(QString::fromStdString((vexlo::test::SourceDir() / "shell/English.lng").string())));
    struct Unload {
        ~Unload() { UnloadLanguageModule(); }
    } unload;
    ChromeWindow w(root.path(), root.path(), home.path());
    QStringList tops;
    for (QAction* a : w.form->menuBar()->actions()) tops << a->text();
    EXPECT_EQ(tops, (QStringList{"&Left", "&File", "&Disk", "Comm&ands", "&Options", "&Right", "&Help", "&Modules"}));
    QStringList russian;
    for (const TMenuItemInfo& item : MainMenuItems(*w.form))
        if (item.caption.contains(QRegularExpression(QStringLiteral("[А-Яа-яЁё]"))) && item.caption != QStringLiteral("Русский"))
            russian << item.caption;
    EXPECT_TRUE(russian.isEmpty()) << russian.join(QStringLiteral(" | ")).toStdString();
    // A menu item keeps its key.
    const QAction* copy = MenuAction(*w.form, QStringLiteral("Copys"));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->shortcut(), QKeySequence(Qt::Key_F5));
    auto* f5 = w.form->Panel4->findChild<QToolButton*>(QStringLiteral("SpeedButton4"));
    ASSERT_NE(f5, nullptr);
    EXPECT_EQ(f5->text(), QStringLiteral("F5-Copy"));
    // The drive boxes' option is named for what it does (every drive box, any drive).
    EXPECT_EQ(MenuAction(*w.form, QStringLiteral("OpenDirMenu"))->text(),
              QStringLiteral("List sub-folders under the pointer in the drive boxes"));
    EXPECT_EQ(w.form->ListView1->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("File name"));
    EXPECT_EQ(LangText(QStringLiteral("Выбрано файлов: 12")), QStringLiteral("Files selected: 12"));
    EXPECT_EQ(LangText(QStringLiteral("1 536 Кб")), QStringLiteral("1 536 KB"));
    EXPECT_EQ(LangText(QStringLiteral("нет такого текста")), QStringLiteral("нет такого текста"));
    UnloadLanguageModule();
    EXPECT_EQ(LangText(QStringLiteral("Каталог")), QStringLiteral("Каталог"));
    EXPECT_FALSE(LoadLanguageModule(QString::fromStdString((home / "missing.lng").string())));
    EXPECT_FALSE(LanguageModuleLoaded());
}

// On a 760-px screen the Russian function-key captions go on two lines, broken between words or
// syllables, and every one shows whole (a caption cut short would get its tip); at 1280 px they
// stay on one line.
TEST(Chrome, FunctionKeyCaptionsShowWholeOnANarrowScreen) {
    TempDir home, root;
    ChromeWindow w(root.path(), root.path(), home.path());
    const int line = w.form->Panel4->fontMetrics().height();
    for (int width : {760, 1280}) {
        w.form->resize(width, 600);
        QApplication::processEvents();
        EXPECT_EQ(w.form->Panel4->height() >= 2 * line, width == 760) << width;
        for (int n = 1; n <= 9; ++n) {
            auto* b = w.form->Panel4->findChild<QToolButton*>(QStringLiteral("SpeedButton%1").arg(n));
            ASSERT_NE(b, nullptr);
            QHelpEvent tip(QEvent::ToolTip, QPoint(2, 2), b->mapToGlobal(QPoint(2, 2)));
            QApplication::sendEvent(b, &tip);
            EXPECT_TRUE(b->toolTip().isEmpty()) << width << ": " << b->text().toStdString() << " in " << b->width() << " px";
        }
    }
}

// F12 drops the modules menu down under its item of the menu bar, wherever the pointer is.
TEST(Chrome, F12OpensTheModulesMenuUnderItsTitle) {
    TempDir home, root;
    ChromeWindow w(root.path(), root.path(), home.path());
    QCursor::setPos(w.form->ListView2->mapToGlobal(w.form->ListView2->rect().center()));
    w.form->ListView1->setFocus();
    QTest::keyClick(w.form->ListView1, Qt::Key_F12);
    auto* menu = w.form->findChild<QMenu*>(QStringLiteral("PopupMenu1"));
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(menu->isVisible());
    QMenuBar* bar = w.form->menuBar();
    const QRect title = bar->actionGeometry(MenuAction(*w.form, QStringLiteral("ModMenu")));
    const QPoint under = bar->mapToGlobal(title.bottomLeft());
    EXPECT_EQ(menu->y(), under.y());
    // Right under the title (moved left only as far as the screen's edge asks).
    EXPECT_LE(menu->x(), under.x());
    EXPECT_GE(menu->geometry().right(), under.x() + title.width() - 1);
    menu->hide();
}

// The history window's flat buttons show which of them has the keys.
TEST(HistoryDialog, TheFocusedButtonShowsIt) {
    TForm7 dialog(nullptr);
    dialog.FillHistory();
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    dialog.ListBox1->setFocus();
    QApplication::processEvents();
    for (QPushButton* b : {dialog.Ok, dialog.Delete, dialog.CancelAndClose}) {
        const QImage without = b->grab().toImage();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QApplication::processEvents();
        ASSERT_TRUE(b->hasFocus()) << b->text().toStdString();
        EXPECT_NE(b->grab().toImage(), without) << b->text().toStdString();
    }
}

}  // namespace
}  // namespace chrome_test
