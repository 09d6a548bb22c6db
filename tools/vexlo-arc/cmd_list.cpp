// vexlo-arc list FILE: one TSV row per entry through the lister, as the panels use it:
// name, unpacked size, packed size, date (local, YYYY-MM-DD HH:MM:SS), attributes (hex), method,
// encrypted (0/1). Names are escaped (Escaped): one line per entry whatever they hold. Errors go
// to stderr; the exit code is 1 when the listing failed or reported one.
#include "tools/vexlo-arc/Commands.h"

#include "archive/core/zivRuzOV.h"

#include <cstdio>
#include <string>

namespace vexlo::arc {

int CmdList(const Args& args) {
    std::string file;
    bool oem = false;
    for (const std::string& a : args) {
        if (a == "--oem") oem = true;
        else file = a;
    }
    if (file.empty()) {
        std::fprintf(stderr, "usage: vexlo-arc list [--oem] FILE\n");
        return 2;
    }
    archive::TRuzOV lister;
    int errors = 0;
    lister.OnError = [&](archive::TObject*, const std::string& f, const std::string& x, const std::string&, int code) {
        PrintEngineError(f, x, code);
        ++errors;
    };
    // Damaged directories are listed from the local headers without asking.
    lister.OnCorruptZipHeader = [](archive::TObject*, uint8_t, bool& cancel) { cancel = false; };
    lister.OnNextVolume = [](archive::TObject*, std::string&, int, bool exists, bool& cancel) { cancel = !exists; };
    std::string out;
    out.reserve(1 << 20);
    lister.OnRead = [&](archive::TObject*, int64_t, int) {
        char buf[128];
        out += Escaped(lister.FileName);
        std::snprintf(buf, sizeof buf, "\t%lld\t%lld\t%s\t%04x\t", static_cast<long long>(lister.UnpackedSize),
                      static_cast<long long>(lister.PackedSize), archive::FormatDateTime(lister.FileDateTime).c_str(),
                      lister.FileAttr);
        out += buf;
        out += Escaped(lister.MethodName);
        out += lister.EntryEncrypted ? "\t1\n" : "\t0\n";
        if (out.size() > (1 << 20)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    };
    lister.TranslateOemChar = oem;
    lister.ShowEmptyDirs = true;
    lister.FileSpec = {"*.*"};
    lister.SetArchiveFile(file);
    bool ok = lister.Activate();
    std::fwrite(out.data(), 1, out.size(), stdout);
    return ok && errors == 0 ? 0 : 1;
}

}  // namespace vexlo::arc
