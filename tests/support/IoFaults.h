// Read and write faults made at test time for code that goes through the C library's read(),
// pread() and write() (Qt's file classes and the archive engine do): reads of a byte range of one
// file fail as a bad block does, and writes into one folder fail once a number of bytes has gone
// in, as on a full disk.
//
// IoFaults.cpp defines read(), pread(), write() and pwrite() in front of the C library's. Linked into a test program
// it serves that program, armed through the functions below; built as libvexlo_io_faults.so and
// preloaded (LD_PRELOAD) into a program of its own, it is armed from the environment:
//   VEXLO_FAIL_READ=FILE:FROM:TO      reads of bytes FROM..TO-1 of FILE fail with EIO
//   VEXLO_FAIL_WRITE=FOLDER:BYTES     writes into files in FOLDER fail with ENOSPC after BYTES
//   VEXLO_SWAP_AT_OPEN=FILE:WITH      the first open of FILE exchanges it with WITH first
//   VEXLO_SWAP_WHEN_OPENED=OTHER      ... at the first open of OTHER instead (a file opened between
//                                     a listing and the act: a folder below, the questions' log)
//   VEXLO_FAIL_LIST=FOLDER            every getdents64 of FOLDER fails with EIO
//   VEXLO_FAIL_LOOKUP=FOLDER          every fstatat of an entry of FOLDER fails with EACCES
//   VEXLO_CHANGE_FILE=FILE VEXLO_CHANGE_HOW=grow|shrink|rewrite|replace VEXLO_CHANGE_AT=read:TRIGGER|place:NAME
//                                     FILE is changed by another program once: at the first read
//                                     of TRIGGER (FILE itself: while it is read), or just after a
//                                     rename or link has put a file at NAME
//   VEXLO_KILL_AT_PLACE=NAME          the program is killed (SIGKILL) as it renames or links a
//                                     file onto NAME
// Unarmed, both pass straight through.
#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>

namespace vexlo::test {

// Reads of bytes [from, to) of the file (as it is now: another file put in its place is not
// hit) fail with `error`; the bytes before `from` are still read.
void FailReads(const std::filesystem::path& file, uint64_t from, uint64_t to, int error = EIO);
// Writes into regular files directly in the folder fail with `error` once `allowed` bytes have
// been written into them all together.
void FailWrites(const std::filesystem::path& folder, uint64_t allowed, int error = ENOSPC);
// The first open (open, openat) of `file` by the program, under any name of that path, first
// exchanges it with `with` (renameat2 RENAME_EXCHANGE): the file is swapped exactly between a
// listing and the open that follows, whatever the kinds of the two.
// Every getdents64 of the folder (as it is now) fails with `error`: the folder cannot be listed,
// as a damaged one. readdir() is not reached (the C library calls the kernel directly there).
void FailListing(const std::filesystem::path& folder, int error = EIO);
// Every fstatat of a name relative to the folder fails with `error`: its names can be listed but
// none of its entries looked at, as another user's folder of mode 0744 is for an ordinary user.
void FailLookups(const std::filesystem::path& folder, int error = EACCES);
void SwapAtOpen(const std::filesystem::path& file, const std::filesystem::path& with);
void ClearIoFaults();
// Another program changes `file` once ("grow": 4096 bytes appended; "shrink": cut to half its
// size; "rewrite": written again in place, twice as large, other bytes; "replace": another file of the same size renamed into its place): at the first read of
// `trigger` by this program (read, pread, copy_file_range), or just after this program renamed or
// linked a file onto `final`.
void ChangeAtFirstRead(const std::filesystem::path& trigger, const std::filesystem::path& file, const std::string& how);
void ChangeAfterPlacing(const std::filesystem::path& final, const std::filesystem::path& file, const std::string& how);

// Clears the faults when the scope ends.
struct ScopedIoFaults {
    ScopedIoFaults() = default;
    ~ScopedIoFaults() { ClearIoFaults(); }
    ScopedIoFaults(const ScopedIoFaults&) = delete;
    ScopedIoFaults& operator=(const ScopedIoFaults&) = delete;
};

// The preloadable library's full name (built beside the test programs).
std::filesystem::path IoFaultsLibrary();

}  // namespace vexlo::test
