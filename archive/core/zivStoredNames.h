// The name under which a disk file goes into an archive, by the writer's stored-name policy.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "archive/core/zivGbls.h"

namespace vexlo::archive {

struct TStoredNamePolicy {
    TStoredDirNames StoredDirNames = sdRelative;
    std::string DefaultDir;    // Explorer policies
    std::string SpecRootDir;   // folder of the shallowest FileSpec entry
};

// Name is a full path ("/a/b/c.txt", a folder ends with "/"); Base the folder names are relative
// to. The result never starts with "/".
std::string StoredName(const std::string& name, const std::string& base, const TStoredNamePolicy& policy);
// The same into Out (its room reused), the policy given field by field.
void StoredNameInto(std::string& out, std::string_view name, std::string_view base, TStoredDirNames policy,
                    std::string_view defaultDir, std::string_view specRoot);

// Folder part (with "/") of the FileSpec entry with the fewest separators; the later one wins a tie.
std::string ShallowestSpecFolder(const std::vector<std::string>& fileSpecs);

// The deepest folder that holds every FileSpec entry's folder (with "/").
std::string CommonFolder(const std::vector<std::string>& fileSpecs);

inline std::string WithSlash(const std::string& s) {
    if (s.empty() || s.back() == '/') return s;
    return s + "/";
}

}  // namespace vexlo::archive
