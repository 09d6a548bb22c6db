#include "tests/fuzz/FuzzArchive.h"

#include "archive/core/zivBase_Reader.h"
#include "archive/core/zivRegister.h"
#include "archive/core/zivRuzOV.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <set>

namespace vexlo::fuzz {

namespace arch = vexlo::archive;

namespace {

struct ReaderKinds {
    const char* Name;
    std::initializer_list<arch::TArcType> Kinds;
};

// The kinds each reader's target takes; an input recognised as another kind is passed over, so
// that a mutation of the signature does not wander into another reader.
const ReaderKinds kKinds[] = {
    {"zip", {arch::atZip, arch::atZipExe, arch::atJar, arch::atJarExe, arch::atZipDS, arch::atZipMV}},
    {"tar", {arch::atTar}},
    {"gzip", {arch::atGZip}},
    {"bzip2", {arch::atBz2}},
    {"compress", {arch::atGZip}},
    {"lha", {arch::atLha, arch::atLhaExe, arch::atLzh, arch::atLzhExe}},
    {"arj", {arch::atArj, arch::atArjExe}},
    {"cab", {arch::atCab, arch::atCabExe}},
    {"rar", {arch::atRar, arch::atRarExe}},
    {"ace", {arch::atAce, arch::atAceExe}},
    {"arc", {arch::atArc, arch::atArcExe, arch::atPak, arch::atPakExe}},
    {"zoo", {arch::atZoo}},
    {"bh", {arch::atBh, arch::atBhExe}},
    {"uue", {arch::atUUE, arch::atB64}},
};

bool TakesKind(const FuzzReader& reader, arch::TArcType kind) {
    for (const ReaderKinds& k : kKinds)
        if (std::strcmp(k.Name, reader.Name) == 0)
            return std::find(k.Kinds.begin(), k.Kinds.end(), kind) != k.Kinds.end();
    return false;
}

std::string g_root;   // the private work folder
std::string g_in;     // root/in: the input under its names
std::string g_out;    // root/a/b/c/out: the extraction folder, wiped every run
std::string g_tmp;    // root/tmp: $TMPDIR of the readers
std::string g_oldTmp;  // $TMPDIR before, given back by EndFuzzRun
bool g_hadTmp = false;

// Removes a tree without following links, making folders the run left unreadable readable first.
void Wipe(const std::string& path, bool keepTop) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        chmod(path.c_str(), 0700);
        if (DIR* d = opendir(path.c_str())) {
            std::vector<std::string> names;
            while (dirent* e = readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
            closedir(d);
            for (const std::string& n : names) Wipe(path + "/" + n, false);
        }
        if (!keepTop) rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

std::set<std::string> Names(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// Nothing but the expected names along the way down to the extraction folder: an entry that
// climbed out of it would have left a file here.
void CheckNoEscape(const FuzzReader& reader) {
    auto expect = [](const std::string& dir, std::set<std::string> want) {
        const std::set<std::string> got = Names(dir);
        for (const std::string& n : got) {
            if (!want.count(n)) {
                std::fprintf(stderr, "fuzz: a file was written outside the extraction folder: %s/%s\n", dir.c_str(),
                             n.c_str());
                std::abort();
            }
        }
    };
    expect(g_root, {"in", "a", "tmp"});
    expect(g_root + "/a", {"b"});
    expect(g_root + "/a/b", {"c"});
    expect(g_root + "/a/b/c", {"out"});
    std::set<std::string> inputs = {reader.FileName};
    if (reader.PlainName) inputs.insert(reader.PlainName);
    expect(g_in, inputs);
}

bool WriteInput(const std::string& path, const uint8_t* data, size_t size) {
    unlink(path.c_str());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    close(fd);
    return done == size;
}

int ListArchive(const std::string& file, FuzzOutcome& outcome) {
    arch::TRuzOV lister;
    int listed = 0;
    lister.OnError = [&](arch::TObject*, const std::string&, const std::string&, const std::string&, int) {
        ++outcome.Errors;
    };
    lister.OnCorruptZipHeader = [](arch::TObject*, uint8_t, bool& cancel) { cancel = false; };
    lister.OnNextVolume = [](arch::TObject*, std::string&, int, bool, bool& cancel) { cancel = true; };
    lister.OnRead = [&](arch::TObject*, int64_t, int) {
        // Touch what the panels show of an entry.
        volatile size_t sink = lister.FileName.size() + lister.MethodName.size();
        (void)sink;
        (void)arch::FormatDateTime(lister.FileDateTime);
        if (++listed >= kMaxEntries) lister.SetCancel(true);
    };
    lister.ShowEmptyDirs = true;
    lister.FileSpec = {"*.*"};
    lister.SetArchiveFile(file);
    lister.Activate();
    return listed;
}

void ExtractArchive(const std::string& file, FuzzOutcome& outcome) {
    std::unique_ptr<arch::TDecompressClass> r = arch::CreateReader(arch::RecogniseArchive(file));
    if (!r) return;
    arch::TDecompressClass* reader = r.get();
    int begun = 0;
    r->SetArchiveFile(file);
    r->OnError = [&](arch::TObject*, const std::string&, const std::string&, const std::string&, int) {
        ++outcome.Errors;
    };
    r->OnBegin = [&](arch::TObject*, const std::string&, int, bool& extract) {
        if (++begun > kMaxEntries) {
            extract = false;
            reader->SetCancel(true);
        }
    };
    r->OnEnd = [&](arch::TObject*, const std::string& name, bool pass) {
        ++(pass ? outcome.Passed : outcome.Failed);
        // One finished file on the disk at a time.
        if (name.compare(0, g_out.size(), g_out) == 0) {
            struct stat st;
            if (lstat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) unlink(name.c_str());
        }
    };
    r->OnGetPassword = [](arch::TObject*, const std::string&, std::string&, arch::TSeedKeyRecord&,
                          arch::TSeedKeyRecord&, bool& tryAgain) { tryAgain = false; };
    r->OnCorruptZipHeader = [](arch::TObject*, uint8_t, bool& cancel) { cancel = false; };
    r->OnNextVolume = [](arch::TObject*, std::string&, int, bool, bool& cancel) { cancel = true; };
    r->OnExtractFileExists = [](arch::TObject*, const std::string&, std::string& newName, arch::TOverwriteMode& mode) {
        newName.clear();
        mode = arch::omOverwrite;
    };
    r->CreateStoredDirs = true;
    r->DecodeThreads = 1;
    // A password, so that enciphered entries whose check happens to pass are decoded too.
    r->SetPassword("fuzz");
    r->SetExtractDir(g_out);
    r->FileSpec = {"*"};
    r->Extract();
}

}  // namespace

const std::vector<FuzzReader>& FuzzReaders() {
    static const std::vector<FuzzReader> readers = {
        {"zip", "in.zip", nullptr, true},
        {"tar", "in.tar", nullptr, true},
        {"gzip", "in.tgz", "in.gz", true},
        {"bzip2", "in.tbz", "in.bz2", true},
        {"compress", "in.tar.Z", "in.Z", true},
        {"lha", "in.lzh", nullptr, true},
        {"arj", "in.arj", nullptr, true},
        {"cab", "in.cab", nullptr, true},
        {"rar", "in.rar", nullptr, true},
        {"ace", "in.ace", nullptr, true},
        {"arc", "in.arc", nullptr, true},
        {"zoo", "in.zoo", nullptr, true},
        {"bh", "in.bh", nullptr, true},
        {"uue", "in.uue", nullptr, true},
    };
    return readers;
}

const FuzzReader* FindFuzzReader(const std::string& name) {
    for (const FuzzReader& r : FuzzReaders())
        if (name == r.Name) return &r;
    return nullptr;
}

void PrepareFuzzRun(const std::string& parent) {
    if (!g_root.empty()) return;
    std::string base = parent;
    struct stat st;
    if (const char* p = std::getenv("VEXLO_FUZZ_PARENT"); base.empty() && p && *p) base = p;
    if (base.empty()) {
        if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0) base = "/dev/shm";
        else if (const char* t = std::getenv("TMPDIR"); t && *t) base = t;
        else base = "/tmp";
    }
    std::string tmpl = base + "/vexlo-fuzz-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        std::perror("fuzz: mkdtemp");
        std::abort();
    }
    g_root = tmpl;
    g_in = g_root + "/in";
    g_tmp = g_root + "/tmp";
    g_out = g_root + "/a/b/c/out";
    for (const std::string& d : {g_in, g_tmp, g_root + "/a", g_root + "/a/b", g_root + "/a/b/c", g_out}) mkdir(d.c_str(), 0700);
    const char* oldTmp = std::getenv("TMPDIR");
    g_hadTmp = oldTmp != nullptr;
    g_oldTmp = oldTmp ? oldTmp : "";
    setenv("TMPDIR", g_tmp.c_str(), 1);

    struct rlimit lim;
    if (getrlimit(RLIMIT_FSIZE, &lim) == 0) {
        lim.rlim_cur = lim.rlim_max == RLIM_INFINITY ? kMaxOutputFile : std::min<rlim_t>(lim.rlim_max, kMaxOutputFile);
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    signal(SIGXFSZ, SIG_IGN);
    static const bool cleanupAtExit = std::atexit(EndFuzzRun) == 0;
    (void)cleanupAtExit;
}

void EndFuzzRun() {
    if (g_root.empty()) return;
    Wipe(g_root, false);
    g_root.clear();
    if (g_hadTmp) setenv("TMPDIR", g_oldTmp.c_str(), 1);
    else unsetenv("TMPDIR");
}

FuzzOutcome RunFuzzInput(const FuzzReader& reader, const uint8_t* data, size_t size) {
    PrepareFuzzRun();
    // A write past the cap fails with EFBIG instead of ending the process (a driver may have set
    // its own handler since).
    signal(SIGXFSZ, SIG_IGN);
    FuzzOutcome outcome;
    const std::string file = g_in + "/" + reader.FileName;
    if (!WriteInput(file, data, size)) return outcome;
    outcome.Recognised = TakesKind(reader, arch::RecogniseArchive(file));
    if (outcome.Recognised) {
        outcome.Listed = ListArchive(file, outcome);
        if (reader.PlainName) {
            const std::string plain = g_in + "/" + reader.PlainName;
            if (WriteInput(plain, data, size)) ListArchive(plain, outcome);
        }
        if (reader.Extract) ExtractArchive(file, outcome);
        CheckNoEscape(reader);
    }
    Wipe(g_out, true);
    Wipe(g_tmp, true);
    Wipe(g_in, true);
    return outcome;
}

}  // namespace vexlo::fuzz
