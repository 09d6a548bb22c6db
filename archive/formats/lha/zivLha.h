// TLha: creates and updates LHA archives on the writer base. New entries get level-0 headers
// (the form every LHA reader takes): "-lh5-" or "-lh6-" data from the engine's LZH encoder, "-lh0-"
// when that does not make the file smaller, "-lhd-" for empty folders and folders named to be packed
// (ahead of what they hold, their modes in the Unix extension). Entries of an old archive (any
// header level) are copied byte for byte. Names that do not fit a level-0 header (233 bytes)
// and files of 4 GiB or more are refused with an error instead of being written wrongly.
#pragma once

#include "archive/core/zivCompBase.h"
#include "archive/formats/lha/zivLha_Headers.h"

#include <memory>
#include <unordered_map>

namespace vexlo::archive {

class TLha : public TCompBase {
public:
    TLha();
    ~TLha() override;

    // Bytes of a level-0 header before the name, with the CRC after it.
    static constexpr int kLocalHeadSize = 24;
    static constexpr size_t kMaxNameBytes = 255 - 22;

protected:
    // The list keeps no header copies (GetHeadPtr is null); old headers are read again when needed.
    int GetHeadSize() override { return kLocalHeadSize; }
    int GetLocalHeadSize() override { return kLocalHeadSize; }
    bool ReadFirstHeader(TArchiveInput& old, THeaderItem& item) override;
    bool ReadHeaderAt(TArchiveInput& old, THeaderItem& item) override;
    uint64_t GetPackedSize(TArchiveInput& old, const TCompressFileInfo& info) override;
    void CopyOldEntry(TArchiveInput& old, TTempFileStream& out, int index, THeaderList& list) override;
    bool CompressData(int source, TTempFileStream& out, int index, THeaderList& list) override;
    void WriteArchiveEnd(TTempFileStream& out) override;
    bool FinishArchive(TArchiveInput* old, TTempFileStream& out, THeaderList& list) override;

private:
    // The stored form of a name: folders separated by "\", UTF-8 (CP866 with TranslateOemChar
    // when every character fits). Empty when it does not fit a level-0 header (reported).
    bool EncodeName(const std::string& name, std::string& bytes);
    // `unixArea`: the Unix extension that follows the CRC ('U', a minor version, mtime, mode, uid,
    // gid), which keeps the entry's permission bits; left out when the name leaves it no room.
    std::vector<uint8_t> Level0Header(const char* method, uint32_t packed, uint32_t unpacked, uint32_t date,
                                      uint8_t attr, const std::string& name, uint16_t crc,
                                      const std::vector<uint8_t>& unixArea = {}) const;
    static std::vector<uint8_t> UnixArea(int64_t mtime, mode_t mode, uid_t uid, gid_t gid);

    std::unique_ptr<TFileStream32> oldStream_;
    std::unordered_map<int64_t, uint64_t> entryLength_;   // old entries: header offset -> bytes
    std::unordered_map<int64_t, TLzhEntry> oldEntries_;
};

}  // namespace vexlo::archive
