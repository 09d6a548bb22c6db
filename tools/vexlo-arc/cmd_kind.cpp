// vexlo-arc kind FILE: the kind recognition gives, as the file operations read it from a lister.
#include "tools/vexlo-arc/Commands.h"

#include "archive/core/zivRuzOV.h"

#include <cstdio>

namespace vexlo::arc {

int CmdKind(const Args& args) {
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: vexlo-arc kind FILE\n");
        return 2;
    }
    archive::TRuzOV lister;
    lister.OnError = [](archive::TObject*, const std::string& f, const std::string& x, const std::string&, int code) {
        PrintEngineError(f, x, code);
    };
    lister.SetArchiveFile(args[0]);
    std::printf("%s\t%lld\n", archive::ArcTypeName(lister.ArcType()), static_cast<long long>(lister.ArchiveOffset));
    return 0;
}

}  // namespace vexlo::arc
