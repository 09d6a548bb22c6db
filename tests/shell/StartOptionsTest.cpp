// The words of the command line that begin with "-": "--help" and "--version" print to the terminal
// and end with status 0, an option the program does not know ends with a message and status 2,
// all before anything needs a display; a folder whose name begins with "-" is reached after "--"
// or as "./-name".
#include "support/TestSupport.h"
#include "support/XServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace start_options_test {
namespace {

namespace fs = std::filesystem;
using vexlo::test::RunResult;

namespace {

// The program under `timeout` (a start that opened a window would be ended by it: status 124),
// with a settings home of its own, without a display or with the one `display` names.
RunResult Start(const std::vector<std::string>& args, const std::string& display, const fs::path& home) {
    std::vector<std::string> argv = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
                                     "VEXLO_HOME=" + home.string(), "VEXLO_SAFE=1"};
    if (!display.empty()) argv.push_back(display);
    argv.insert(argv.end(), {"timeout", "20", vexlo::test::VexloBinary().string()});
    argv.insert(argv.end(), args.begin(), args.end());
    return vexlo::test::RunProgram(argv, home.string());
}

}  // namespace

TEST(StartOptions, HelpVersionAndUnknownOptionsWithAndWithoutADisplay) {
    vexlo::test::TempDir home;
    vexlo::test::WriteFile(home / "Vexlo.ini", "[Param]\nOneRun=0\n");
    std::vector<std::string> displays = {"", "QT_QPA_PLATFORM=offscreen"};
    VEXLO_REQUIRE_TOOL("Xvfb");
    vexlo::test::XServer x;
    ASSERT_TRUE(x.Running()) << x.Error();
    displays.push_back(x.Env());
    for (const std::string& display : displays) {
        SCOPED_TRACE(display.empty() ? "no display" : display);
        RunResult r = Start({"--help"}, display, home.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        for (const char* word : {"--help", "--version", "copy", "move", "del", "scrivlet", "find", "exitwin", "clipbrd", "--"})
            EXPECT_NE(r.out.find(word), std::string::npos) << word << "\n" << r.out;
        EXPECT_FALSE(fs::exists(home / "--help"));

        r = Start({"--version"}, display, home.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out.rfind("Vexlo Professional ", 0), 0u) << r.out;

        for (const std::vector<std::string>& bogus : std::vector<std::vector<std::string>>{
                 {"--bogus"}, {"-x"}, {"/tmp", "--bogus"}, {"-help"}}) {
            SCOPED_TRACE(bogus.back());
            r = Start(bogus, display, home.path());
            EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
            EXPECT_NE(r.err.find("\"" + bogus.back() + "\""), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("./" + bogus.back()), std::string::npos) << r.err;
            EXPECT_TRUE(r.out.empty()) << r.out;
        }
    }
    // The English interface says it in English.
    vexlo::test::WriteFile(home / "Vexlo.ini", "[Param]\nOneRun=0\nLang=1\n");
    RunResult r = Start({"--bogus"}, "", home.path());
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("unknown option"), std::string::npos) << r.err;
    r = Start({"--help"}, "", home.path());
    EXPECT_NE(r.out.find("Usage: vexlo"), std::string::npos) << r.out;
}

// A folder called "-dir" is reached after "--" and as "./-dir": the program starts on it (it ends
// itself once both panels are read) and no word is refused.
TEST(StartOptions, FolderWhoseNameBeginsWithADashAfterTheDoubleDash) {
    vexlo::test::TempDir home, data;
    vexlo::test::WriteFile(home / "Vexlo.ini", "[Param]\nOneRun=0\n");
    fs::create_directories(data / "-dir");
    fs::create_directories(data / "find");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--", "-dir", "find"}, {"./-dir", "./find"}}) {
        SCOPED_TRACE(args[0]);
        fs::remove_all(home / "dump");
        fs::create_directories(home / "dump");
        std::vector<std::string> argv = {"env", "QT_QPA_PLATFORM=offscreen", "VEXLO_HOME=" + home.path().string(),
                                         "VEXLO_SAFE=1", "VEXLO_EXIT_AFTER_READ=1",
                                         "VEXLO_DUMP_PANELS=" + (home / "dump").string(), "timeout", "60",
                                         vexlo::test::VexloBinary().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        const RunResult r = vexlo::test::RunProgram(argv, data.path().string());
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        const std::string left = vexlo::test::ReadFile(home / "dump" / "left.tsv");
        const std::string right = vexlo::test::ReadFile(home / "dump" / "right.tsv");
        EXPECT_EQ(left.substr(0, left.find('\n')), "#location\t" + (data / "-dir").string() + "/");
        EXPECT_EQ(right.substr(0, right.find('\n')), "#location\t" + (data / "find").string() + "/");
    }
}

}  // namespace
}  // namespace start_options_test
