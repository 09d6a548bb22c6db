// One ZIP extraction (or test) run as the reader tests see it: the error codes and texts it
// reported, the entries that passed and failed, and the files it left below a folder.
#pragma once

#include "archive/core/zivRegister.h"
#include "archive/formats/zip/zivUnZIP.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace vexlo::test {

struct ZipOutcome {
    std::vector<int> codes;
    std::vector<std::string> extended;
    int passed = 0, failed = 0, result = 0;
    bool HasCode(int c) const { return std::find(codes.begin(), codes.end(), c) != codes.end(); }
};

// Extracts every entry into `dir` (testOnly: tests them, writing nothing). A damaged directory is
// read from the local headers; a request for another volume is refused.
inline ZipOutcome ExtractZip(const std::filesystem::path& zip, const std::filesystem::path& dir, bool testOnly = false,
                             archive::TArcType kind = archive::atZip) {
    using namespace vexlo::archive;
    ZipOutcome o;
    auto r = CreateReaderAs<TUnZip>(kind);
    r->SetArchiveFile(zip.string());
    r->OnError = [&](TObject*, const std::string&, const std::string& x, const std::string&, int code) {
        o.codes.push_back(code);
        o.extended.push_back(x);
    };
    r->OnEnd = [&](TObject*, const std::string&, bool pass) { ++(pass ? o.passed : o.failed); };
    r->OnCorruptZipHeader = [](TObject*, uint8_t, bool& cancel) { cancel = false; };
    r->OnNextVolume = [](TObject*, std::string&, int, bool, bool& cancel) { cancel = true; };
    r->CreateStoredDirs = true;
    r->FileSpec = {"*"};
    if (testOnly) {
        o.result = r->ExtractNested();
    } else {
        r->SetExtractDir(dir.string());
        o.result = r->Extract();
    }
    return o;
}

// Every file and folder below `dir`, relative, folders with a trailing "/".
inline std::set<std::string> PathsBelow(const std::filesystem::path& dir) {
    std::set<std::string> s;
    if (!std::filesystem::exists(dir)) return s;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir))
        s.insert(std::filesystem::relative(e.path(), dir).string() + (e.is_directory() ? "/" : ""));
    return s;
}

}  // namespace vexlo::test
