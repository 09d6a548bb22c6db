// vexlo-sfx: the self-extracting stub. The program's "С&оздать SFX-архив" command writes a copy of
// this program followed by a ZIP archive; run, that file extracts the archive it carries into the
// current folder, or into the folder named by its one argument (made when missing). It asks
// nothing: existing files are replaced, encrypted entries are reported and left out. Every name
// goes through the engine's safe output (no absolute names, no "..", never through a symlink), so
// nothing lands outside the target folder.
#include "archive/core/AllocationWatch.h"
#include "archive/core/zivBase_Reader.h"
#include "archive/core/zivRegister.h"
#include "archive/formats/zip/zivUnZIP.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool Russian() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) return std::strncmp(v, "ru", 2) == 0;
    }
    return false;
}

const char* Text(const char* ru, const char* en) { return Russian() ? ru : en; }

std::string SelfPath() {
    char buf[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// Makes the folder and its missing parents.
bool MakeFolder(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const size_t slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
    if (slash != std::string::npos && slash > 0 && !MakeFolder(path.substr(0, slash))) return false;
    return ::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vexlo::archive;
    UseOneAllocatorHeap();
    if (argc > 2 || (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))) {
        std::fprintf(stderr, "%s", Text("Использование: %s [ПАПКА]\nРаспаковывает архив, записанный в эту программу, в ПАПКУ (по умолчанию в текущую).\n",
                                        "usage: %s [FOLDER]\nExtracts the archive carried by this program into FOLDER (the current folder by default).\n"));
        return 2;
    }
    const std::string self = SelfPath();
    if (self.empty()) {
        std::fprintf(stderr, "%s\n", Text("Не удалось открыть файл программы.", "Cannot open the program's own file."));
        return 1;
    }
    std::string target = argc == 2 ? std::string(argv[1]) : std::string(".");
    if (target.empty()) target = ".";
    if (!MakeFolder(target)) {
        std::fprintf(stderr, "%s: %s (%s)\n", Text("Не удалось создать папку", "Cannot make the folder"), target.c_str(),
                     std::strerror(errno));
        return 1;
    }
    char real[PATH_MAX + 1];
    if (!::realpath(target.c_str(), real)) {
        std::fprintf(stderr, "%s: %s\n", target.c_str(), std::strerror(errno));
        return 1;
    }
    const TArcType kind = RecogniseArchive(self);
    if (kind != atZipExe && kind != atZip) {
        std::fprintf(stderr, "%s\n", Text("В программе нет архива.", "No archive is attached to this program."));
        return 1;
    }
    TUnZip reader;
    int errors = 0, failed = 0, passed = 0;
    reader.SetArchiveFile(self);
    reader.SetExtractDir(real);
    reader.CreateStoredDirs = true;
    reader.DecodeThreads = 1;
    reader.OnError = [&errors](TObject*, const std::string& file, const std::string& extra, const std::string&, int code) {
        ++errors;
        std::fprintf(stderr, "%s: %s (%d)\n", file.c_str(), extra.c_str(), code);
    };
    reader.OnEnd = [&failed, &passed](TObject*, const std::string& name, bool pass) {
        if (pass) {
            ++passed;
            std::printf("%s\n", name.c_str());
        } else {
            ++failed;
            std::fprintf(stderr, "%s: %s\n", name.c_str(), Text("не распакован", "not extracted"));
        }
    };
    // Nothing is asked: no password, existing files replaced, no further volumes.
    reader.OnGetPassword = [](TObject*, const std::string&, std::string&, TSeedKeyRecord&, TSeedKeyRecord&,
                              bool& tryAgain) { tryAgain = false; };
    reader.OnBadPassword = [](TObject*, const std::string& name, bool& cancel) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), Text("зашифрован, пропущен", "encrypted, left out"));
        cancel = false;
    };
    reader.OnExtractFileExists = [](TObject*, const std::string&, std::string& newName, TOverwriteMode& mode) {
        newName.clear();
        mode = omOverwrite;
    };
    reader.OnCorruptZipHeader = [](TObject*, uint8_t, bool& cancel) { cancel = false; };
    reader.OnNextVolume = [](TObject*, std::string&, int, bool, bool& cancel) { cancel = true; };
    reader.FileSpec = {"*"};
    reader.Extract();
    std::printf("%s: %d\n", Text("Распаковано файлов", "Files extracted"), passed);
    return errors == 0 && failed == 0 ? 0 : 1;
}
