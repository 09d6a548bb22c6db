// vexlo-arc: developer driver of the archive engine, used by tests and benchmarks. Not installed.
#include "tools/vexlo-arc/Commands.h"
#include "tools/vexlo-arc/WriterCommands.h"

#include "archive/core/zivConsts.h"

#include <cstdio>
#include <cstring>

namespace vexlo::arc {

void PrintEngineError(const std::string& fileName, const std::string& extended, int code) {
    std::fprintf(stderr, "%s %d: %s", archive::IsWarningCode(code) ? "warning" : "error", code, archive::ErrorText(code));
    if (!fileName.empty()) std::fprintf(stderr, " (%s)", fileName.c_str());
    if (!extended.empty()) std::fprintf(stderr, " [%s]", extended.c_str());
    std::fputc('\n', stderr);
}

}  // namespace vexlo::arc

namespace {

struct Command {
    const char* name;
    int (*run)(const vexlo::arc::Args&);
    const char* usage;
};

// One row per command.
const Command kCommands[] = {
    {"kind", vexlo::arc::CmdKind, "kind FILE            print the recognised archive kind"},
    {"add", vexlo::arc::CmdAdd, "add ARCHIVE [-m store|deflate|bzip2] [-l 0-9] [-p PW] [-e zip|aes128|aes192|aes256] [--move] FILES..."},
    {"delete", vexlo::arc::CmdDelete, "delete ARCHIVE NAMES...   delete the entries the masks select"},
    {"update", vexlo::arc::CmdUpdate, "update ARCHIVE [options] FILES...   replace entries whose file is newer (--refresh: existing only)"},
    {"list", vexlo::arc::CmdList, "list FILE            one TSV row per entry: name, unpacked, packed, date, attr, method, encrypted"},
    {"extract", vexlo::arc::CmdExtract, "extract FILE DIR [-p PASSWORD] [--threads N] [MASK...]  extract entries into DIR"},
    {"test", vexlo::arc::CmdTest, "test FILE [-p PASSWORD] [MASK...]  decode every entry and check it"},
};

int Usage() {
    std::fprintf(stderr, "usage: vexlo-arc COMMAND ARGS...\n");
    for (const Command& c : kCommands) std::fprintf(stderr, "  %s\n", c.usage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    vexlo::arc::Args args(argv + 2, argv + argc);
    for (const Command& c : kCommands)
        if (std::strcmp(argv[1], c.name) == 0) return c.run(args);
    return Usage();
}
