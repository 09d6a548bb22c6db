// "vexlo scrivlet ..." as a process of its own: the window under Xvfb (caption, screenshot, keys
// typed by xdotool), "/saveas" answered through VEXLO_ANSWERS, "/print" into a PDF file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/CodePages.h"
#include "support/IoFaults.h"
#include "support/TestSupport.h"
#include "support/XServer.h"

using vexlo::test::ReadFile;
using vexlo::test::RunProgram;
using vexlo::test::TempDir;
using vexlo::test::WriteFile;
namespace fs = std::filesystem;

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

// The editor and its file on disk, as the person meets it: typed at by xdotool, its question boxes
// answered by Enter (their safe answers: Cancel, "no" for edits, "yes" for a plain reload).
// A file whose bytes 48-64 KB fail to read (made at test time by a preloaded read()) opens with a
// message and is not cut by Ctrl+S; a file "sed -i" changed is not written over by Ctrl+S; a file
// appended to is offered again when the window comes back; F10 or a lone Alt, then Down or Enter,
// opens the first menu.
TEST(ScrivletProcess, KeysAndTheFileOnDiskUnderXvfb) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the fault library cannot be preloaded into a sanitized program (its runtime must come first)";
#endif
    VEXLO_REQUIRE_TOOL("Xvfb");
    VEXLO_REQUIRE_TOOL("xdotool");
    VEXLO_REQUIRE_TOOL("xmessage");
    vexlo::test::XServer x;
    ASSERT_TRUE(x.Running()) << x.Error();
    std::string big;
    for (int i = 0; big.size() < 252000; ++i) big += "line " + std::to_string(i) + " of the text to be kept\n";
    big.resize(252000);
    struct Case {
        const char* name;
        std::string bytes;   // of the file the editor opens
        std::string env;     // more environment for the editor
        std::string keys;    // the script's part once the window has the keys ($F the file)
        std::function<void(const fs::path& file, const std::string& questions, const std::string& out)> check;
    };
    const Case cases[] = {
        {"a bad block", big, "LD_PRELOAD='" + vexlo::test::IoFaultsLibrary().string() + "' VEXLO_FAIL_READ=\"$F:49152:65536\"",
         "shown 1; answer 1; xdotool windowfocus --sync \"$w\"; xdotool key ctrl+End x ctrl+s; shown 2; answer 2\n",
         [&](const fs::path& file, const std::string& questions, const std::string&) {
             EXPECT_EQ(vexlo::test::FileSizeAndHash(file), vexlo::test::SizeAndHash(big));
             EXPECT_NE(questions.find("error\tФайл " + file.string() + " прочитан не полностью"), std::string::npos) << questions;
             EXPECT_NE(questions.find("Если записать документ поверх файла, остальная часть файла будет потеряна.\t3"),
                       std::string::npos) << questions;
         }},
        {"sed -i after a save", "apples\npears\n", "",
         "xdotool key ctrl+End a ctrl+s; saved a\n"
         "sed -i s/pears/plums/ \"$F\"; xdotool key b ctrl+s; shown 1; answer 1\n",
         [](const fs::path& file, const std::string& questions, const std::string&) {
             EXPECT_EQ(ReadFile(file), "apples\nplums\na");
             EXPECT_NE(questions.find("choice\tФайл " + file.string() + " изменён другой программой после того"), std::string::npos)
                 << questions;
         }},
        {"appended, then the window comes back", "apples\n", "",
         "xdotool key ctrl+End a ctrl+s; saved a\n"
         "printf 'cherries\\n' >> \"$F\"; xmessage -geometry +900+40 elsewhere & m=$!\n"
         "mw=$(timeout 60 xdotool search --sync --onlyvisible --name '^xmessage$' | head -n 1)\n"
         // The toolkit takes a focus that comes back at once for no change of the active window:
         // away and back again until the window has noticed (each time a little longer away).
         "for t in 0.1 0.2 0.4 0.8 1 2 4 8 15; do [ $(wc -l < \"$S\") -ge 1 ] && break; xdotool windowfocus --sync \"$mw\";\n"
         "  sleep $t; xdotool windowfocus --sync \"$w\"; n=0; while [ $n -lt 20 ] && [ $(wc -l < \"$S\") -lt 1 ]; do sleep 0.1; n=$((n+1)); done;\n"
         "done\n"
         "answer 1; kill $m; xdotool windowfocus --sync \"$w\"; xdotool key ctrl+End z ctrl+s; saved z\n",
         [](const fs::path& file, const std::string& questions, const std::string&) {
             // Read again on Enter ("yes": nothing of the person's was lost), so the letter went after it.
             EXPECT_NE(questions.find("yesno\tФайл " + file.string() + " изменён другой программой. Прочитать его заново?\t1"),
                       std::string::npos) << questions;
             EXPECT_EQ(ReadFile(file), "apples\nacherries\nz");
         }},
        {"F10, Down, Enter", "text\n", "",
         "xdotool key F10 Down Return; timeout 60 xdotool search --sync --onlyvisible --name '^Текстовый редактор$' >/dev/null && echo new\n",
         [](const fs::path& file, const std::string&, const std::string& out) {
             EXPECT_NE(out.find("new\n"), std::string::npos) << "F10, Down, Enter did not reach \"Новый...\": " << out;
             EXPECT_EQ(ReadFile(file), "text\n");
         }},
        {"Alt, Enter, Enter", "text\n", "",
         "xdotool key alt; xdotool key Return Return; timeout 60 xdotool search --sync --onlyvisible --name '^Текстовый редактор$' >/dev/null && echo new\n",
         [](const fs::path& file, const std::string&, const std::string& out) {
             EXPECT_NE(out.find("new\n"), std::string::npos) << "Alt, Enter, Enter did not reach \"Новый...\": " << out;
             EXPECT_EQ(ReadFile(file), "text\n");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home, dir;
        const fs::path file = dir / "doc.txt";
        WriteFile(file, c.bytes);
        WriteFile(home / "questions.log", "");
        WriteFile(home / "shown.txt", "");
        // shown N: waits until N question boxes have been on screen; answer N: Enter, then waits
        // until N questions have their answer; saved C: waits until the file ends with C.
        const std::string script =
            "F='" + file.string() + "'; S='" + (home / "shown.txt").string() + "'; Q='" + (home / "questions.log").string() + "'\n"
            "shown() { n=0; while [ $n -lt 600 ] && [ $(wc -l < \"$S\") -lt $1 ]; do sleep 0.1; n=$((n+1)); done; }\n"
            "answer() { xdotool key Return; n=0; while [ $n -lt 600 ] && [ $(wc -l < \"$Q\") -lt $1 ]; do sleep 0.1; n=$((n+1)); done; }\n"
            "saved() { n=0; while [ $n -lt 600 ] && [ \"$(tail -c 1 \"$F\")\" != \"$1\" ]; do sleep 0.1; n=$((n+1)); done; }\n"
            "QT_QPA_PLATFORM=xcb VEXLO_HOME='" + home.path().string() + "' VEXLO_SAFE=1 VEXLO_QUESTIONS_LOG=\"$Q\" "
            "VEXLO_QUESTIONS_SHOWN=\"$S\" " + c.env + " '" +
            vexlo::test::VexloBinary().string() + "' scrivlet \"$F\" & pid=$!\n"
            "w=$(timeout 60 xdotool search --sync --onlyvisible --name '^doc.txt - ' | head -n 1)\n"
            "xdotool windowfocus --sync \"$w\"\n" + c.keys +
            "kill -TERM $pid; wait $pid; echo \"exit=$?\"\n";
        WriteFile(home / "keys.sh", script);
        const auto r = RunProgram({"timeout", "300", "sh", (home / "keys.sh").string()}, {}, {x.Env()});
        EXPECT_NE(r.out.find("exit="), std::string::npos) << r.out << r.err;
        c.check(file, ReadFile(home / "questions.log"), r.out);
    }
}

// The editor with its temporary folder on a full file system (a 1 MiB tmpfs in a mount namespace
// of its own, as root) holding a user's files under the names its scratch files once had
// ("Scrv.tmp", "office/"): a save, a save through the office converter and the close leave every
// one of them whole. (The office program itself, given such a folder, empties it on its way out:
// it gets a private folder of the conversion as its TMPDIR.)
TEST(ScrivletProcess, AFullTemporaryFolderKeepsTheUsersFiles) {
    VEXLO_REQUIRE_TOOL("unshare");
    TempDir dir;
    fs::create_directories(dir / "tmp");
    fs::create_directories(dir / "home");
    WriteFile(dir / "in.txt", "some text\n");
    const std::string vexlo = vexlo::test::VexloBinary().string();
    const std::string script =
        "set -u\n"
        "mount -t tmpfs -o size=1m,nr_inodes=16 vexlo-test tmp 2>/dev/null || exit 77\n"
        "printf 'the user scratch' > tmp/Scrv.tmp; mkdir tmp/office; printf 'notes' > tmp/office/notes\n"
        // Full: no room for bytes, nor for one more name.
        "head -c 2000000 /dev/zero > tmp/fill 2>/dev/null; i=0; while touch tmp/f$i 2>/dev/null; do i=$((i+1)); done\n"
        "F0=$(wc -c < tmp/fill); N0=$(ls tmp | wc -l)\n"
        "run() { env TMPDIR=\"$PWD/tmp\" VEXLO_HOME=\"$PWD/home\" QT_QPA_PLATFORM=offscreen VEXLO_SAFE=1 VEXLO_ANSWERS=\"$1\" "
        "timeout 120 '" + vexlo + "' scrivlet /saveas in.txt >/dev/null 2>&1; echo \"exit=$?\"; }\n"
        "run \"1:$PWD/out.txt|Текст Windows\"\n"
        "run \"1:$PWD/out.docx|Word 2007-2019\"\n"
        "echo \"scratch=$(cat tmp/Scrv.tmp) notes=$(cat tmp/office/notes) same=$([ $(wc -c < tmp/fill) = $F0 ] && [ $(ls tmp | wc -l) = $N0 ] && echo yes)\"\n"
        "echo \"out=$(cat out.txt)\"\n";
    const auto r = RunProgram({"unshare", "-m", "--propagation", "private", "sh", "-c", script}, dir.path().string());
    if (r.exitCode == 77) GTEST_SKIP() << "no private tmpfs here: " << r.err;
    EXPECT_NE(r.out.find("scratch=the user scratch notes=notes same=yes\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("out=some text\n"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("exit=124"), std::string::npos) << r.out;
}
