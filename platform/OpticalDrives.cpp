#include "platform/OpticalDrives.h"

#include <fstream>
#include <sstream>

namespace vexlo::platform {

namespace {

std::string Trimmed(std::string s) {
    const char* blank = " \t\r\n";
    const size_t first = s.find_first_not_of(blank);
    if (first == std::string::npos) return {};
    s.erase(s.find_last_not_of(blank) + 1);
    return s.substr(first);
}

std::string ReadSmall(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text(256, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(size_t(in.gcount()));
    return Trimmed(text);
}

}  // namespace

std::string OpticalDeviceText(unsigned major, unsigned minor, const std::string& sysRoot) {
    std::ostringstream dev;
    dev << sysRoot << "/dev/block/" << major << ':' << minor << "/device/";
    std::string out;
    for (const char* part : {"vendor", "model", "rev"}) {
        const std::string text = ReadSmall(dev.str() + part);
        if (text.empty()) continue;
        if (!out.empty()) out += ' ';
        out += text;
    }
    return out;
}

}  // namespace vexlo::platform
