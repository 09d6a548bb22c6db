// One extraction through the format table's reader, as the file operations do it, with what the
// reader reported: error codes and texts, the end of each entry, the volumes it asked for.
#pragma once

#include "archive/core/zivBase_Reader.h"
#include "archive/core/zivRegister.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vexlo::test {

struct ExtractRun {
    std::vector<int> codes;
    std::vector<std::string> texts;   // "file | extended message" of each error
    std::vector<std::pair<std::string, bool>> ends;
    std::vector<int> volumesAsked;    // filled by a setup that answers the volume question
    std::vector<std::string> warnings;   // "entry | message" of each warning
    int result = 0;
    bool Has(int c) const { return std::find(codes.begin(), codes.end(), c) != codes.end(); }
    std::string All() const {
        std::string s;
        for (size_t i = 0; i < codes.size(); ++i) s += std::to_string(codes[i]) + " " + texts[i] + "\n";
        return s;
    }
};

// Extracts every entry into dir; setup may change the reader (masks, a password, the volume
// question) before the run.
template <class Setup>
ExtractRun ExtractThroughReader(const std::filesystem::path& archive, const std::filesystem::path& dir, Setup setup) {
    using namespace vexlo::archive;
    ExtractRun run;
    auto r = CreateReader(RecogniseArchive(archive.string()));
    if (!r) {
        run.codes.push_back(-1);
        run.texts.push_back("no reader");
        return run;
    }
    r->SetArchiveFile(archive.string());
    r->OnError = [&](TObject*, const std::string& f, const std::string& x, const std::string&, int code) {
        run.codes.push_back(code);
        run.texts.push_back(f + " | " + x);
    };
    r->OnEnd = [&](TObject*, const std::string& n, bool pass) { run.ends.emplace_back(n, pass); };
    r->OnWarning = [&](TObject*, const std::string& entry, const std::string& message) {
        run.warnings.push_back(entry + " | " + message);
    };
    r->SetExtractDir(dir.string());
    r->FileSpec = {"*"};
    setup(*r, run);
    run.result = r->Extract();
    return run;
}

}  // namespace vexlo::test
