// TUnTar: the tar reader. The scan pass walks the headers (TarRecords' one walk) and keeps every
// selected file, folder and link; the extraction pass copies each entry's data out through the
// reader base (safe names, temporary file renamed over the target when complete).
//
// Links: a symbolic link becomes a plain file holding the link text; a hard link becomes a copy of
// the data of the entry it names (an earlier entry of the same archive), else a plain file holding
// the link text. No link is ever created or followed.
#pragma once

#include "archive/core/zivBase_Reader.h"
#include "archive/formats/tar/TarRecords.h"

#include <string>
#include <vector>

namespace vexlo::archive {

class TUnTar : public TUnBase {
public:
    TUnTar();
    void ExtractArchive(TStream32*& inStream, TStream32*& outStream) override;

    struct TEntry {
        std::string Name;
        std::string LinkName;
        char Type = '0';
        uint64_t Size = 0;
        int64_t DataPos = 0;
        int64_t MTime = 0;
        uint32_t Mode = 0;
        int LinkTarget = -1;   // hard links: the earlier entry whose data they copy
        // Written as a plain file holding the link text: symbolic links, and hard links to no
        // earlier entry.
        bool IsLinkText() const { return Type == '2' || (Type == '1' && LinkTarget < 0); }
    };

protected:
    // False when the walk met a damaged header (reported); the entries before it are kept.
    bool BuildEntryList(TStream32* in);
    void ExtractEntries(TStream32* in, TStream32*& out);
    bool ExtractTarEntry(TStream32* in, TStream32*& out, const TEntry& e);

    std::vector<TEntry> entries_;
};

// Extracts the tar archive in file `tarFile` with the settings and events of `outer` (a reader that
// has just decoded it: gzip, bzip2, compress). Answers the number of entries written.
int ExtractNestedTar(TDecompressClass& outer, const std::string& tarFile);

}  // namespace vexlo::archive
