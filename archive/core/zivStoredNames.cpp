#include "archive/core/zivStoredNames.h"

namespace vexlo::archive {

namespace {

bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

std::string FolderPart(const std::string& s) {
    auto slash = s.rfind('/');
    return slash == std::string::npos ? std::string() : s.substr(0, slash + 1);
}

std::string StripRoot(std::string s) {
    size_t i = 0;
    while (i < s.size() && s[i] == '/') ++i;
    return s.substr(i);
}

}  // namespace

std::string StoredName(const std::string& name, const std::string& base, const TStoredNamePolicy& p) {
    switch (p.StoredDirNames) {
        case sdNone: {
            bool folder = !name.empty() && name.back() == '/';
            std::string n = folder ? name.substr(0, name.size() - 1) : name;
            auto slash = n.rfind('/');
            n = slash == std::string::npos ? n : n.substr(slash + 1);
            return folder ? n + "/" : n;
        }
        case sdAbsolute:
        case sdAbsoluteNoDrv:
        case sdAbsoluteNoRoot:
            // Linux has no drives or server prefixes; archives never hold absolute names.
            return StripRoot(name);
        case sdRelative:
            if (!base.empty() && StartsWith(name, base)) return StripRoot(name.substr(base.size()));
            return StripRoot(name);
        case sdRelativeStoreStart: {
            std::string b = WithSlash(base);
            if (b.size() < 2 || !StartsWith(name, b)) return StripRoot(name);
            std::string noTail = b.substr(0, b.size() - 1);
            auto slash = noTail.rfind('/');
            std::string last = (slash == std::string::npos ? noTail : noTail.substr(slash + 1)) + "/";
            return StripRoot(name.substr(b.size() - last.size()));
        }
        case sdExplorer_Auto:
        case sdExplorer_UserDefineDefaultDir: {
            std::string b = WithSlash(base), d = WithSlash(p.DefaultDir);
            if (!b.empty() && !d.empty() && b == d) {
                if (StartsWith(name, b)) return StripRoot(name.substr(b.size()));
                return StripRoot(name);
            }
            if (!d.empty() && StartsWith(name, d)) return StripRoot(name.substr(d.size()));
            std::string r = WithSlash(p.SpecRootDir);
            // Only a prefix the name really has is cut; a name outside every base folder keeps
            // its whole path.
            if (!r.empty() && StartsWith(name, r)) return StripRoot(name.substr(r.size()));
            return StripRoot(name);
        }
    }
    return StripRoot(name);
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
