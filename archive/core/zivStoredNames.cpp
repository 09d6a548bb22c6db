#include "archive/core/zivStoredNames.h"

namespace vexlo::archive {

namespace {

std::string FolderPart(const std::string& s) {
    auto slash = s.rfind('/');
    return slash == std::string::npos ? std::string() : s.substr(0, slash + 1);
}

std::string_view StripRootView(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && s[i] == '/') ++i;
    return s.substr(i);
}

// A folder without one "/" at its end: WithSlash of a folder that is not empty is this and "/".
std::string_view Core(std::string_view dir) {
    return !dir.empty() && dir.back() == '/' ? dir.substr(0, dir.size() - 1) : dir;
}

// The length of WithSlash(dir) when name starts with it; npos when it does not (dir not empty).
size_t SlashedPrefix(std::string_view name, std::string_view dir) {
    const std::string_view c = Core(dir);
    if (name.size() <= c.size() || name.compare(0, c.size(), c) != 0 || name[c.size()] != '/') return std::string_view::npos;
    return c.size() + 1;
}

}  // namespace

void StoredNameInto(std::string& out, std::string_view name, std::string_view base, TStoredDirNames policy,
                    std::string_view defaultDir, std::string_view specRoot) {
    // One string is written, the result; the rest looks at the inputs in place (this runs once or
    // twice for every file packed).
    switch (policy) {
        case sdAbsolute:
        case sdAbsoluteNoDrv:
        case sdAbsoluteNoRoot:
            // Linux has no drives or server prefixes; archives never hold absolute names.
            out.assign(StripRootView(name));
            return;
        case sdRelative:
            if (!base.empty() && name.substr(0, base.size()) == base) name.remove_prefix(base.size());
            out.assign(StripRootView(name));
            return;
        case sdExplorer_Auto:
        case sdExplorer_UserDefineDefaultDir: {
            constexpr size_t npos = std::string_view::npos;
            if (!base.empty() && !defaultDir.empty() && Core(base) == Core(defaultDir)) {
                const size_t k = SlashedPrefix(name, base);
                out.assign(StripRootView(k == npos ? name : name.substr(k)));
                return;
            }
            size_t k = defaultDir.empty() ? npos : SlashedPrefix(name, defaultDir);
            // Only a prefix the name really has is cut; a name outside every base folder keeps
            // its whole path.
            if (k == npos && !specRoot.empty()) k = SlashedPrefix(name, specRoot);
            out.assign(StripRootView(k == npos ? name : name.substr(k)));
            return;
        }
        case sdNone: {
            const bool folder = !name.empty() && name.back() == '/';
            std::string_view n = folder ? name.substr(0, name.size() - 1) : name;
            const size_t slash = n.rfind('/');
            if (slash != std::string_view::npos) n = n.substr(slash + 1);
            out.assign(n);
            if (folder) out += '/';
            return;
        }
        case sdRelativeStoreStart: {
            const std::string b = WithSlash(std::string(base));
            if (b.size() < 2 || name.substr(0, b.size()) != b) break;
            const std::string_view noTail = std::string_view(b).substr(0, b.size() - 1);
            const size_t slash = noTail.rfind('/');
            const size_t last = (slash == std::string_view::npos ? noTail.size() : noTail.size() - slash - 1) + 1;
            out.assign(StripRootView(name.substr(b.size() - last)));
            return;
        }
    }
    out.assign(StripRootView(name));
}

std::string StoredName(const std::string& name, const std::string& base, const TStoredNamePolicy& p) {
    std::string out;
    StoredNameInto(out, name, base, p.StoredDirNames, p.DefaultDir, p.SpecRootDir);
    return out;
}

std::string ShallowestSpecFolder(const std::vector<std::string>& fileSpecs) {
    std::string best;
    size_t bestCount = 0;
    bool first = true;
    for (const auto& s : fileSpecs) {
        size_t count = 0;
        for (char c : s)
            if (c == '/') ++count;
        if (first || count <= bestCount) {
            best = FolderPart(s);
            bestCount = count;
            first = false;
        }
    }
    return best;
}

std::string CommonFolder(const std::vector<std::string>& fileSpecs) {
    if (fileSpecs.empty()) return {};
    std::string result = WithSlash(FolderPart(fileSpecs.front()));
    for (size_t i = 1; i < fileSpecs.size(); ++i) {
        std::string f = FolderPart(fileSpecs[i]);
        size_t n = 0;
        while (n < result.size() && n < f.size() && result[n] == f[n]) ++n;
        result = FolderPart(result.substr(0, n));
    }
    return result;
}

}  // namespace vexlo::archive
