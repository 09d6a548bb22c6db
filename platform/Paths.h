// Locations as the panels know them: file-system folders ("/..." with a trailing "/"), the network
// neighbourhood ("//..."), archives ("Архив:" + the archive's path), FTP ("ftp://host") and the shell
// namespace ("Системные папки"). Plain string tests, no file-system access.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vexlo::platform {

// A file-system location: starts with "/". The network neighbourhood "//" counts as well.
bool IsFileSystemPath(std::string_view location);
// The network neighbourhood or one of its levels: starts with "//".
bool IsNetworkPath(std::string_view location);
// An archive shown as a folder: starts with the two characters "Ар".
bool IsArchivePath(std::string_view location);
// An FTP location: starts with "ft".
bool IsFtpPath(std::string_view location);
// The shell namespace: starts with "Системные папки", case-insensitively.
bool IsSystemFoldersPath(std::string_view location);

// The found-files list: exactly "пф/".
bool IsFoundFilesPath(std::string_view location);
// A level of the network neighbourhood ("//", "//server", "//server/share/"): never a folder that
// POSIX calls can read, because a share is reached through its mount point. Same as IsNetworkPath.
bool IsUnreadableUnc(std::string_view location);
// The archive file of an archive location: the text after "Архив:".
std::string ArchiveOfPath(std::string_view location);
// The prefix of archive locations.
inline constexpr std::string_view kArchivePrefix = "Архив:";
inline constexpr std::string_view kFoundFilesPath = "пф/";
inline constexpr std::string_view kSystemFoldersPrefix = "Системные папки";

// The kind of a location, always recomputed from its text. A folder at or below `tempPanelFolder`
// is the temporary panel (an ordinary folder otherwise).
enum class TLocationKind { lkFileSystem, lkNetwork, lkArchive, lkFtp, lkSystemFolders, lkFoundFiles, lkTempPanel, lkUnknown };
TLocationKind LocationKindOf(std::string_view location, std::string_view tempPanelFolder = {});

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
