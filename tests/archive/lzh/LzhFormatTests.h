// Shared pieces of the LHA and ARJ tests.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "support/TestSupport.h"

namespace vexlo::test::lzhformats {

// The tree below `dir` as "path -> content" (folders as "path/" -> "").
inline std::map<std::string, std::string> Tree(const std::filesystem::path& dir) {
    std::map<std::string, std::string> m;
    if (!std::filesystem::exists(dir)) return m;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string rel = std::filesystem::relative(e.path(), dir).string();
        if (e.is_directory()) m[rel + "/"] = "";
        else m[rel] = ReadFile(e.path());
    }
    return m;
}

}  // namespace vexlo::test::lzhformats
