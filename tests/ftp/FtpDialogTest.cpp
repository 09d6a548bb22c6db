// The connection dialog and the monitor: an address with user, password, port and folder
// connects; only the host and the user are remembered; the monitor never shows the password; a
// failed login asks to retry.
#include "FtpTestServer.h"

#include "kit/Questions.h"
#include "locations/ftp/FtpClient.h"
#include "operations/ftp/VexloFTP.h"
#include "operations/ftp/VexloMonitor.h"
#include "support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace vexlo;
using namespace vexlo::ui;
using locations::ftp::FtpClient;
using test::FtpTestServer;
using test::TempDir;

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
        server = std::make_unique<FtpTestServer>(FtpTestServer::Pyftpdlib, dir / "srv");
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

TEST_F(FtpDialogTest, AFailedLoginAsksToRetryAndKeepsThePanel) {
    if (!server->ok()) GTEST_SKIP() << server->error().toStdString();
    ScriptedAnswerer answers;
    answers.Push(1);  // "&Да": try again
    answers.Push(2);  // "&Нет"
    ScopedAnswerer scoped(&answers);
    TFormFtp form(nullptr, 1, FtpClient::Instance());
    EXPECT_FALSE(Connect(form, QStringLiteral("user:wrong@127.0.0.1:") + Port()));
    ASSERT_EQ(answers.Asked().size(), 2u);
    EXPECT_EQ(answers.Asked()[0].text, QStringLiteral("Не удалось подключиться к FTP. Повторить?"));
    EXPECT_TRUE(form.Location().isEmpty());
    ASSERT_NE(Form15, nullptr);
    EXPECT_FALSE(Form15->isVisible());
}

}  // namespace
