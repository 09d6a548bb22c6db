// The viewers reach the main window only through their narrow interfaces (the quick view's
// environment, IPictureHost, the media module's table): no file under viewers/ includes a header
// of shell/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// "file:line: text" of every include of a shell header in the files under `root`.
std::vector<std::string> ShellIncludes(const fs::path& root) {
    static const std::regex include(R"(^\s*#\s*include\s*[<"](\.\./)*shell/)");
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const std::string ext = entry.path().extension().string();
        if (ext != ".cpp" && ext != ".h" && ext != ".hpp" && ext != ".inc") continue;
        std::ifstream in(entry.path());
        std::string line;
        for (int n = 1; std::getline(in, line); ++n)
            if (std::regex_search(line, include))
                found.push_back(fs::relative(entry.path(), root.parent_path()).string() + ":" + std::to_string(n) + ": " + line);
    }
    return found;
}

}  // namespace

TEST(ViewerLayers, NoViewerIncludesAShellHeader) {
    const fs::path viewers = vexlo::test::SourceDir() / "viewers";
    ASSERT_TRUE(fs::is_directory(viewers)) << viewers;
    const std::vector<std::string> found = ShellIncludes(viewers);
    std::string list;
    for (const std::string& f : found) list += "\n  " + f;
    EXPECT_TRUE(found.empty()) << found.size() << " includes of shell/ under viewers/:" << list;
}

TEST(ViewerLayers, TheCheckSeesEveryFormOfSuchAnInclude) {
    const vexlo::test::TempDir dir;
    const fs::path root = dir / "viewers";
    fs::create_directories(root / "sub");
    vexlo::test::WriteFile(root / "a.cpp", "#include \"shell/VexloM.h\"\n#include \"kit/Questions.h\"\n");
    vexlo::test::WriteFile(root / "sub" / "b.h", "#pragma once\n  #  include <shell/X.h>\n#include \"../shell/Y.h\"\n");
    vexlo::test::WriteFile(root / "sub" / "c.cpp", "// shell/ in a comment\n#include \"viewers/shellfish.h\"\n");
    EXPECT_EQ(ShellIncludes(root).size(), 3u);
}
