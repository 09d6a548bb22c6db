// Erasing a CD/DVD: the question's Enter is "No", and in safe mode a real drive is never erased or
// written: the burner's arguments are recorded instead and the work counts as done.
#include "kit/Questions.h"
#include "operations/cdwrite/CdBurner.h"
#include "operations/cdwrite/VexloDrv.h"
#include "support/TestSupport.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace cd_erase_test {
namespace {

using namespace vexlo::ui;
using namespace vexlo::ui::cdwrite;
using vexlo::test::ReadFile;
using vexlo::test::TempDir;

namespace {

// Sets a variable for a scope and puts back what it was.
struct ScopedEnv {
    ScopedEnv(const char* name, const std::string& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        qputenv(name, QByteArray::fromStdString(value));
    }
    ~ScopedEnv() {
        if (had_) qputenv(name_, old_);
        else qunsetenv(name_);
    }
    const char* name_;
    bool had_;
    QByteArray old_;
};

}  // namespace

TEST(CdErase, TheQuestionDefaultsToNoAndNoErasesNothing) {
    VEXLO_REQUIRE_TOOL("xorriso");
    TempDir dir;
    const std::string disc = "stdio:" + (dir / "disc.iso").string();
    vexlo::test::WriteFile(dir / "disc.iso", std::string(4096, 'd'));
    ScopedEnv drives("VEXLO_CD_DRIVES", disc);
    TForm11 w;
    w.show();
    w.DriveBox1->setCurrentIndex(w.DriveBox1->findData(QString::fromStdString(disc)));
    w.DriveBox1Change();
    ScriptedAnswerer answers;  // closed without an answer
    ScopedAnswerer scope(&answers);
    QTest::mouseClick(w.Button3, Qt::LeftButton);
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_EQ(answers.Asked()[0].text, QStringLiteral("Все данные на диске будут уничтожины, продолжить?"));
    EXPECT_EQ(answers.Asked()[0].defaultButton, 2);
    EXPECT_EQ(w.Phase(), 0);
    EXPECT_EQ(ReadFile(dir / "disc.iso"), std::string(4096, 'd'));
}

TEST(CdErase, SafeModeRecordsTheEraseOfARealDriveInsteadOfRunningIt) {
    TempDir logs;
    ScopedEnv safe("VEXLO_SAFE", "1");
    ScopedEnv log("VEXLO_SAFE_LOG", (logs / "safe.log").string());
    TCdBurner burner;
    burner.SelectDevice(QStringLiteral("/dev/sr9"));
    QSignalSpy done(&burner, &TCdBurner::EraseDone);
    ASSERT_TRUE(burner.Erase());
    EXPECT_FALSE(burner.Busy()) << "no burner process runs";
    ASSERT_TRUE(done.count() > 0 || done.wait(10000));
    EXPECT_FALSE(done.first().at(0).toBool()) << "recorded counts as done";
    const std::string recorded = ReadFile(logs / "safe.log");
    EXPECT_NE(recorded.find("CdBurner\t"), std::string::npos) << recorded;
    EXPECT_NE(recorded.find("/dev/sr9\t-blank\tas_needed"), std::string::npos) << recorded;
}

}  // namespace
}  // namespace cd_erase_test
