// vexlo-arc add ARCHIVE [options] FILES...
//
// Options: -m store|deflate|bzip2 (LHA archives, by the extension .lzh or .lha: store|lh5|lh6; cabinets: store|mszip|lzx|lzx:15..21, the LZX window 2^N, 21 by default; BH, .bh: store|deflate|fuse|bzip2), -l 0..9 (or -0 .. -9), -p PASSWORD, -e zip|aes128|aes192|aes256,
// --move, --empty-dirs, --hidden-dirs, --oem, --keep (never replace existing entries), --jar,
// --fail-after BYTES and --cancel-after ENTRIES (test seams: a full disk, a cancel).
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>

#include "archive/core/LongPaths.h"
#include "archive/core/zivCompBase.h"
#include "platform/FileTree.h"
#include "archive/core/zivRegister.h"
#include "archive/formats/cab/zivMakeCab.h"
#include "tools/vexlo-arc/WriterCommands.h"

namespace vexlo::arc {

using namespace vexlo::archive;

namespace {

int Usage(const char* cmd) {
    std::cerr << "usage: vexlo-arc " << cmd
              << " ARCHIVE [-m store|deflate|bzip2|mszip|lzx[:15-21]] [-l 0-9] [-p PASSWORD] [-e zip|aes128|aes192|aes256]"
                 " [--move] [--empty-dirs] [--hidden-dirs] [--oem] [--keep] [--refresh] FILES...\n";
    return 2;
}

std::string Absolute(const std::string& p) {
    std::error_code ec;
    auto a = std::filesystem::absolute(p, ec);
    return ec ? p : a.lexically_normal().string();
}

// Archives a writer of `kind` may change: the kinds one writer reads and writes alike.
int WriterFamily(TArcType kind) {
    switch (kind) {
        case atZip: case atZipExe: case atJar: case atJarExe: return atZip;
        case atLha: case atLzh: return atLha;
        default: return kind;
    }
}

// Empty when `archive` is a new name, an empty file, or an archive of `kind`'s family; else why
// nothing may be written there.
std::string NotAnArchiveOfKind(const std::string& archive, TArcType kind) {
    struct stat st {};
    if (::stat(archive.c_str(), &st) != 0) {
        struct stat link {};
        // A link that leads nowhere: writing would replace the link, never make its target.
        if (::lstat(archive.c_str(), &link) == 0) return "the name is a link that leads nowhere";
        return {};
    }
    if (!S_ISREG(st.st_mode)) return "the name is taken by something other than a file";
    if (st.st_size == 0) return {};
    std::string readFailure;
    const TArcType found = RecogniseArchive(archive, &readFailure);
    // A file that could not be read far enough to know it is left to the writer, which fails on
    // the read with its reason and keeps the file.
    if (!readFailure.empty()) return {};
    if (!IsArchiveKind(found)) return "the file there is not an archive";
    if (WriterFamily(found) != WriterFamily(kind))
        return std::string("the file there is an archive of another kind (") + FormatInfo(found).Name + ")";
    return {};
}

}  // namespace

int RunPack(const Args& args, bool update) {
    const char* cmd = update ? "update" : "add";
    if (args.size() < 2) return Usage(cmd);
    std::string archive = Absolute(args[0]);
    std::vector<std::string> files;
    std::string method = "deflate", password, encryption;
    int level = -2;
    bool move = false, emptyDirs = false, hiddenDirs = false, oem = false, keep = false, refresh = false;
    bool jar = archive.size() > 4 && strcasecmp(archive.c_str() + archive.size() - 4, ".jar") == 0;
    const bool lzh = archive.size() > 4 && (strcasecmp(archive.c_str() + archive.size() - 4, ".lzh") == 0 ||
                                            strcasecmp(archive.c_str() + archive.size() - 4, ".lha") == 0);
    long long failAfter = -1;
    int cancelAfter = -1;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= args.size()) {
                Usage(cmd);
                std::exit(2);
            }
            return args[++i];
        };
        if (a == "-m" || a == "--method") method = next();
        else if (a == "-l" || a == "--level") level = std::atoi(next().c_str());
        else if (a.size() == 2 && a[0] == '-' && a[1] >= '0' && a[1] <= '9') level = a[1] - '0';
        else if (a == "-p" || a == "--password") password = next();
        else if (a == "-e" || a == "--encryption") encryption = next();
        else if (a == "--move") move = true;
        else if (a == "--empty-dirs") emptyDirs = true;
        else if (a == "--hidden-dirs") hiddenDirs = true;
        else if (a == "--oem") oem = true;
        else if (a == "--keep") keep = true;
        else if (a == "--refresh") refresh = true;
        else if (a == "--jar") jar = true;
        else if (a == "--fail-after") failAfter = std::atoll(next().c_str());
        else if (a == "--cancel-after") cancelAfter = std::atoi(next().c_str());
        else if (a == "--") {
            for (++i; i < args.size(); ++i) files.push_back(args[i]);
        } else if (!a.empty() && a[0] == '-') return Usage(cmd);
        else files.push_back(a);
    }
    if (files.empty()) return Usage(cmd);

    // The writer of the kind the archive's name asks for. A name whose kind is not written here is
    // refused: never an archive of another kind under that name.
    auto endsWith = [&archive](const char* ext) {
        const size_t n = std::strlen(ext);
        return archive.size() > n && strcasecmp(archive.c_str() + archive.size() - n, ext) == 0;
    };
    const bool cab = endsWith(".cab");
    const bool tar = endsWith(".tar");
    // A tar compressed whole (".tar.gz", ".tgz", ".tar.bz2", ".tbz"): the tar is made in a private
    // folder beside the archive and compressed into it once complete.
    const bool tarGz = endsWith(".tar.gz") || endsWith(".tgz");
    const bool tarBz = endsWith(".tar.bz2") || endsWith(".tbz");
    const bool gz = !tarGz && endsWith(".gz");
    const bool bz2 = !tarBz && endsWith(".bz2");
    if (!(jar || lzh || cab || tar || tarGz || tarBz || gz || bz2 || endsWith(".bh") || endsWith(".zip"))) {
        const std::string base = archive.substr(archive.rfind('/') + 1);
        size_t dot = base.rfind('.');
        if (dot != std::string::npos && dot > 0) {
            const size_t inner = base.rfind('.', dot - 1);
            if (inner != std::string::npos && strcasecmp(base.substr(inner, dot - inner).c_str(), ".tar") == 0) dot = inner;
        }
        std::cerr << "vexlo-arc: " << Escaped(archive) << ": "
                  << (dot == std::string::npos || dot == 0 ? std::string("the name has no archive extension")
                                                            : "cannot write an archive of the kind \"" + Escaped(base.substr(dot)) + "\"")
                  << "; written here: .zip .jar .tar .tar.gz .tgz .tar.bz2 .tbz .gz .bz2 .lzh .lha .cab .bh; nothing was made\n";
        return 2;
    }
    // Nothing is added to an existing compressed file: the tar inside a compressed tar is changed
    // by the window, and a ".gz" or ".bz2" holds one file, which adding would replace.
    if (tarGz || tarBz || gz || bz2) {
        struct stat there {};
        if (::lstat(archive.c_str(), &there) == 0) {
            std::cerr << "vexlo-arc: " << Escaped(archive) << ": "
                      << (gz || bz2 ? "adding to an existing compressed file is not done: it holds one file\n"
                                    : "adding to an existing compressed tar is not done here\n");
            return 2;
        }
    }
    const TArcType kind = (tarGz || tarBz) ? atTar : lzh ? atLha : jar ? atJar : cab ? atCab : tar ? atTar : gz ? atGZip : bz2 ? atBz2
                          : endsWith(".bh") ? atBh : atZip;
    // An archive is written over an archive of its own kind only (a file reached through a link
    // included), or onto a new name: any other file at the name stays as it is.
    if (const std::string why = NotAnArchiveOfKind(archive, kind); !why.empty()) {
        std::cerr << "vexlo-arc: " << Escaped(archive) << ": " << why << "; nothing was written\n";
        return 2;
    }
    std::unique_ptr<TCompBase> w = CreateWriterAs<TCompBase>(kind);
    // A ".gz" or ".bz2" holds one file: more names, or a folder, cannot all go in.
    if (gz || bz2) {
        struct stat one {};
        if (files.size() != 1 || (::stat(files[0].c_str(), &one) == 0 && S_ISDIR(one.st_mode))) {
            std::cerr << "vexlo-arc: " << Escaped(archive) << ": " << (gz ? "a gzip" : "a bzip2")
                      << " file holds one file: name one file; nothing was made\n";
            return 2;
        }
    }
    // A password for a kind that cannot protect what it packs is refused, never dropped.
    if (!password.empty() && !w->TakesPassword()) {
        std::cerr << "vexlo-arc: " << archive << ": " << PasswordRefusedText() << "\n";
        return 2;
    }
    std::string nestedFolder;
    if (tarGz || tarBz) {
        std::string folder = archive.substr(0, archive.rfind('/') + 1) + ".vexlo-arc-XXXXXX";
        if (!::mkdtemp(folder.data())) {
            std::cerr << "vexlo-arc: " << folder << ": " << std::strerror(errno) << "\n";
            return 1;
        }
        nestedFolder = folder;
        std::string inner = archive.substr(archive.rfind('/') + 1);
        inner.resize(inner.size() - (endsWith(".tgz") || endsWith(".tbz") ? 4 : tarGz ? 3 : 4));
        if (endsWith(".tgz") || endsWith(".tbz")) inner += ".tar";
        w->SetArchiveFile(nestedFolder + "/" + inner);
    } else {
        w->SetArchiveFile(archive);
    }
    // The work folder made above goes with what is left in it (the tree walk never follows a
    // link put in its place).
    struct RemoveNested {
        const std::string& folder;
        ~RemoveNested() {
            if (!folder.empty()) vexlo::platform::RemoveTree(folder);
        }
    } removeNested{nestedFolder};
    // As the file operations set it up: names relative to the current (panel) folder, every
    // attribute class, folders recursed.
    std::error_code ec;
    std::string cwd = std::filesystem::current_path(ec).string();
    w->StoredDirNames = sdExplorer_UserDefineDefaultDir;
    w->DefaultDir = cwd;
    w->RecurseDirs = false;
    w->Attributes = AttrBit(fsZeroAttr) | AttrBit(fsReadOnly) | AttrBit(fsHidden) | AttrBit(fsSysFile) |
                    AttrBit(fsVolumeID) | AttrBit(fsDirectory) | AttrBit(fsArchive);
    // Empty folders go in as folder entries where the kind has them (ZIP, JAR, TAR, LHA: their
    // entries keep the folders' modes), as the window packs them; --empty-dirs asks for them of
    // other kinds too.
    w->StoreEmptySubDirs = emptyDirs || kind == atZip || kind == atJar || kind == atTar || kind == atLha;
    w->IncludeHiddenDirs = hiddenDirs;
    w->TranslateOemChar = oem;
    w->TestFailAfterBytes = failAfter;
    // Each name given is that file or folder, never a mask. Each is taken now, as the command
    // names it: the folder holding it is opened and held for the run, and the item looked at
    // inside it. What is packed (and, with --move, removed) is that item, found again inside that
    // folder and compared; another item at its name by then (a link, another file, a folder above
    // it swapped) is left out and named.
    w->NamesAsGiven = true;
    std::vector<int> heldFolders;
    struct CloseHeld {
        std::vector<int>& fds;
        ~CloseHeld() {
            for (const int fd : fds) ::close(fd);
        }
    } closeHeld{heldFolders};
    for (const auto& f : files) {
        std::string abs = Absolute(f);
        struct stat st {};
        TListedItem listed;
        std::string own = abs;
        while (own.size() > 1 && own.back() == '/') own.pop_back();
        const size_t slash = own.rfind('/');
        if (own != "/" && slash != std::string::npos) {
            const int dirFd = OpenLongPath(slash == 0 ? std::string("/") : own.substr(0, slash + 1),
                                           O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (dirFd >= 0) {
                heldFolders.push_back(dirFd);
                if (::fstatat(dirFd, own.c_str() + slash + 1, &listed.St, AT_SYMLINK_NOFOLLOW) == 0) {
                    listed.FolderFd = dirFd;
                    listed.Known = true;
                }
            }
        }
        w->ListedItems.resize(w->FileSpec.size());
        w->ListedItems.push_back(listed);
        if (listed.Known ? S_ISDIR(listed.St.st_mode) : ::lstat(abs.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            while (abs.size() > 1 && abs.back() == '/') abs.pop_back();
            w->FileSpec.push_back(abs + "/");
            w->FolderEntries.push_back(abs);   // an entry of its own where the kind keeps folders
            w->RecurseDirs = true;
        } else {
            w->FileSpec.push_back(abs);
        }
    }
    if (kind == atGZip) method = "deflate";
    if (kind == atBz2) method = "bzip2";
    if (tar || tarGz || tarBz) method = "store";   // a tar archive stores; gzip or bzip2 go around the whole file
    if (method == "store") w->SetCompressMethod(cmStore);
    else if (method == "deflate") w->SetCompressMethod(cab ? cmMsZip : cmDeflate);
    else if (method == "mszip" && cab) w->SetCompressMethod(cmMsZip);
    else if ((method == "lzx" || method.rfind("lzx:", 0) == 0) && cab) {
        // "lzx:N": the window 2^N (15..21); plain "lzx" takes 21.
        w->SetCompressMethod(cmLzx);
        if (auto* mc = dynamic_cast<TMakeCab*>(w.get()); mc && method.size() > 4) mc->SetLzxLevel(std::atoi(method.c_str() + 4));
    }
    else if (method == "bzip2") w->SetCompressMethod(cmBz2);
    else if (method == "lh5") w->SetCompressMethod(cmFrozen5);
    else if (method == "lh6") w->SetCompressMethod(cmFrozen6);
    else if (method == "fuse") w->SetCompressMethod(cmFuse);
    else return Usage(cmd);
    if ((method == "bzip2" && w->CompressMethod != cmBz2) || (method == "lh5" && w->CompressMethod != cmFrozen5)) {
        std::cerr << "vexlo-arc: this archive kind does not take bzip2\n";
        return 2;
    }
    if (level >= 0) w->DeflateLevel = level;
    if (level == 0) w->DeflateType = dtDeflateS;
    w->SetPassword(password);
    if (!encryption.empty()) {
        if (encryption == "zip") w->SetEncryptionMethod(emZip_V2);
        else if (encryption == "aes128") w->SetEncryptionMethod(emAes2_128);
        else if (encryption == "aes192") w->SetEncryptionMethod(emAes2_192);
        else if (encryption == "aes256") w->SetEncryptionMethod(emAes2_256);
        else return Usage(cmd);
    } else if (!password.empty()) {
        w->SetEncryptionMethod(emAes2_256);
    }
    w->Switch = move ? swMove : refresh ? swRefresh : swAdd;
    // A compressed tar's sources go only once the compressed file holding them is in place.
    w->DeferSourceRemoval = !nestedFolder.empty();

    int errors = 0;
    w->OnError = [&](TObject*, const std::string& file, const std::string& ext, const std::string&, int code) {
        if (code == E_NOTHINGTODO && update) return;  // nothing newer is not a failure of update
        ++errors;
        PrintEngineError(file, ext, code);
    };
    // Files left out (FIFOs, sockets, devices, whatever took a listed file's place; gzip files not
    // compressed again): said, the run goes on, and its exit code says that not all was packed.
    int leftOut = 0;
    w->OnWarning = [&leftOut](TObject*, const std::string& file, const std::string& message) {
        ++leftOut;
        std::fprintf(stderr, "warning: %s: %s\n", Escaped(file).c_str(), Escaped(message).c_str());
    };
    w->OnReplaceFile = [&](TObject*, const std::string&, const std::string&, TDateTime date, TDateTime newDate, int64_t,
                           int64_t, int, int, bool& replace) {
        replace = update ? newDate > date : !keep;
    };
    // gzip files (one per file) are asked about when their name is taken: kept with --keep.
    w->OnFileExists = [&](TObject*, const std::string&, TDateTime, TOverwriteMode& mode) {
        mode = keep ? omSkip : omOverwrite;
    };
    int packed = 0;
    TCompBase* writer = w.get();
    w->OnEnd = [&, writer](TObject*, const std::string&, bool passed) {
        if (passed && cancelAfter >= 0 && ++packed >= cancelAfter) writer->SetCancel(true);
    };
    int n = w->Compress();
    if (!nestedFolder.empty() && w->ArchiveWritten && !errors) {
        // The finished tar compressed into the archive.
        std::unique_ptr<TCompressClass> packer = CreateWriter(tarGz ? atGZip : atBz2);
        packer->SetArchiveFile(archive);
        packer->FileSpec = {w->ArchiveFile()};
        packer->NamesAsGiven = true;
        packer->RecurseDirs = false;
        packer->ConfirmOverwrites = false;
        packer->Switch = swAdd;
        packer->OnError = w->OnError;
        if (packer->Compress() != 1 || !packer->ArchiveWritten) ++errors;
        else if (move) w->RemoveMovedSources();   // each only while it is still the file packed
    } else if (!nestedFolder.empty() && !errors) {
        ++errors;
    }
    // A kind without permission bits (CAB, BH): the files whose own are not the default are named.
    if (w->ArchiveWritten)
        for (const std::string& path : w->ModesNotKept)
            std::fprintf(stderr, "note: %s: this kind of archive keeps no access permissions\n", Escaped(path).c_str());
    std::cout << n << "\n";
    return errors || leftOut ? 1 : 0;
}

int CmdAdd(const Args& args) { return RunPack(args, false); }

}  // namespace vexlo::arc
