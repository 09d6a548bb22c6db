// vexlo-arc delete ARCHIVE NAMES...: deletes the entries the names (wildcard masks) select; every
// other entry is copied byte for byte.
#include <filesystem>
#include <iostream>
#include <memory>

#include "archive/core/zivCompBase.h"
#include "archive/core/zivRegister.h"
#include "tools/vexlo-arc/WriterCommands.h"

namespace vexlo::arc {

using namespace vexlo::archive;

// One Compress call does the deletion, and the number it returns is printed. Exit code 2 means bad
// usage, 1 that OnError fired at least once, otherwise 0, so a count of zero is not a failure in
// itself.
int CmdDelete(const Args& args) {
    if (args.size() < 2) {
        std::cerr << "usage: vexlo-arc delete ARCHIVE [--fail-after BYTES] NAMES...\n";
        return 2;
    }
    std::error_code ec;
    std::string archive = std::filesystem::absolute(args[0], ec).lexically_normal().string();
    const TArcType kind = RecogniseArchive(archive);
    // A kind whose format row has no writer falls back to the ZIP writer.
    std::unique_ptr<TCompressClass> w = CreateWriter(FormatInfo(kind).Writer ? kind : atZip);
    w->SetArchiveFile(archive);
    w->Switch = swDelete;
    w->RecurseDirs = true;
    for (size_t i = 1; i < args.size(); ++i) {
        // Needs a value after it; as the last argument it is taken as a name mask.
        if (args[i] == "--fail-after" && i + 1 < args.size()) {
            w->TestFailAfterBytes = std::atoll(args[++i].c_str());
            continue;
        }
        w->FileSpec.push_back(args[i]);
    }
    int errors = 0;
    w->OnError = [&](TObject*, const std::string& file, const std::string& ext, const std::string&, int code) {
        ++errors;
        PrintEngineError(file, ext, code);
    };
    int n = w->Compress();
    std::cout << n << "\n";
    return errors ? 1 : 0;
}

}  // namespace vexlo::arc
