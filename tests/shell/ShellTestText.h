// Text helpers shared by the shell tests: lines of a file, a key of a settings file, and what
// `find` lists of a folder.
#pragma once

#include "support/TestSupport.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace vexlo::test {

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

// The value of a key in the text of a settings file, "<missing>" when absent.
inline std::string IniValue(const std::string& text, const std::string& section, const std::string& key) {
    std::string current;
    for (const std::string& line : Lines(text)) {
        if (!line.empty() && line[0] == '[') current = line.substr(1, line.size() - 2);
        else if (current == section && line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return "<missing>";
}

// "name<TAB>size" of every entry directly in the folder, as find reports them, sorted.
inline std::vector<std::string> FindRows(const std::filesystem::path& dir) {
    auto r = RunProgram({"find", dir.string(), "-mindepth", "1", "-maxdepth", "1", "-printf", "%f\\t%s\\n"});
    auto out = Lines(r.out);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace vexlo::test
