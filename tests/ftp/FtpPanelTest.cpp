// An FTP panel in a real main window: the drive box's FTP entry with the connection dialog, the
// panel's rows against the server's folder, Enter and ".." inside the server, F5 both ways, F7, F8
// and F11, a server that stops, a download onto a full disk, driven by key events with scripted
// answers.
#include "FtpTestServer.h"

#include "kit/Questions.h"
#include "locations/ftp/FtpClient.h"
#include "operations/FileCommands.h"
#include "operations/ftp/VexloFTP.h"
#include "operations/ftp/VexloMonitor.h"
#include "shell/DriveBoxChoice.h"
#include "shell/OperationsHost.h"
#include "shell/VexloM.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QKeySequence>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "platform/SystemErrors.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>

namespace ftp_panel_test {
namespace {

namespace {

namespace fs = std::filesystem;
using namespace vexlo::ui;
using vexlo::locations::ftp::FtpClient;
using vexlo::test::FtpTestServer;
using vexlo::test::TempDir;

QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

std::set<std::string> Rows(TForm1& form, int panel) {
    std::set<std::string> rows;
    for (const TPanelEntry& e : form.ListOf(panel)->Model()->Rows())
        if (e.Name() != QStringLiteral("..")) rows.insert(e.nameBytes.toStdString() + (e.kind == TEntryKind::Folder ? "/" : ""));
    return rows;
}

std::set<std::string> Listing(const fs::path& folder) {
    std::set<std::string> rows;
    for (const auto& e : fs::directory_iterator(folder)) rows.insert(e.path().filename().string() + (e.is_directory() ? "/" : ""));
    return rows;
}

class FtpPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
        setenv("VEXLO_HOME", (dir / "home").c_str(), 1);
        fs::create_directories(dir / "home");
        fs::create_directories(dir / "right");
        fs::create_directories(dir / "srv" / "pub" / "docs" / "inner");
        vexlo::test::WriteFile(dir / "srv" / "pub" / "привет мир.txt", "hello\n");
        vexlo::test::WriteFile(dir / "srv" / "pub" / "docs" / "d.txt", "docs\n");
        vexlo::test::WriteFile(dir / "srv" / "pub" / "docs" / "inner" / "i.txt", "inner\n");
        server = std::make_unique<FtpTestServer>(FtpTestServer::Pyftpdlib, dir / "srv");
        if (server->ok()) server->Seal();
    }
    void TearDown() override {
        delete Form15;
        FtpClient::Instance().Disconnect();
        unsetenv("VEXLO_HOME");
    }
    void Start(TForm1& form) {
        InstallFileCommands(form);
        form.show();
        form.FormShow({QStringLiteral("vexlo"), Q(dir / "right"), Q(dir / "right")});
        QApplication::setActiveWindow(&form);
    }
    void Key(TForm1& form, int panel, const QString& focus, Qt::Key key) {
        form.ListViewEnter(panel);
        if (!focus.isEmpty()) form.FocusItemByCaption(focus, form.ListOf(panel));
        QTest::keyClick(form.ListOf(panel), key);
    }
    // The drive box's FTP entry: the dialog gets the address typed and "Подключиться" pressed.
    void ConnectThroughDriveBox(TForm1& form, int panel, const QString& address) {
        std::function<void()> fill = [&, address] {
            auto* dialog = qobject_cast<TFormFtp*>(QApplication::activeModalWidget());
            if (!dialog) {
                QTimer::singleShot(10, qApp, fill);
                return;
            }
            dialog->FtpServerEdit->setEditText(address);
            QTest::mouseClick(dialog->ConnectButton, Qt::LeftButton);
        };
        QTimer::singleShot(0, qApp, fill);
        DriveBoxSelect(form, panel, 1);
    }
    // F11 on the focused row, the new name typed over the old one, Enter.
    void RenameByKeys(TForm1& form, int panel, const QString& from, const QString& to) {
        Key(form, panel, from, Qt::Key_F11);
        QLineEdit* editor = form.ListOf(panel)->viewport()->findChild<QLineEdit*>();
        ASSERT_NE(editor, nullptr);
        editor->selectAll();
        QTest::keyClicks(editor, to);
        QTest::keyClick(editor, Qt::Key_Return);
    }
    TempDir dir;
    std::unique_ptr<FtpTestServer> server;
};

std::string AllAsked(const vexlo::ui::ScriptedAnswerer& answers) {
    std::string out;
    for (const vexlo::ui::QuestionRequest& q : answers.Asked()) out += "[" + q.text.toStdString() + "] ";
    return out;
}

TEST_F(FtpPanelTest, DriveBoxConnectsAndThePanelWorksOnTheServer) {
    if (!server->ok()) GTEST_SKIP() << server->error().toStdString();
    TForm1 form;
    Start(form);
    const QString port = QString::number(server->port());
    ConnectThroughDriveBox(form, 1, QStringLiteral("ftp://user:secret@127.0.0.1:") + port + QStringLiteral("/pub"));
    EXPECT_EQ(form.Panel(1).path, QStringLiteral("ftp://127.0.0.1:") + port);
    EXPECT_EQ(form.Panel(1).arcDir, QStringLiteral("/pub/"));
    EXPECT_EQ(Rows(form, 1), Listing(dir / "srv" / "pub"));

    // Enter goes into a folder, ".." comes back with the folder focused.
    Key(form, 1, QStringLiteral("docs"), Qt::Key_Return);
    EXPECT_EQ(form.Panel(1).arcDir, QStringLiteral("/pub/docs/"));
    EXPECT_EQ(Rows(form, 1), Listing(dir / "srv" / "pub" / "docs"));
    Key(form, 1, QStringLiteral(".."), Qt::Key_Return);
    EXPECT_EQ(form.Panel(1).arcDir, QStringLiteral("/pub/"));

    // F5 of a folder from the server into the right panel.
    Key(form, 1, QStringLiteral("docs"), Qt::Key_F5);
    std::string diff;
    EXPECT_EQ(vexlo::test::RunProgram({"diff", "-r", (dir / "srv/pub/docs").string(), (dir / "right/docs").string()}).exitCode, 0);

    // F5 of a file from the right panel onto the server.
    vexlo::test::WriteFile(dir / "right" / "up load.txt", "uploaded\n");
    form.RefreshPanel(form.ListView2);
    Key(form, 2, QStringLiteral("up load.txt"), Qt::Key_F5);
    EXPECT_EQ(vexlo::test::ReadFile(dir / "srv" / "pub" / "up load.txt"), "uploaded\n");

    // F11's end renames on the server; a name with "/" is refused.
    ASSERT_NE(CurrentPanelHost(), nullptr);
    EXPECT_TRUE(RenameInPlace(*CurrentPanelHost(), 1, QByteArray("up load.txt"), QStringLiteral("renamed.txt")));
    EXPECT_TRUE(fs::exists(dir / "srv" / "pub" / "renamed.txt"));
    {
        ScriptedAnswerer quiet;
        ScopedAnswerer scopedQuiet(&quiet);
        EXPECT_FALSE(RenameInPlace(*CurrentPanelHost(), 1, QByteArray("renamed.txt"), QStringLiteral("../out.txt")));
    }
    EXPECT_TRUE(fs::exists(dir / "srv" / "pub" / "renamed.txt"));
    EXPECT_FALSE(fs::exists(dir / "srv" / "out.txt"));

    // F7 makes a folder on the server; F8 deletes the tree after one question.
    ScriptedAnswerer answers;
    answers.Push(1, QStringLiteral("новый"));
    answers.Push(1);
    ScopedAnswerer scoped(&answers);
    Key(form, 1, QString(), Qt::Key_F7);
    EXPECT_TRUE(fs::is_directory(dir / "srv" / "pub" / "новый"));
    Key(form, 1, QStringLiteral("docs"), Qt::Key_F8);
    EXPECT_FALSE(fs::exists(dir / "srv" / "pub" / "docs"));
    EXPECT_EQ(Rows(form, 1), Listing(dir / "srv" / "pub"));

    // FTP on the other panel while this one shows a server does nothing.
    DriveBoxSelect(form, 2, 1);
    EXPECT_EQ(form.Panel(2).path, Q(dir / "right") + QStringLiteral("/"));
}

// After connecting the panel has the keys (not the monitor beside it); the server's root has a
// ".." row, and ".." or Backspace there lead back to the folder the panel came from, ending the
// connection as the drive box's other places do.
TEST_F(FtpPanelTest, TheServersRootLeadsBackWhereThePanelCameFrom) {
    if (!server->ok()) GTEST_SKIP() << server->error().toStdString();
    TForm1 form;
    Start(form);
    const QString port = QString::number(server->port());
    const QString home = Q(dir / "right") + QStringLiteral("/");
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Backspace}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Enter on .." : "Backspace");
        ConnectThroughDriveBox(form, 1, QStringLiteral("ftp://user:secret@127.0.0.1:") + port + QStringLiteral("/pub"));
        ASSERT_EQ(form.Panel(1).path, QStringLiteral("ftp://127.0.0.1:") + port);
        EXPECT_EQ(QApplication::activeWindow(), &form);
        EXPECT_EQ(QApplication::focusWidget(), form.ListOf(1));
        ASSERT_NE(Form15, nullptr);
        EXPECT_TRUE(Form15->isVisible());
        Key(form, 1, QStringLiteral(".."), Qt::Key_Return);
        ASSERT_EQ(form.Panel(1).arcDir, QStringLiteral("/"));
        bool parentRow = false;
        for (const TPanelEntry& e : form.ListOf(1)->Model()->Rows()) parentRow |= e.Name() == QStringLiteral("..");
        EXPECT_TRUE(parentRow);
        Key(form, 1, key == Qt::Key_Return ? QStringLiteral("..") : QString(), key);
        EXPECT_EQ(form.Panel(1).path, home);
        EXPECT_FALSE(Form15 && Form15->isVisible());
        EXPECT_FALSE(FtpClient::Instance().LoggedIn());
    }
}

// The server stops while a panel shows it, and F5 copies from it, Enter goes into a folder or F7
// makes one there: the operation ends and its progress window goes, the monitor hides, the panel
// is back in the folder it came from, with its "..", and the user is told once that the
// connection was lost (not again by the monitor, and no "Каталог недоступен." in between).
TEST_F(FtpPanelTest, TheServerStoppingTakesThePanelBackAndClosesWhatBelongedToIt) {
    if (!server->ok()) GTEST_SKIP() << server->error().toStdString();
    const QString lost = QStringLiteral("Соединение с FTP-сервером потеряно.");
    const QString retry = QStringLiteral("Не удалось подключиться к FTP. Повторить?");
    const QString newDirPrompt = QStringLiteral("Введите имя нового каталога:");
    fs::create_directories(dir / "left");
    for (const Qt::Key key : {Qt::Key_F5, Qt::Key_Return, Qt::Key_F7}) {
        SCOPED_TRACE(QKeySequence(key).toString().toStdString());
        if (!server) server = std::make_unique<FtpTestServer>(FtpTestServer::Pyftpdlib, dir / "srv");
        ASSERT_TRUE(server->ok()) << server->error().toStdString();
        TForm1 form;
        Start(form);
        form.Panel(1).path = Q(dir / "left") + QStringLiteral("/");
        form.RefreshPanel(form.ListView1);
        const QString port = QString::number(server->port());
        ConnectThroughDriveBox(form, 1, QStringLiteral("ftp://user:secret@127.0.0.1:") + port + QStringLiteral("/pub"));
        ASSERT_EQ(form.Panel(1).path, QStringLiteral("ftp://127.0.0.1:") + port);
        ASSERT_NE(Form15, nullptr);
        ASSERT_TRUE(Form15->isVisible());
        server.reset();  // the server stops

        // No scripted replies but the new folder's name: every other question is closed without an
        // answer ("Не удалось подключиться к FTP. Повторить?" means no).
        ScriptedAnswerer answers;
        if (key == Qt::Key_F7) answers.Push(1, QStringLiteral("новый"));
        ScopedAnswerer scoped(&answers);
        Key(form, 1, key == Qt::Key_F5 ? QStringLiteral("привет мир.txt") : QStringLiteral("docs"), key);
        // The monitor gives up once the operation has ended.
        EXPECT_TRUE(QTest::qWaitFor([] { return Form15 && !Form15->isVisible(); }, 30000));
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_FALSE(w->isVisible() && w->inherits("vexlo::ui::TForm2")) << "a progress window stays on screen";
        EXPECT_EQ(form.Panel(1).path, Q(dir / "left") + QStringLiteral("/"));
        bool parentRow = false;
        for (const TPanelEntry& e : form.ListOf(1)->Model()->Rows()) parentRow |= e.Name() == QStringLiteral("..");
        EXPECT_TRUE(parentRow);
        // The retry question comes only while a panel is still on the server, which depends on
        // whether the panel was re-read first; never more than once. Besides it, one box.
        std::vector<QString> boxes;
        int retries = 0;
        for (const vexlo::ui::QuestionRequest& q : answers.Asked()) {
            if (q.text == retry) ++retries;
            else if (q.text != newDirPrompt) boxes.push_back(q.text);
        }
        EXPECT_LE(retries, 1);
        EXPECT_EQ(boxes.size(), 1u) << AllAsked(answers);
        EXPECT_TRUE(!boxes.empty() && boxes[0].contains(lost)) << AllAsked(answers);
        EXPECT_FALSE(fs::exists(dir / "right" / "привет мир.txt"));
    }
}

}  // namespace

namespace {

// F11 onto a name the server's folder holds is refused as in a local folder, whatever the panel
// shows: a file put there after the panel was read, a folder, and a name the server leaves out of
// its listing (vsftpd hides names that begin with "."). Nothing on the server changes; a free name
// is still taken. F7 onto a taken name replaces nothing either.
TEST_F(FtpPanelTest, F11OntoATakenNameIsRefusedAndNothingOnTheServerIsLost) {
    if (!server->ok()) GTEST_SKIP() << server->error().toStdString();
    const fs::path pub = dir / "srv" / "pub";
    fs::create_directories(pub / "empty");
    vexlo::test::WriteFile(pub / "a.txt", "a\n");
    server->Seal();
    fs::create_directories(dir / "vs");
    vexlo::test::WriteFile(dir / "vs" / "a.txt", "a\n");
    vexlo::test::WriteFile(dir / "vs" / ".profile", "the server's own\n");
    FtpTestServer vsftpd(FtpTestServer::Vsftpd, dir / "vs");
    if (vsftpd.ok()) vsftpd.Seal();
    const QString refused = QStringLiteral("Не удалось переименовать файл или каталог.");
    {
        TForm1 form;
        Start(form);
        ConnectThroughDriveBox(form, 1, QStringLiteral("ftp://user:secret@127.0.0.1:") + QString::number(server->port()) +
                                            QStringLiteral("/pub"));
        ASSERT_EQ(form.Panel(1).arcDir, QStringLiteral("/pub/"));
        // Made on the server after the panel was read: the panel does not show it.
        vexlo::test::WriteFile(pub / "later.txt", "made later\n");
        server->Seal();
        ASSERT_EQ(Rows(form, 1).count("later.txt"), 0u);
        struct Case {
            QString from, to;
        };
        for (const Case& c : {Case{QStringLiteral("a.txt"), QStringLiteral("later.txt")},
                              Case{QStringLiteral("docs"), QStringLiteral("empty")}}) {
            ScriptedAnswerer answers;
            ScopedAnswerer scoped(&answers);
            RenameByKeys(form, 1, c.from, c.to);
            EXPECT_EQ(answers.Asked().size(), 1u) << c.to.toStdString() << ": " << AllAsked(answers);
            EXPECT_TRUE(!answers.Asked().empty() && answers.Asked()[0].text == refused) << AllAsked(answers);
        }
        EXPECT_EQ(vexlo::test::ReadFile(pub / "later.txt"), "made later\n");
        EXPECT_EQ(vexlo::test::ReadFile(pub / "a.txt"), "a\n");
        EXPECT_EQ(vexlo::test::ReadFile(pub / "docs" / "d.txt"), "docs\n");
        EXPECT_TRUE(fs::is_directory(pub / "empty"));

        // F7 onto the name of a file or a folder: the server refuses, the file stays.
        for (const QString& name : {QStringLiteral("later.txt"), QStringLiteral("docs")}) {
            ScriptedAnswerer answers;
            answers.Push(1, name);
            ScopedAnswerer scoped(&answers);
            Key(form, 1, QString(), Qt::Key_F7);
            ASSERT_EQ(answers.Asked().size(), 2u) << AllAsked(answers);
            EXPECT_TRUE(answers.Asked()[1].text.startsWith(QStringLiteral("Не удалось создать каталог на FTP: ")));
        }
        EXPECT_EQ(vexlo::test::ReadFile(pub / "later.txt"), "made later\n");
        EXPECT_EQ(vexlo::test::ReadFile(pub / "docs" / "d.txt"), "docs\n");

        // A free name is renamed.
        ScriptedAnswerer none;
        ScopedAnswerer scoped(&none);
        RenameByKeys(form, 1, QStringLiteral("a.txt"), QStringLiteral("free.txt"));
        EXPECT_TRUE(none.Asked().empty()) << AllAsked(none);
        EXPECT_EQ(vexlo::test::ReadFile(pub / "free.txt"), "a\n");
        EXPECT_EQ(Rows(form, 1).count("free.txt"), 1u);
    }
    if (!vsftpd.ok()) GTEST_SKIP() << vsftpd.error().toStdString();
    TForm1 form;
    Start(form);
    // The user field offers the name used last ("user" above): the anonymous login is named.
    ConnectThroughDriveBox(form, 2, QStringLiteral("ftp://anonymous@127.0.0.1:") + QString::number(vsftpd.port()));
    ASSERT_EQ(Rows(form, 2), std::set<std::string>{"a.txt"});
    // vsftpd knows no MLSD: the listing by LIST is no error in the monitor.
    ASSERT_NE(Form15, nullptr);
    const QString log = Form15->MFtpMessenger1->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("Сервер не выполнил MLSD: список каталога берётся командой LIST."))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Ошибка:"))) << log.toStdString();
    ScriptedAnswerer answers;
    ScopedAnswerer scoped(&answers);
    RenameByKeys(form, 2, QStringLiteral("a.txt"), QStringLiteral(".profile"));
    EXPECT_EQ(answers.Asked().size(), 1u) << AllAsked(answers);
    EXPECT_TRUE(!answers.Asked().empty() && answers.Asked()[0].text == refused) << AllAsked(answers);
    EXPECT_EQ(vexlo::test::ReadFile(dir / "vs" / ".profile"), "the server's own\n");
    EXPECT_EQ(vexlo::test::ReadFile(dir / "vs" / "a.txt"), "a\n");
}

}  // namespace

namespace {

// A server holding names with line breaks: "nl\nreal.txt" (13 bytes) beside "nl" (14 bytes), a
// folder "dir\nx". Each row names one file, shown with its line break as "␊"; every command on
// such a row is refused with the reason and sends nothing of it (F5, F8, F11, Enter on the
// folder), as are such a name typed for F7 and a local file of such a name sent with F5; F5 on
// the row "nl" fetches the file "nl".
TEST_F(FtpPanelTest, ANameThatCannotBeSentIsShownAsSuchAndEveryCommandOnItIsRefused) {
    const fs::path odd = dir / "odd";
    fs::create_directories(odd / "pub" / "dir\nx");
    vexlo::test::WriteFile(odd / "pub" / "nl\nreal.txt", "thirteen byte");
    vexlo::test::WriteFile(odd / "pub" / "nl", "fourteen bytes");
    vexlo::test::WriteFile(odd / "pub" / "dir\nx" / "inner.txt", "inner");
    FtpTestServer logged(FtpTestServer::Pyftpdlib, odd, true);
    if (!logged.ok()) GTEST_SKIP() << logged.error().toStdString();
    logged.Seal();
    TForm1 form;
    Start(form);
    ConnectThroughDriveBox(form, 1, QStringLiteral("ftp://user:secret@127.0.0.1:") + QString::number(logged.port()) +
                                        QStringLiteral("/pub"));
    ASSERT_EQ(form.Panel(1).arcDir, QStringLiteral("/pub/"));
    EXPECT_EQ(Rows(form, 1), (std::set<std::string>{"nl\nreal.txt", "nl", "dir\nx/"}));
    std::set<std::string> captions;
    for (const TPanelEntry& e : form.ListOf(1)->Model()->Rows()) captions.insert(e.Name().toStdString());
    EXPECT_EQ(captions, (std::set<std::string>{"..", "nl␊real.txt", "nl", "dir␊x"}));

    const QString why = QStringLiteral("Имя содержит управляющий символ (LF): его нельзя отправить FTP-серверу.");
    const struct {
        const char* what;
        int panel;
        QString row;
        Qt::Key key;
    } cases[] = {
        {"F5", 1, QStringLiteral("nl␊real.txt"), Qt::Key_F5},
        {"F8", 1, QStringLiteral("nl␊real.txt"), Qt::Key_F8},
        {"F11", 1, QStringLiteral("nl␊real.txt"), Qt::Key_F11},
        {"F5 on the folder", 1, QStringLiteral("dir␊x"), Qt::Key_F5},
        {"Enter on the folder", 1, QStringLiteral("dir␊x"), Qt::Key_Return},
        {"F7", 1, QString(), Qt::Key_F7},
        {"F5 of a local file", 2, QStringLiteral("up␊load.txt"), Qt::Key_F5},
    };
    vexlo::test::WriteFile(dir / "right" / "up\nload.txt", "local");
    form.RefreshPanel(form.ListView2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedAnswerer answers;
        // F8's delete question, F7's new name.
        answers.Push(1, c.key == Qt::Key_F7 ? QStringLiteral("new\nDELE nl") : QString());
        ScopedAnswerer scoped(&answers);
        // An Enter right after F8 belongs to the delete's run of keys and opens nothing: this one
        // comes after a pause, as a person's.
        if (c.key == Qt::Key_Return) QTest::qWait(QApplication::keyboardInputInterval() + 100);
        if (c.key == Qt::Key_F11) {
            RenameByKeys(form, 1, c.row, QStringLiteral("renamed.txt"));
        } else {
            Key(form, c.panel, c.row, c.key);
        }
        bool said = false;
        for (const vexlo::ui::QuestionRequest& q : answers.Asked()) said |= q.text.contains(why);
        EXPECT_TRUE(said) << AllAsked(answers);
        // Refused at once: no question about deleting what cannot be deleted.
        if (c.key == Qt::Key_F8) {
            EXPECT_EQ(answers.Asked().size(), 1u) << AllAsked(answers);
        }
        EXPECT_EQ(form.Panel(1).arcDir, QStringLiteral("/pub/"));
    }
    EXPECT_EQ(vexlo::test::ReadFile(odd / "pub" / "nl\nreal.txt"), "thirteen byte");
    EXPECT_TRUE(fs::exists(odd / "pub" / "dir\nx" / "inner.txt"));
    EXPECT_EQ(Listing(dir / "right"), std::set<std::string>{"up\nload.txt"});
    EXPECT_EQ(Listing(odd / "pub"), (std::set<std::string>{"nl\nreal.txt", "nl", "dir\nx/"}));
    for (const std::string& line : logged.Commands())
        for (const char* command : {"RETR", "STOR", "DELE", "RNFR", "RMD", "MKD"})
            EXPECT_EQ(line.find(command), std::string::npos) << line;

    // The row "nl" is the file "nl".
    ScriptedAnswerer none;
    ScopedAnswerer scoped(&none);
    Key(form, 1, QStringLiteral("nl"), Qt::Key_F5);
    EXPECT_TRUE(none.Asked().empty()) << AllAsked(none);
    EXPECT_EQ(vexlo::test::ReadFile(dir / "right" / "nl"), "fourteen bytes");
}

// Keys that do not act on a server's panel say why, and nothing more.
TEST_F(FtpPanelTest, KeysThatCannotActOnTheServerSayWhy) {
    if (!server->ok()) GTEST_SKIP() << server->error().toStdString();
    TForm1 form;
    Start(form);
    ConnectThroughDriveBox(form, 1, QStringLiteral("ftp://user:secret@127.0.0.1:") + QString::number(server->port()) +
                                        QStringLiteral("/pub"));
    ASSERT_EQ(form.Panel(1).arcDir, QStringLiteral("/pub/"));
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        const char* said;
    } cases[] = {
        {Qt::Key_Return, Qt::NoModifier, "Файл с FTP-сервера открывается после копирования на диск (F5)."},
        {Qt::Key_F5, Qt::ShiftModifier, "Команда «Копия» недоступна, пока панель показывает архив, FTP-сервер или системные папки."},
        {Qt::Key_F9, Qt::NoModifier, "Разрезать и слить файлы можно только между двумя каталогами на диске."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        ScriptedAnswerer answers;
        ScopedAnswerer scoped(&answers);
        form.ListViewEnter(1);
        form.FocusItemByCaption(QStringLiteral("привет мир.txt"), form.ListOf(1));
        QTest::keyClick(form.ListOf(1), c.key, c.mods);
        ASSERT_EQ(answers.Asked().size(), 1u) << AllAsked(answers);
        EXPECT_EQ(answers.Asked()[0].text, QString::fromUtf8(c.said));
        EXPECT_EQ(form.Panel(1).arcDir, QStringLiteral("/pub/"));
    }
}

// F5 of marked local files onto the server, two of which are links (to itself, to the process's
// own memory) that are never read through: one error box names each, saying it was not sent; the
// others are sent.
TEST_F(FtpPanelTest, AnUploadOfUnreadableFilesSaysWhichAndWhy) {
    if (!server->ok()) GTEST_SKIP() << server->error().toStdString();
    vexlo::test::WriteFile(dir / "right" / "a.txt", "first\n");
    vexlo::test::WriteFile(dir / "right" / "z.txt", "last\n");
    fs::create_symlink("loop", dir / "right" / "loop");
    fs::create_symlink("/proc/self/mem", dir / "right" / "mem");
    TForm1 form;
    Start(form);
    ConnectThroughDriveBox(form, 1, QStringLiteral("ftp://user:secret@127.0.0.1:") + QString::number(server->port()) +
                                        QStringLiteral("/pub"));
    ASSERT_EQ(form.Panel(1).arcDir, QStringLiteral("/pub/"));
    for (const char* name : {"a.txt", "loop", "mem", "z.txt"}) Key(form, 2, QString::fromUtf8(name), Qt::Key_Insert);
    ScriptedAnswerer answers;
    ScopedAnswerer scoped(&answers);
    Key(form, 2, QStringLiteral("a.txt"), Qt::Key_F5);
    EXPECT_EQ(vexlo::test::ReadFile(dir / "srv" / "pub" / "a.txt"), "first\n");
    EXPECT_EQ(vexlo::test::ReadFile(dir / "srv" / "pub" / "z.txt"), "last\n");
    ASSERT_EQ(answers.Asked().size(), 1u) << AllAsked(answers);
    const QString box = answers.Asked()[0].text;
    for (const char* name : {"loop", "mem"}) {
        const QString said = Q(dir / "right" / name) + QStringLiteral(": это ссылка, она не передана: на FTP-сервере ссылок нет");
        EXPECT_TRUE(box.contains(said)) << AllAsked(answers);
        EXPECT_FALSE(fs::exists(dir / "srv" / "pub" / name)) << name;
    }
}

// F5 of a 1 MiB file from the server into a folder with room for 256 KiB (a tmpfs in a private
// mount namespace, the test program run again inside it): the failure names the file and gives the
// system's reason, and no part of the file is left behind.
TEST_F(FtpPanelTest, ADownloadOntoAFullDiskSaysWhy) {
    VEXLO_REQUIRE_TOOL("unshare");
    fs::create_directories(dir / "mnt");
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string script =
        "mount -t tmpfs -o size=256k vexlo-test \"$VEXLO_FULL_DISK\" 2>/dev/null || exit 77\n"
        "exec \"$0\" --gtest_also_run_disabled_tests --gtest_filter=FtpPanelTest.DISABLED_FullDiskInside\n";
    const auto r = vexlo::test::RunProgram({"unshare", "-m", "--propagation", "private", "sh", "-c", script, self},
                                           dir.path().string(), {"VEXLO_FULL_DISK=" + (dir / "mnt").string()});
    if (r.exitCode == 77) GTEST_SKIP() << "no private tmpfs here: " << r.err;
    const std::string tail = r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    EXPECT_EQ(r.exitCode, 0) << tail << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << tail;
}

// The inside of ADownloadOntoAFullDiskSaysWhy, run only by it.
TEST_F(FtpPanelTest, DISABLED_FullDiskInside) {
    if (!server->ok()) GTEST_SKIP() << server->error().toStdString();
    const char* mount = std::getenv("VEXLO_FULL_DISK");
    ASSERT_NE(mount, nullptr);
    const fs::path full(mount);
    vexlo::test::WriteFile(dir / "srv" / "pub" / "big.bin", std::string(1 << 20, 'b'));
    server->Seal();
    TForm1 form;
    Start(form);
    form.Panel(2).path = Q(full) + QStringLiteral("/");
    form.RefreshPanel(form.ListView2);
    ConnectThroughDriveBox(form, 1, QStringLiteral("ftp://user:secret@127.0.0.1:") + QString::number(server->port()) +
                                        QStringLiteral("/pub"));
    ASSERT_EQ(form.Panel(1).arcDir, QStringLiteral("/pub/"));
    ScriptedAnswerer answers;
    ScopedAnswerer scoped(&answers);
    Key(form, 1, QStringLiteral("big.bin"), Qt::Key_F5);
    ASSERT_EQ(answers.Asked().size(), 1u) << AllAsked(answers);
    const QString why = QString::fromStdString(vexlo::platform::SystemErrorText(ENOSPC));
    EXPECT_TRUE(answers.Asked()[0].text.contains(Q(full / "big.bin") + QStringLiteral(" (") + why + QStringLiteral(")")))
        << AllAsked(answers);
    EXPECT_TRUE(fs::is_empty(full));
}

}  // namespace

}  // namespace
}  // namespace ftp_panel_test
