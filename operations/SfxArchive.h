// Self-extracting archives: the stub that goes in front of an archive, and the ZIP offsets made to
// count from the start of the joined file, so that every ZIP reader takes it without a warning.
#pragma once

#include <cstdint>
#include <string>

namespace vexlo::ui {

// The stub for an archive of extension `ext` (with its dot, as written): "SFX/1" + ext + ".SFX"
// in the program folder; the extension in lower case is tried too (file names here know case).
// Empty when there is none.
std::string FindSfxStub(const std::string& programFolder, const std::string& ext);

// In the file open as `fd`, whose ZIP archive begins at `archiveStart` (after the stub): the end
// record, the Zip64 records and every central header get offsets counted from the start of the
// file. False (the file unchanged) when the archive is no single-part ZIP or an offset would not
// fit; readers then still find the archive through its displaced directory.
bool AdjustZipOffsets(int fd, int64_t archiveStart);

}  // namespace vexlo::ui
