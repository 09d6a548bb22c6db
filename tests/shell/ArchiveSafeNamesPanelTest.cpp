// Entries whose stored names the engine renames for safety (a drive prefix, "..", a leading "/"),
// out of a ZIP and a TAR in the real window: the rows are the names the engine writes, F5 of every
// row writes what `vexlo-arc extract` writes, and nothing says the archive has changed.
#include "support/TestSupport.h"
#include "WindowHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

using namespace vexlo::ui;
using vexlo::test::RunProgram;
namespace fs = std::filesystem;

namespace {

class ArchiveSafeNamesPanel : public DumpedPanelsHome {};

QString AllAsked(const ScriptedAnswerer& answers) {
    QString all;
    for (const QuestionRequest& q : answers.Asked()) all += q.text + QLatin1Char('\n');
    return all;
}

}  // namespace

TEST_F(ArchiveSafeNamesPanel, F5OfEveryRowWritesWhatTheEngineWrites) {
    VEXLO_REQUIRE_TOOL("python3");
    VEXLO_REQUIRE_TOOL("diff");
    const char* make = R"PY(
import io, tarfile, zipfile
names = ["C:\\escape_c.txt", "C:/escape_c2.txt", "../up.txt", "/abs/y.txt", "ok.txt"]
with zipfile.ZipFile("left/n.zip", "w") as z:
    for n in names: z.writestr(zipfile.ZipInfo(n), "data " + n)
with tarfile.open("left/n.tar", "w", format=tarfile.GNU_FORMAT) as t:
    for n in names:
        d = ("data " + n).encode(); i = tarfile.TarInfo(n); i.size = len(d); t.addfile(i, io.BytesIO(d))
)PY";
    ASSERT_EQ(RunProgram({"python3", "-c", make}, data.path().string()).exitCode, 0);
    for (const char* archive : {"n.zip", "n.tar"}) {
        SCOPED_TRACE(archive);
        vexlo::test::Shell("rm -rf right/* oracle", data.path().string());
        const auto x = RunProgram({vexlo::test::ArcBinary().string(), "extract", (data / "left" / archive).string(),
                                   (data / "oracle").string()});
        ASSERT_EQ(x.exitCode, 0) << x.err;
        ASSERT_TRUE(fs::exists(data / "oracle" / "\\escape_c.txt"));
        ASSERT_TRUE(fs::exists(data / "oracle" / "escape_c2.txt"));
        ScriptedAnswerer answers;
        ScopedAnswerer scope(&answers);
        TForm1 form;
        ShowWindow(form, false);
        Key(form, QString::fromUtf8(archive), Qt::Key_Return);
        EXPECT_EQ(LeftRows(), (std::set<std::string>{"\\escape_c.txt", "escape_c2.txt", "up.txt", "abs/", "ok.txt"}));
        form.ListViewEnter(1);
        QTest::keyClick(form.ListView1, Qt::Key_Asterisk, Qt::KeypadModifier);
        Key(form, QString(), Qt::Key_F5);
        const auto diff = RunProgram({"diff", "-r", (data / "oracle").string(), (data / "right").string()});
        EXPECT_EQ(diff.exitCode, 0) << diff.out << diff.err;
        const QString asked = AllAsked(answers);
        EXPECT_FALSE(asked.contains(QStringLiteral("изменился"))) << asked.toStdString();
        EXPECT_FALSE(fs::exists(data / "right" / "C:"));
    }
}
