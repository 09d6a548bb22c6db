// An FTP panel: a command pressed right after Insert (keys back to back) acts on the row Insert
// marked, not on the row the cursor moved on to.
#include "FtpTestServer.h"

#include "kit/Questions.h"
#include "locations/ftp/FtpClient.h"
#include "operations/ftp/VexloFTP.h"
#include "operations/ftp/VexloMonitor.h"
#include "shell/DriveBoxChoice.h"
#include "shell/OperationsHost.h"
#include "shell/VexloM.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>

namespace ftp_marks_test {
namespace {

namespace {

namespace fs = std::filesystem;
using namespace vexlo::ui;
using vexlo::locations::ftp::FtpClient;
using vexlo::test::FtpTestServer;
using vexlo::test::TempDir;

QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

class FtpMarks : public ::testing::Test {
protected:
    void SetUp() override {
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
        setenv("VEXLO_HOME", (dir / "home").c_str(), 1);
        fs::create_directories(dir / "home");
        fs::create_directories(dir / "right");
        fs::create_directories(dir / "srv" / "pub");
        for (const char* n : {"a.txt", "b.txt", "c.txt", "d.txt"}) vexlo::test::WriteFile(dir / "srv" / "pub" / n, n);
        server = std::make_unique<FtpTestServer>(FtpTestServer::Pyftpdlib, dir / "srv");
        if (server->ok()) server->Seal();
    }
    void TearDown() override {
        delete Form15;
        FtpClient::Instance().Disconnect();
        unsetenv("VEXLO_HOME");
    }
    TempDir dir;
    std::unique_ptr<FtpTestServer> server;
};

TEST_F(FtpMarks, CopyAndDeleteRightAfterInsertTakeTheMarkedFile) {
    if (!server->ok()) GTEST_SKIP() << server->error().toStdString();
    TForm1 form;
    InstallFileCommands(form);
    form.show();
    form.FormShow({QStringLiteral("vexlo"), Q(dir / "right"), Q(dir / "right")});
    QApplication::setActiveWindow(&form);
    const QString address = QStringLiteral("ftp://user:secret@127.0.0.1:") + QString::number(server->port()) + QStringLiteral("/pub");
    std::function<void()> fill = [&] {
        auto* dialog = qobject_cast<TFormFtp*>(QApplication::activeModalWidget());
        if (!dialog) {
            QTimer::singleShot(10, qApp, fill);
            return;
        }
        dialog->FtpServerEdit->setEditText(address);
        QTest::mouseClick(dialog->ConnectButton, Qt::LeftButton);
    };
    QTimer::singleShot(0, qApp, fill);
    DriveBoxSelect(form, 1, 1);
    ASSERT_EQ(form.Panel(1).arcDir, QStringLiteral("/pub/"));

    form.ListViewEnter(1);
    form.ListView1->setFocus();
    for (Qt::Key k : {Qt::Key_Home, Qt::Key_Down, Qt::Key_Insert, Qt::Key_F5}) QTest::keyClick(form.ListView1, k);
    EXPECT_EQ(vexlo::test::ReadFile(dir / "right" / "a.txt"), "a.txt");
    EXPECT_FALSE(fs::exists(dir / "right" / "b.txt"));

    ScriptedAnswerer answers;
    answers.Push(1);  // the delete question: "&Да"
    ScopedAnswerer scoped(&answers);
    for (int r = 0; r < form.ListView1->Model()->rowCount(); ++r) form.ListView1->Model()->SetMarked(r, false);
    form.Panel(1).markedCount = 0;
    form.ListViewEnter(1);
    form.ListView1->setFocus();
    form.FocusItemByCaption(QStringLiteral("c.txt"), form.ListView1);
    for (Qt::Key k : {Qt::Key_Insert, Qt::Key_F8}) QTest::keyClick(form.ListView1, k);
    ASSERT_FALSE(answers.Asked().empty());
    EXPECT_FALSE(fs::exists(dir / "srv" / "pub" / "c.txt"));
    EXPECT_TRUE(fs::exists(dir / "srv" / "pub" / "d.txt"));
}

}  // namespace

}  // namespace
}  // namespace ftp_marks_test
