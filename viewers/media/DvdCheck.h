// A DVD-Video folder before the navigation libraries see it. The libraries do not survive every
// damaged disc (a table that runs past its file is freed twice on the way out, a first-play
// address inside the header is read as a program chain, a table length below its header asks for
// 2^64 bytes), and the window's process must never run into that:
// - CheckDvdTables reads the information files (VIDEO_TS.IFO and the VTS_nn_0.IFO of each title
//   set it lists) with our own bounded reader: every table address, table length, entry count and
//   program-chain address must lie within the file (and within its table);
// - the libraries then see the disc only in a child process of our own (DvdNavChild.h), where a
//   crash, an abort or a loop costs the child only.
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

namespace vexlo::media {

// What is wrong with one information file; empty when its tables hold together. `titleSets`
// (VIDEO_TS.IFO only) receives the number of title sets it lists.
std::string CheckVmgInfo(std::span<const std::uint8_t> ifo, int* titleSets = nullptr);
std::string CheckVtsInfo(std::span<const std::uint8_t> ifo);

struct TDvdTables {
    bool disc = false;     // the folder holds a VIDEO_TS.IFO that begins as a video manager
    QString damagedFile;   // the information file found damaged (its name as in the folder)
    std::string why;       // what is wrong with it (for the log; the view names the file)
    bool cancelled = false;  // the check was stopped before its end (nothing else is known)
};
// Checks every information file of the disc in `folder` (names matched without regard to case, as
// the libraries find them). A title set listed but missing counts as damage of VIDEO_TS.IFO. Only
// each file's information part is read (what its header says, at most a few megabytes), and the
// check stops soon after `cancel` is set.
TDvdTables CheckDvdTables(const QString& folder, const std::atomic<bool>* cancel = nullptr);

}  // namespace vexlo::media
