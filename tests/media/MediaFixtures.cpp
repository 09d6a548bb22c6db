/*
 * Makes and measures what the media tests need: media files from ffmpeg or built byte by byte, a
 * silent sound output, and the probe processes' processor time read from /proc. The sound output
 * is shared state: NullSinkScope swaps the media code's factory for its lifetime, so a view must
 * open its sound while the scope lives.
 */
#include "MediaFixtures.h"

#include "support/TestSupport.h"

#include <cmath>
#include <cstdio>

#include <unistd.h>
#include <vector>

namespace vexlo::test::media {

std::map<int, long> ProbeProcesses() {
    std::map<int, long> found;
    const long tick = ::sysconf(_SC_CLK_TCK);
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = ReadFile(e.path() / "stat");
        // The last ')' ends the name, since a process name may itself hold brackets. A stat text
        // without brackets is skipped.
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || stat.substr(open + 1, close - open - 1) != "vexlo-probe") continue;
        int parent = 0;
        unsigned long user = 0, system = 0;
        // Suppressed fields don't count towards sscanf's result, so 3 means parent, user and
        // system time were all read.
        if (std::sscanf(stat.c_str() + close + 1, " %*c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &parent, &user, &system) != 3 ||
            parent != ::getpid())
            continue;
        // Ticks to milliseconds: at 100 ticks a second, 3 + 4 ticks give 70.
        found[std::stoi(name)] = long((user + system) * 1000 / tick);
    }
    return found;
}

bool Ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv).exitCode == 0;
}

std::string HandMadeMod() {
    std::string m(20, '\0');
    m.replace(0, 8, "testtune");
    // 31 sample headers of 30 bytes: name 22, length in words (big-endian), finetune, volume,
    // loop start, loop length.
    for (int i = 0; i < 31; ++i) {
        std::string h(30, '\0');
        if (i == 0) {
            h.replace(0, 6, "square");
            h[22] = 0; h[23] = 32;     // 64 bytes
            h[24] = 0; h[25] = 64;     // volume 64
            h[26] = 0; h[27] = 0;      // loop from 0
            h[28] = 0; h[29] = 32;     // over the whole sample
        } else {
            // An unused sample keeps a loop length of one word, the format's way of saying "no
            // loop".
            h[29] = 1;
        }
        m += h;
    }
    m += char(1);      // song length: one pattern
    m += char(127);
    m += std::string(128, '\0');
    // The tag must stand at offset 1080: 20 + 31 * 30 + 2 + 128.
    m += "M.K.";
    // One pattern of 64 rows x 4 channels x 4 bytes: sample 1 at periods 428 (C-2) and 214 (C-3).
    std::string pattern(64 * 16, '\0');
    auto note = [&](int row, int ch, int period) {
        const std::size_t at = std::size_t(row) * 16 + std::size_t(ch) * 4;
        // Period 428 is 0x1AC, so sample 1 gives the bytes 01 AC 10 00.
        pattern[at] = char(((1 & 0xF0)) | ((period >> 8) & 0x0F));
        pattern[at + 1] = char(period & 0xFF);
        pattern[at + 2] = char((1 & 0x0F) << 4);
        pattern[at + 3] = 0;
    };
    note(0, 0, 428);
    note(16, 1, 214);
    note(32, 0, 320);
    note(48, 3, 254);
    m += pattern;
    for (int i = 0; i < 64; ++i) m += char(i < 32 ? 100 : -100);
    return m;
}

NullSinkScope::NullSinkScope() {
    vexlo::media::SetAudioOutputFactory([this] {
        auto out = std::make_unique<vexlo::media::TNullAudioOutput>();
        // Taken before ownership passes to the caller; the pointer is good only while that output
        // lives.
        sink = out.get();
        return out;
    });
}

// The factory captures this object, so it must go when the scope ends.
NullSinkScope::~NullSinkScope() { vexlo::media::SetAudioOutputFactory({}); }

std::uint32_t Le32(const std::string& s, std::size_t at) {
    // Each char goes through uint8_t first, or a signed 0x80 would spread ones over the higher
    // bytes. The caller ensures that at + 3 is inside the string.
    return std::uint32_t(std::uint8_t(s[at])) | std::uint32_t(std::uint8_t(s[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(s[at + 2])) << 16 | std::uint32_t(std::uint8_t(s[at + 3])) << 24;
}

std::uint16_t Le16(const std::string& s, std::size_t at) {
    return std::uint16_t(std::uint8_t(s[at]) | std::uint8_t(s[at + 1]) << 8);
}

}  // namespace vexlo::test::media
