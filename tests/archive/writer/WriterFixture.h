// Shared pieces of the ZIP writer tests: a small source tree and the driver.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace vexlo::test::writer {

namespace fs = std::filesystem;

// Runs "vexlo-arc ARGS" in Dir.
inline RunResult Arc(const std::vector<std::string>& args, const fs::path& dir) {
    std::vector<std::string> argv{ArcBinary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, dir.string());
}

// src/ with a text file, a random file, an empty file, a Cyrillic name, a dot file, an empty
// folder and a nested folder.
inline void MakeTree(const fs::path& root) {
    fs::create_directories(root / "src/sub/deep");
    fs::create_directories(root / "src/empty");
    WriteFile(root / "src/a.txt", "hello world\n");
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + " of a compressible text\n";
    WriteFile(root / "src/sub/text.txt", text);
    std::string rnd(70000, '\0');
    uint32_t x = 12345;
    for (auto& c : rnd) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    WriteFile(root / "src/sub/random.bin", rnd);
    WriteFile(root / "src/sub/empty.txt", "");
    WriteFile(root / "src/sub/Привет мир.txt", "privet\n");
    WriteFile(root / "src/.profile", "dot file\n");
    WriteFile(root / "src/sub/deep/small.txt", "x");
}

// Every regular file below Dir, relative, sorted.
inline std::vector<std::string> FilesBelow(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace vexlo::test::writer
