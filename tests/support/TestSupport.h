// Helpers shared by every test program: scratch folders, running peer tools, locating fixtures.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace vexlo::test {

// A fresh folder under $TMPDIR, removed (without following symlinks) when the object dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

struct RunResult {
    int exitCode = -1;   // -1 when the program could not be started or was killed by a signal
    std::string out;     // standard output
    std::string err;     // standard error
};

// Runs a program with an argument list (no shell), optionally in a working folder and with extra
// environment entries "NAME=value". Standard input is /dev/null unless `input` is given.
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& workDir = {},
              const std::vector<std::string>& extraEnv = {}, const std::string* input = nullptr);

// Runs a shell snippet with /bin/sh -c; only for test fixtures whose text the test itself wrote.
RunResult Shell(const std::string& script, const std::string& workDir = {});

// True when a program is on PATH.
bool HaveTool(const std::string& name);

std::filesystem::path SourceDir();   // the project's source tree
std::filesystem::path BinaryDir();   // the build tree (vexlo, vexlo-arc live here)
std::filesystem::path CorpusDir();   // ../shared/corpus beside the project (or $VEXLO_CORPUS)
bool HaveCorpus();                   // the corpus is there (its MANIFEST.txt)
std::filesystem::path VexloBinary();
std::filesystem::path ArcBinary();

std::string ReadFile(const std::filesystem::path& p);
void WriteFile(const std::filesystem::path& p, const std::string& data);

// One line that stands for a whole content, "<size> bytes, fnv1a64 <hash>": compare large data
// through it, so that a failing comparison prints one line and never the data.
std::string SizeAndHash(const std::string& data);
// n bytes that do not compress, the same for the same seed.
std::string Noise(size_t n, uint32_t seed);
// The SHA-256 of the bytes in lower-case hex (the corpus manifest's form).
std::string Sha256Hex(const std::string& data);
std::string FileSizeAndHash(const std::filesystem::path& p);  // "missing" when unreadable

// Polls for a condition about files or windows another process makes (no fixed sleeps): true as
// soon as it holds, false once the time is up.
template <class F>
bool WaitFor(F done, int timeoutMs = 60000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// Makes a chain of folders with names of 255 bytes below `root` (relative to the open folder `at`,
// made with mkdirat and openat, so no path length stops it) until the path of its file "f.txt"
// (holding `data`) is at least `length` bytes. Answers that path relative to `at`'s folder.
std::string MakeFolderChain(int at, const std::string& root, char letter, size_t length, const std::string& data);
// The longest wait "LABEL max_ms=N" that vexlo-window-ping printed into `out` (-1 when absent).
long LongestWait(const std::string& out, const std::string& label);
// `count` empty files "f0000000", "f0000001", ... made in the folder `dir`.
void MakeEmptyFiles(const std::filesystem::path& dir, int count);

}  // namespace vexlo::test

// Skips the current test, saying why, when the shared corpus is not there.
#define VEXLO_REQUIRE_CORPUS()                                                                    \
    do {                                                                                          \
        if (!::vexlo::test::HaveCorpus())                                                         \
            GTEST_SKIP() << "needs the shared corpus at " << ::vexlo::test::CorpusDir().string(); \
    } while (0)

// Skips the current test with a clear message when a peer tool is missing.
#define VEXLO_REQUIRE_TOOL(tool)                                                  \
    do {                                                                          \
        if (!::vexlo::test::HaveTool(tool)) GTEST_SKIP() << "needs " << (tool);   \
    } while (0)
