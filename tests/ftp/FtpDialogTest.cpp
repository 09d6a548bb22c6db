// The connection dialog and the monitor: an address with user, password, port and folder
// connects; only the host and the user are remembered; the monitor never shows the password; a
// failed connection asks to retry, a refused login asks for the name and password again; nothing
// holding a control character is sent or remembered; the user name typed is the one sent; a long
// remembered server keeps the dialog on the screen.
#include "FtpTestServer.h"

#include "kit/Questions.h"
#include "locations/ftp/FtpClient.h"
#include "operations/ftp/VexloFTP.h"
#include "operations/ftp/VexloMonitor.h"
#include "support/TestSupport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace ftp_dialog_test {
namespace {

namespace {

namespace fs = std::filesystem;
using namespace vexlo;
using namespace vexlo::ui;
using locations::ftp::FtpClient;
using test::FtpTestServer;
using test::TempDir;

QWidget* AddressField(TFormFtp& f) { return f.FtpServerEdit; }
QWidget* UserField(TFormFtp& f) { return f.UserIDEdit; }
QWidget* PasswordField(TFormFtp& f) { return f.PasswordEdit; }
QWidget* FolderField(TFormFtp& f) { return f.CurrentDirEdit; }

class FtpDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
        home = dir / "home";
        fs::create_directories(home);
        previousHome = qgetenv("VEXLO_HOME");
        qputenv("VEXLO_HOME", QByteArray::fromStdString(home.string()));
        fs::create_directories(dir / "srv" / "pub");
        test::WriteFile(dir / "srv" / "pub" / "a.txt", "a");
        test::WriteFile(dir / "srv" / "victim.txt", "v");
        server = std::make_unique<FtpTestServer>(FtpTestServer::Pyftpdlib, dir / "srv", true);
        if (server->ok()) server->Seal();
    }
    void TearDown() override {
        delete Form15;
        FtpClient::Instance().Disconnect();
        qputenv("VEXLO_HOME", previousHome);
    }
    bool Connect(TFormFtp& form, const QString& address) {
        form.FtpServerEdit->setEditText(address);
        QTest::mouseClick(form.ConnectButton, Qt::LeftButton);
        return form.Connected();
    }
    QString Port() const { return QString::number(server->port()); }
    TempDir dir;
    fs::path home;
    QByteArray previousHome;
    std::unique_ptr<FtpTestServer> server;
};

TEST_F(FtpDialogTest, AddressConnectsAndOnlyHostAndUserAreRemembered) {
    if (!server->ok()) GTEST_SKIP() << server->error().toStdString();
    TFormFtp form(nullptr, 1, FtpClient::Instance());
    EXPECT_EQ(form.UserIDEdit->currentText(), QStringLiteral("Anonymous"));
    EXPECT_TRUE(form.SaveCheck->isChecked());
    EXPECT_TRUE(form.PassivCheck->isChecked());
    ASSERT_TRUE(Connect(form, QStringLiteral("ftp://user:secret@127.0.0.1:") + Port() + QStringLiteral("/pub")));
    EXPECT_EQ(form.Location(), QStringLiteral("ftp://127.0.0.1:") + Port());
    EXPECT_EQ(form.InnerDir(), QStringLiteral("/pub/"));
    EXPECT_TRUE(FtpClient::Instance().LoggedIn());
    EXPECT_EQ(FtpClient::Instance().Settings().user, QStringLiteral("user"));

    EXPECT_EQ(test::ReadFile(home / "VexloFtp.ini"), "127.0.0.1:" + Port().toStdString() + "\n");
    EXPECT_EQ(test::ReadFile(home / "VexloUser.ini"), "user\n");
    for (const auto& e : fs::recursive_directory_iterator(home))
        if (e.is_regular_file()) EXPECT_EQ(test::ReadFile(e.path()).find("secret"), std::string::npos) << e.path();

    ASSERT_NE(Form15, nullptr);
    const QString log = Form15->MFtpMessenger1->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("PASS ****")));
    EXPECT_FALSE(log.contains(QStringLiteral("secret")));

    // A second dialog offers the remembered server first; typing it in other letters adds nothing.
    TFormFtp again(nullptr, 2, FtpClient::Instance());
    EXPECT_EQ(again.FtpServerEdit->currentText(), QStringLiteral("127.0.0.1:") + Port());
    QStringList list{QStringLiteral("host")};
    RememberFtpEntry(list, QStringLiteral("Host"));
    EXPECT_EQ(list.size(), 1);
}

TEST_F(FtpDialogTest, WithoutSaveNothingIsWrittenAndAFolderWithoutSlashesIsMadeAbsolute) {
    if (!server->ok()) GTEST_SKIP() << server->error().toStdString();
    TFormFtp form(nullptr, 1, FtpClient::Instance());
    form.SaveCheck->setChecked(false);
    form.UserIDEdit->setEditText(QStringLiteral("user"));
    form.PasswordEdit->setText(QStringLiteral("secret"));
    form.CurrentDirEdit->setText(QStringLiteral("pub"));
    ASSERT_TRUE(Connect(form, QStringLiteral("127.0.0.1:") + Port()));
    EXPECT_EQ(form.InnerDir(), QStringLiteral("/pub/"));
    EXPECT_FALSE(fs::exists(home / "VexloFtp.ini"));
    EXPECT_FALSE(fs::exists(home / "VexloUser.ini"));
}

// A server that cannot be reached (it has stopped): the retry question, as often as answered so.
TEST_F(FtpDialogTest, AFailedConnectionAsksToRetryAndKeepsThePanel) {
    if (!server->ok()) GTEST_SKIP() << server->error().toStdString();
    const QString port = Port();
    server.reset();
    ScriptedAnswerer answers;
    answers.Push(1);  // "&Да": try again
    answers.Push(2);  // "&Нет"
    ScopedAnswerer scoped(&answers);
    TFormFtp form(nullptr, 1, FtpClient::Instance());
    EXPECT_FALSE(Connect(form, QStringLiteral("user:secret@127.0.0.1:") + port));
    ASSERT_EQ(answers.Asked().size(), 2u);
    EXPECT_EQ(answers.Asked()[0].text, QStringLiteral("Не удалось подключиться к FTP. Повторить?"));
    EXPECT_TRUE(form.Location().isEmpty());
    ASSERT_NE(Form15, nullptr);
    EXPECT_FALSE(Form15->isVisible());
}

// The server is reached and refuses the password: the box says so (not that the connection
// failed), no retry of the same name and password is offered, and the dialog stays with the
// user name to type again; the monitor shows the server's answer meanwhile. Typed right, they
// connect.
TEST_F(FtpDialogTest, ARefusedLoginSaysSoAndAsksForTheNameAndPasswordAgain) {
    if (!server->ok()) GTEST_SKIP() << server->error().toStdString();
    ScriptedAnswerer answers;
    ScopedAnswerer scoped(&answers);
    TFormFtp form(nullptr, 1, FtpClient::Instance());
    form.show();
    QApplication::setActiveWindow(&form);
    form.UserIDEdit->setEditText(QStringLiteral("user"));
    form.PasswordEdit->setText(QStringLiteral("wrong"));
    EXPECT_FALSE(Connect(form, QStringLiteral("127.0.0.1:") + Port()));
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_EQ(answers.Asked()[0].text.toStdString(), "Сервер отказал во входе (неверное имя или пароль).\n"
                                                     "Введите имя пользователя и пароль ещё раз.");
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.focusWidget(), form.UserIDEdit);
    ASSERT_NE(Form15, nullptr);
    EXPECT_TRUE(Form15->isVisible());
    EXPECT_TRUE(Form15->MFtpMessenger1->toPlainText().contains(QStringLiteral("< 530")));
    // The monitor never covers the dialog, nor takes its keys.
    EXPECT_FALSE(Form15->frameGeometry().intersects(form.frameGeometry()));
    EXPECT_NE(QApplication::activeWindow(), Form15);

    form.PasswordEdit->setText(QStringLiteral("secret"));
    EXPECT_TRUE(Connect(form, QStringLiteral("127.0.0.1:") + Port()));
    EXPECT_EQ(answers.Asked().size(), 1u);
    EXPECT_TRUE(Form15->isVisible());

    // The dialog opened again and closed without connecting leaves the connection's monitor.
    TFormFtp again(nullptr, 1, FtpClient::Instance());
    again.show();
    QTest::mouseClick(again.CloseButton, Qt::LeftButton);
    EXPECT_FALSE(again.isVisible());
    EXPECT_TRUE(Form15->isVisible());
}

// "anonymous" typed over the remembered "Anonymous" and left with Tab stays as typed, and that is
// the name the server gets (this one tells the two apart: only "anonymous" may log in).
TEST_F(FtpDialogTest, TheUserNameTypedIsTheNameSent) {
    if (!server->ok()) GTEST_SKIP() << server->error().toStdString();
    test::WriteFile(home / "VexloUser.ini", "Anonymous\n");
    ScriptedAnswerer answers;
    ScopedAnswerer scoped(&answers);
    TFormFtp form(nullptr, 1, FtpClient::Instance());
    form.show();
    QApplication::setActiveWindow(&form);
    form.FtpServerEdit->setEditText(QStringLiteral("127.0.0.1:") + Port());
    QLineEdit* user = form.UserIDEdit->lineEdit();
    form.UserIDEdit->setFocus();
    QTest::keyClick(user, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(user, QStringLiteral("anonymous"));
    QTest::keyClick(user, Qt::Key_Tab);
    EXPECT_FALSE(form.UserIDEdit->hasFocus());
    EXPECT_EQ(form.UserIDEdit->currentText().toStdString(), "anonymous");
    QTest::mouseClick(form.ConnectButton, Qt::LeftButton);
    EXPECT_TRUE(form.Connected()) << (answers.Asked().empty() ? std::string() : answers.Asked()[0].text.toStdString());
    EXPECT_EQ(FtpClient::Instance().Settings().user.toStdString(), "anonymous");
    const std::vector<std::string> commands = server->Commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "USER anonymous"), commands.end());
    // Remembered as used, in place of "Anonymous", and offered first the next time.
    EXPECT_EQ(test::ReadFile(home / "VexloUser.ini"), "anonymous\n");
    TFormFtp next(nullptr, 1, FtpClient::Instance());
    EXPECT_EQ(next.UserIDEdit->currentText().toStdString(), "anonymous");
    QStringList users{QStringLiteral("a"), QStringLiteral("Bob"), QStringLiteral("c")};
    RememberLastFtpEntry(users, QStringLiteral("bob"));
    EXPECT_EQ(users, (QStringList{QStringLiteral("bob"), QStringLiteral("a"), QStringLiteral("c")}));
}

// A user name, password, host or folder holding a control character (a line break would end the
// command and start another: "DELE victim.txt"), percent-encoded in the address or typed into its
// field, is refused with a box that names it, the field it came from focused, before anything
// reaches the server and before anything is remembered. A remembered entry holding one is not
// offered.
TEST_F(FtpDialogTest, ControlCharactersAreRefusedBeforeAnythingIsSentOrRemembered) {
    if (!server->ok()) GTEST_SKIP() << server->error().toStdString();
    const QString at = QStringLiteral("127.0.0.1:") + Port();
    const QString user = QStringLiteral("Имя пользователя содержит управляющий символ (%1): его нельзя отправить FTP-серверу.");
    const QString password = QStringLiteral("Пароль содержит управляющий символ (%1): его нельзя отправить FTP-серверу.");
    const QString folder = QStringLiteral("Директория содержит управляющий символ (%1): её нельзя отправить FTP-серверу.");
    const QString host = QStringLiteral("Адрес FTP-сервера содержит управляющий символ (%1).");
    struct Case {
        QString address, user, password, folder;
        QString said;
        QWidget* (*field)(TFormFtp&);
    };
    const Case cases[] = {
        {QStringLiteral("anonymous:x%0D%0ADELE%20victim.txt@") + at, {}, {}, {}, password.arg(QStringLiteral("CR")),
         AddressField},
        {QStringLiteral("anonymous%0D%0ADELE%20victim.txt@") + at, {}, {}, {}, user.arg(QStringLiteral("CR")),
         AddressField},
        {QStringLiteral("ftp://anonymous:x%00@") + at, {}, {}, {}, password.arg(QStringLiteral("NUL")),
         AddressField},
        {at + QStringLiteral("/pub%0ADELE%20victim.txt"), {}, {}, {}, folder.arg(QStringLiteral("LF")),
         AddressField},
        {QStringLiteral("127.0.0.1\x01:") + Port(), {}, {}, {}, host.arg(QStringLiteral("0x01")),
         AddressField},
        {at, QStringLiteral("anonymous\r\nDELE victim.txt"), {}, {}, user.arg(QStringLiteral("CR")),
         UserField},
        {at, {}, QStringLiteral("x\nDELE victim.txt"), {}, password.arg(QStringLiteral("LF")),
         PasswordField},
        {at, {}, {}, QStringLiteral("pub\tx"), folder.arg(QStringLiteral("TAB")), FolderField},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.toStdString() + " " + c.said.toStdString());
        ScriptedAnswerer answers;
        ScopedAnswerer scoped(&answers);
        TFormFtp form(nullptr, 1, FtpClient::Instance());
        if (!c.user.isEmpty()) form.UserIDEdit->setEditText(c.user);
        if (!c.password.isEmpty()) form.PasswordEdit->setText(c.password);
        if (!c.folder.isEmpty()) form.CurrentDirEdit->setText(c.folder);
        EXPECT_FALSE(Connect(form, c.address));
        ASSERT_EQ(answers.Asked().size(), 1u);
        EXPECT_EQ(answers.Asked()[0].text.toStdString(), c.said.toStdString());
        QWidget* field = c.field(form);
        EXPECT_TRUE(form.focusWidget() == field || field->isAncestorOf(form.focusWidget()));
        EXPECT_TRUE(server->Commands().empty()) << server->Commands().front();
        EXPECT_FALSE(fs::exists(home / "VexloFtp.ini"));
        EXPECT_FALSE(fs::exists(home / "VexloUser.ini"));
        EXPECT_TRUE(Form15 == nullptr || !Form15->isVisible());
    }
    EXPECT_EQ(test::ReadFile(dir / "srv" / "victim.txt"), "v");

    test::WriteFile(home / "VexloUser.ini", "good\nbad\tname\nbad\rname\n");
    test::WriteFile(home / "VexloFtp.ini", "host.example\nbad\x01host\n");
    TFormFtp form(nullptr, 1, FtpClient::Instance());
    EXPECT_EQ(form.UserIDEdit->count(), 1);
    EXPECT_EQ(form.UserIDEdit->itemText(0).toStdString(), "good");
    EXPECT_EQ(form.FtpServerEdit->count(), 1);
    EXPECT_EQ(form.FtpServerEdit->itemText(0).toStdString(), "host.example");
}

// A remembered server of 3,000 characters: the dialog and its list stay within the screen, the
// buttons on it; connecting to it says that it is no server's name, without asking anyone.
TEST_F(FtpDialogTest, ALongRememberedServerKeepsTheDialogOnTheScreen) {
    if (!server->ok()) GTEST_SKIP() << server->error().toStdString();
    const std::string longHost = std::string(2988, 'a') + ".example.org";
    test::WriteFile(home / "VexloFtp.ini", longHost + "\n127.0.0.1:" + Port().toStdString() + "\n");
    test::WriteFile(home / "VexloUser.ini", std::string(3000, 'u') + "\n");
    ScriptedAnswerer answers;
    ScopedAnswerer scoped(&answers);
    TFormFtp form(nullptr, 1, FtpClient::Instance());
    form.show();
    ASSERT_EQ(form.FtpServerEdit->currentText().size(), 3000);
    const QRect screen = form.screen()->availableGeometry();
    EXPECT_LE(form.frameGeometry().width(), screen.width());
    for (QWidget* w : {static_cast<QWidget*>(form.ConnectButton), static_cast<QWidget*>(form.CloseButton)})
        EXPECT_TRUE(form.rect().contains(QRect(w->mapTo(&form, QPoint(0, 0)), w->size()))) << w->objectName().toStdString();
    for (QComboBox* box : {form.FtpServerEdit, form.UserIDEdit}) {
        box->showPopup();
        EXPECT_LE(box->view()->window()->width(), screen.width()) << box->objectName().toStdString();
        box->hidePopup();
    }
    EXPECT_FALSE(Connect(form, form.FtpServerEdit->currentText()));
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_EQ(answers.Asked()[0].text.toStdString(), "Неверный адрес FTP-сервера.");
    EXPECT_TRUE(server->Commands().empty());
}

}  // namespace

}  // namespace
}  // namespace ftp_dialog_test
