// Selection of names by the mask lists FileSpec and ExcludeSpec.
#include "archive/core/zivBase.h"

namespace vexlo::archive {

namespace {
// Strips spaces only, not tabs or other white space. Both loops stop where b and e meet, so a
// string of nothing but spaces gives an empty one.
std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] == ' ') ++b;
    while (e > b && s[e - 1] == ' ') --e;
    return s.substr(b, e - b);
}
bool EndsWithI(const std::string& s, const std::string& tail) {
    // The length test comes first because the subtraction is unsigned and would wrap for a tail
    // longer than s.
    return s.size() >= tail.size() && CompareNames(s.substr(s.size() - tail.size()), tail) == 0;
}
bool ContainsI(const std::string& s, const std::string& part) {
    return LowerStr(s).find(LowerStr(part)) != std::string::npos;
}
}  // namespace

// Each mask text is compiled on its first use and kept in maskCache_, since the same few masks are
// tried against name after name.
bool TZipCommon::MatchMask(const std::string& name, const std::string& mask) {
    auto it = maskCache_.find(mask);
    if (it == maskCache_.end()) it = maskCache_.emplace(mask, std::make_unique<TInternalMask>(mask)).first;
    return it->second->Matches(name);
}

bool MatchesSpecList(TZipCommon& owner, const std::vector<std::string>& list, bool recurse, const std::string& folder,
                     const std::string& namePart, const std::string& fullName, int attr) {
    std::string lowFolder = LowerStr(folder);
    for (const std::string& entry : list) {
        if (entry.empty()) continue;
        // An entry without a folder is matched against namePart alone, so "*.txt" applies whatever
        // the folder is.
        if (entry.find('/') == std::string::npos) {
            if (owner.MatchMask(namePart, entry)) return true;
            continue;
        }
        std::string maskFolder = LowerStr(Trim(GetFilePath(entry)));
        // Both sides get a leading "/", so a match starts at the beginning of a folder name:
        // "docs" does not match inside "mydocs".
        if (maskFolder.empty() || maskFolder[0] != '/') maskFolder = "/" + maskFolder;
        std::string f = lowFolder;
        if (f.empty() || f[0] != '/') f = "/" + f;
        f = AppendDirTail(f);
        // With recurse the mask's folder may stand anywhere in the path; without it the path must
        // end with that folder.
        bool folderOk = f.size() >= maskFolder.size() && (recurse ? ContainsI(f, maskFolder) : EndsWithI(f, maskFolder));
        if (!folderOk) continue;
        // For a folder (attribute 0x10) the folder part decides alone, and the file mask is not
        // tried.
        if (attr & 0x10) return true;
        if (owner.MatchMask(namePart, GetFileName(entry))) return true;
    }
    (void)fullName;
    return false;
}

bool TZipCommon::MatchesFileSpec(const std::string& name, const std::vector<std::string>& specs, bool recurseDirs,
                                 const std::vector<std::string>& excludes) {
    if (name.empty()) return false;
    // Hits are recorded only for the object's own FileSpec, recognised by address, and only when
    // fileSpecHits_ has one slot per item plus a last one, which says that at least one name was
    // tested.
    const bool counted = &specs == &FileSpec && fileSpecHits_.size() == specs.size() + 1;
    if (counted) fileSpecHits_.back() = 1;
    const auto hit = [&](size_t i) {
        if (counted) fileSpecHits_[i] = 1;
        return true;
    };
    // The whole archive ("*" through every folder, nothing left out): every name.
    if (recurseDirs && excludes.empty())
        for (size_t i = 0; i < specs.size(); ++i)
            if (specs[i] == "*") return hit(i);
    const std::string folder = GetFilePath(name);
    const std::string part = GetFileName(name);
    for (size_t i = 0; i < specs.size(); ++i) {
        const std::string& item = specs[i];
        if (item.empty()) continue;
        if (!excludes.empty()) {
            // Exclusion is decided before the item itself is compared, so OnExcludeFile can also
            // be called for a name that no item would have selected.
            bool excluded = recurseDirs ? MatchesSpecList(*this, excludes, true, folder, part, name, 0)
                                        : MatchesSpecList(*this, excludes, false, "", name, name, 0);
            if (excluded) {
                if (OnExcludeFile) OnExcludeFile(this, name);
                return false;
            }
        }
        // An equal name is accepted before the item is read as a mask, so a name containing mask
        // characters still selects itself.
        if (CompareNames(item, name) == 0) return hit(i);
        std::string target, mask = item;
        if (recurseDirs) {
            target = item.find('/') == std::string::npos ? part : name;
        } else {
            // Without recursion the folders must be equal: "*.txt" takes "a.txt" but not
            // "docs/a.txt".
            if (CompareNames(GetFilePath(item), folder) != 0) continue;
            target = name;
        }
        if (MatchMask(target, mask)) return hit(i);
        // Names and masks without a dot are tried once more with one.
        std::string t2 = target.find('.') == std::string::npos ? target + "." : target;
        std::string m2 = mask.find('.') == std::string::npos ? mask + "." : mask;
        // "README" is tried here as "README." against a mask such as "*.*". When neither text
        // gained a dot the test would repeat the one above and is left out.
        if ((t2 != target || m2 != mask) && MatchMask(t2, m2)) return hit(i);
    }
    return false;
}

// Unlike MatchesFileSpec, this tests masks against the whole name, without splitting off a folder.
// Exclusions are consulted only after a mask has matched, and the first matching mask settles the
// answer. A null excludes leaves nothing out.
bool TZipCommon::MatchesMaskList(const std::string& name, const std::vector<std::string>& masks,
                                 const std::vector<std::string>* excludes) {
    if (name.empty()) return false;
    for (const std::string& mask : masks) {
        if (mask.empty()) continue;
        std::string n = (mask.find('.') != std::string::npos && name.find('.') == std::string::npos) ? name + "." : name;
        if (!MatchMask(n, mask)) continue;
        if (excludes) {
            for (const std::string& ex : *excludes) {
                if (!ex.empty() && MatchMask(n, ex)) {
                    if (OnExcludeFile) OnExcludeFile(this, n);
                    return false;
                }
            }
        }
        return true;
    }
    return false;
}

}  // namespace vexlo::archive
