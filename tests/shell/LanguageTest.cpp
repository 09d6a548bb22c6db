// The English interface reaches every text of the window: the windows a user opens (through the
// main window's keys and menus) show no Russian text once the English module is loaded, and every
// Russian text of the program's sources has its line in English.lng.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QAbstractSpinBox>
#include <QTableWidget>
#include <QFileDialog>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <deque>
#include <functional>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "kit/Language.h"
#include "kit/CoolHintMemo.h"
#include "kit/Questions.h"
#include "operations/VexloFunction.h"
#include "operations/VexloProgress.h"
#include "operations/cdwrite/CdCommands.h"
#include "locations/ArchiveSource.h"
#include "locations/Location.h"
#include "operations/cdwrite/VexloDrv.h"
#include "operations/ftp/VexloFTP.h"
#include "operations/ftp/VexloMonitor.h"
#include "platform/SystemErrors.h"
#include "shell/DirTree.h"
#include "shell/Marking.h"
#include "shell/MediaModule.h"
#include "shell/Navigation.h"
#include "shell/OperationsHost.h"
#include "shell/PanelThreads.h"
#include "shell/QuickViewHost.h"
#include "shell/SearchForm.h"
#include "shell/StyleRules.h"
#include "shell/ViewerLinks.h"
#include "shell/agents/ParamsDialog.h"
#include "shell/ViewerServices.h"
#include "shell/VexloM.h"
#include "shell/VexloMenus.h"
#include "quickview/QuickViewMenuChoice.h"
#include "support/TestSupport.h"
#include "support/ToneWav.h"
#include "shell/PanelRows.h"
#include "shell/SoundSetup.h"
#include "viewers/Text.h"
#include "viewers/pictures/PicDlgs.h"
#include "viewers/pictures/PictureCommands.h"
#include "viewers/pictures/PictureServices.h"
#include "viewers/pictures/SlideShow.h"
#include "viewers/quickview/InfoPanel.h"
#include "viewers/quickview/QuickView.h"

namespace language_test {
namespace {

using namespace vexlo::ui;
using vexlo::test::TempDir;
namespace fs = std::filesystem;

namespace {

const QRegularExpression& Cyrillic() {
    static const QRegularExpression re(QStringLiteral("[А-Яа-яЁё]"));
    return re;
}

struct EnglishModule {
    EnglishModule() {
        loaded = LoadLanguageModule(QString::fromStdString((vexlo::test::SourceDir() / "shell/English.lng").string()));
    }
    ~EnglishModule() { UnloadLanguageModule(); }
    bool loaded = false;
};

void CollectMenu(QMenu* menu, const QString& where, QStringList& out, int depth = 0);

void Check(const QString& where, const QString& text, QStringList& out) {
    // The language items name themselves.
    if (text == QStringLiteral("Русский")) return;
    if (text.contains(Cyrillic())) out << where + QStringLiteral(": ") + text;
}

void CollectActions(const QList<QAction*>& actions, const QString& where, QStringList& out, int depth) {
    for (QAction* a : actions) {
        if (a->isSeparator()) continue;
        Check(where + QStringLiteral(" item"), a->text(), out);
        if (a->toolTip() != a->text()) Check(where + QStringLiteral(" hint"), a->toolTip(), out);
        if (a->menu() && depth < 6) CollectMenu(a->menu(), where, out, depth + 1);
    }
}

void CollectMenu(QMenu* menu, const QString& where, QStringList& out, int depth) {
    Check(where + QStringLiteral(" menu"), menu->title(), out);
    CollectActions(menu->actions(), where, out, depth);
}

// Every text a person sees in the window: titles, labels, buttons, group titles, tabs, list-box
// entries, header items, hints, menus (with their sub-menus), read-only text panes. The window is
// painted first, as on screen.
QStringList RussianTexts(QWidget* top) {
    const QPixmap shot = top->grab();
    // VEXLO_LANG_SHOTS=<folder>: each window looked at is also saved there as a picture.
    if (const QString shots = qEnvironmentVariable("VEXLO_LANG_SHOTS"); !shots.isEmpty()) {
        const QString base = shots + QLatin1Char('/') + QString::fromLatin1(top->metaObject()->className()).section(QStringLiteral("::"), -1) +
                             QLatin1Char('-') + top->objectName();
        QString name = base + QStringLiteral(".png");
        for (int n = 2; QFile::exists(name); ++n) name = base + QLatin1Char('-') + QString::number(n) + QStringLiteral(".png");
        shot.save(name);
    }
    QStringList out;
    QList<QWidget*> all{top};
    all += top->findChildren<QWidget*>();
    for (QWidget* w : all) {
        if (w != top && !w->isVisibleTo(top) && !qobject_cast<QMenu*>(w)) continue;
        const QString where = QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName();
        if (w->isWindow()) Check(where + QStringLiteral(" title"), w->windowTitle(), out);
        Check(where + QStringLiteral(" hint"), w->toolTip(), out);
        if (auto* b = qobject_cast<QAbstractButton*>(w)) Check(where, b->text(), out);
        else if (auto* l = qobject_cast<QLabel*>(w)) Check(where, l->text(), out);
        else if (auto* g = qobject_cast<QGroupBox*>(w)) Check(where, g->title(), out);
        else if (auto* t = qobject_cast<QTabBar*>(w)) {
            for (int i = 0; i < t->count(); ++i) Check(where, t->tabText(i), out);
        } else if (auto* c = qobject_cast<QComboBox*>(w)) {
            // The offered items of editable boxes too (mask sets, file types), unless they hold the
            // user's own data.
            if (!c->property("vexloKeepText").toBool())
                for (int i = 0; i < c->count(); ++i) Check(where, c->itemText(i), out);
        } else if (auto* spin = qobject_cast<QAbstractSpinBox*>(w)) {
            Check(where + QStringLiteral(" special text"), spin->specialValueText(), out);
        } else if (auto* v = qobject_cast<QAbstractItemView*>(w); v && v->model() && !qobject_cast<QHeaderView*>(w) &&
                                                                     !v->property("vexloKeepText").toBool()) {
            // The rows of lists, tables and trees (their first level), as far as a screen goes.
            const QAbstractItemModel* m = v->model();
            for (int r = 0; r < std::min(m->rowCount(v->rootIndex()), 100); ++r)
                for (int c = 0; c < m->columnCount(v->rootIndex()); ++c)
                    Check(where + QStringLiteral(" row"), m->index(r, c, v->rootIndex()).data(Qt::DisplayRole).toString(), out);
        } else if (auto* h = qobject_cast<QHeaderView*>(w)) {
            for (int i = 0; h->model() && i < h->count(); ++i)
                Check(where, h->model()->headerData(i, h->orientation()).toString(), out);
        } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
            Check(where + QStringLiteral(" placeholder"), e->placeholderText(), out);
        } else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) {
            if (p->isReadOnly()) Check(where, p->toPlainText(), out);
        } else if (auto* bar = qobject_cast<QMenuBar*>(w)) {
            CollectActions(bar->actions(), where, out, 0);
        }
        if (auto* files = qobject_cast<QFileDialog*>(w))
            for (const QString& f : files->nameFilters()) Check(where + QStringLiteral(" filter"), f, out);
        if (!qobject_cast<QMenuBar*>(w)) CollectActions(w->actions(), where, out, 0);
    }
    out.removeDuplicates();
    return out;
}

// Looks at the first window of class T shown while `open` runs (a modal dialog inside its own
// event loop), then hands it to `then` (when given) and closes it.
template <class T>
class ShownWindow : public QObject {
public:
    explicit ShownWindow(std::function<void(T*)> then = {}) : then_(std::move(then)) { qApp->installEventFilter(this); }
    ~ShownWindow() override { qApp->removeEventFilter(this); }
    bool seen = false;
    QStringList russian;

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Show && !seen) {
            if (auto* w = qobject_cast<T*>(o)) {
                seen = true;
                QPointer<QWidget> window(w);
                QMetaObject::invokeMethod(
                    this,
                    [this, window] {
                        if (!window) return;
                        russian = RussianTexts(window);
                        if (then_) then_(static_cast<T*>(window.data()));
                        if (!window || !window->isVisible()) return;
                        if (auto* d = qobject_cast<QDialog*>(window.data())) d->reject();
                        else window->close();
                    },
                    Qt::QueuedConnection);
            }
        }
        return false;
    }

private:
    std::function<void(T*)> then_;
};

// Looks at every dialog shown while it lives; `accept` says which are accepted (the others are
// rejected).
class EveryDialog : public QObject {
public:
    explicit EveryDialog(std::function<bool(QDialog*)> accept) : accept_(std::move(accept)) { qApp->installEventFilter(this); }
    ~EveryDialog() override { qApp->removeEventFilter(this); }
    QStringList seen;
    QStringList russian;

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        auto* d = qobject_cast<QDialog*>(o);
        if (e->type() != QEvent::Show || !d || !d->isWindow()) return false;
        seen << QString::fromLatin1(d->metaObject()->className());
        QPointer<QDialog> dialog(d);
        QMetaObject::invokeMethod(
            this,
            [this, dialog] {
                if (!dialog || !dialog->isVisible()) return;
                russian << RussianTexts(dialog);
                if (accept_(dialog)) dialog->accept();
                else dialog->reject();
            },
            Qt::QueuedConnection);
        return false;
    }

private:
    std::function<bool(QDialog*)> accept_;
};

// Answers every question with its first button (or the next of `buttons`) and the starting text
// of its edit, looking at the windows first (`look`), as the person would see them while asked.
class LookingAnswerer : public QuestionAnswerer {
public:
    QuestionReply Answer(const QuestionRequest& request) override {
        asked.push_back(request);
        if (look) look();
        int button = 1;
        if (!buttons.empty()) {
            button = buttons.front();
            buttons.pop_front();
        }
        return {button, request.input};
    }
    std::deque<int> buttons;
    std::function<void()> look;
    std::vector<QuestionRequest> asked;
};

// The texts of the questions asked; an edit's starting text that is a path is the user's data.
void CheckQuestions(const std::vector<QuestionRequest>& asked, const QString& where, QStringList& out) {
    for (const QuestionRequest& q : asked) {
        Check(where + QStringLiteral(" question title"), q.title, out);
        Check(where + QStringLiteral(" question"), q.text, out);
        if (!q.input.startsWith(QLatin1Char('/'))) Check(where + QStringLiteral(" question input"), q.input, out);
        for (const QString& b : q.buttons) Check(where + QStringLiteral(" question button"), b, out);
    }
}

class Window {
public:
    // whole: with the panels' own keys (marking among them) and the pictures' viewers, as the
    // program starts.
    Window(const fs::path& left, const fs::path& right, const fs::path& home, bool whole = false) {
        qputenv("VEXLO_HOME", QByteArray::fromStdString(home.string()));
        form = std::make_unique<TForm1>();
        if (whole) {
            InstallPanelKeys(*form);
        }
        InstallFileCommands(*form);
        InstallSearchCommands(*form);
        InstallQuickView(*form);
        if (whole) InstallPictureViewers(*form);
        InstallMainMenu(*form);
        form->resize(1280, 800);
        form->show();
        form->FormShow({"vexlo", QString::fromStdString(left.string()), QString::fromStdString(right.string())});
        QApplication::setActiveWindow(form.get());
        (void)QTest::qWaitForWindowActive(form.get());
    }
    ~Window() {
        if (TForm6* search = SearchWindow()) {
            search->close();
            delete search;
        }
        StopIconPass(1);
        StopIconPass(2);
        RemovePictureViewers();
        form->close();
        form.reset();
        SetViewerServices(nullptr);
        qunsetenv("VEXLO_HOME");
    }
    void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // An Enter of its own, not one typed with the command key before it (that one opens nothing).
        if (key == Qt::Key_Return || key == Qt::Key_Enter) QTest::qWait(QApplication::keyboardInputInterval() + 50);
        QTest::keyClick(form->ListView1, key, mods);
    }
    void Focus(const QString& caption) {
        form->ListView1->setFocus();
        form->FocusItemByCaption(caption, form->ListView1);
    }
    std::unique_ptr<TForm1> form;
};

// Find (Ctrl+F) from the editor's menu.
void OpenFind(TFormT& editor) {
    for (QAction* a : editor.findChildren<QAction*>())
        if (a->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_F)) {
            a->trigger();
            return;
        }
}

QString Join(const QStringList& l) { return l.join(QStringLiteral("\n  ")); }

}  // namespace

// The main window, its F8 and F7 questions, the information panel, the drive box and its list, the
// attributes and create-archive dialogs, all opened as a user opens them.
TEST(Language, MainWindowAndItsDialogsSpeakEnglish) {
    TempDir home, root;
    fs::create_directories(root / "left");
    fs::create_directories(root / "right");
    vexlo::test::WriteFile(root / "left" / "a.txt", "abc");
    fs::create_directories(root / "left" / "folder");
    vexlo::test::WriteFile(root / "left" / "folder" / "inner.txt", std::string(3000, 'x'));
    EnglishModule english;
    ASSERT_TRUE(english.loaded);
    Window w(root / "left", root / "right", home.path());

    EXPECT_TRUE(RussianTexts(w.form.get()).isEmpty()) << Join(RussianTexts(w.form.get())).toStdString();

    // F8 on a file and on a folder: the questions (answered "No"); F7: the question and its
    // starting name.
    {
        ScriptedAnswerer answers;
        answers.Push(2);
        answers.Push(2);
        answers.Push(0);
        ScopedAnswerer scope(&answers);
        w.Focus(QStringLiteral("a.txt"));
        w.Key(Qt::Key_F8);
        w.Focus(QStringLiteral("folder"));
        w.Key(Qt::Key_F8);
        w.Key(Qt::Key_F7);
        ASSERT_EQ(answers.Asked().size(), 3u);
        for (const QuestionRequest& q : answers.Asked()) {
            EXPECT_FALSE(q.text.contains(Cyrillic())) << q.text.toStdString();
            EXPECT_FALSE(q.input.contains(Cyrillic())) << q.input.toStdString();
            for (const QString& b : q.buttons) EXPECT_FALSE(b.contains(Cyrillic())) << b.toStdString();
        }
        EXPECT_EQ(answers.Asked()[0].text.toStdString(),
                  "Delete a.txt?\nThe delete is permanent: nothing goes to the Trash.");
        EXPECT_EQ(answers.Asked()[1].text.toStdString(), "Delete folder"
                                                             "?\nFiles in the folder: 1, folders: 0, size: 2.9 KB.\n"
                                                             "The delete is permanent: nothing goes to the Trash.");
        EXPECT_EQ(answers.Asked()[2].input.toStdString(), "New folder");
        EXPECT_TRUE(fs::exists(root / "left" / "a.txt"));
    }

    // The information panel (F3), then off again.
    w.Key(Qt::Key_F3);
    ASSERT_TRUE(InfoPanelShown(*w.form));
    {
        const QStringList russian = RussianTexts(w.form.get());
        EXPECT_TRUE(russian.isEmpty()) << Join(russian).toStdString();
    }
    w.Key(Qt::Key_F3);
    ASSERT_FALSE(InfoPanelShown(*w.form));

    // The drive box with its list.
    static_cast<QComboBox*>(w.form->DriveBox1)->showPopup();
    {
        QStringList russian = RussianTexts(w.form.get());
        for (int i = 0; i < w.form->DriveBox1->count(); ++i)
            Check(QStringLiteral("drive box"), w.form->DriveBox1->itemText(i), russian);
        EXPECT_TRUE(russian.isEmpty()) << Join(russian).toStdString();
    }
    static_cast<QComboBox*>(w.form->DriveBox1)->hidePopup();

    // The attributes dialog (Ctrl+A) and the create-archive dialog (Ctrl+3) on the file.
    for (const char* name : {"Attr", "NewArchiveMenu"}) {
        ShownWindow<QDialog> shown;
        w.Focus(QStringLiteral("a.txt"));
        MenuAction(*w.form, QString::fromLatin1(name))->trigger();
        EXPECT_TRUE(shown.seen) << name;
        EXPECT_TRUE(shown.russian.isEmpty()) << name << ":\n  " << Join(shown.russian).toStdString();
    }
}

// The file search (Alt+F7): its criteria, its results once it has finished, and its buttons, which
// keep working under their English captions (Reset, then Find searches again).
TEST(Language, FileSearchSpeaksEnglishAndItsButtonsWork) {
    TempDir home, root;
    fs::create_directories(root / "left");
    fs::create_directories(root / "right");
    vexlo::test::WriteFile(root / "left" / "a.txt", "abc");
    EnglishModule english;
    ASSERT_TRUE(english.loaded);
    Window w(root / "left", root / "right", home.path());
    w.form->ListViewEnter(1);
    w.Key(Qt::Key_F7, Qt::AltModifier);
    TForm6* search = SearchWindow();
    ASSERT_NE(search, nullptr);
    ASSERT_TRUE(search->isVisible());
    EXPECT_TRUE(RussianTexts(search).isEmpty()) << Join(RussianTexts(search)).toStdString();
    search->Combo1->setCurrentText(QString::fromStdString((root / "left").string()));
    search->Edit1->setCurrentText(QStringLiteral("*.txt"));
    QTest::keyClick(search->Edit1->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(search->Panel2->isVisible());
    EXPECT_EQ(search->ResultCount(), 1);
    EXPECT_TRUE(RussianTexts(search).isEmpty()) << Join(RussianTexts(search)).toStdString();
    QTest::mouseClick(search->Button2, Qt::LeftButton);  // Reset
    ASSERT_TRUE(search->Panel1->isVisible());
    (void)search->grab();
    EXPECT_EQ(search->Button1->text().toStdString(), "&Find");
    QTest::mouseClick(search->Button1, Qt::LeftButton);  // Find again
    EXPECT_TRUE(search->Panel2->isVisible());
    EXPECT_EQ(search->ResultCount(), 1);
}

// The copy window as a copy shows it: title, source and target lines, its status line.
TEST(Language, CopyWindowSpeaksEnglish) {
    EnglishModule english;
    ASSERT_TRUE(english.loaded);
    TForm2 progress;
    progress.Begin(QStringLiteral("Копирование файлов или каталогов:"), OperationClip::CopyFiles);
    progress.ShowFromTo(QStringLiteral("/tmp/a"), QStringLiteral("/tmp/b"));
    progress.SetStatus(QStringLiteral("Скопировано 1 Мбайт, из 2 Мбайт, скорость: 300 Кб/с"));
    progress.show();
    const QStringList russian = RussianTexts(&progress);
    EXPECT_TRUE(russian.isEmpty()) << Join(russian).toStdString();
    // Labels placed by hand grow with their English texts.
    EXPECT_GE(progress.Label1->width(), progress.Label1->sizeHint().width());
    EXPECT_GE(progress.Label5->width(), progress.Label5->sizeHint().width());
    // A name that happens to be a text of the module is shown as it is.
    progress.ShowFromTo(QStringLiteral("Музыка"), QStringLiteral("Видео"));
    (void)progress.grab();
    EXPECT_EQ(progress.Label2->text(), QStringLiteral("Музыка"));
    EXPECT_EQ(progress.Label6->text(), QStringLiteral("Видео"));
    progress.hide();
}

// The other windows, each opened as a user opens it from the main window: the sounds and the
// highlighting rules (their menu items); the FTP connection (the drive box's FTP entry) and its
// monitor while it connects; the disc writing window and the system parameters, which their menu
// items start as processes of their own (the process's mode is run here on what the item
// started); the picture's Save As with its options, its properties and the slide show (the quick
// view's menu on a picture, Ctrl+W) and the slide show's delay question; the copy window while a
// real F5 copy asks whether to replace a file.
TEST(Language, WindowsOfTheMenusSpeakEnglish) {
    TempDir home, root;
    fs::create_directories(root / "left" / "folder");
    fs::create_directories(root / "right");
    vexlo::test::WriteFile(root / "left" / "a.txt", "abc");
    vexlo::test::WriteFile(root / "left" / "b.txt", "new b");
    vexlo::test::WriteFile(root / "right" / "b.txt", "old b");
    vexlo::test::WriteFile(root / "left" / "tone.wav", vexlo::test::ToneWav());
    {
        QImage picture(200, 100, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        ASSERT_TRUE(picture.save(QString::fromStdString((root / "left" / "pic.png").string()), "PNG"));
    }
    qputenv("VEXLO_SAFE_LOG", QByteArray::fromStdString((home / "safe.log").string()));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((home / "config").string()));
    // Pictures are shown as pictures; an editor the quick view might start is a harmless program.
    TStyleRule pictures;
    pictures.masks = QStringLiteral("*.png");
    pictures.kind = QStringLiteral("2");
    TStyleRule sounds;
    sounds.masks = QStringLiteral("*.wav");
    sounds.kind = QStringLiteral("1");
    SetStyleRules({pictures, sounds});
    TQuickView::SetEditorProgram(QStringLiteral("/bin/true"));
    EnglishModule english;
    ASSERT_TRUE(english.loaded);
    Window w(root / "left", root / "right", home.path(), true);
    const auto menuDialog = [&w](const char* item) {
        ShownWindow<QDialog> shown;
        MenuAction(*w.form, QString::fromLatin1(item))->trigger();
        EXPECT_TRUE(shown.seen) << item;
        return shown.russian;
    };
    const struct {
        const char* name;
        std::function<QStringList()> open;
    } cases[] = {
        {"copy window",
         [&] {
             // The files marked, F5: the window is looked at while it asks about b.txt, which the
             // other panel has (Yes: replaced).
             QStringList out;
             int seen = 0;
             LookingAnswerer answers;
             answers.look = [&] {
                 for (QWidget* widget : QApplication::allWidgets())
                     if (auto* p = qobject_cast<TForm2*>(widget); p && p->isVisible()) {
                         ++seen;
                         out << RussianTexts(p);
                     }
             };
             ScopedAnswerer scope(&answers);
             w.form->ListViewEnter(1);
             w.Focus(QStringLiteral("a.txt"));
             w.Key(Qt::Key_Asterisk, Qt::KeypadModifier);  // grey "*": every file marked
             w.Key(Qt::Key_F5);
             EXPECT_TRUE(QTest::qWaitFor([&] { return vexlo::test::ReadFile(root / "right" / "b.txt") == "new b"; }, 30000));
             EXPECT_EQ(vexlo::test::ReadFile(root / "right" / "a.txt"), "abc");
             EXPECT_GE(answers.asked.size(), 1u);
             EXPECT_GE(seen, 1);
             CheckQuestions(answers.asked, QStringLiteral("copy"), out);
             return out;
         }},
        {"sounds", [&] { return menuDialog("SetupSnd"); }},
        {"highlighting rules", [&] { return menuDialog("ColorFileMenu"); }},
        {"FTP connection",
         [&] {
             // A server that is not there: the monitor shows while the dialog connects, the
             // question to try again is answered No, and the dialog closes.
             QStringList out;
             LookingAnswerer answers;
             answers.buttons = {2};
             answers.look = [&out] {
                 if (Form15 && Form15->isVisible()) out << RussianTexts(Form15);
                 else out << QStringLiteral("the FTP monitor is not shown");
             };
             ScopedAnswerer scope(&answers);
             ShownWindow<TFormFtp> shown([](TFormFtp* d) {
                 d->FtpServerEdit->setEditText(QStringLiteral("127.0.0.1:1"));
                 QTest::mouseClick(d->ConnectButton, Qt::LeftButton);
             });
             MenuAction(*w.form, QStringLiteral("Drive1"))->trigger();  // Alt+F1
             TDriveBox* box = w.form->DriveBox1;
             EXPECT_TRUE(QTest::qWaitFor([box] { return box->view()->isVisible(); }, 5000));
             box->view()->setCurrentIndex(box->model()->index(1, 0));
             QTest::keyClick(box->view(), Qt::Key_Return);
             EXPECT_TRUE(shown.seen);
             EXPECT_EQ(answers.asked.size(), 1u);
             CheckQuestions(answers.asked, QStringLiteral("FTP"), out);
             return out + shown.russian;
         }},
        {"disc writing",
         [&] {
             std::vector<QStringList> started;
             SetCdStarter([&started](const QStringList& argv) {
                 started.push_back(argv);
                 return true;
             });
             w.Focus(QStringLiteral("folder"));
             MenuAction(*w.form, QStringLiteral("CDMenu"))->trigger();
             SetCdStarter(nullptr);
             EXPECT_EQ(started.size(), 1u);
             if (started.empty()) return QStringList{QStringLiteral("the writing window was not started")};
             ShownWindow<TForm11> shown;
             RunCdMode(started[0]);
             EXPECT_TRUE(shown.seen);
             return shown.russian;
         }},
        {"system parameters",
         [&] {
             MenuAction(*w.form, QStringLiteral("SystemParams"))->trigger();
             EXPECT_NE(vexlo::test::ReadFile(home / "safe.log").find("StartSideMode\tparams\t"), std::string::npos);
             ShownWindow<QDialog> shown;
             ModeParams({QCoreApplication::applicationFilePath(), QStringLiteral("params")});
             EXPECT_TRUE(shown.seen);
             return shown.russian;
         }},
        {"picture dialogs",
         [&] {
             QStringList out;
             w.form->ListViewEnter(1);
             w.Focus(QStringLiteral("pic.png"));
             w.Key(Qt::Key_Q, Qt::ControlModifier);
             TQuickView* view = QuickViewWidget(*w.form);
             if (!QTest::qWaitFor([view] { return view->WhatIsShown() == TQuickView::Shown::Picture; }, 10000))
                 return QStringList{QStringLiteral("the quick view does not show the picture")};
             out << RussianTexts(view);
             int dialogs = 0;
             PictureDialogRunner() = [&](QDialog& d) {
                 ++dialogs;
                 d.show();
                 out << RussianTexts(&d);
                 // Save As: its "Options..." button opens the options window.
                 if (auto* save = dynamic_cast<TSavePictDialog*>(&d)) QTest::mouseClick(save->PreviewButton, Qt::LeftButton);
                 d.hide();
                 return int(QDialog::Rejected);
             };
             vexlo::test::ChooseFromQuickViewMenu(view, view->Image1, view->Saveaspopup);
             vexlo::test::ChooseFromQuickViewMenu(view, view->Image1, view->PropertyPopupMenu);
             PictureDialogRunner() = nullptr;
             EXPECT_EQ(dialogs, 3);
             w.Key(Qt::Key_Q, Qt::ControlModifier);
             return out;
         }},
        {"media dialogs",
         [&] {
             // A sound in the quick view (the media module, as the program links it): the
             // player, its Save As (a name given, then the quality page) and its properties.
             QStringList out;
             LinkViewers();
             w.form->ListViewEnter(1);
             w.Focus(QStringLiteral("tone.wav"));
             if (!ViewerServices()->QuickViewShown()) w.Key(Qt::Key_Q, Qt::ControlModifier);
             TQuickView* view = QuickViewWidget(*w.form);
             // The sound is opened off the window's thread: its Save As is there once it is open.
             const auto opened = [view] {
                 const QAction* save = view->MediaViewer ? view->MediaViewer->findChild<QAction*>(QStringLiteral("Saveaspopup")) : nullptr;
                 return save && save->isEnabled();
             };
             if (QTest::qWaitFor([view, opened] { return view->WhatIsShown() == TQuickView::Shown::Media && opened(); }, 30000)) {
                 out << RussianTexts(view);
                 const QString copy = QString::fromStdString((root / "right" / "tone-copy").string());
                 EveryDialog dialogs([&copy](QDialog* d) {
                     auto* files = qobject_cast<QFileDialog*>(d);
                     if (files) files->selectFile(copy);
                     return files != nullptr;
                 });
                 view->Saveaspopup->trigger();
                 view->PropertyPopupMenu->trigger();
                 // The properties are read off the window's thread: the sheet comes when they are in.
                 QTest::qWaitFor([&dialogs] { return dialogs.seen.size() >= 3; }, 20000);
                 EXPECT_EQ(dialogs.seen.size(), 3) << dialogs.seen.join(QLatin1Char(' ')).toStdString();
                 out << dialogs.russian;
             } else {
                 out << QStringLiteral("the quick view does not show the sound: %1 %2 %3")
                            .arg(int(view->WhatIsShown()))
                            .arg(view->ShownPath())
                            .arg(view->MediaViewer != nullptr);
             }
             w.Key(Qt::Key_Q, Qt::ControlModifier);
             RegisterQuickViewMedia({});
             SetQuickViewPictureLoader({});
             MusicSlaydHook() = {};
             return out;
         }},
        {"media player",
         [&] {
             // Return on the sound: the program's own player window.
             w.form->ListViewEnter(1);
             w.Focus(QStringLiteral("tone.wav"));
             w.Key(Qt::Key_Return);
             QWidget* player = mediamod::MediaPlayerWindow();
             if (!player || !QTest::qWaitFor([player] { return player->isVisible(); }, 10000))
                 return QStringList{QStringLiteral("the player window is not shown")};
             QStringList out = RussianTexts(player);
             player->close();
             QCoreApplication::processEvents();
             return out;
         }},
        {"slide show",
         [&] {
             QStringList out;
             w.form->ListViewEnter(1);
             w.Focus(QStringLiteral("pic.png"));
             w.Key(Qt::Key_W, Qt::ControlModifier);
             TSlideShow& show = PictureViewers()->SlideShow();
             EXPECT_TRUE(show.Running());
             out << RussianTexts(w.form.get());
             QTest::keyClick(w.form.get(), Qt::Key_W, Qt::ControlModifier);
             EXPECT_FALSE(show.Running());
             // The delay question of its menu item.
             LookingAnswerer answers;
             ScopedAnswerer scope(&answers);
             MenuAction(*w.form, QStringLiteral("SlaydTimeMenu"))->trigger();
             EXPECT_EQ(answers.asked.size(), 1u);
             CheckQuestions(answers.asked, QStringLiteral("slide show delay"), out);
             return out;
         }},
    };
    for (const auto& c : cases) {
        QApplication::setActiveWindow(w.form.get());
        (void)QTest::qWaitForWindowActive(w.form.get());
        QStringList russian = c.open();
        russian.removeDuplicates();
        EXPECT_TRUE(russian.isEmpty()) << c.name << ":\n  " << Join(russian).toStdString();
    }
    TQuickView::SetEditorProgram({});
    ReloadStyleRules();
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("VEXLO_SAFE_LOG");
}

// Reads the text of every line edit as it is shown and as it is painted: also what is on the
// screen only while the program works (the folder tree's line while it scans), which a look
// afterwards would miss. Labels, buttons and titles are the module's to translate as they are
// painted or shown (after this filter, which came later): RussianTexts reads them once painted.
// The panels here hold ASCII names only, so any Cyrillic in an edit is the program's own.
class TextsAsShown : public QObject {
public:
    TextsAsShown() { qApp->installEventFilter(this); }
    ~TextsAsShown() override { qApp->removeEventFilter(this); }
    QStringList russian;

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::Show && e->type() != QEvent::Paint) return false;
        if (auto* edit = qobject_cast<QLineEdit*>(o))
            Check(QStringLiteral("QLineEdit ") + edit->objectName() + QStringLiteral(" text"), edit->text(), russian);
        return false;
    }
};

// The windows a person opens by keys in the English interface, one after another, each closed
// again by its key: the main window, the folder tree (Alt+F10, read while it scans), the file
// search (Alt+F7), the information panel (F3), the quick view (Ctrl+Q), the drive box (Alt+F1),
// and the questions of marking by a mask (grey + and -), a new folder (F7), a delete (F8), a copy
// (F5 copies at once: its window is read as it shows) and a move (F6, whose target has the file
// by then), each answered Esc; then the search's results, comparing folders (Alt+F5), duplicate
// (Shift+F5), rename (F11), split or join (F9), unpack (Shift+F2), a self-extracting archive
// (Shift+F9), attributes (Ctrl+A) and properties (Ctrl+S), every dialog cancelled.
TEST(Language, WindowsOpenedByKeysSpeakEnglish) {
    TempDir home, root;
    fs::create_directories(root / "left" / "folder");
    fs::create_directories(root / "right");
    vexlo::test::WriteFile(root / "left" / "a.txt", "abc");
    EnglishModule english;
    ASSERT_TRUE(english.loaded);
    Window w(root / "left", root / "right", home.path(), true);
    const auto key = [&w](Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        return [&w, k, mods] { w.Key(k, mods); };
    };
    const struct {
        const char* name;
        std::function<void()> open;
        std::function<bool()> shown;
        std::function<void()> close;
        std::deque<int> buttons = {0, 0, 0};  // the answers to its questions, in turn
    } cases[] = {
        {"main window", [] {}, [] { return true; }, [] {}},
        {"folder tree", key(Qt::Key_F10, Qt::AltModifier), [&w] { return TreeCoveredPanel(*w.form) != 0; },
         key(Qt::Key_F10, Qt::AltModifier)},
        {"file search", key(Qt::Key_F7, Qt::AltModifier), [] { return SearchWindow() && SearchWindow()->isVisible(); },
         [] { QTest::keyClick(SearchWindow()->Edit1->lineEdit(), Qt::Key_Escape); }},
        {"information panel", key(Qt::Key_F3), [&w] { return InfoPanelShown(*w.form); }, key(Qt::Key_F3)},
        {"quick view", key(Qt::Key_Q, Qt::ControlModifier), [&w] { return QuickViewWidget(*w.form)->isVisible(); },
         key(Qt::Key_Q, Qt::ControlModifier)},
        {"drive box", key(Qt::Key_F1, Qt::AltModifier), [&w] { return w.form->DriveBox1->view()->isVisible(); },
         [&w] { QTest::keyClick(w.form->DriveBox1->view(), Qt::Key_Escape); }},
        {"mark by mask", key(Qt::Key_Plus, Qt::KeypadModifier), [] { return true; }, [] {}},
        {"unmark by mask", key(Qt::Key_Minus, Qt::KeypadModifier), [] { return true; }, [] {}},
        {"new folder", key(Qt::Key_F7), [] { return true; }, [] {}},
        {"delete", key(Qt::Key_F8), [] { return true; }, [] {}},
        {"copy", key(Qt::Key_F5), [] { return true; }, [] {}},
        {"move", key(Qt::Key_F6), [] { return true; }, [] {}},
        {"search results",
         [&w] {
             w.Key(Qt::Key_F7, Qt::AltModifier);
             if (SearchWindow()) QTest::keyClick(SearchWindow()->Edit1->lineEdit(), Qt::Key_Return);
         },
         [] { return SearchWindow() && SearchWindow()->Panel2->isVisible(); },
         [] {
             QTest::keyClick(SearchWindow()->ListView1, Qt::Key_Escape);
             QTest::keyClick(SearchWindow()->Edit1->lineEdit(), Qt::Key_Escape);
         }},
        {"compare folders", key(Qt::Key_F5, Qt::AltModifier), [] { return true; }, [] {}},
        {"duplicate", key(Qt::Key_F5, Qt::ShiftModifier), [] { return true; }, [] {}},
        {"rename", key(Qt::Key_F11), [] { return true; }, [] {}},
        {"split or join", key(Qt::Key_F9), [] { return true; }, [] {}},
        // The common name taken: the size of the pieces is offered in the interface's units.
        {"split: the size box", key(Qt::Key_F9), [] { return true; }, [] {}, {1, 0, 0}},
        {"unpack", key(Qt::Key_F2, Qt::ShiftModifier), [] { return true; }, [] {}},
        {"self-extracting archive", key(Qt::Key_F9, Qt::ShiftModifier), [] { return true; }, [] {}},
        {"attributes", key(Qt::Key_A, Qt::ControlModifier), [] { return true; }, [] {}},
        {"properties", key(Qt::Key_S, Qt::ControlModifier), [] { return true; }, [] {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!w.form->isActiveWindow()) QApplication::setActiveWindow(w.form.get());
        w.form->ListViewEnter(1);
        w.Focus(QStringLiteral("a.txt"));
        QStringList russian;
        LookingAnswerer answers;
        answers.buttons = c.buttons;
        answers.look = [&] { russian << RussianTexts(w.form.get()); };
        {
            ScopedAnswerer scope(&answers);
            TextsAsShown watch;
            EveryDialog dialogs([](QDialog*) { return false; });
            c.open();
            EXPECT_TRUE(QTest::qWaitFor(c.shown, 10000));
            QWidget* top = QApplication::activePopupWidget() ? QApplication::activePopupWidget() : QApplication::activeModalWidget();
            // Each window painted before its texts are read, as on the screen (the search window,
            // a window of its own, lies among the main window's children).
            if (SearchWindow() && SearchWindow()->isVisible()) russian << RussianTexts(SearchWindow());
            if (top && top != w.form.get()) russian << RussianTexts(top);
            russian << RussianTexts(w.form.get());
            c.close();
            QCoreApplication::processEvents();
            russian << watch.russian << dialogs.russian;
        }
        CheckQuestions(answers.asked, QString::fromLatin1(c.name), russian);
        if (std::string(c.name) == "mark by mask" || std::string(c.name) == "new folder" || std::string(c.name) == "delete")
            EXPECT_EQ(answers.asked.size(), 1u);
        if (std::string(c.name) == "split: the size box") {
            ASSERT_GE(answers.asked.size(), 2u);
            EXPECT_EQ(answers.asked[1].input.toStdString(), "1.4 MB");
        }
        russian.removeDuplicates();
        EXPECT_TRUE(russian.isEmpty()) << c.name << ":\n  " << Join(russian).toStdString();
    }
    // Every question was answered Esc; F5 copies without one (its window was read as it showed).
    EXPECT_TRUE(fs::exists(root / "left" / "a.txt"));
    EXPECT_TRUE(fs::exists(root / "right" / "a.txt"));
    EXPECT_FALSE(fs::exists(root / "left" / "New folder"));
}

// The editor: menus, tool bar hints, the status bar and the replace dialog.
TEST(Language, EditorSpeaksEnglish) {
    TempDir home, dir;
    qputenv("VEXLO_HOME", QByteArray::fromStdString(home.path().string()));
    vexlo::test::WriteFile(dir / "t.txt", "hello\r\n");
    EnglishModule english;
    ASSERT_TRUE(english.loaded);
    {
        TFormT editor({QStringLiteral("scrivlet"), QString::fromStdString((dir / "t.txt").string())});
        editor.FormShow();
        editor.show();
        QStringList russian = RussianTexts(&editor);
        EXPECT_TRUE(russian.isEmpty()) << Join(russian).toStdString();
        // The tool bar's find button still finds its menu item under the English caption.
        QAbstractButton* find = nullptr;
        for (QAbstractButton* b : editor.findChildren<QAbstractButton*>())
            if (b->toolTip() == QStringLiteral("Find text in the document")) find = b;
        ASSERT_NE(find, nullptr);
        QTest::mouseClick(find, Qt::LeftButton);
        QCoreApplication::processEvents();  // the command runs once the click's handler has returned
        ASSERT_TRUE(editor.RepDlg1->isVisible());
        russian = RussianTexts(editor.RepDlg1);
        EXPECT_TRUE(russian.isEmpty()) << Join(russian).toStdString();
        editor.RepDlg1->close();
        editor.SetModified(false);
        editor.close();
    }
    qunsetenv("VEXLO_HOME");
}

// The replace dialog's labels lead to their edits, so "&" marks a key and is not shown.
TEST(Language, ReplaceDialogLabelsHaveTheirEdits) {
    TempDir home, dir;
    qputenv("VEXLO_HOME", QByteArray::fromStdString(home.path().string()));
    vexlo::test::WriteFile(dir / "t.txt", "hello\r\n");
    {
        TFormT editor({QStringLiteral("scrivlet"), QString::fromStdString((dir / "t.txt").string())});
        editor.FormShow();
        editor.show();
        OpenFind(editor);
        ASSERT_TRUE(editor.RepDlg1->isVisible());
        int labels = 0;
        for (QLabel* l : editor.RepDlg1->findChildren<QLabel*>()) {
            if (!l->text().contains(QLatin1Char('&'))) continue;
            ++labels;
            EXPECT_NE(l->buddy(), nullptr) << l->text().toStdString();
        }
        EXPECT_EQ(labels, 2);
        editor.RepDlg1->close();
        editor.SetModified(false);
        editor.close();
    }
    qunsetenv("VEXLO_HOME");
}

// Patterns with several stars, carried over in order; texts of several lines; blanks around.
TEST(Language, PatternsLinesAndBlanks) {
    EnglishModule english;
    ASSERT_TRUE(english.loaded);
    EXPECT_EQ(LangText(QStringLiteral("Записано: 5 Мбайт, из 700 Мбайт, скорость: 300 Кбайт/с")).toStdString(), "Written: 5 MB of 700 MB, speed: 300 KB/s");
    EXPECT_EQ(LangText(QStringLiteral("Скопировано 1 Мбайт, из 2 Мбайт, скорость: 3 Кб/с")).toStdString(), "Copied 1 MB of 2 MB, speed: 3 KB/s");
    EXPECT_EQ(LangText(QStringLiteral("Удаление файлов или каталогов:\n/tmp/x")).toStdString(), "Deleting files or folders:\n/tmp/x");
    EXPECT_EQ(LangText(QStringLiteral("Том сжат. ")).toStdString(), "The volume is compressed. ");
    // A star of the text itself stays a star.
    EXPECT_EQ(LangText(QStringLiteral("Все файлы (*)")).toStdString(), "All files (*)");
    // Qt's Russian dialogs go with the English module.
    EXPECT_FALSE(QtRussianInstalled());
}

// English wordings that say what the command does: F9's name question serves a split as well as a
// join, the search's date field names the creation date as the Russian does, and the picture's
// proportion is a number (height to width), not a yes/no setting.
TEST(Language, WordingsSayWhatTheCommandsDo) {
    EnglishModule english;
    ASSERT_TRUE(english.loaded);
    const struct {
        const char* russian;
        const char* english;
    } cases[] = {
        {"Введите имя общего файла:", "Enter the common file name:"},
        {"&Дата создания(дд.мм.гг чч:мм:сс):", "&Creation date (dd.mm.yy hh:mm:ss):"},
        {"Пропорциональность:", "Proportion (height/width):"},
    };
    for (const auto& c : cases) EXPECT_EQ(LangText(QString::fromUtf8(c.russian)).toStdString(), c.english) << c.russian;
}

// The delete question's first line and texts once misspelt, in both languages: the Russian as the
// program shows it, the English from the module.
TEST(Language, DeleteQuestionAndMendedWordings) {
    EXPECT_EQ(DeleteWhatText(QStringLiteral("отчёт.txt"), 1), QStringLiteral("Удалить отчёт.txt?"));
    EXPECT_EQ(DeleteWhatText(QStringLiteral("a"), 3), QStringLiteral("Удалить выделенные объекты (3)?"));
    EnglishModule english;
    ASSERT_TRUE(english.loaded);
    const struct {
        const char* russian;
        const char* english;
    } cases[] = {
        {"Удалить отчёт.txt?", "Delete отчёт.txt?"},
        {"Удалить выделенные объекты (3)?", "Delete the selected objects (3)?"},
        {"Удалить a b?\nКаталог пуст.", "Delete a b?\nThe folder is empty."},
        {"&История команд", "Command &history"},
        {"&Использовать пассивный режим.", "&Use passive mode."},
        {"Сравнение каталогов закончено. Выбранные файлы или каталоги отсутствуют в противоположной панели или "
         "отличаются размером.",
         "Folder comparison finished. The selected files or folders are missing from the other panel or differ in size."},
    };
    for (const auto& c : cases) EXPECT_EQ(LangText(QString::fromUtf8(c.russian)).toStdString(), c.english) << c.russian;
    // The misspelt texts are gone from the module with the sources.
    const QString module = QString::fromStdString(vexlo::test::ReadFile(vexlo::test::SourceDir() / "shell/English.lng"));
    for (const char* typo : {"обьект", "Истроия", "пасивный", "панеле "}) EXPECT_FALSE(module.contains(QString::fromUtf8(typo))) << typo;
}

// Qt's own dialogs follow the interface: its Russian translations are loaded for the Russian
// interface and dropped for the English one.
TEST(Language, QtDialogsFollowTheInterfaceLanguage) {
    ASSERT_TRUE(UseQtRussian(true)) << "qtbase_ru.qm is missing (qt6-translations-l10n)";
    EXPECT_EQ(QCoreApplication::translate("QColorDialog", "Select Color").contains(Cyrillic()), true);
    {
        EnglishModule english;
        EXPECT_FALSE(QtRussianInstalled());
        EXPECT_EQ(QCoreApplication::translate("QColorDialog", "Select Color"), QStringLiteral("Select Color"));
    }
    UseQtRussian(false);
}

// The system's messages in the interface language, never English inside a Russian text.
TEST(Language, SystemErrorsInTheInterfaceLanguage) {
    vexlo::platform::SetMessagesEnglish(false);
    for (int err : {ENOSPC, EACCES, ENOENT, EROFS, EEXIST, ENOTEMPTY}) {
        const QString ru = QString::fromStdString(vexlo::platform::SystemErrorText(err));
        EXPECT_TRUE(ru.contains(Cyrillic())) << err << ' ' << ru.toStdString();
    }
    EXPECT_EQ(vexlo::platform::SystemErrorText(ENOSPC), "На устройстве не осталось свободного места");
    vexlo::platform::SetMessagesEnglish(true);
    EXPECT_EQ(vexlo::platform::SystemErrorText(ENOSPC), "No space left on device");
    vexlo::platform::SetMessagesEnglish(false);
}

// The desktop's own language settings never bring their language into the interface's reasons: a
// Russian desktop often sets LANGUAGE=ru, which the C library's message lookup takes before any
// locale but "C"; an English desktop an English LANGUAGE. The system's reasons, the texts Qt and
// the libraries take from the C library, and the reasons 7zz gives all follow the interface.
TEST(Language, SystemReasonsFollowTheInterfaceWhateverTheDesktopSays) {
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    for (const char* name : {"LANGUAGE", "LC_ALL", "LANG"}) {
        const char* v = std::getenv(name);
        saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
    }
    const std::string messagesBefore = ::setlocale(LC_MESSAGES, nullptr);
    const auto set = [](const char* name, const char* value) {
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    };
    struct Case {
        bool english;
        const char* language;  // LANGUAGE of the desktop
        const char* lcAll;     // LC_ALL of the desktop (the program's own character set stays)
    };
    const Case cases[] = {
        {true, "ru", "ru_RU.UTF-8"}, {true, "ru_RU:ru", nullptr}, {true, nullptr, "ru_RU.UTF-8"},
        {false, "en", "C.UTF-8"},    {false, "en_US:en", nullptr}, {false, nullptr, nullptr},
    };
    TempDir dir;
    const bool sevenZip = !vexlo::locations::SevenZipProgram().empty();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.english ? "English" : "Russian") + ", LANGUAGE=" + (c.language ? c.language : "-") +
                     ", LC_ALL=" + (c.lcAll ? c.lcAll : "-"));
        set("LANGUAGE", c.language);
        set("LC_ALL", c.lcAll);
        vexlo::platform::SetMessagesEnglish(c.english);
        ASSERT_TRUE(vexlo::platform::ApplyMessagesLanguageToProcess());
        for (int err : {ENOENT, EACCES, EISDIR, ENOSPC}) {
            const QString reason = QString::fromStdString(vexlo::platform::SystemErrorText(err));
            EXPECT_EQ(reason.contains(Cyrillic()), !c.english) << reason.toStdString();
        }
        if (c.english) {
            // The C library's words inside Qt's own error texts (Qt's translation left out).
            QFile folder(QString::fromStdString(dir.path().string()));
            EXPECT_FALSE(folder.open(QIODevice::WriteOnly));
            EXPECT_FALSE(folder.errorString().contains(Cyrillic())) << folder.errorString().toStdString();
        }
        if (sevenZip) {
            std::vector<vexlo::locations::ArchiveEntry> entries;
            QString error;
            EXPECT_FALSE(vexlo::locations::ListWith7zz(QByteArray::fromStdString((dir / "missing.7z").string()), entries, &error));
            QString reason = error.mid(error.indexOf(QStringLiteral("errno=")));
            reason.truncate(reason.indexOf(QLatin1Char('\n')));  // 7zz's line; the report around it is Russian
            EXPECT_TRUE(reason.startsWith(QStringLiteral("errno="))) << error.toStdString();
            EXPECT_EQ(reason.contains(Cyrillic()), !c.english) << error.toStdString();
        }
    }
    for (const Saved& s : saved) set(s.name, s.value ? s.value->c_str() : nullptr);
    vexlo::platform::SetMessagesEnglish(false);
    ::setlocale(LC_MESSAGES, messagesBefore.c_str());
}

// Sizes in bytes take the form their number asks for ("4 байта", not "4 байт") wherever they are
// shown, and the English module says each of them ("1 byte", "4 bytes"); the trash's question
// counts its objects the same way.
TEST(Language, CountedBytesTakeTheirForm) {
    const struct {
        const char* text;
        const char* counted;
    } cases[] = {
        {"1 байт", "1 байт"},       {"2 байт", "2 байта"},         {"4 байт", "4 байта"},
        {"5 байт", "5 байт"},       {"11 байт", "11 байт"},        {"12 байт", "12 байт"},
        {"14 байт", "14 байт"},     {"21 байт", "21 байт"},        {"22 байт", "22 байта"},
        {"104 байт", "104 байта"},  {"112 байт", "112 байт"},      {"1 502 байт", "1 502 байта"},
        {"0 байт", "0 байт"},       {"4 байта", "4 байта"},        {"4 байтов", "4 байтов"},
        {"Размер: 3 Кб ( 3 072 байт)\nРазмер: 3 байт ( 3 байт)", "Размер: 3 Кб ( 3 072 байта)\nРазмер: 3 байта ( 3 байта)"},
        {"два байт", "два байт"},   {"(23 байт)", "(23 байта)"},
    };
    for (const auto& c : cases) EXPECT_EQ(WithCountedBytes(QString::fromUtf8(c.text)).toStdString(), c.counted) << c.text;
    EXPECT_EQ(FormatSizeUnits(4), QStringLiteral("4 байта"));
    EXPECT_EQ(FormatSizeUnits(1023), QStringLiteral("1023 байта"));
    EXPECT_EQ(FormatSizeUnits(1025), QStringLiteral("1025 байт"));
    // Questions and messages, whoever composed them.
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    BalloonMessage(0, 0, QStringLiteral("Сервер прислал меньше данных, чем объявил: 3 байт вместо 10. Файл не сохранён."), true);
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_EQ(answers.Asked()[0].text, QStringLiteral("Сервер прислал меньше данных, чем объявил: 3 байта вместо 10. Файл не сохранён."));

    EnglishModule english;
    ASSERT_TRUE(english.loaded);
    const struct {
        const char* russian;
        const char* english;
    } module[] = {
        {"1 байт", "1 byte"},
        {"4 байта", "4 bytes"},
        {"21 байт", "21 bytes"},
        {"Часть файла a не удалось прочитать: в копии b на её месте нули (3 байта).",
         "Part of the file a could not be read: the copy b holds zeros in its place (3 bytes)."},
        {"Сервер прислал меньше данных, чем объявил: 3 байта вместо 10. Файл не сохранён.",
         "The server sent less data than it announced: 3 bytes instead of 10. The file was not saved."},
        {"Удалить из Корзины навсегда 1 объект?", "Delete 1 object from the Trash for ever?"},
        {"Удалить из Корзины навсегда 3 объекта?", "Delete 3 objects from the Trash for ever?"},
        {"Удалить из Корзины навсегда 11 объектов?", "Delete 11 objects from the Trash for ever?"},
    };
    for (const auto& c : module) EXPECT_EQ(LangText(QString::fromUtf8(c.russian)).toStdString(), c.english) << c.russian;
}

// Texts Qt gives for file errors follow the interface as the program sets it up at start: Qt's
// own words for the common errors (its Russian translations), the C library's for the rest (the
// process's message locale).
TEST(Language, FileErrorTextsOfQtFollowTheInterfaceLanguage) {
    const std::string before = ::setlocale(LC_MESSAGES, nullptr);
    TempDir dir;
    QFile missing(QStringLiteral("/nonexistent-folder/file"));
    QFile folder(QString::fromStdString(dir.path().string()));  // a folder opened for writing: EISDIR
    const auto texts = [&] {
        EXPECT_FALSE(missing.open(QIODevice::ReadOnly));
        EXPECT_FALSE(folder.open(QIODevice::WriteOnly));
        return QStringList{missing.errorString(), folder.errorString()};
    };
    for (const bool english : {false, true}) {
        vexlo::platform::SetMessagesEnglish(english);
        UseQtRussian(!english);
        ASSERT_TRUE(vexlo::platform::ApplyMessagesLanguageToProcess());
        for (const QString& t : texts()) EXPECT_EQ(t.contains(Cyrillic()), !english) << t.toStdString();
    }
    vexlo::platform::SetMessagesEnglish(false);
    UseQtRussian(false);
    ::setlocale(LC_MESSAGES, before.c_str());
}

// Every Russian string literal of the interface's sources has its line in English.lng.
TEST(Language, EveryRussianTextOfTheSourcesIsInTheModule) {
    EnglishModule english;
    ASSERT_TRUE(english.loaded);
    // Texts that are not shown as such.
    const std::set<QString> notShown = {
        QStringLiteral("йцукенгшщзхъфывапролджэячсмитьбю.ёЁЙЦУКЕНГШЩЗХЪФЫВАПРОЛДЖЭЯЧСМИТЬБЮ"),  // keyboard layout table
        QStringLiteral("пф/"),                                      // location prefix of the found files
        QStringLiteral("разм"), QStringLiteral("изме"), QStringLiteral("дата"),  // column names read
        QStringLiteral("тип"), QStringLiteral("комм"),              // from a system folder's column list
    };
    std::set<QString> keys, parts;
    for (const QString& k : LanguageModuleKeys()) {
        // Stars of the text itself are written "\*" in the module, wildcards "*".
        QString raw = k.trimmed();
        keys.insert(raw);
        const QStringList split = raw.split(QLatin1Char('*'));
        if (split.size() > 1)
            for (const QString& p : split)
                if (!p.trimmed().isEmpty()) parts.insert(p.trimmed());
    }
    const QRegularExpression arg(QStringLiteral("%L?\\d|%s"));
    QStringList missing;
    for (const char* dir : {"shell", "operations", "viewers", "locations"}) {
        for (const auto& e : fs::recursive_directory_iterator(vexlo::test::SourceDir() / dir)) {
            const std::string ext = e.path().extension().string();
            if (ext != ".cpp" && ext != ".h") continue;
            std::ifstream in(e.path(), std::ios::binary);
            const std::string src((std::istreambuf_iterator<char>(in)), {});
            // String literals (adjacent ones joined), outside comments and character literals.
            std::vector<std::string> lits;
            size_t i = 0, lastEnd = std::string::npos;
            while (i < src.size()) {
                if (src.compare(i, 2, "//") == 0) {
                    i = src.find('\n', i);
                    if (i == std::string::npos) break;
                    continue;
                }
                if (src.compare(i, 2, "/*") == 0) {
                    i = src.find("*/", i + 2);
                    if (i == std::string::npos) break;
                    i += 2;
                    continue;
                }
                if (src[i] == '\'') {
                    size_t j = i + 1;
                    while (j < src.size() && src[j] != '\'') j += src[j] == '\\' ? 2 : 1;
                    i = j + 1;
                    continue;
                }
                if (src[i] == '"') {
                    size_t j = i + 1;
                    std::string v;
                    while (j < src.size() && src[j] != '"') {
                        if (src[j] == '\\') {
                            const char c = src[j + 1];
                            v += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
                            j += 2;
                        } else {
                            v += src[j++];
                        }
                    }
                    bool joined = false;
                    if (lastEnd != std::string::npos && !lits.empty()) {
                        const std::string between = src.substr(lastEnd, i - lastEnd);
                        joined = between.find_first_not_of(" \t\r\n") == std::string::npos;
                    }
                    if (joined) lits.back() += v;
                    else lits.push_back(v);
                    lastEnd = j + 1;
                    i = j + 1;
                    continue;
                }
                ++i;
            }
            for (const std::string& lit : lits) {
                QString text = QString::fromStdString(lit);
                if (!text.contains(Cyrillic())) continue;
                text.remove(QLatin1Char('\r'));
                text.replace(arg, QStringLiteral("*"));
                text = text.trimmed();
                if (notShown.count(text) || keys.count(text) || parts.count(text)) continue;
                missing << QString::fromStdString(fs::relative(e.path(), vexlo::test::SourceDir()).string()) +
                               QStringLiteral(": ") + text;
            }
        }
    }
    missing.removeDuplicates();
    EXPECT_TRUE(missing.isEmpty()) << missing.size() << " texts without an English line:\n  "
                                   << Join(missing).toStdString();
}



// The file dialogs' types, the texts a program composes from a number or a location, and the
// texts shown in place of a value.
TEST(Language, FileDialogFiltersAndComposedTextsSpeakEnglish) {
    TempDir home, dir;
    qputenv("VEXLO_HOME", QByteArray::fromStdString(home.path().string()));
    vexlo::test::WriteFile(dir / "t.txt", "hello\r\n");
    EnglishModule english;
    ASSERT_TRUE(english.loaded);
    QStringList russian;
    // Each opening shows one file dialog; it is looked at and closed.
    QStringList filters;
    const auto fileDialog = [&](const char* what, const std::function<void()>& open) {
        ShownWindow<QFileDialog> shown([&](QFileDialog* d) { filters = d->nameFilters(); });
        open();
        EXPECT_TRUE(shown.seen) << what;
        for (const QString& r : shown.russian) russian << QString::fromLatin1(what) + QStringLiteral(": ") + r;
    };
    {
        TFormT editor({QStringLiteral("scrivlet"), QString::fromStdString((dir / "t.txt").string())});
        editor.FormShow();
        editor.show();
        const auto action = [&editor](const QString& text) {
            for (QAction* a : editor.findChildren<QAction*>())
                if (a->text() == LangText(text)) return a;
            return static_cast<QAction*>(nullptr);
        };
        for (const char* item : {"&Открыть...", "Сохранить &как...", "Вставить &рисунок"}) {
            QAction* a = action(QString::fromUtf8(item));
            ASSERT_NE(a, nullptr) << item;
            fileDialog(item, [a] { a->trigger(); });
        }
        editor.SetModified(false);
        editor.close();
    }
    {
        TSoundSetup sounds;
        sounds.show();
        sounds.Events->setCurrentCell(0, 1);
        fileDialog("sounds", [&] { QTest::mouseClick(sounds.Browse, Qt::LeftButton); });
    }
    {
        TForm11 writer;
        writer.show();
        fileDialog("disc icon", [&] { emit writer.Button5->clicked(); });
        EXPECT_EQ(filters, QStringList{QStringLiteral("Icons (*.ico)")});  // its masks once
        fileDialog("disc image", [&] { emit writer.Button9->clicked(); });
    }
    // Texts made from a number or a location: only the shown words are translated, never the
    // location itself.
    Check(QStringLiteral("quick view notice"), PartialTextNotice(65536, 1000000), russian);
    Check(QStringLiteral("quick view notice"), PartialTextNotice(65536, 65536), russian);
    const QString inArchive = QStringLiteral("Архив:") + QString::fromStdString((dir / "a.zip").string()) + QStringLiteral("/docs/");
    const TDriveCaption caption = DriveBoxCaptionFor(inArchive);
    Check(QStringLiteral("drive box in an archive"), caption.caption, russian);
    EXPECT_TRUE(caption.caption.startsWith(QStringLiteral("Archive:"))) << caption.caption.toStdString();
    EXPECT_TRUE(vexlo::locations::IsArchivePath(inArchive));
    russian.removeDuplicates();
    EXPECT_TRUE(russian.isEmpty()) << Join(russian).toStdString();
    qunsetenv("VEXLO_HOME");
}

}  // namespace
}  // namespace language_test
