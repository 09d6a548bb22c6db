// Work files: what a copy, a move, an extraction, a download, the editor or a settings write
// writes before the result takes its final name.
//
// Where the file system allows, a work file has no name at all while it is written (O_TMPFILE) and
// a killed writer leaves nothing. A work file that does get a name (a file system without unnamed
// files, or the moment between naming it and renaming it over an existing file) is recorded, before
// it has that name where possible, in the journal of work files (StateFolder()): its folder, its
// name, its device and inode, and the process that owns it with that process's start time. The
// record goes as soon as the name does (renamed into place or removed).
//
// What a killed writer left is removed only through that journal: a recorded file whose owner is
// gone, whose name is of one of the program's own work-file forms (IsWorkFileName) and whose device
// and inode are still the recorded ones. A file the journal does not name is never touched,
// whatever its name, nor is one the journal names under any other name. A name recorded by a
// process that is still running is never taken: each recording process holds a lock file of its
// own (flock, beside the journal, for its whole life) and its records name that file, so a live
// writer is told by its lock, never by a process id (another pid namespace, a reused id). The
// journal is held under a lock (flock on the journal itself) while it is read or changed.
//
// The writer policy for every file a person will see (TWholeFileWriter, PlaceBytes, PlaceCopyOf):
// - written aside in the target's folder and put in place only once whole and flushed: a failed
//   write, fsync or close fails the save and the old file stays whole;
// - a regular file replaced keeps its mode and owner (its owner where the process may give it:
//   root; else its group where it may); a new file gets the mode asked for less the umask;
// - what stands at the name is replaced by the rename, never written through: a symbolic link
//   there is replaced as a name (its target is untouched), a hard link loses this name only (the
//   file keeps its content under its other names).
//
// Plain C++ (no Qt).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <set>
#include <utility>

namespace vexlo::platform {

// The hidden name a copy or a move writes `target` (a file name, not a path) under until it is
// complete: ".NAME.vexlo-XXXXXXXX" with eight random lower-case hex digits, NAME cut so that the
// whole stays within 255 bytes.
std::string WorkFileName(std::string_view target);
// The hidden name an extraction gives an entry's work file: ".vexlo-XXXXXXXXXXXX.part".
std::string PartFileName();
// `digits` random lower-case hex digits, for the hidden names of other writers.
std::string RandomHex(size_t digits);
// True for a name of one of the program's work-file forms (X a lower-case hex digit unless said):
//   ".NAME.vexlo-XXXXXXXX"      a copy, a move, and the whole-file writers by default
//   ".vexlo-XXXXXXXXXXXX.part"  an extraction
//   ".scrivlet-XXXXXX"          the editor (X a letter or a digit)
//   ".NAME.XXXXXX"              a settings file (platform/IniFile)
//   ".vexlo-part-PID-XXXXXXXX"  a download (FTP)
//   ".NAME.XXXXXXXX.tmp"        an archive written aside (the archive engine)
//   "NAME.XXXXXX.part"          a disc image read from a drive
// Only these are recorded in the journal and only these are ever removed by a clean-up; the name
// alone never makes a file the program's own (the journal's device and inode do). A writer with a
// new form adds it here first: a name of no form is refused by RecordWorkFile.
bool IsWorkFileName(std::string_view name);

// Whether work files may be unnamed. Always, unless VEXLO_NAMED_WORK_FILES is set (a test hook:
// every writer then takes a name, as on a file system without unnamed files).
bool UnnamedWorkFiles();
// errno values of an O_TMPFILE open that mean the file system (or kernel) has no unnamed files.
bool NoUnnamedFiles(int error);

// The journal's file: StateFolder() + "work-files.journal".
std::string WorkFileJournal();

// Records that this process gives (or just gave) the file of device `dev` and inode `ino` the name
// `name` in the folder `dirFd` (a name holding "/" is taken relative to dirFd; AT_FDCWD allowed).
// False when it could not be recorded (the journal cannot be written, or `name` is of none of the
// work-file forms of IsWorkFileName: EINVAL): the name is then never removed by a clean-up, and the
// caller may go on.
bool RecordWorkFile(int dirFd, std::string_view name, dev_t dev, ino_t ino);
// The same for the open file `fd`.
bool RecordWorkFile(int dirFd, std::string_view name, int fd);
// The name recorded by this process is gone (renamed into place or removed): its record goes.
void ForgetWorkFile(int dirFd, std::string_view name);

// Removes what killed writers left in the folder `dirFd`: the recorded files there whose owner is
// gone and whose device and inode still match, and drops their records (also the records of names
// that no longer lead to the recorded file). Answers how many files were removed.
int RemoveLeftoverWorkFiles(int dirFd);
int RemoveLeftoverWorkFiles(const std::string& folder);
// The same for every folder the journal names (a start of the program): a record whose folder is
// gone or is another folder now is dropped.
int RemoveLeftoverWorkFiles();

// Cleans each folder once per object: for an operation that writes into many files of the same
// folders. The journal is read once, at the first folder; only folders it names for an owner that
// is gone are cleaned. Folders are told apart by their paths as the caller names them.
class WorkFileSweeper {
public:
    // Cleans the folder of `dirFd` (named `folder`; dirFd AT_FDCWD: by that path) unless this
    // object did already.
    void Sweep(int dirFd, const std::string& folder);

private:
    std::string last_;
    std::unordered_set<std::string> swept_;
    bool loaded_ = false;
    std::set<std::pair<dev_t, ino_t>> folders_;   // folders holding leftovers of dead owners
};

// Gives the open file `fd` (an unnamed one, or any other) the name `name` in `dirFd`, never
// replacing anything: through AT_EMPTY_PATH where the kernel allows it, else /proc/self/fd.
// 0, or -1 and errno.
int LinkOpenFile(int fd, int dirFd, const char* name);

// A whole file written in the folder of its target and put in the target's place only once it is
// complete, so that the target is the old file or the new one and never a part. Unnamed while it is
// written where the file system allows; else under a hidden name that is recorded in the journal.
// Whatever was not put in place is removed when the object goes.
class TWholeFileWriter {
public:
    TWholeFileWriter() = default;
    ~TWholeFileWriter() { Discard(); }
    TWholeFileWriter(const TWholeFileWriter&) = delete;
    TWholeFileWriter& operator=(const TWholeFileWriter&) = delete;

    // Opens the work file for `target` (a path; its folder must exist) with permission bits
    // `mode` (the umask applies) for a new file; a regular file at the target gives it its own
    // owner and mode instead (the work file is 0600 until it has them). `hiddenName` gives a fresh
    // hidden name for the target's base name (WorkFileName when not given; its names must be of a
    // form IsWorkFileName knows). `unnamed` false: a named work file even where an unnamed one
    // could be made. 0 or an errno value.
    int Open(const std::string& target, mode_t mode, std::function<std::string(std::string_view)> hiddenName = {},
             bool unnamed = true);
    int Fd() const { return fd_; }
    // The target's folder (open O_PATH) and the target's name in it, while open.
    int FolderFd() const { return dirFd_; }
    const std::string& TargetName() const { return base_; }
    bool Unnamed() const { return unnamed_; }
    // The work file's hidden name while it has one (empty otherwise).
    const std::string& HiddenName() const { return hidden_; }
    // Flushes the complete file (fsync: its failure is the answer, nothing is placed) and puts it
    // in the target's place: over whatever file is there (replace; a link there is replaced, not
    // followed), or only onto a free name (EEXIST otherwise). The descriptor stays open. 0 or an
    // errno value.
    int Place(bool replace = true);
    // Closes the descriptor: 0 or the error of the close.
    int Close();
    // Closes and removes what was not put in place.
    void Discard();

private:
    int NameIt();   // gives an unnamed file its hidden name (recorded first)
    int dirFd_ = -1;
    int fd_ = -1;
    bool unnamed_ = false;
    bool placed_ = false;
    std::pair<dev_t, ino_t> own_{0, 0};   // the file written (once it has a name)
    std::string base_, hidden_;
    std::function<std::string(std::string_view)> hiddenName_;
};

// The whole of the open file `fromFd` (from its start) written into `target` by way of a work file
// in the target's folder, put in its place only once complete and flushed: the target is the old
// file or the whole new one, and a failure leaves the old one as it was. `mode` as for
// TWholeFileWriter::Open (the umask applies). 0 or an errno value.
int PlaceCopyOf(int fromFd, const std::string& target, mode_t mode = 0666, bool replace = true);

// `size` bytes from `data` as the whole of `target`, the same way. 0 or an errno value.
int PlaceBytes(const std::string& target, const void* data, size_t size, mode_t mode = 0666, bool replace = true);

// A fresh private folder (mkdtemp, 0700) for one scratch use: in the instance's temporary folder,
// else in the program's private temporary folder; never a fixed name that a user's file could
// hold. Removed, with what is in it, when the object goes: only while it is still the very folder
// made (same device and inode), and through descriptors that never follow a link.
class TScratchFolder {
public:
    TScratchFolder();
    ~TScratchFolder();
    TScratchFolder(const TScratchFolder&) = delete;
    TScratchFolder& operator=(const TScratchFolder&) = delete;
    bool Ok() const { return !path_.empty(); }
    // The folder's path, ending with "/" (empty when none could be made; errno then says why).
    const std::string& Path() const { return path_; }
    int Error() const { return error_; }

private:
    std::string path_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    int error_ = 0;
};

// A file the program keeps open to add to (a cache's data file) at `path`: opened only when it is a
// regular file of this user with this one name, never through a link. Anything else standing there
// (a symbolic link, a hard link, another user's file, a device) is never written: with `create` a
// fresh empty file (`mode`, less the umask) takes the name, as when none was there (the other file
// keeps its content under its other names). The descriptor (read and write), or -errno.
int OpenOwnDataFile(const std::string& path, bool create, mode_t mode = 0644);

// Writes the open descriptor's whole content from `data`; 0 or an errno value.
int WriteAll(int fd, const void* data, size_t size);

}  // namespace vexlo::platform
