/*
 * Gives tests scratch folders, child processes, repeatable file content and a way to watch another
 * process's files as they grow. RunProgram turns a child's pipes into strings, and Shell goes
 * through it. Noise makes the bytes, WriteFile and ReadFile carry them to and from disk, and the
 * hash functions shorten them to text that can be compared. The look-alike classes build on these:
 * a constructor writes files and records their content and dates, and Damage later holds the disk
 * against that record. Failures surface as exceptions, as values such as -1, false or an empty
 * string, or as GoogleTest failures, depending on the function.
 */
#include "support/TestSupport.h"
#include "support/WorkFileProbe.h"

#include "platform/Process.h"
#include "platform/WorkFiles.h"

#include <gtest/gtest.h>
#include <nettle/sha2.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace vexlo::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    const char* tmp = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vexlo-test-XXXXXX";
    // mkdtemp overwrites the six X's in place, so it needs a writable buffer ending in a null
    // byte.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    // Errors are collected here and not thrown, since an exception leaving a destructor would end
    // the test program.
    std::error_code ec;
    // Make read-only folders made by tests removable again before removing the tree.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The rights are added before increment() opens the folder to descend into it, so a folder
        // without read permission can still be walked. Links are left out because permissions()
        // follows them and would change a folder outside the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

// Spawns the program with its three standard streams redirected, feeds it the input, collects both
// outputs until they close, and only then waits for its exit status. If the pipes or the program
// cannot be made, exitCode keeps its -1; a failed start also puts the reason in err.
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& workDir,
              const std::vector<std::string>& extraEnv, const std::string* input) {
    RunResult r;
    int outPipe[2], errPipe[2], inPipe[2];
    // Close-on-exec keeps the pipe ends themselves out of the child, which gets just the copies
    // that dup2 makes as 0, 1 and 2. Were the child to inherit the write end of its own input, it
    // would never see that input end.
    if (pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC) || pipe2(inPipe, O_CLOEXEC)) return r;

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (input) posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
    else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
    // The folder changes in the child alone, before the program is executed, so a relative program
    // path containing a slash is looked up from workDir.
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, workDir.c_str());

    std::vector<std::string> env = vexlo::platform::EnvironmentWith(extraEnv);
    // These arrays point into the strings of env and argCopy, which must stay unchanged until the
    // spawn returns. Both lists end in a null pointer, as exec requires.
    std::vector<char*> envp, args;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (auto& s : argCopy) args.push_back(s.data());
    args.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // The parent gives up the child's ends. While it held a write end of an output pipe, reading
    // that pipe would never reach its end.
    close(outPipe[1]);
    close(errPipe[1]);
    close(inPipe[0]);
    if (rc != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        close(inPipe[1]);
        // posix_spawnp returns the error number itself, so rc is used here and not errno.
        r.err = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
        return r;
    }
    if (input) {
        // A program may end without reading what it was given: its closed pipe is no failure of
        // the test process, so SIGPIPE is held off while writing and a pending one dropped.
        sigset_t pipeSignal, old;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
        size_t off = 0;
        while (off < input->size()) {
            ssize_t n = write(inPipe[1], input->data() + off, input->size() - off);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            off += size_t(n);
        }
        // With a zero timeout this takes a pending SIGPIPE without waiting for one. It must come
        // before the old mask returns, or the signal would be delivered at that moment and could
        // end the test program.
        const timespec now{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &now) == SIGPIPE) {
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    // Closing the write end is what tells a program reading its input to the end that nothing more
    // will come.
    close(inPipe[1]);

    // Read both pipes together so neither can fill up and stall the child.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open = 2;
    char buf[65536];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A closed pipe may report only POLLHUP, so that counts as ready too; read then
            // returns 0 and the pipe is retired below.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) sinks[i]->append(buf, size_t(n));
            else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll ignores entries with a negative descriptor, so the other pipe can go on
                // alone.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // An ending by signal has no exit code and is reported as -1, the same as a failed start.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

RunResult Shell(const std::string& script, const std::string& workDir) {
    return RunProgram({"/bin/sh", "-c", script}, workDir);
}

bool HaveTool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream ss(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

fs::path SourceDir() { return VEXLO_SOURCE_DIR; }
fs::path BinaryDir() { return VEXLO_BINARY_DIR; }
fs::path CorpusDir() {
    if (const char* c = std::getenv("VEXLO_CORPUS")) return c;
    return fs::path(VEXLO_SHARED_DIR) / "corpus";
}

bool HaveCorpus() {
    std::error_code ec;
    return fs::is_regular_file(CorpusDir() / "MANIFEST.txt", ec);
}
fs::path VexloBinary() { return BinaryDir() / "vexlo"; }
fs::path ArcBinary() { return BinaryDir() / "vexlo-arc"; }

// A file that cannot be opened gives an empty string, just as an empty file does; a caller that
// must tell them apart checks first, as FileSizeAndHash does.
std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Replaces the whole content. Missing parent folders are not created, so the open fails and the
// function throws.
void WriteFile(const fs::path& p, const std::string& data) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(data.data(), std::streamsize(data.size()));
    if (!f) throw std::runtime_error("cannot write " + p.string());
}

}  // namespace vexlo::test

namespace vexlo::test {

std::string Noise(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (auto& c : s) {
        seed = seed * 1103515245 + 12345;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods. Seed 1 becomes 1103527590, whose top byte is 65, so the first character is "A".
        // The arithmetic wraps at 32 bits, which unsigned integers allow.
        c = char(seed >> 24);
    }
    return s;
}

std::string SizeAndHash(const std::string& data) {
    uint64_t h = 1469598103934665603ull;
    // The cast to uint8_t matters where char is signed: a byte above 127 would otherwise be
    // sign-extended and flip the upper bits of the hash as well.
    for (const char c : data) h = (h ^ uint8_t(c)) * 1099511628211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return std::to_string(data.size()) + " bytes, fnv1a64 " + hex;
}

std::string Sha256Hex(const std::string& data) {
    sha256_ctx c;
    sha256_init(&c);
    sha256_update(&c, data.size(), reinterpret_cast<const uint8_t*>(data.data()));
    uint8_t d[SHA256_DIGEST_SIZE];
    sha256_digest(&c, sizeof d, d);
    static const char* hx = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d) {
        // The high half of the byte goes first and leading zeros stay, so 0x0b becomes "0b" and
        // the result has 64 characters.
        s += hx[b >> 4];
        s += hx[b & 15];
    }
    return s;
}

std::string FileSizeAndHash(const std::filesystem::path& p) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(p, ec)) return "missing";
    return SizeAndHash(ReadFile(p));
}

std::set<std::string> FolderNames(const fs::path& folder) {
    std::set<std::string> names;
    // Lists one level only, subfolders' names included. A folder that cannot be opened throws.
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// Runs the work in a forked child that sends its answer through a pipe and then kills itself, so
// neither exit handlers nor the destructors of objects still alive there run. The answer counts
// only if the child did end by a signal; a failed fork, or an answer not written whole, gives an
// empty string.
std::string InAKilledProcess(const std::function<std::string()>& work) {
    int pipeFd[2];
    if (::pipe(pipeFd) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFd[0]);
        const std::string said = work();
        if (::write(pipeFd[1], said.data(), said.size()) == ssize_t(said.size())) ::raise(SIGKILL);
        ::_exit(1);
    }
    ::close(pipeFd[1]);
    std::string said;
    char buffer[256];
    // Reading goes on until the child's end closes with its death, so an answer longer than the
    // buffer arrives complete.
    for (ssize_t n; (n = ::read(pipeFd[0], buffer, sizeof buffer)) > 0;) said.append(buffer, size_t(n));
    ::close(pipeFd[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFSIGNALED(status)) return {};
    return said;
}

void WriteWorkFileTestData(const fs::path& file, uint32_t seed) {
    const std::string block = Noise(1 << 20, seed);
    std::string all;
    // Whole blocks of 1 MiB are appended until the size is reached, so a size that is not a
    // multiple of 1 MiB is overshot.
    all.reserve(size_t(kWorkFileTestSize));
    while (all.size() < size_t(kWorkFileTestSize)) all += block;
    WriteFile(file, all);
}

// Looks through the process's open descriptors for a work file in the folder and answers the size
// of the first one found, or -1. The folder is compared as text with what /proc shows, so it must
// be given as an absolute path with links resolved.
int64_t WorkFileWritten(int pid, const fs::path& folder) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const fs::path target = fs::read_symlink(e.path(), ec);
        // A descriptor can be closed between the listing and this read, and sockets or pipes have
        // no parent folder; such entries are passed over.
        if (ec || target.parent_path() != folder) continue;
        const std::string name = target.filename().string();
        const std::string deleted = " (deleted)";  // how /proc shows an unnamed file
        const bool unnamed = name.size() > deleted.size() &&
                             name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0;
        if (!unnamed && !vexlo::platform::IsWorkFileName(name)) continue;
        struct stat st;
        // Going through the /proc entry reaches the open file itself, which works even when it has
        // no name left in the folder.
        if (::stat(e.path().c_str(), &st) == 0) return st.st_size;
    }
    return -1;
}

// Polls the work file's size and sends the signal once it lies strictly between 0 and `whole`.
// False means that the program ended first, two minutes passed, or the signal could not be sent.
// The program keeps running between the measurement and the signal, so the file may have grown by
// then.
bool SignalHalfwayThroughWorkFile(int pid, const fs::path& folder, int64_t whole, int signal,
                                  const std::function<bool()>& ended) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < end) {
        const int64_t written = WorkFileWritten(pid, folder);
        if (written > 0 && written < whole) return ::kill(pid, signal) == 0;
        if (ended()) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return false;
}

namespace {

// The id of a process that has ended.
int DeadPid() {
    // The child is reaped by waitpid below; left as a zombie, its id would still count as an
    // existing process.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return int(child);
}

}  // namespace

LookAlikeFiles::LookAlikeFiles(const fs::path& folder, const std::string& target) : folder_(folder) {
    const std::string dead = std::to_string(DeadPid());
    const int64_t now = int64_t(::time(nullptr));
    // Three days and three hours before now, in seconds: 259200 and 10800.
    const int64_t old = now - 3 * 86400, hours = now - 3 * 3600;
    const std::vector<std::pair<std::string, int64_t>> names = {
        // Of the copy's form, the target's own work name among them.
        {".notes.vexlo-0123abcd", old},
        {".a.b.vexlo-deadbeef", old},
        {".todo.vexlo-cafebabe", hours},
        {"." + target + ".vexlo-0badcafe", old},
        // Of the extraction's form.
        {".vexlo-0123456789ab.part", old},
        // Of the editor's form.
        {".scrivlet-abc123", old},
        {".scrivlet-ABCxyz", old},
        {".scrivlet-Notes1", hours},
        // Of the settings' form (".NAME.XXXXXX" beside "NAME.lock").
        {".Vexlo.ini.old123", old},
        {".Vexlo.ini.backup", old},
        {"." + target + ".Ab12Cd", old},
        // A download's of a process that is gone, three hours old.
        {".vexlo-part-" + dead + "-abc", hours},
        {".vexlo-part-" + dead + "-k9z", hours},
        {".vexlo-part-" + dead + "-q0q0", hours},
        // An archive's temporary.
        {"." + target + ".0badf00d.tmp", old},
        {".x.zip.0badf00d.tmp", old},
        // Near-misses.
        {".scrivlet-backup", old},
        {".scrivlet-Draft1", old},
        {".vexlo-0123456789ab.part.txt", old},
        {".notes.vexlo-0123ABCD", old},
        {"notes.vexlo-0123abcd", old},
        {".vexlo-0123456789ab.part~", old},
        {".vexlo-part-1-abc", old},
    };
    fs::create_directories(folder);
    for (const auto& [name, mtime] : names) {
        // The text names its own file and the noise depends on the name's length, so content that
        // ends up under another name is noticed. ".a.b.vexlo-deadbeef" has 19 characters and gets
        // 119 bytes of noise from seed 19.
        File f{name, "user data of " + name + "\n" + Noise(100 + name.size(), uint32_t(name.size())), mtime};
        WriteFile(folder / name, f.data);
        // Access time, then modification time. They are set after writing, which would itself
        // renew the date, and in whole seconds, because Damage compares whole seconds.
        const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
        ::utimensat(AT_FDCWD, (folder / name).c_str(), times, 0);
        files_.push_back(std::move(f));
    }
    // "Vexlo.ini.lock" beside ".Vexlo.ini.old123", as in a settings folder.
    if (!fs::exists(folder / "Vexlo.ini.lock")) WriteFile(folder / "Vexlo.ini.lock", "");
    // A hard-linked file whose second name looks like a work file.
    File linked{"hl.txt", "a hard-linked file of the user\n", old};
    WriteFile(folder / linked.name, linked.data);
    const struct timespec times[2] = {{old, 0}, {old, 0}};
    ::utimensat(AT_FDCWD, (folder / linked.name).c_str(), times, 0);
    // Both names lead to one file, so the date set above holds for the second name too, and a
    // write through either would show under both.
    fs::create_hard_link(folder / linked.name, folder / ".hl.vexlo-0123abcd");
    files_.push_back(linked);
    files_.push_back(File{".hl.vexlo-0123abcd", linked.data, old});
}

std::set<std::string> LookAlikeFiles::Names() const {
    std::set<std::string> names;
    for (const File& f : files_) names.insert(f.name);
    return names;
}

// Compares the folder with what the constructor recorded and gives a line for each difference; an
// empty string means that the recorded files are as they were.
std::string LookAlikeFiles::Damage() const {
    std::string damage;
    for (const File& f : files_) {
        const fs::path p = folder_ / f.name;
        struct stat st {};
        // lstat does not follow links, so a file replaced by a link to an identical copy is still
        // reported.
        if (::lstat(p.c_str(), &st) != 0) {
            damage += f.name + ": missing\n";
            continue;
        }
        if (!S_ISREG(st.st_mode)) damage += f.name + ": no longer a file\n";
        else if (ReadFile(p) != f.data) damage += f.name + ": changed, " + FileSizeAndHash(p) + "\n";
        if (int64_t(st.st_mtime) != f.mtime) damage += f.name + ": its date changed\n";
        // The count of 2 stands for "hl.txt" and ".hl.vexlo-0123abcd"; replacing the file by a
        // fresh copy would leave it at 1.
        if (f.name == "hl.txt" && st.st_nlink != 2) damage += f.name + ": lost its second name\n";
    }
    return damage;
}

LookAlikeTree::LookAlikeTree(const fs::path& root, int folders) {
    // Passing "late.txt" as the target makes look-alikes of that name, such as
    // ".late.txt.vexlo-0badcafe", before the real file is written below.
    const LookAlikeFiles user(root / "k", "late.txt");
    kNames = user.Names();
    // LookAlikeFiles makes this lock file but does not record it, so Names() leaves it out.
    kNames.insert("Vexlo.ini.lock");
    for (const std::string& n : kNames) list.push_back("k/" + n);
    for (int i = 0; i < folders; ++i) {
        char name[32];
        // Number 7 gives "d007/f.txt", which also serves as the file's content.
        std::snprintf(name, sizeof name, "d%03d/f.txt", i);
        fs::create_directories((root / name).parent_path());
        WriteFile(root / name, name);
        list.push_back(name);
    }
    WriteFile(root / "k" / "late.txt", "late");
    // Added after the numbered folders, so that a program working through the list in order comes
    // to this file last.
    list.push_back("k/late.txt");
    kNames.insert("late.txt");
}

std::string LookAlikeTree::ListText() const {
    std::string text;
    for (const std::string& n : list) text += n + "\n";
    return text;
}

// Makes a chain of folders with names of 255 bytes below `root` (relative to the open folder `at`)
// until the path of its file ("f.txt", holding `data`) is at least `length` bytes. Answers the
// file's path relative to `at`'s folder.
std::string MakeFolderChain(int at, const std::string& root, char letter, size_t length, const std::string& data) {
    std::string path = root;
    int dir = ::openat(at, root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(dir, 0);
    // The 6 is the length of "/f.txt", and each level adds 256 bytes, a slash and a name. With a
    // root of 1 byte and a length of 5000, 19 levels give 4871 and are too few; the 20th gives
    // 5127.
    for (int level = 0; path.size() + 6 < length; ++level) {
        std::string name(255, letter);
        const std::string number = std::to_string(level);
        // Overwrites the first letters and keeps the length at 255: level 12 is "12" followed by
        // 253 letters.
        name.replace(0, number.size(), number);
        EXPECT_EQ(::mkdirat(dir, name.c_str(), 0755), 0);
        // The next folder is opened relative to the current one, which therefore must stay open
        // until this call is done.
        const int next = ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(dir);
        dir = next;
        EXPECT_GE(dir, 0);
        path += "/" + name;
    }
    const int fd = ::openat(dir, "f.txt", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, data.data(), data.size()), ssize_t(data.size()));
    ::close(fd);
    ::close(dir);
    return path + "/f.txt";
}

long LongestWait(const std::string& out, const std::string& label) {
    std::smatch m;
    // The label becomes part of the pattern, so characters special to regular expressions keep
    // their meaning. From "resize max_ms=42" the label "resize" gives 42; with several matches the
    // first counts.
    const std::regex line(label + " max_ms=([0-9]+)");
    return std::regex_search(out, m, line) ? std::stol(m[1]) : -1;
}

void MakeEmptyFiles(const std::filesystem::path& dir, int count) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // ASSERT_GE returns from the function on failure, which GoogleTest permits only in functions
    // returning void.
    ASSERT_GE(fd, 0) << dir;
    char name[32];
    for (int i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "f%07d", i);
        // O_EXCL makes a name that already exists a failure, and the making stops there.
        const int file = ::openat(fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0) << name;
        ::close(file);
    }
    ::close(fd);
}

}  // namespace vexlo::test
