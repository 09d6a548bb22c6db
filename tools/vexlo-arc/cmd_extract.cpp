// vexlo-arc extract FILE DIR [-p PASSWORD] [MASK...]: extracts through the reader exactly as the
// file operations use it (folders of the entries, existing files replaced, passwords from -p; the
// password question is answered "give up"). Errors go to stderr, and so do warnings ("warning:
// NAME: what was done") for entries renamed or skipped for safety, and the engine's warning codes
// ("warning CODE: ..."); exit code 1 when any entry failed or an error was reported (warnings
// alone leave it 0).
#include "tools/vexlo-arc/Commands.h"

#include "archive/core/zivBase_Reader.h"
#include "archive/core/zivConsts.h"
#include "archive/core/zivRegister.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace vexlo::arc {

namespace {

struct ReaderRun {
    int errors = 0;
    int failed = 0;
    int passed = 0;
};

// The reader of the file's kind from the format table; null (reported) when the kind has none.
std::unique_ptr<archive::TDecompressClass> MakeReader(const std::string& file, ReaderRun& run, bool verbose) {
    std::string readFailure;
    const archive::TArcType kind = archive::RecogniseArchive(file, &readFailure);
    std::unique_ptr<archive::TDecompressClass> r = archive::CreateReader(kind);
    if (!r) {
        // A file that could not be read far enough to know its kind says why.
        if (!readFailure.empty()) PrintEngineError(file, readFailure, archive::E_READ);
        else PrintEngineError(file, archive::ArcTypeName(kind), archive::E_INVALIDARC);
        return nullptr;
    }
    // Recognition met a read error, yet knew the kind: said, and the run is not a success.
    if (!readFailure.empty()) {
        PrintEngineError(file, readFailure, archive::E_READ);
        ++run.errors;
    }
    r->SetArchiveFile(file);
    r->OnError = [&run](archive::TObject*, const std::string& f, const std::string& x, const std::string&, int code) {
        PrintEngineError(f, x, code);
        if (!archive::IsWarningCode(code)) ++run.errors;
    };
    // Entries renamed or skipped for safety: said, the run goes on (not an error).
    r->OnWarning = [](archive::TObject*, const std::string& entry, const std::string& message) {
        std::fprintf(stderr, "warning: %s: %s\n", Escaped(entry).c_str(), Escaped(message).c_str());
    };
    r->OnEnd = [&run, verbose](archive::TObject*, const std::string& name, bool pass) {
        if (pass) ++run.passed;
        else ++run.failed;
        if (verbose) std::printf("%s\t%s\n", pass ? "OK" : "FAILED", Escaped(name).c_str());
    };
    r->OnGetPassword = [](archive::TObject*, const std::string&, std::string&, archive::TSeedKeyRecord&,
                          archive::TSeedKeyRecord&, bool& tryAgain) { tryAgain = false; };
    r->OnCorruptZipHeader = [](archive::TObject*, uint8_t, bool& cancel) { cancel = false; };
    // A volume that is there is taken; a missing one is not asked for.
    r->OnNextVolume = [](archive::TObject*, std::string&, int, bool exists, bool& cancel) { cancel = !exists; };
    // A folder this user may not write: there is no other folder to offer, so the run stops and
    // the engine says which folder the system refused and why.
    r->OnLimitedUser = [](archive::TObject*, const std::string&, std::string&, bool& cancel) { cancel = true; };
    r->CreateStoredDirs = true;
    return r;
}

bool ParseArgs(const Args& args, size_t positional, std::vector<std::string>& pos, std::string& password,
               std::vector<std::string>& masks, int* threads = nullptr) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-p" && i + 1 < args.size()) password = args[++i];
        else if (threads && args[i] == "--threads" && i + 1 < args.size()) *threads = std::atoi(args[++i].c_str());
        else if (pos.size() < positional) pos.push_back(args[i]);
        else masks.push_back(args[i]);
    }
    return pos.size() == positional;
}

}  // namespace

int CmdExtract(const Args& args) {
    std::vector<std::string> pos, masks;
    std::string password;
    int threads = 0;
    if (!ParseArgs(args, 2, pos, password, masks, &threads)) {
        std::fprintf(stderr, "usage: vexlo-arc extract FILE DIR [-p PASSWORD] [--threads N] [MASK...]\n");
        return 2;
    }
    ReaderRun run;
    auto r = MakeReader(pos[0], run, false);
    if (!r) return 1;
    r->DecodeThreads = threads;
    r->SetExtractDir(pos[1]);
    r->SetPassword(password);
    r->FileSpec = masks.empty() ? std::vector<std::string>{"*"} : masks;
    r->Extract();
    return run.errors == 0 && run.failed == 0 ? 0 : 1;
}

int CmdTest(const Args& args) {
    std::vector<std::string> pos, masks;
    std::string password;
    if (!ParseArgs(args, 1, pos, password, masks)) {
        std::fprintf(stderr, "usage: vexlo-arc test FILE [-p PASSWORD] [MASK...]\n");
        return 2;
    }
    ReaderRun run;
    auto r = MakeReader(pos[0], run, true);
    if (!r) return 1;
    r->SetPassword(password);
    r->FileSpec = masks.empty() ? std::vector<std::string>{"*"} : masks;
    r->ExtractNested();
    std::printf("%d passed, %d failed\n", run.passed, run.failed);
    return run.errors == 0 && run.failed == 0 ? 0 : 1;
}

}  // namespace vexlo::arc
