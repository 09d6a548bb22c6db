// Builds the directory tree of a 50,000-folder fixture (ScanFolderTree and its file text) and
// compares the time with `find -xdev -type d` listing the same folders; prints the ratio.
// Usage: bench_dir_tree [folder-count]
#include "shell/DirTree.h"

#include <QByteArray>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 50000;
    char tmpl[] = "/tmp/vexlo-bench-tree-XXXXXX";
    const char* base = mkdtemp(tmpl);
    if (!base) return 1;
    const fs::path root(base);
    // 50 top folders, each with sub-folders two levels deep.
    int made = 0;
    for (int a = 0; made < count; ++a) {
        const fs::path top = root / ("top" + std::to_string(a));
        fs::create_directory(top);
        ++made;
        for (int b = 0; b < 40 && made < count; ++b) {
            const fs::path mid = top / ("Mid" + std::to_string(b));
            fs::create_directory(mid);
            ++made;
            for (int c = 0; c < 24 && made < count; ++c, ++made) fs::create_directory(mid / ("leaf " + std::to_string(c)));
        }
    }
    auto best = [](auto&& run) {
        double b = 1e9;
        for (int i = 0; i < 3; ++i) {
            const auto s = std::chrono::steady_clock::now();
            run();
            b = std::min(b, std::chrono::duration<double>(std::chrono::steady_clock::now() - s).count());
        }
        return b;
    };
    size_t lines = 0;
    const double vexlo = best([&] {
        const auto tree = vexlo::ui::ScanFolderTree(QByteArray::fromStdString(root.string()) + '/');
        lines = tree.size();
        (void)vexlo::ui::TreeFileText(tree);
    });
    const std::string cmd = "find '" + root.string() + "' -xdev -type d > /dev/null";
    const double find = best([&] { (void)std::system(cmd.c_str()); });
    std::printf("folders %zu: tree %.3f s, find -xdev -type d %.3f s, ratio %.2f\n", lines, vexlo, find, vexlo / find);
    fs::remove_all(root);
    return 0;
}
