// vexlo-arc: developer driver of the archive engine, used by tests and benchmarks. Not installed.
#include "tools/vexlo-arc/Commands.h"
#include "tools/vexlo-arc/WriterCommands.h"

#include "archive/core/AllocationWatch.h"
#include "archive/core/zivConsts.h"
#include "platform/SystemErrors.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

namespace vexlo::arc {

std::string Escaped(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    const auto hexByte = [&out](unsigned char c) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    };
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c == '\\') out += "\\\\";
            else if (c == '\t') out += "\\t";
            else if (c == '\n') out += "\\n";
            else if (c == '\r') out += "\\r";
            else if (c < 0x20 || c == 0x7F) hexByte(c);
            else out += char(c);
            ++i;
            continue;
        }
        // One UTF-8 sequence: its length, its code point, and whether it is well formed (no
        // overlong form, no surrogate, nothing past U+10FFFF).
        size_t len = 0;
        uint32_t cp = 0;
        if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
        bool ok = len != 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            const unsigned char d = static_cast<unsigned char>(text[i + k]);
            ok = (d & 0xC0) == 0x80;
            cp = (cp << 6) | (d & 0x3F);
        }
        if (ok && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
            ok = false;
        if (!ok) {
            hexByte(c);
            ++i;
            continue;
        }
        const bool hidden = (cp >= 0x80 && cp <= 0x9F) || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
                            (cp >= 0x2066 && cp <= 0x2069);
        if (hidden) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(cp));
            out += buf;
        } else {
            out.append(text, i, len);
        }
        i += len;
    }
    return out;
}

void PrintEngineError(const std::string& fileName, const std::string& extended, int code) {
    std::fprintf(stderr, "%s %d: %s", archive::IsWarningCode(code) ? "warning" : "error", code, archive::ErrorText(code));
    if (!fileName.empty()) std::fprintf(stderr, " (%s)", Escaped(fileName).c_str());
    if (!extended.empty()) std::fprintf(stderr, " [%s]", Escaped(extended).c_str());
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
    vexlo::archive::UseOneAllocatorHeap();
    // The tool speaks English: the system's reasons in its lines are the C library's English ones,
    // whatever the locale it runs in.
    vexlo::platform::SetMessagesEnglish(true);
    if (argc < 2) return Usage();
    vexlo::arc::Args args(argv + 2, argv + argc);
    // Memory that was not there outside a run (the command's own steps around it) ends the command
    // as a run's does: said, exit 1, never an abort.
    try {
        for (const Command& c : kCommands)
            if (std::strcmp(argv[1], c.name) == 0) return c.run(args);
    } catch (const std::bad_alloc&) {
        std::fputs("vexlo-arc: Out of memory\n", stderr);
        return 1;
    }
    return Usage();
}
