// The settings files as a person meets them, through the real program run as an ordinary user
// (file modes bind only those): a read-only "Vexlo.ini" is left alone and said once, a folder that
// cannot be written is said at the close, a damaged file is put aside instead of starting afresh,
// a file cut inside a character keeps its lines, numbers out of range fall back to their defaults,
// a window rectangle off the screen is brought back, a saved folder that is gone is named, and two
// copies of the program closing one after the other keep each other's changes.
#include "platform/Process.h"
#include "platform/SystemErrors.h"
#include "support/TestSupport.h"
#include "support/XServer.h"
#include "ShellTestText.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>

namespace settings_files_test {
namespace {

using vexlo::test::IniValue;
using vexlo::test::Lines;
using vexlo::test::ReadFile;
using vexlo::test::RunProgram;
using vexlo::test::RunResult;
using vexlo::test::TempDir;
using vexlo::test::WaitFor;
using vexlo::test::WriteFile;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

std::string FileText(const fs::path& p) { return fs::exists(p) ? ReadFile(p) : std::string(); }

class SettingsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = ::geteuid() == 0;
        if (root_) VEXLO_REQUIRE_TOOL("setpriv");
        ::chmod(dir_.path().c_str(), 0755);
        fs::create_directories(home());
        fs::create_directories(data());
    }
    fs::path home() const { return dir_ / "home"; }
    fs::path data() const { return dir_ / "data"; }
    fs::path ini() const { return home() / "Vexlo.ini"; }
    fs::path log() const { return dir_ / "questions.log"; }
    // Gives the folders to the user the program runs as (root ignores file modes).
    void Own() {
        if (root_) ASSERT_EQ(vexlo::test::Shell("chown -R 65534:65534 '" + dir_.path().string() + "'").exitCode, 0);
    }
    std::vector<std::string> Command(const std::vector<std::string>& args) const {
        std::vector<std::string> argv;
        if (root_)
            argv = {"setpriv", "--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody), "--clear-groups"};
        argv.push_back(vexlo::test::VexloBinary().string());
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    std::vector<std::string> Env() const {
        return {"VEXLO_HOME=" + home().string(), "VEXLO_SAFE=1", "QT_QPA_PLATFORM=offscreen",
                "VEXLO_SAFE_LOG=" + (dir_ / "safe.log").string(), "TMPDIR=" + (dir_ / "tmp").string(),
                "VEXLO_QUESTIONS_LOG=" + log().string(), "VEXLO_ANSWERS=1,1,1,1"};
    }
    // A start that closes itself once both panels are read (the close writes the settings); both
    // panels on the data folder, or, without folders, on the saved start folders.
    RunResult StartAndClose(bool withFolders = true) {
        fs::create_directories(dir_ / "tmp");
        Own();
        std::vector<std::string> args;
        if (withFolders) args = {data().string(), data().string()};
        std::vector<std::string> env = Env();
        env.push_back("VEXLO_EXIT_AFTER_READ=1");
        return RunProgram(Command(args), {}, env);
    }
    std::vector<std::string> Asked() const { return Lines(FileText(log())); }
    TempDir dir_;
    bool root_ = false;
};

std::string Permission() { return vexlo::platform::SystemErrorText(EACCES); }

}  // namespace

// A file made read-only: the close leaves it as it was (not replaced by a renamed copy), and the
// start says once that changes will not be saved.
TEST_F(SettingsFiles, AReadOnlyFileIsLeftAloneAndSaidOnce) {
    const std::string before = "[Param]\nOneRun=0\nSave=1\n";  // no window size yet: a close wants to write it
    WriteFile(ini(), before);
    Own();
    ::chmod(ini().c_str(), 0444);
    struct stat was {};
    ASSERT_EQ(::stat(ini().c_str(), &was), 0);
    const RunResult r = StartAndClose();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    struct stat now {};
    ASSERT_EQ(::stat(ini().c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, was.st_ino);
    EXPECT_EQ(now.st_mode & 0777, 0444u);
    EXPECT_EQ(ReadFile(ini()), before);
    const std::vector<std::string> asked = Asked();
    ASSERT_EQ(asked.size(), 1u) << FileText(log());
    EXPECT_EQ(asked[0], "message\tФайл настроек " + ini().string() +
                            " доступен только для чтения: изменения настроек сохранены не будут.\t1");
}

// A settings folder that cannot be written: the close says that the settings were not saved, with
// the file and the system's reason.
TEST_F(SettingsFiles, AFolderThatCannotBeWrittenIsSaidAtTheClose) {
    WriteFile(ini(), "[Param]\nOneRun=0\n");
    WriteFile(home() / "VexloDir.ini", "");
    Own();
    ::chmod(ini().c_str(), 0644);
    ::chmod((home() / "VexloDir.ini").c_str(), 0644);
    ::chmod(home().c_str(), 0555);
    const RunResult r = StartAndClose();
    ::chmod(home().c_str(), 0755);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(ini()), "[Param]\nOneRun=0\n");
    const std::string asked = FileText(log());
    EXPECT_NE(asked.find("Не удалось сохранить настройки в файл " + ini().string() + " (" + Permission() + ")."),
              std::string::npos)
        << asked;
}

// A "Vexlo.ini" that is there but cannot be used (bytes no settings file holds, a file that may not
// be read) is put aside and said; the start is no first start: no desktop registration, no tour.
// Nor is a start whose file has the main window's settings but no first-run mark, or a mark that
// is no number. A file far larger than any settings file (in bytes, in one line, in lines) is put
// aside the same way, unread.
TEST_F(SettingsFiles, ADamagedFileIsPutAsideAndTheStartIsNoFirstStart) {
    const std::string garbage("\x7F" "ELF\0\0\x01\x02[Param]\0OneRun=\x01\xFF\xFE", 20);
    const struct {
        const char* name;
        std::string bytes;
        mode_t mode;
        bool putAside;
    } cases[] = {
        {"binary bytes", garbage, 0644, true},
        {"unreadable", "[Param]\nOneRun=0\n", 0000, true},
        {"no first-run mark", "[Param]\nSave=1\n[Size]\nWidth=700\n", 0644, false},
        {"a mark that is no number", "[Param]\nOneRun=yes\n", 0644, false},
        // Beyond what a settings file of this program holds (a 62 MB one held the start 15-21 s).
        {"a 9 MB file", "[Param]\nOneRun=0\n[Big]\n" + std::string(9 << 20, 'v') + "\n", 0644, true},
        {"a 100 KB line", "[Param]\nOneRun=0\nLong=" + std::string(100 << 10, 'v') + "\n", 0644, true},
        {"250,000 keys", [] {
             std::string t = "[Param]\nOneRun=0\n[Keys]\n";
             for (int i = 0; i < 250000; ++i) t += "k" + std::to_string(i) + "=1\n";
             return t;
         }(), 0644, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home());
        fs::create_directories(home());
        fs::remove(log());
        fs::remove(dir_ / "safe.log");
        WriteFile(ini(), c.bytes);
        Own();
        ::chmod(ini().c_str(), c.mode);
        const RunResult r = StartAndClose();
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(FileText(dir_ / "safe.log").find("desktop"), std::string::npos) << FileText(dir_ / "safe.log");
        if (!c.putAside) {
            EXPECT_TRUE(Asked().empty()) << FileText(log());
            continue;
        }
        const fs::path aside = home() / "Vexlo.ini.bad";
        ASSERT_TRUE(fs::exists(aside));
        ::chmod(aside.c_str(), 0644);
        EXPECT_EQ(ReadFile(aside), c.bytes);
        const std::vector<std::string> asked = Asked();
        ASSERT_EQ(asked.size(), 1u) << FileText(log());
        const std::string first = c.mode == 0 ? "Не удалось прочитать файл настроек " + ini().string() + " (" + Permission() + ")."
                                              : "Файл настроек " + ini().string() + " повреждён.";
        // (The log keeps a message on one line: its line break is a blank there.)
        EXPECT_EQ(asked[0], "error\t" + first + " Он сохранён как " + aside.string() +
                                ", программа начинает с настройками по умолчанию.\t1");
    }
}

// A window rectangle saved off the screen, or of a size no window has, is brought into the screen
// and saved so.
TEST_F(SettingsFiles, AWindowRectangleOffTheScreenIsBroughtBack) {
    WriteFile(ini(), "[Param]\nOneRun=0\n[Size]\nLeft=-5000\nTop=-4000\nWidth=-300\nHeight=-200\nWS=0\n");
    const RunResult r = StartAndClose();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string text = ReadFile(ini());
    const int left = std::stoi(IniValue(text, "Size", "Left")), top = std::stoi(IniValue(text, "Size", "Top"));
    const int width = std::stoi(IniValue(text, "Size", "Width")), height = std::stoi(IniValue(text, "Size", "Height"));
    EXPECT_GE(left, 0);
    EXPECT_GE(top, 0);
    EXPECT_GE(width, 600) << text;
    EXPECT_GE(height, 400) << text;
}

// A saved start folder that is gone: the message names it.
TEST_F(SettingsFiles, AGoneStartFolderIsNamed) {
    const fs::path gone = data() / "gone" / "deeper";
    WriteFile(ini(), "[Param]\nOneRun=0\n[Startdir]\n1=" + gone.string() + "/\n2=" + data().string() + "/\n");
    const RunResult r = StartAndClose(false);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> asked = Asked();
    ASSERT_EQ(asked.size(), 1u) << FileText(log());
    EXPECT_EQ(asked[0], "error\tКаталог недоступен: " + gone.string() + "/\t1");
}

// Two copies of the program on one settings folder: the one closing last writes only what it
// changed, so what the other changed and saved meanwhile (a sort order, a saved folder) stays.
TEST_F(SettingsFiles, TheCopyClosingLastKeepsWhatTheOtherSaved) {
    WriteFile(ini(), "[Param]\nOneRun=0\n[Sort1]\nName=1\nDate=0\n");
    WriteFile(home() / "VexloDir.ini", "1 " + data().string() + "/\n");
    fs::create_directories(dir_ / "tmp");
    fs::create_directories(home() / "dump");
    Own();
    std::vector<std::string> env = Env();
    env.push_back("VEXLO_DUMP_PANELS=" + (home() / "dump").string());
    vexlo::platform::StartOptions o;
    o.extraEnv = env;
    o.nullStdio = true;
    vexlo::platform::ChildProcess first = vexlo::platform::StartProgram(Command({data().string(), data().string()}), o);
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(WaitFor([&] { return fs::exists(home() / "dump/left.tsv") && fs::exists(home() / "dump/right.tsv"); }));
    // The other copy closes: the left panel sorted by date now, and a folder saved under 2.
    WriteFile(ini(), "[Param]\nOneRun=0\n[Sort1]\nName=0\nDate=1\n");
    WriteFile(home() / "VexloDir.ini", "1 " + data().string() + "/\n2 /tmp/\n");
    ASSERT_EQ(kill(first.Pid(), SIGTERM), 0);
    std::optional<int> code;
    ASSERT_TRUE(WaitFor([&] { return (code = first.TryWait()).has_value(); }));
    EXPECT_EQ(*code, 0);
    const std::string text = ReadFile(ini());
    EXPECT_EQ(IniValue(text, "Sort1", "Name"), "0") << text;
    EXPECT_EQ(IniValue(text, "Sort1", "Date"), "1") << text;
    EXPECT_NE(IniValue(text, "Size", "Width"), "<missing>") << text;  // its own keys it did write
    EXPECT_EQ(ReadFile(home() / "VexloDir.ini"), "1 " + data().string() + "/\n2 /tmp/\n");
}

// A file of the program's own cut inside a character (its last line, in [TB0], ends in a lone
// 0xD0): its UTF-8 lines read as UTF-8, so both panels open on the saved folder "Папка"; the cut
// line is said once and, like every other line, written back as it was, never decoded as CP1251.
TEST_F(SettingsFiles, AFileCutInsideACharacterKeepsItsLines) {
    const std::string folder = (data() / "Папка").string() + "/";
    fs::create_directories(folder);
    const std::string cut = "\xD0\x9A\xD0\xBE\xD0\xBF\xD0";  // "Коп" and the first byte of "и"
    WriteFile(ini(), "[Param]\nOneRun=0\nSave=1\n[Startdir]\n1=" + folder + "\n2=" + folder + "\n[TB0]\n" + cut);
    const RunResult r = StartAndClose(false);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> asked = Asked();
    ASSERT_EQ(asked.size(), 1u) << FileText(log());
    EXPECT_EQ(asked[0], "error\tСтрока 8 файла настроек " + ini().string() +
                            " не в кодировке UTF-8: она не прочитана и оставлена в файле как есть.\t1");
    const std::vector<std::string> lines = Lines(ReadFile(ini()));
    for (const std::string& kept : {"1=" + folder, "2=" + folder, cut})
        EXPECT_NE(std::find(lines.begin(), lines.end(), kept), lines.end()) << kept;
    EXPECT_EQ(ReadFile(ini()).find("\xD0\xA0\xD1\x9F"), std::string::npos) << "\"П\" decoded from CP1251 as \"Рџ\"";
}

// One NUL byte in a line (a crash while the file was written) keeps that line as it is, unread,
// and says so; the file is not set aside and its other settings are read.
TEST_F(SettingsFiles, ALineHoldingANulByteIsKeptAndTheFileRead) {
    const std::string folder = (data() / "Папка").string() + "/";
    fs::create_directories(folder);
    const std::string bad("junk\0line", 9);
    WriteFile(ini(), "[Param]\nOneRun=0\nSave=1\n[Startdir]\n1=" + folder + "\n2=" + folder + "\n[TB0]\n" + bad + "\n");
    const RunResult r = StartAndClose(false);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fs::exists(home() / "Vexlo.ini.bad"));
    const std::vector<std::string> asked = Asked();
    ASSERT_EQ(asked.size(), 1u) << FileText(log());
    EXPECT_EQ(asked[0], "error\tСтрока 8 файла настроек " + ini().string() +
                            " содержит управляющие символы: она не прочитана и оставлена в файле как есть.\t1");
    const std::vector<std::string> lines = Lines(ReadFile(ini()));
    for (const std::string& kept : {"1=" + folder, "2=" + folder, bad})
        EXPECT_NE(std::find(lines.begin(), lines.end(), kept), lines.end()) << kept;
}

// Numbers out of what their setting can be (a font of 100000 points, a colour with bits beyond
// blue, a column 0 pixels wide, a slide-show interval of 0, a left panel wider than the window)
// give their defaults, are said once in one message and put right in the file: the next start
// says nothing.
TEST_F(SettingsFiles, NumbersOutOfRangeFallBackToTheirDefaultsAndAreSaidOnce) {
    WriteFile(ini(), "[Param]\nOneRun=0\nDelay=0\n[Size]\nLeft=0\nTop=0\nWidth=700\nHeight=500\nWidthList=99999\n"
                     "[Rows1]\n3=0\n[Font]\nSize=100000\nColor=-16777211\n");
    const RunResult first = StartAndClose();
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const std::vector<std::string> asked = Asked();
    ASSERT_EQ(asked.size(), 1u) << FileText(log());
    const std::string& said = asked[0];
    EXPECT_EQ(said.rfind("error\tЗначения вне допустимых пределов в файле настроек " + ini().string() +
                             " заменены значениями по умолчанию: ",
                         0),
              0u)
        << said;
    for (const char* part : {"[Size] WidthList=99999 (допустимо от 1 до 699): 350", "[Rows1] 3=0 (допустимо от 1 до ",
                             "[Font] Size=100000 (допустимо от 6 до 72): 8",
                             "[Font] Color=-16777211 (допустимо от 0 до 16777215): 16777181",
                             "[Param] Delay=0 (допустимо от 500 до 3600000): 5000"})
        EXPECT_NE(said.find(part), std::string::npos) << part << "\n" << said;
    const std::string text = ReadFile(ini());
    EXPECT_EQ(IniValue(text, "Font", "Size"), "8") << text;
    EXPECT_EQ(IniValue(text, "Font", "Color"), "16777181") << text;
    EXPECT_EQ(IniValue(text, "Param", "Delay"), "5000") << text;
    EXPECT_EQ(IniValue(text, "Size", "WidthList"), "350") << text;
    EXPECT_NE(IniValue(text, "Rows1", "3"), "0") << text;
    fs::remove(log());
    const RunResult again = StartAndClose();
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(Asked().empty()) << FileText(log());
}

// Two copies of the program on one settings folder without the window's size keys: the one the
// person resizes saves its size at its close; the other, whose size nobody changed, closes later
// and leaves that size alone. A size the later one was given itself is saved over it (the later
// close wins what it changed).
TEST(SettingsFilesTwoCopies, TheSizeOneCopySavedSurvivesTheCloseOfACopyThatLeftItsOwnAlone) {
    VEXLO_REQUIRE_TOOL("Xvfb");
    VEXLO_REQUIRE_TOOL("xdotool");
    vexlo::test::XServer x;
    ASSERT_TRUE(x.Running()) << x.Error();
    for (const bool resizeBoth : {false, true}) {
        SCOPED_TRACE(resizeBoth ? "the later copy resized too" : "the later copy left alone");
        TempDir home, data, tmpA, tmpB;
        WriteFile(home / "Vexlo.ini", "[Param]\nOneRun=0\n");
        const std::string program = "'" + vexlo::test::VexloBinary().string() + "' '" + data.path().string() + "' '" +
                                    data.path().string() + "'";
        // The X server has the new size once xdotool returns; the program has it once it answers
        // the ping that follows (its signal handler could otherwise run first and save the old).
        const std::string ping = "'" + std::string(VEXLO_WINDOW_PING) + "' ";
        const std::string script =
            "export QT_QPA_PLATFORM=xcb VEXLO_HOME='" + home.path().string() + "' VEXLO_SAFE=1\n"
            "TMPDIR='" + tmpA.path().string() + "' " + program + " & a=$!\n"
            "TMPDIR='" + tmpB.path().string() + "' " + program + " & b=$!\n"
            "wa=$(timeout 60 xdotool search --sync --onlyvisible --pid $a | head -n 1)\n"
            "wb=$(timeout 60 xdotool search --sync --onlyvisible --pid $b | head -n 1)\n"
            "xdotool windowsize --sync \"$wb\" 900 500; " + ping + "\"$wb\" 0 >/dev/null\n" +
            std::string(resizeBoth ? "xdotool windowsize --sync \"$wa\" 1000 600; " + ping + "\"$wa\" 0 >/dev/null\n" : "") +
            "kill -TERM $b; wait $b; echo \"b=$?\"\n"
            "cp '" + (home / "Vexlo.ini").string() + "' '" + (home / "after-b.ini").string() + "'\n"
            "kill -TERM $a; wait $a; echo \"a=$?\"\n";
        WriteFile(home / "two.sh", script);
        const RunResult r = vexlo::test::RunProgram({"timeout", "180", "sh", (home / "two.sh").string()}, {}, {x.Env()});
        EXPECT_NE(r.out.find("b=0\n"), std::string::npos) << r.out << r.err;
        EXPECT_NE(r.out.find("a=0\n"), std::string::npos) << r.out << r.err;
        const std::string afterB = ReadFile(home / "after-b.ini");
        EXPECT_EQ(IniValue(afterB, "Size", "Width") + "x" + IniValue(afterB, "Size", "Height"), "900x500") << afterB;
        const std::string last = ReadFile(home / "Vexlo.ini");
        EXPECT_EQ(IniValue(last, "Size", "Width") + "x" + IniValue(last, "Size", "Height"),
                  resizeBoth ? "1000x600" : "900x500")
            << last;
    }
}

// A settings folder that cannot be made (its parent is not the user's to write): said once, at
// start, with the real reason; the program works on and its close says nothing more of it.
TEST_F(SettingsFiles, AFolderThatCannotBeMadeIsSaidOnceAtStart) {
    const fs::path locked = dir_ / "locked";
    fs::create_directories(locked);
    Own();
    ::chmod(locked.c_str(), 0555);
    fs::create_directories(dir_ / "tmp");
    std::vector<std::string> env = Env();
    const fs::path folder = locked / "home";
    env[0] = "VEXLO_HOME=" + folder.string();
    env.push_back("VEXLO_EXIT_AFTER_READ=1");
    const RunResult r = RunProgram(Command({data().string(), data().string()}), {}, env);
    ::chmod(locked.c_str(), 0755);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fs::exists(folder));
    const std::vector<std::string> asked = Asked();
    ASSERT_FALSE(asked.empty()) << FileText(log());
    const std::string said = "Не удалось создать папку настроек " + folder.string() + "/ (" + Permission() +
                             "): изменения настроек сохранены не будут.";
    EXPECT_EQ(asked[0], "error\t" + said + "\t1") << FileText(log());
    for (size_t i = 1; i < asked.size(); ++i) EXPECT_EQ(asked[i].find(folder.string()), std::string::npos) << asked[i];
}

// No language can be read from a settings file that cannot be read: the start speaks the language
// the locale asks for, as a first start does, and so does its notice (an English desktop got it in
// Russian).
TEST_F(SettingsFiles, AnUnreadableFileIsSaidInTheLocalesLanguage) {
    WriteFile(ini(), "[Param]\nOneRun=0\nLang=1\n");
    Own();
    ::chmod(ini().c_str(), 0);
    fs::create_directories(dir_ / "tmp");
    std::vector<std::string> env = Env();
    env.push_back("VEXLO_EXIT_AFTER_READ=1");
    env.push_back("LC_ALL=en_US.UTF-8");
    env.push_back("LANG=en_US.UTF-8");
    const RunResult r = RunProgram(Command({data().string(), data().string()}), {}, env);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> asked = Asked();
    ASSERT_FALSE(asked.empty()) << FileText(log());
    EXPECT_EQ(asked[0], "error\tCould not read the settings file " + ini().string() + " (Permission denied). It was kept as " +
                            ini().string() + ".bad; the program starts with the default settings.\t1");
}

// Each settings file the start reads, replaced by a FIFO or by a link to /dev/zero: the program
// starts, reads its panels and closes as usual (before, a FIFO as "Vexlo.ini" or "Style.ini" held
// the start for ever: the reader waited in the open for a writer), says at start that the file
// could not be read, and leaves the FIFO or the link as it is: nothing is written into or over it.
TEST_F(SettingsFiles, AFifoOrAnEndlessDeviceInAFilesPlaceIsSaidAndLeftAlone) {
    VEXLO_REQUIRE_TOOL("timeout");
    enum Shape { kFifo, kZeroLink, kOversized };
    const char* const files[] = {"Vexlo.ini", "Style.ini", "VexloDir.ini", "Registry.ini", "VexloDrives.ini"};
    for (const char* name : files) {
        for (const Shape shape : {kFifo, kZeroLink, kOversized}) {
            SCOPED_TRACE(std::string(name) + (shape == kFifo ? ", FIFO" : shape == kZeroLink ? ", link to /dev/zero" : ", 9 MB file"));
            fs::remove_all(home());
            fs::create_directories(home());
            fs::remove(log());
            const fs::path file = home() / name;
            // Save=1: the saved folders are written at the close.
            if (file != ini()) WriteFile(ini(), shape == kOversized ? "[Param]\nOneRun=0\nSave=1\n" : "[Param]\nOneRun=0\n");
            Own();
            // A regular file past the readers' bound: never read, and never lost either.
            std::string big;
            if (shape == kFifo) {
                ASSERT_EQ(::mkfifo(file.c_str(), 0666), 0);
                ::chmod(file.c_str(), 0666);
            } else if (shape == kZeroLink) {
                fs::create_symlink("/dev/zero", file);
            } else {
                big = "[Tree]\n1=/tmp/\n" + std::string(9 << 20, 'a') + "\n";
                WriteFile(file, big);
                Own();
            }
            fs::create_directories(dir_ / "tmp");
            std::vector<std::string> argv = Command({data().string(), data().string()});
            // A start held for ever ends here, as a failure.
            argv.insert(argv.begin(), {"timeout", "-s", "KILL", "120"});
            std::vector<std::string> env = Env();
            env.push_back("VEXLO_EXIT_AFTER_READ=1");
            const RunResult r = RunProgram(argv, {}, env);
            ASSERT_EQ(r.exitCode, 0) << "the start did not end: " << r.err;
            if (shape == kOversized) {
                // Kept whole, at its name or put aside under a name of its own.
                const fs::path aside = home() / (std::string(name) + ".bad");
                const fs::path kept = fs::exists(aside) ? aside : file;
                const std::string now = FileText(kept);
                EXPECT_TRUE(now == big) << kept << ": " << now.size() << " bytes, " << big.size() << " written";
            } else {
                struct stat st {};
                ASSERT_EQ(::lstat(file.c_str(), &st), 0);
                if (shape == kFifo) {
                    EXPECT_TRUE(S_ISFIFO(st.st_mode));
                } else {
                    EXPECT_TRUE(S_ISLNK(st.st_mode));
                    EXPECT_EQ(fs::read_symlink(file), "/dev/zero");
                }
                EXPECT_FALSE(fs::exists(home() / (std::string(name) + ".bad")));
            }
            // Said once, as the start's other notices are, naming the file.
            const std::string asked = FileText(log());
            size_t said = 0;
            for (const std::string& line : Asked())
                if (line.rfind("error\t", 0) == 0 && line.find(file.string()) != std::string::npos) ++said;
            EXPECT_EQ(said, 1u) << asked;
        }
    }
}

}  // namespace
}  // namespace settings_files_test
