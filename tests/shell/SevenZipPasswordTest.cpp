// 7-Zip archives unpacked from the window (Shift+F2): the password is asked only for an archive
// that needs one, and Esc at that question says that nothing was unpacked.
#include "kit/Questions.h"
#include "shell/OperationsHost.h"
#include "shell/VexloM.h"
#include "shell/VexloMenus.h"
#include "shell/VexloModes.h"
#include "support/TestSupport.h"
#include "WindowHome.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace seven_zip_password_test {
namespace {

using namespace vexlo::ui;
using vexlo::test::RunProgram;
using vexlo::test::TempDir;
namespace fs = std::filesystem;

namespace {


// Compared by exact equality, so any change of the program's wording makes the count 0 and both
// tests fail.
const QString kPrompt = QStringLiteral("Если распаковки архива требуется пароль, введите пароль (проверка не производится):");

class SevenZipPassword : public WindowHome {
protected:
    void SetUp() override {
        WindowHome::SetUp();
        fs::create_directories(data / "src/docs");
        vexlo::test::WriteFile(data / "src/a.txt", "alpha\n");
        vexlo::test::WriteFile(data / "src/docs/b.txt", std::string(9000, 'b'));
    }
    // 7zz runs inside src and packs ".", so the stored names are relative, such as docs/b.txt, and
    // unpack straight under the archive's own folder. A failed run is recorded as a test failure,
    // but the path is returned all the same.
    fs::path Make7z(const std::string& name, const std::vector<std::string>& options) {
        const fs::path archive = data / "left" / name;
        std::vector<std::string> argv{"7zz", "a", "-bso0", "-bsp0"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {archive.string(), "."});
        EXPECT_EQ(RunProgram(argv, (data / "src").string()).exitCode, 0) << name;
        return archive;
    }
    // Shift+F2 on the archive: it is unpacked into a folder of its name in the right panel.
    void Unpack(const QString& name) {
        // The window lives only for this call: the callers look at the right panel's folder after
        // it has been destroyed.
        TForm1 form;
        ShowWindow(form);
        form.ListViewEnter(1);
        form.FocusItemByCaption(name, form.ListView1);
        QTest::keyClick(form.ListView1, Qt::Key_F2, Qt::ShiftModifier);
    }
    int PasswordQuestions(const ScriptedAnswerer& a) const {
        int n = 0;
        for (const auto& q : a.Asked()) n += q.text == kPrompt;
        return n;
    }
};

}  // namespace

TEST_F(SevenZipPassword, AskedOnlyForArchivesThatNeedOne) {
    VEXLO_REQUIRE_TOOL("7zz");
    // With -psecret alone the file names stay readable and only the contents are encrypted;
    // -mhe=on encrypts the headers too, so even listing the archive takes the password.
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool asks;
    } cases[] = {{"plain.7z", {}, false},
                 {"secret.7z", {"-psecret"}, true},
                 {"hidden.7z", {"-psecret", "-mhe=on"}, true}};
    for (const Case& c : cases) {
        Make7z(c.name, c.options);
        // Made anew for each archive, so the questions of one case are not counted in the next. It
        // is declared before the scope that points to it and so outlives it.
        ScriptedAnswerer answers;
        if (c.asks) answers.Push(1, QStringLiteral("secret"));
        ScopedAnswerer scope(&answers);
        Unpack(QString::fromUtf8(c.name));
        EXPECT_EQ(PasswordQuestions(answers), c.asks ? 1 : 0) << c.name;
        // Any box other than the password question fails the case and shows its text.
        for (const auto& q : answers.Asked())
            if (q.text != kPrompt) ADD_FAILURE() << c.name << ": " << q.text.toStdString();
        // The stem drops the extension: plain.7z is expected in right/plain.
        const fs::path out = data / "right" / fs::path(c.name).stem();
        EXPECT_EQ(vexlo::test::ReadFile(out / "a.txt"), "alpha\n") << c.name;
        EXPECT_EQ(vexlo::test::ReadFile(out / "docs/b.txt"), std::string(9000, 'b')) << c.name;
    }
}

TEST_F(SevenZipPassword, EscAtTheQuestionSaysNothingWasUnpacked) {
    VEXLO_REQUIRE_TOOL("7zz");
    Make7z("secret.7z", {"-psecret"});
    ScriptedAnswerer answers;
    answers.Push(0);  // Esc: the box closed without an answer
    ScopedAnswerer scope(&answers);
    Unpack(QStringLiteral("secret.7z"));
    // Exactly one: the question must not come back after Esc.
    EXPECT_EQ(PasswordQuestions(answers), 1);
    bool told = false;
    for (const auto& q : answers.Asked()) told |= q.text.contains(QStringLiteral("отменена"));
    EXPECT_TRUE(told);
    // Not even an empty folder named secret may stay behind.
    EXPECT_TRUE(fs::is_empty(data / "right"));
}

}  // namespace
}  // namespace seven_zip_password_test
