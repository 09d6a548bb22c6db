// Closes that come while a window waits on its own question or wait box: the window manager's close
// (a close request to the native window) and a widget's close, each twice, at every window on
// screen while the question waits, then each answer. No window is destroyed under its question, the
// answer acts as it would without the closes ("Cancel" keeps the editor with what was typed), and a
// close of the main window during an FTP wait ends the program whole, never leaving it without a
// window.
#include "kit/CoolHintMemo.h"
#include "kit/Questions.h"
#include "kit/WindowWaits.h"
#include "locations/ftp/FtpClient.h"
#include "operations/cdwrite/VexloDrv.h"
#include "operations/ftp/VexloFTP.h"
#include "operations/ftp/VexloMonitor.h"
#include "shell/MediaModule.h"
#include "shell/SearchForm.h"
#include "shell/VexloM.h"
#include "support/TestSupport.h"
#include "support/ToneWav.h"
#include "ftp/FtpTestServer.h"
#include "viewers/Text.h"
#include "viewers/pictures/PicDlgs.h"
#include "viewers/pictures/PictureCommands.h"

#include "PanelWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QPushButton>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QWindow>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <vector>

namespace second_close_test {
namespace {

using namespace vexlo::ui;
using vexlo::test::TempDir;
namespace fs = std::filesystem;

namespace {

enum class CloseBy { WindowManager, Widget };

const char* Name(CloseBy by) { return by == CloseBy::WindowManager ? "the window manager's close" : "close()"; }

void CloseOnce(QWidget* w, CloseBy by) {
    if (!w) return;
    if (by == CloseBy::WindowManager) {
        // What the window system's close request becomes: a close event at the native window
        // (each one on its own, whatever close may still be under way).
        if (QWindow* handle = w->windowHandle()) {
            QCloseEvent request;
            QCoreApplication::sendEvent(handle, &request);
        }
    } else {
        w->close();
    }
    QApplication::processEvents();
}

// The program's windows on screen, the boxes of questions left out.
std::vector<QPointer<QWidget>> WindowsShown() {
    std::vector<QPointer<QWidget>> out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = w->windowType();
        if (w->isVisible() && (type == Qt::Window || type == Qt::Dialog) && !qobject_cast<TCoolHintWindowMemo*>(w))
            out.emplace_back(w);
    }
    return out;
}

// Answers every waiting question with `button`, after closing every window on screen twice while
// it waits. The windows it closed are kept to be looked at afterwards.
class ClosingAnswerer : public QuestionAnswerer {
public:
    ClosingAnswerer(CloseBy by, int button) : by_(by), buttons_{button} {}
    // The answers in turn, the last one for every question after.
    ClosingAnswerer(CloseBy by, std::vector<int> buttons) : by_(by), buttons_(std::move(buttons)) {}
    QuestionReply Answer(const QuestionRequest& request) override {
        if (!request.waits) return {};
        asked.push_back(request);
        // A command's own dialog of names (the copy's target) keeps what it offers.
        if (request.kind == QuestionKind::Input) return {1, request.input};
        const std::vector<QPointer<QWidget>> shown = WindowsShown();
        for (int i = 0; i < 2; ++i)
            for (const QPointer<QWidget>& w : shown) CloseOnce(w, by_);
        for (const QPointer<QWidget>& w : shown) {
            closed.push_back(w);
            stillShownWhileAsking.push_back(w && w->isVisible());
        }
        return {buttons_[std::min(asked.size(), buttons_.size()) - 1], {}};
    }
    std::vector<QuestionRequest> asked;
    std::vector<QPointer<QWidget>> closed;
    std::vector<bool> stillShownWhileAsking;

private:
    CloseBy by_;
    std::vector<int> buttons_;
};

// The media player window on `sound`, then its "Save As" onto `target` (a WAV file): the question
// on the existing target is the player's own.
void PlayerSavesAs(const fs::path& sound, const fs::path& target) {
    ASSERT_TRUE(mediamod::OpenMediaPlayer(QString::fromStdString(sound.string())));
    QWidget* player = mediamod::MediaPlayerWindow();
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(player));
    auto* saveAs = player->findChild<QAction*>(QStringLiteral("Saveaspopup"));
    ASSERT_NE(saveAs, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([saveAs] { return saveAs->isEnabled(); }, 20000));
    PictureDialogRunner() = [target](QDialog& d) {
        auto* dialog = dynamic_cast<TSavePictDialog*>(&d);
        if (!dialog) return int(QDialog::Rejected);
        for (const QString& filter : dialog->nameFilters())
            if (filter.startsWith(QStringLiteral("Wav"))) dialog->selectNameFilter(filter);
        dialog->selectFile(QString::fromStdString(target.string()));
        return int(QDialog::Accepted);
    };
    saveAs->trigger();
    PictureDialogRunner() = nullptr;
}

class SecondClose : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VEXLO_HOME", home.path().c_str(), 1);
        setenv("VEXLO_SAFE", "1", 1);
    }
    void TearDown() override { unsetenv("VEXLO_HOME"); }
    TempDir home, dir;
};

}  // namespace

// The editor's "Save it?" on a close: a second close while it waits, by either road, then each
// answer.
TEST_F(SecondClose, TheEditorKeepsItsTextUnderItsSaveQuestion) {
    struct Answer {
        int button;
        const char* name;
        bool keepsWindow;
        bool saves;
    };
    const Answer answers[] = {{1, "Yes", false, true}, {2, "No", false, false}, {3, "Cancel", true, false}, {0, "box closed", true, false}};
    for (const CloseBy by : {CloseBy::WindowManager, CloseBy::Widget}) {
        for (const Answer& a : answers) {
            SCOPED_TRACE(std::string(Name(by)) + ", then " + a.name);
            const fs::path file = dir / "note.txt";
            vexlo::test::WriteFile(file, "old");
            auto* editor = new TFormT({QStringLiteral("scrivlet"), QString::fromStdString(file.string())});
            editor->setAttribute(Qt::WA_DeleteOnClose);
            editor->FormShow();
            editor->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(editor));
            QPointer<TFormT> form = editor;
            editor->RichEdit1->textCursor().insertText(QStringLiteral("xyz"));
            ASSERT_TRUE(editor->RichEdit1->toPlainText().contains(QStringLiteral("xyz")));

            ClosingAnswerer answerer(by, a.button);
            ScopedAnswerer scope(&answerer);
            CloseOnce(editor, by);
            QApplication::processEvents();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

            ASSERT_EQ(answerer.asked.size(), 1u);  // asked once, never again by a second close
            EXPECT_TRUE(answerer.asked[0].text.contains(QStringLiteral("note.txt")));
            ASSERT_FALSE(answerer.stillShownWhileAsking.empty());
            EXPECT_TRUE(answerer.stillShownWhileAsking[0]) << "the window went while its question waited";
            if (a.keepsWindow) {
                ASSERT_FALSE(form.isNull()) << "the editor was destroyed";
                EXPECT_TRUE(form->isVisible());
                EXPECT_TRUE(form->RichEdit1->toPlainText().contains(QStringLiteral("xyz")));
            } else {
                EXPECT_TRUE(form.isNull() || !form->isVisible());
            }
            const std::string text = vexlo::test::ReadFile(file);
            EXPECT_EQ(text.find("xyz") != std::string::npos, a.saves) << text;
            if (form) {
                form->SetModified(false);
                form->close();
                QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
            EXPECT_TRUE(form.isNull());
        }
    }
}

// The windows that ask while a command of theirs waits: the main window (the delete question, and
// the replace question of a copy, each of its answers: its progress window steps aside for it), the
// search window (a wrong mask), the media player (its Save As onto an existing file), the CD
// window (nothing chosen to start). Every window on screen is
// closed twice while the question waits: all stay, and the answer acts as it would have.
TEST_F(SecondClose, EveryWindowStaysUnderItsQuestion) {
    vexlo::test::WriteFile(dir / "a.txt", "a");
    struct Row {
        const char* name;
        std::function<void(PanelWindow&)> ask;  // the command that asks, from the window below
        int button;
        std::function<void(PanelWindow&)> check;  // what the answer did
    };
    const std::vector<Row> rows{
        {"main window: F8, Yes",
         [](PanelWindow& w) {
             w.Focus(1, QStringLiteral("a.txt"));
             w.Key(Qt::Key_F8);
         },
         1, [this](PanelWindow&) { EXPECT_FALSE(fs::exists(dir / "a.txt")); }},
        {"main window: F8, No",
         [](PanelWindow& w) {
             w.Focus(1, QStringLiteral("a.txt"));
             w.Key(Qt::Key_F8);
         },
         2, [this](PanelWindow&) { EXPECT_TRUE(fs::exists(dir / "a.txt")); }},
        {"main window: F5 onto a file of the same name, its replace question, Yes",
         [](PanelWindow& w) {
             w.Focus(1, QStringLiteral("a.txt"));
             w.Key(Qt::Key_F5);
         },
         1, [this](PanelWindow&) { EXPECT_EQ(vexlo::test::ReadFile(dir / "to/a.txt"), "a"); }},
        {"main window: F5 onto a file of the same name, its replace question, No",
         [](PanelWindow& w) {
             w.Focus(1, QStringLiteral("a.txt"));
             w.Key(Qt::Key_F5);
         },
         3, [this](PanelWindow&) { EXPECT_EQ(vexlo::test::ReadFile(dir / "to/a.txt"), "old"); }},
        {"main window: F5 onto a file of the same name, its replace question, Yes to all",
         [](PanelWindow& w) {
             w.Focus(1, QStringLiteral("a.txt"));
             w.Key(Qt::Key_F5);
         },
         2, [this](PanelWindow&) { EXPECT_EQ(vexlo::test::ReadFile(dir / "to/a.txt"), "a"); }},
        {"main window: F5 onto a file of the same name, its replace question, No to all",
         [](PanelWindow& w) {
             w.Focus(1, QStringLiteral("a.txt"));
             w.Key(Qt::Key_F5);
         },
         4, [this](PanelWindow&) { EXPECT_EQ(vexlo::test::ReadFile(dir / "to/a.txt"), "old"); }},
        {"main window: F5 onto a file of the same name, its replace question, the box closed",
         [](PanelWindow& w) {
             w.Focus(1, QStringLiteral("a.txt"));
             w.Key(Qt::Key_F5);
         },
         0, [this](PanelWindow&) { EXPECT_EQ(vexlo::test::ReadFile(dir / "to/a.txt"), "old"); }},
        {"search window: a wrong mask",
         [](PanelWindow& w) {
             w.form->ListViewEnter(1);
             FindFilesMenuClick(*w.form);
             TForm6* s = SearchWindow();
             ASSERT_NE(s, nullptr);
             s->Edit1->setCurrentText(QStringLiteral("[ab"));
             QTest::keyClick(s->Edit1->lineEdit(), Qt::Key_Return);
         },
         1, [](PanelWindow&) {
             ASSERT_NE(SearchWindow(), nullptr);
             EXPECT_TRUE(SearchWindow()->isVisible());
         }},
        {"media player: Save As onto an existing file, its replace question, Yes",
         [this](PanelWindow&) {
             vexlo::test::WriteFile(dir / "tone.wav", vexlo::test::ToneWav());
             vexlo::test::WriteFile(dir / "out.wav", "old");
             PlayerSavesAs(dir / "tone.wav", dir / "out.wav");
         },
         1, [this](PanelWindow&) {
             EXPECT_EQ(vexlo::test::ReadFile(dir / "out.wav").substr(0, 4), "RIFF");
             ASSERT_NE(mediamod::MediaPlayerWindow(), nullptr);
             EXPECT_TRUE(mediamod::MediaPlayerWindow()->isVisible());
         }},
        {"media player: Save As onto an existing file, its replace question, No",
         [this](PanelWindow&) {
             vexlo::test::WriteFile(dir / "tone.wav", vexlo::test::ToneWav());
             vexlo::test::WriteFile(dir / "out.wav", "old");
             PlayerSavesAs(dir / "tone.wav", dir / "out.wav");
         },
         2, [this](PanelWindow&) {
             EXPECT_EQ(vexlo::test::ReadFile(dir / "out.wav"), "old");
             ASSERT_NE(mediamod::MediaPlayerWindow(), nullptr);
             EXPECT_TRUE(mediamod::MediaPlayerWindow()->isVisible());
         }},
        {"CD window: start with nothing chosen",
         [](PanelWindow&) {
             auto* cd = new TForm11();
             cd->setAttribute(Qt::WA_DeleteOnClose);
             cd->show();
             QTest::mouseClick(cd->Button7, Qt::LeftButton);
         },
         1, [](PanelWindow&) {}},
    };
    for (const CloseBy by : {CloseBy::WindowManager, CloseBy::Widget}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + ", " + Name(by) + " twice");
            vexlo::test::WriteFile(dir / "a.txt", "a");
            fs::create_directories(dir / "to");
            vexlo::test::WriteFile(dir / "to/a.txt", "old");
            PanelWindow w(dir.path(), dir / "to");
            ClosingAnswerer answerer(by, row.button);
            {
                ScopedAnswerer scope(&answerer);
                row.ask(w);
                QApplication::processEvents();
            }
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            ASSERT_GE(answerer.asked.size(), 1u);
            ASSERT_GE(answerer.closed.size(), 1u);
            for (size_t i = 0; i < answerer.closed.size(); ++i) {
                EXPECT_TRUE(answerer.stillShownWhileAsking[i]) << "a window went while the question waited";
                if (answerer.closed[i].isNull()) {
                    ADD_FAILURE() << "a window was destroyed under the question";
                    continue;
                }
                EXPECT_TRUE(answerer.closed[i]->isVisible()) << answerer.closed[i]->objectName().toStdString();
            }
            row.check(w);
            // Closed now that nothing waits.
            for (const QPointer<QWidget>& win : answerer.closed)
                if (win && win != w.form.get()) win->close();
            if (TForm6* s = SearchWindow()) delete s;
            if (QWidget* player = mediamod::MediaPlayerWindow()) delete player;
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
}

namespace {

int g_ends = 0;
void CountEnd() { ++g_ends; }

}  // namespace

// The FTP client's wait box: the main window's close while it is up ends the program whole once
// the wait is over (nothing else is left on screen); any other window's close is refused while it
// waits, and then the program keeps that window.
TEST_F(SecondClose, AnFtpWaitEndsTheProgramWithTheMainWindowOrKeepsAWindow) {
    auto& client = vexlo::locations::ftp::FtpClient::Instance();
    InstallFtpWaitBox(client);
    SetProgramEnd(CountEnd);
    struct Restore {
        ~Restore() { SetProgramEnd(nullptr); }
    } restore;
    for (const CloseBy by : {CloseBy::WindowManager, CloseBy::Widget}) {
        for (const bool editorOpen : {false, true}) {
            SCOPED_TRACE(std::string(Name(by)) + (editorOpen ? ", an editor open too" : ", the main window alone"));
            g_ends = 0;
            PanelWindow w(dir.path(), dir.path());
            QPointer<TFormT> editor;
            if (editorOpen) {
                editor = new TFormT({QStringLiteral("scrivlet")});
                editor->setAttribute(Qt::WA_DeleteOnClose);
                editor->FormShow();
                editor->show();
                ASSERT_TRUE(QTest::qWaitForWindowExposed(editor));
                editor->RichEdit1->textCursor().insertText(QStringLiteral("xyz"));
            }
            std::unique_ptr<QObject> box = client.MakeWaitBox(client);
            ASSERT_NE(box, nullptr);
            QApplication::processEvents();
            if (editor) {
                ScriptedAnswerer none;
                ScopedAnswerer scope(&none);
                CloseOnce(editor, by);
                CloseOnce(editor, by);
                ASSERT_FALSE(editor.isNull());
                EXPECT_TRUE(editor->isVisible());
                EXPECT_TRUE(none.Asked().empty());  // refused before its own close asks anything
            }
            CloseOnce(w.form.get(), by);
            EXPECT_FALSE(w.form->isVisible());
            EXPECT_EQ(g_ends, 0);  // not while the wait still runs
            box.reset();
            QApplication::processEvents();
            EXPECT_EQ(g_ends, editorOpen ? 0 : 1);
            if (editor) {
                EXPECT_TRUE(editor->isVisible());
                EXPECT_TRUE(editor->RichEdit1->toPlainText().contains(QStringLiteral("xyz")));
                editor->SetModified(false);
                editor->close();
                QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
        }
    }
    client.MakeWaitBox = nullptr;
}

namespace {

// A port on the loopback that takes connections and never says a word (no FTP greeting): a login
// there waits until it is cancelled.
class SilentServer {
public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            return;
        port_ = ntohs(a.sin_port);
    }
    ~SilentServer() {
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace

// The FTP connection dialog over the main window. A server that cannot be reached: its "try
// again?" question ("Yes", then "No"), every window on screen closed twice while it waits. A
// server that never answers: the login's wait box, every window on screen closed twice while it is
// up, then its Cancel. Each window stays, or the program ends whole; the dialog goes by its own
// answer only, and never leaves the program without a window.
TEST_F(SecondClose, TheFtpConnectionKeepsItsWindowsOrEndsTheProgram) {
    auto& client = vexlo::locations::ftp::FtpClient::Instance();
    SetProgramEnd(CountEnd);
    struct Restore {
        ~Restore() {
            SetProgramEnd(nullptr);
            vexlo::locations::ftp::FtpClient::Instance().MakeWaitBox = nullptr;
            delete Form15;
            vexlo::locations::ftp::FtpClient::Instance().Disconnect();
        }
    } restore;
    int stopped = 0;
    {
        TempDir served;
        vexlo::test::FtpTestServer server(vexlo::test::FtpTestServer::Pyftpdlib, served.path());
        if (!server.ok()) GTEST_SKIP() << server.error().toStdString();
        stopped = server.port();
    }
    SilentServer silent;
    ASSERT_GT(silent.port(), 0);
    for (const CloseBy by : {CloseBy::WindowManager, CloseBy::Widget}) {
        for (const bool waits : {false, true}) {
            SCOPED_TRACE(std::string(Name(by)) + (waits ? " twice during the login's wait, then Cancel"
                                                         : " twice at the retry question, then Yes and No"));
            g_ends = 0;
            PanelWindow w(dir.path(), dir.path());
            w.form->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(w.form.get()));
            InstallFtpWaitBox(client);
            std::vector<QPointer<QWidget>> closed;
            std::vector<bool> shownAfterCloses;
            if (waits) {
                // The closes come while the wait box is up, inside the login's own loop; then its Cancel.
                const auto make = client.MakeWaitBox;
                client.MakeWaitBox = [make, by, &closed, &shownAfterCloses](vexlo::locations::ftp::FtpClient& c) {
                    std::unique_ptr<QObject> box = make(c);
                    QPointer<QWidget> boxWidget = qobject_cast<QWidget*>(box.get());
                    QMetaObject::invokeMethod(
                        qApp,
                        [by, boxWidget, &closed, &shownAfterCloses] {
                            std::vector<QPointer<QWidget>> shown;
                            for (const QPointer<QWidget>& win : WindowsShown())
                                if (win != boxWidget) shown.push_back(win);
                            for (int i = 0; i < 2; ++i)
                                for (const QPointer<QWidget>& win : shown) CloseOnce(win, by);
                            for (const QPointer<QWidget>& win : shown) {
                                closed.push_back(win);
                                shownAfterCloses.push_back(win && win->isVisible());
                            }
                            if (boxWidget)
                                if (auto* cancel = boxWidget->findChild<QPushButton*>(QStringLiteral("FtpWaitCancel")))
                                    cancel->click();
                        },
                        Qt::QueuedConnection);
                    return box;
                };
            }
            ClosingAnswerer answerer(by, std::vector<int>{1, 2});
            QPointer<TFormFtp> dialog = new TFormFtp(w.form.get(), 1, client);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
            {
                ScopedAnswerer scope(&answerer);
                dialog->FtpServerEdit->setEditText(QStringLiteral("user:secret@127.0.0.1:") +
                                                   QString::number(waits ? silent.port() : stopped));
                QTest::mouseClick(dialog->ConnectButton, Qt::LeftButton);
                QApplication::processEvents();
            }
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            if (!waits) {
                ASSERT_EQ(answerer.asked.size(), 2u);
                EXPECT_EQ(answerer.asked[0].text, QStringLiteral("Не удалось подключиться к FTP. Повторить?"));
                closed = answerer.closed;
                shownAfterCloses = answerer.stillShownWhileAsking;
            } else {
                EXPECT_TRUE(answerer.asked.empty());  // cancelled: nothing to try again
            }
            ASSERT_GE(closed.size(), 2u);  // the main window and the dialog at least
            // The program ended whole, or every window it had stayed while its question or wait was up.
            if (g_ends == 0)
                for (size_t i = 0; i < closed.size(); ++i)
                    EXPECT_TRUE(shownAfterCloses[i]) << "a window went while the connection waited";
            EXPECT_FALSE(client.LoggedIn());
            // The dialog went by its answer (No, Cancel); the main window is there, or the program ended.
            EXPECT_TRUE(dialog.isNull() || !dialog->isVisible());
            EXPECT_TRUE(g_ends == 1 || w.form->isVisible()) << "the program was left without a window";
            EXPECT_LE(g_ends, 1);
            if (dialog) delete dialog;
            if (Form15) Form15->hide();
            client.MakeWaitBox = nullptr;
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
}
}  // namespace
}  // namespace second_close_test
