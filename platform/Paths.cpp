#include "platform/Paths.h"

#include "platform/CodePages.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace vexlo::platform {

namespace {

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Index of the first byte of the UTF-8 character that ends at `end` (exclusive).
size_t PrevCharStart(std::string_view s, size_t end) {
    if (end == 0) return 0;
    size_t i = end - 1;
    // Step back over at most three continuation bytes; stray bytes count as characters of their own.
    for (int k = 0; k < 3 && i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; ++k) --i;
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) return end - 1;
    return i;
}

}  // namespace

std::string ParentFolder(std::string_view location) {
    // Two characters or fewer have no parent; otherwise drop the last two characters (the trailing
    // "/" and the last character of the name) and cut at the last "/" left.
    size_t end = PrevCharStart(location, location.size());
    if (end == 0) return {};
    end = PrevCharStart(location, end);
    if (end == 0) return {};
    size_t slash = location.substr(0, end).rfind('/');
    if (slash == std::string_view::npos) return {};
    if (slash == 0) return "/";                                  // a folder just below the root
    if (slash == 1 && StartsWith(location, "//")) return "//";    // a server of the neighbourhood
    return std::string(location.substr(0, slash));
}

bool HasTrailingSlash(std::string_view path) { return !path.empty() && path.back() == '/'; }

std::string IncludeTrailingSlash(std::string_view path) {
    std::string r(path);
    if (!r.empty() && r.back() != '/') r.push_back('/');
    return r;
}

std::string ExcludeTrailingSlash(std::string_view path) {
    std::string r(path);
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    return r;
}

std::string BaseName(std::string_view path) {
    std::string p = ExcludeTrailingSlash(path);
    if (p == "/") return {};
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    std::string r = IncludeTrailingSlash(folder);
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    r += name;
    return r;
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return IncludeTrailingSlash(home);
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir == '/')
        return IncludeTrailingSlash(pw->pw_dir);
    return "/";
}

char32_t FoldCase(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 0x20;
    if (c >= 0x0410 && c <= 0x042F) return c + 0x20;   // А..Я
    if (c >= 0x0400 && c <= 0x040F) return c + 0x50;   // Ѐ..Џ (Ё among them)
    return c;
}

namespace {
// Compares `a` with `b` by folded characters; `prefixOnly` accepts `a` longer than `b`.
bool FoldedCompare(std::string_view a, std::string_view b, bool prefixOnly) {
    size_t i = 0, j = 0;
    while (j < b.size()) {
        if (i >= a.size()) return false;
        if (FoldCase(DecodeUtf8(a, i)) != FoldCase(DecodeUtf8(b, j))) return false;
    }
    return prefixOnly || i == a.size();
}
}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) { return FoldedCompare(a, b, false); }
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    return FoldedCompare(text, prefix, true);
}

bool IsValidEntryName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace vexlo::platform
