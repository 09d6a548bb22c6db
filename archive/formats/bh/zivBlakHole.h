// TBlakHole: creates and updates BH archives on the writer base. New entries: stored, raw deflate
// (the default), the LZH "fuse" method (method 3 with a 16 KB window) or bzip2; a file that does not
// get smaller is stored. With a password every entry with data is enciphered with the traditional
// ZIP cipher behind a 12-byte header (format version 3: the keys run on from the header into the
// data). Old entries are copied byte for byte, extra fields included. Files of 4 GiB or more and
// names longer than 65,535 bytes are refused with an error instead of being written wrongly.
#pragma once

#include "archive/core/zivCompBase.h"
#include "archive/formats/bh/zivBh_Headers.h"

#include <memory>
#include <unordered_map>

namespace vexlo::archive {

class TBlakHole : public TCompBase {
public:
    TBlakHole();
    ~TBlakHole() override;
    bool TakesPassword() const override { return true; }
    bool KeepsModes() const override { return false; }

    static constexpr uint8_t kVersion = 3;

protected:
    int GetHeadSize() override { return kBhHeaderSize; }
    int GetLocalHeadSize() override { return kBhHeaderSize; }
    bool ReadFirstHeader(TArchiveInput& old, THeaderItem& item) override;
    bool ReadHeaderAt(TArchiveInput& old, THeaderItem& item) override;
    uint64_t GetPackedSize(TArchiveInput& old, const TCompressFileInfo& info) override;
    void CopyOldEntry(TArchiveInput& old, TTempFileStream& out, int index, THeaderList& list) override;
    bool CompressData(int source, TTempFileStream& out, int index, THeaderList& list) override;
    void WriteArchiveEnd(TTempFileStream&) override {}
    bool FinishArchive(TArchiveInput* old, TTempFileStream& out, THeaderList& list) override;

private:
    bool EncodeName(const std::string& name, std::string& bytes);
    std::vector<uint8_t> Header(uint8_t flags, uint8_t method, uint32_t date, uint32_t packed, uint32_t unpacked,
                                uint32_t crc, uint16_t attr, const std::string& name, uint16_t extra) const;

    std::unique_ptr<TFileStream32> oldStream_;
    std::unordered_map<int64_t, TBhEntry> oldEntries_;
};

}  // namespace vexlo::archive
