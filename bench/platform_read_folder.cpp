// Reads one large folder with the platform's folder reader (names, statx, attributes) and with
// `find DIR -maxdepth 1 -printf` (names, sizes, times), and prints the time ratio.
// Usage: bench_platform_read_folder [file count, default 100000] [folder to use instead of a new one]
#include "platform/FileTree.h"
#include "platform/FolderReader.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Times the platform's folder reader against a spawned find on the same folder and prints the best
// times and their ratio. Without a folder argument it fills a new temporary folder and removes it
// at the end; a folder given by the caller is only read. Both sides run once untimed, then three
// times in turn. The environment declared here is passed on to find.
extern char** environ;

namespace {

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Starts find without a shell, so the folder name needs no quoting and the time covers only
// process start and listing. Returns find's exit code, or -1 if it could not be started or ended
// by a signal.
int RunFind(const std::string& folder) {
    std::vector<std::string> args = {"find", folder, "-mindepth", "1", "-maxdepth", "1", "-printf", "%f\t%s\t%T@\n"};
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must stay unchanged until the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, "find", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    long count = argc > 1 ? std::atol(argv[1]) : 100000;
    std::string folder;
    bool made = false;
    if (argc > 2) {
        folder = argv[2];
    } else {
        const char* tmp = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vexlo-bench-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        // mkdtemp needs a writable, zero-terminated buffer, as it replaces the X's in place.
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) return 1;
        folder = buf.data();
        made = true;
        for (long i = 0; i < count; ++i) {
            std::string name = folder + "/file-" + std::to_string(i) + ".txt";
            int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd >= 0) {
                if (i % 7 == 0) (void)!write(fd, "data", 4);
                close(fd);
            }
        }
    }

    // Warm the caches once, then take the best of three for each side.
    std::vector<vexlo::platform::FolderEntry> entries;
    vexlo::platform::ReadFolder(folder, entries);
    RunFind(folder);
    double ours = 1e9, peer = 1e9;
    size_t listed = 0;
    for (int round = 0; round < 3; ++round) {
        // Before t0, so that destroying the previous round's entries is not timed.
        entries.clear();
        auto t0 = std::chrono::steady_clock::now();
        vexlo::platform::ReadFolder(folder, entries);
        auto t1 = std::chrono::steady_clock::now();
        RunFind(folder);
        auto t2 = std::chrono::steady_clock::now();
        ours = std::min(ours, Seconds(t1 - t0));
        peer = std::min(peer, Seconds(t2 - t1));
        listed = entries.size();
    }
    std::printf("ReadFolder: %zu entries in %.3f s; find -printf: %.3f s; ratio %.2f\n", listed, ours, peer,
                peer > 0 ? ours / peer : 0.0);
    // Only a folder made here is deleted, never one named on the command line.
    if (made) vexlo::platform::RemoveTree(folder);
    return 0;
}
