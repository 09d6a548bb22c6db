// TUnTar: the tar reader. A tar file is walked twice (the scan pass keeps every selected file,
// folder and link; the extraction pass copies each entry's data out through the reader base: safe
// names, unnamed file named only when complete). A tar archive that arrives as a decoder's output
// (.tar.gz, .tar.bz2, .tar.Z) is walked once, straight from the stream: nothing is decoded to a
// temporary file.
//
// Links: a symbolic link becomes a plain file holding the link text (no symlink is ever created
// or followed). A hard link becomes a second name of the file this run extracted for the entry it
// names (linkat inside the extraction folder, through its folder descriptors), as tar makes it.
// When that file was not extracted (not selected, refused, failed) the link gets a copy of its data
// from a second pass over the archive; a link to a name that is no earlier file fails by itself.
#pragma once

#include "archive/codecs/Codec.h"
#include "archive/core/zivBase_Reader.h"
#include "archive/formats/tar/TarRecords.h"

#include <sys/types.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vexlo::archive {

// A tar archive that arrives as a decoder's output: the function pushes the decoded bytes through
// `write` (which may answer false to stop it) and answers the decoder's status; `why` explains a
// failure.
using TTarSource = std::function<CodecStatus(const CodecWriteFn& write, std::string& why)>;

class TUnTar : public TUnBase {
public:
    TUnTar();
    ~TUnTar() override;
    void ExtractArchive(TStream32*& inStream, TStream32*& outStream) override;

    // Extracts the tar archive `source` decodes, in one pass over the stream. `archiveName` and
    // `archiveSize` are the compressed file's (messages and progress); `consumed` answers how much
    // of it the decoder has read. Answers the number of entries taken for output.
    int ExtractStream(const std::string& archiveName, int64_t archiveSize, const TTarSource& source,
                      const std::function<int64_t()>& consumed);

    // What an entry is, apart from its names.
    struct TEntryFacts {
        char Type = '0';
        uint64_t Size = 0;
        int64_t DataPos = 0;
        int64_t MTime = 0;
        uint32_t Mode = 0;
        // Hard links: the header of the latest file (or link) of the target's name before this
        // entry, -1 when there is none.
        int64_t TargetPos = -1;
        int64_t HeaderPos = 0;
        bool FileHeader = false;   // a file's header (a name ending in "/" makes it a folder here)
        bool Linked = false;       // a file whose name a hard link of the archive names
    };
    struct TEntry : TEntryFacts {
        std::string Name;
        std::string LinkName;
        // Written as a plain file holding the link text.
        bool IsLinkText() const { return Type == '2'; }
        bool IsHardLink() const { return Type == '1'; }
        bool IsDir() const { return Type == '5'; }
    };

protected:
    // False when the walk met a damaged header (reported); the entries before it are kept.
    bool BuildEntryList(TStream32* in);
    void ExtractEntries(TStream32* in, TStream32*& out);
    void ExtractStreamed(TStream32*& out);
    // The entry a header describes, when it is one we extract and the selection takes it.
    bool SelectEntry(const TTarEntry& te, TEntry& t);

    // One entry: BeginEntry sets the names and events up, makes folders and hard links itself and
    // answers true when an output is open for the entry's data, which then goes through PutData;
    // EndEntryData closes it (complete: all of the data came).
    bool BeginEntry(const TEntry& e, TStream32*& out);
    // Opens the output of an entry the events approved (false: reported).
    bool OpenEntry(const TEntry& e, TStream32*& out);
    void SetEntryDate(int64_t unixSeconds);
    void PutData(TStream32*& out, const uint8_t* p, size_t n);
    void Advance(size_t n);   // n more bytes of the entry are out: progress
    void EndEntryData(const TEntry& e, TStream32*& out, bool complete);
    void ExtractHardLink(const TEntry& e);
    // Links to files that were not extracted (not selected, refused) get a copy of that file's
    // data in a second pass over the archive; further links to the same file link to the copy.
    void ResolvePendingLinks(TStream32* in, TStream32*& out);
    void ResolvePendingLinksStreamed(TStream32*& out);

    // The scan's list of an archive read from a file: one small record per entry, its names in
    // one block of text (no allocation per entry), turned into a TEntry when extracted.
    struct TStored {
        TEntryFacts Facts;
        size_t NameAt, LinkAt;   // in names_
        uint32_t NameSize, LinkSize;
    };
    void Store(const TEntry& t);
    void Load(const TStored& s, TEntry& t) const;
    std::vector<TStored> entries_;
    std::string names_;

private:
    // The files this run wrote, by their entry's name (cleaned: "./a" is "a"): where they are, and
    // which file they are, for the hard links that name them.
    struct TWritten {
        std::string Base, Rel;
        dev_t Dev = 0;
        ino_t Ino = 0;
    };
    std::unordered_map<std::string, TWritten> written_;
    struct TPendingLink {
        TEntry Link;
        std::string Path;   // the output path the events approved
        bool Done = false;
    };
    std::vector<TPendingLink> pending_;
    std::unordered_map<std::string, int64_t> lastFile_;   // cleaned name -> header of its latest file
    std::unordered_map<int64_t, TWritten> copies_;         // file header -> the copy made for links
    bool MakeLink(const TWritten& src, const std::string& linkName);
    void FailLink(const std::string& why);
    bool OpenLinkCopy(const TPendingLink& p, uint64_t size, TStream32*& out);
    void FinishLinkCopy(const TPendingLink& p, const TTarEntry& target, TStream32*& out, bool complete);
    void LinkRestOf(int64_t targetPos, size_t from);
    bool CopyData(TStream32* in, int64_t pos, uint64_t size, TStream32*& out);
    // After the scan of an archive read from a file that has hard links: which file each link
    // names (the latest of its name before it, among entries_ and the files not selected, whose
    // headers are read again) and which files are named.
    void ResolveLinks(TStream32* in);
    // Whether the file written for an entry must be known by its identity: a hard link names it.
    bool LinkTarget(const TEntry& e) const;
    // The DOS time of a tar time (entries of one archive mostly share a few times).
    uint32_t DosTime(int64_t unixSeconds);
    // Small plain files are written and named on worker threads while this thread reads on
    // (TPublisher, made for a run from an archive file that may use it). Only entries that depend
    // on no other are handed over: a file of a name new to the run, in the folder of the one
    // before it. Before any other entry the workers are drained, so whatever refers to an earlier
    // entry (a hard link, a later entry of its name, a folder) finds it done. Results, events and
    // reports are taken in entry order on this thread.
    class TPublisher;
    std::unique_ptr<TPublisher> publisher_;
    THandleStream32* publishIn_ = nullptr;   // the archive the published entries' data is read from
    std::string publishBase_, publishDir_;     // the folder of the entries handed over last
    static constexpr uint64_t kPublishMax = 64 << 10;   // the largest entry handed over
    static constexpr size_t kPublishQueue = 64;          // entries handed over and not yet taken back
    bool Publishable(const TEntry& e) const { return publisher_ && e.FileHeader && e.Type == '0' && e.Size <= kPublishMax && !LinkTarget(e); }
    bool Publish(const TEntry& e);   // false: the entry is to be written here
    // Takes the results of the entries handed over in order, waiting for the oldest while more
    // than `keep` are outstanding.
    void FinishPublished(size_t keep);
    std::unique_ptr<uint8_t[]> copyBuf_;   // CopyData's block, kept for the run
    // CopyData's copies inside the kernel, for entries of kRangeMin and more: in pieces of
    // kRangeChunk (progress and cancel in between); off for the run once the file systems refuse
    // them.
    static constexpr uint64_t kRangeChunk = 16 << 20;
    static constexpr uint64_t kRangeMin = 1 << 20;
    bool rangeCopy_ = true;
    size_t copyBufSize_ = 0;
    // A stream names every file it wrote (lastFile_, written_ with its identity) for the links
    // that may follow; a file archive only those its links name (ResolveLinks, LinkTarget).
    bool linkCopy_ = false;                          // a link's copy of its file is being written
    std::vector<int64_t> skippedFiles_;              // headers of files not selected
    struct THardLink {
        int64_t HeaderPos;
        std::string Key, TargetKey;   // its own name and the name it links to, cleaned
        size_t Entry;                 // in entries_, or SIZE_MAX when not selected
    };
    std::vector<THardLink> hardLinks_;               // those of a file archive, in archive order
    int64_t dosTimeOf_ = INT64_MIN;
    uint32_t dosTime_ = 0;
    uint32_t dateOf_ = UINT32_MAX;   // the DOS time date_ was made of
    TDateTime date_ = 0;
    uint64_t entryBytes_ = 0;
    bool entryOk_ = true;
    TTarSource source_;
    std::function<int64_t()> consumed_;
};

// Extracts the tar archive `source` decodes with the settings and events of `outer` (the gzip,
// bzip2 or compress reader of the file). Answers the number of entries written.
int ExtractNestedTar(TDecompressClass& outer, const TTarSource& source, const std::function<int64_t()>& consumed);

}  // namespace vexlo::archive
