// Path texts: parents, trailing slashes, names, case folding. Plain string work, no file-system
// access. What kind of location a panel's text names is the locations layer's business
// (locations/Location.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vexlo::platform {

// The parent of a location without the trailing "/": "/a/b/" -> "/a", "/a/" -> "/", "/" -> "",
// "//server/" -> "//". Counts characters, not bytes, like the rest of the program.
std::string ParentFolder(std::string_view location);

std::string IncludeTrailingSlash(std::string_view path);  // "/a" -> "/a/", "" stays ""
std::string ExcludeTrailingSlash(std::string_view path);  // "/a/" -> "/a", "/" stays "/"
bool HasTrailingSlash(std::string_view path);

// The last component of a path ("/a/b/" -> "b", "/a/b" -> "b", "/" -> "").
std::string BaseName(std::string_view path);

// Joins a folder and a name with exactly one "/" between them.
std::string JoinPath(std::string_view folder, std::string_view name);

// The home folder with a trailing "/" ($HOME, else the password database, else "/").
std::string HomeFolder();

// Case folding for what users type (masks, type-ahead): ASCII and Cyrillic letters.
char32_t FoldCase(char32_t c);
// Case-insensitive comparison of two UTF-8 texts by FoldCase.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);

// Names that can never be an entry of a listing or an archive: empty, ".", "..", or containing "/"
// or NUL.
bool IsValidEntryName(std::string_view name);

}  // namespace vexlo::platform
