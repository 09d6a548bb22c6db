// "vexlo scrivlet ..." as a process of its own: the window under Xvfb (caption, screenshot),
// "/saveas" answered through VEXLO_ANSWERS, "/print" into a PDF file.
#include <gtest/gtest.h>

#include <string>

#include "platform/CodePages.h"
#include "support/TestSupport.h"
#include "support/XServer.h"

using vexlo::test::ReadFile;
using vexlo::test::RunProgram;
using vexlo::test::TempDir;
using vexlo::test::WriteFile;

namespace {

std::string Cp1251(const std::string& utf8) {
    std::string out;
    vexlo::platform::Utf8ToCodePage(utf8, vexlo::platform::CodePage::Cp1251, out);
    return out;
}

}  // namespace

TEST(ScrivletProcess, ShowsTheWindowWithTheFileInItsCaption) {
    VEXLO_REQUIRE_TOOL("Xvfb");
    VEXLO_REQUIRE_TOOL("xdotool");
    VEXLO_REQUIRE_TOOL("import");
    TempDir home, dir;
    vexlo::test::XServer x("1024x768x24");
    ASSERT_TRUE(x.Running()) << x.Error();
    const auto file = dir / "заметка.txt";
    WriteFile(file, Cp1251("Привет\r\nмир\r\n"));
    const auto shot = vexlo::test::BinaryDir() / "scrivlet-screenshot.png";
    const auto script = vexlo::test::SourceDir() / "tests/viewers/data/scrivlet-screenshot.sh";
    const auto r = RunProgram({script.string(), vexlo::test::VexloBinary().string(), file.string(), shot.string()}, {},
                              {x.Env(), "VEXLO_HOME=" + home.path().string(), "QT_QPA_PLATFORM=xcb"});
    EXPECT_NE(r.out.find("заметка.txt - Текстовый редактор"), std::string::npos) << r.out << r.err;
    ASSERT_TRUE(std::filesystem::exists(shot));
    EXPECT_GT(std::filesystem::file_size(shot), 1000u);
    std::printf("screenshot: %s\n", shot.c_str());
}

TEST(ScrivletProcess, SaveAsWritesTheSameBytesAndEnds) {
    TempDir home, dir;
    const std::string bytes = Cp1251("Первая строка\r\nВторая\n") + std::string("\0", 1) + Cp1251("после нуля\r\rконец\r\n");
    WriteFile(dir / "in.txt", bytes);
    const auto out = dir / "out.txt";
    const auto r = RunProgram({vexlo::test::VexloBinary().string(), "scrivlet", "/saveas", (dir / "in.txt").string()}, {},
                              {"VEXLO_HOME=" + home.path().string(), "VEXLO_ANSWERS=1:" + out.string() + "|Текст Windows"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(RunProgram({"cmp", (dir / "in.txt").string(), out.string()}).exitCode, 0);
    EXPECT_EQ(ReadFile(out), bytes);
}

TEST(ScrivletProcess, PrintWritesThePdfOfTheDocument) {
    VEXLO_REQUIRE_TOOL("pdftotext");
    TempDir home, dir;
    WriteFile(dir / "p.txt", Cp1251("Отчёт за день\r\nLine two\r\n\r\nКонец"));
    const auto pdf = dir / "p.pdf";
    // "/print" opens the preview; with VEXLO_PRINT_PDF the preview's print goes to that file and
    // the process ends.
    const auto r = RunProgram({vexlo::test::VexloBinary().string(), "scrivlet", "/print", (dir / "p.txt").string()}, {},
                              {"VEXLO_HOME=" + home.path().string(), "VEXLO_PRINT_PDF=" + pdf.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto text = RunProgram({"pdftotext", "-layout", pdf.string(), "-"});
    ASSERT_EQ(text.exitCode, 0);
    std::string got = text.out;
    while (!got.empty() && (got.back() == '\f' || got.back() == '\n')) got.pop_back();
    EXPECT_EQ(got, "Отчёт за день\nLine two\n\nКонец");
}

// A document whose folder and name are not UTF-8 ("d\xFF/caf\xE9.txt") reaches the editor process
// as its bytes: it is read, not taken for a new, empty document.
TEST(ScrivletProcess, ADocumentWhoseNameIsNotUtf8IsReadByItsBytes) {
    TempDir home, dir;
    const auto folder = dir / "d\xFF";
    std::filesystem::create_directories(folder);
    const std::string bytes = Cp1251("Строка один\r\nLine two\r\n");
    WriteFile(folder / "caf\xE9.txt", bytes);
    const auto out = dir / "out.txt";
    const auto r = RunProgram({vexlo::test::VexloBinary().string(), "scrivlet", "/saveas", (folder / "caf\xE9.txt").string()},
                              {}, {"VEXLO_HOME=" + home.path().string(), "VEXLO_ANSWERS=1:" + out.string() + "|Текст Windows"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(out), bytes);
}
