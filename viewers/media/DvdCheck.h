// A DVD-Video folder before the navigation libraries see it. The libraries do not survive every
// damaged disc (a table that runs past its file is freed twice on the way out, a first-play
// address inside the header is read as a program chain, a table length below its header asks for
// 2^64 bytes), and the window's process must never run into that:
// - CheckDvdTables reads the information files (VIDEO_TS.IFO and the VTS_nn_0.IFO of each title
//   set it lists) with our own bounded reader: every table address, table length, entry count and
//   program-chain address must lie within the file (and within its table);
// - WalkDvdInChild then has the libraries open and walk the disc in a child process of our own
//   ("vexlo --dvd-walk FOLDER"): the first play, every title's start, the menus, every information
//   file through the reader library. A crash, an abort or a hang there costs the child only.
#pragma once

#include <QString>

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
};
// Checks every information file of the disc in `folder` (names matched without regard to case, as
// the libraries find them). A title set listed but missing counts as damage of VIDEO_TS.IFO.
TDvdTables CheckDvdTables(const QString& folder);

enum class TDvdVerdict {
    Playable,   // the tables hold together and the libraries walked the disc in the child
    NotDvd,     // the libraries refuse the folder as no DVD-Video (no crash)
    Damaged,    // the tables are damaged, or the child crashed, aborted or hung on the disc
};
struct TDvdWalkResult {
    TDvdVerdict verdict = TDvdVerdict::NotDvd;
    QString damagedFile;   // when the tables named one
};
// Checks the tables, then walks the disc in a child process (at most `timeoutMs`). The verdict of
// an unchanged disc folder is remembered for the run.
TDvdWalkResult WalkDvdInChild(const QString& folder, int timeoutMs = 8000);

// The program whose "--dvd-walk" mode walks a disc: this program unless set (test programs that
// link the player name the real program here).
void SetDvdWalkProgram(const QString& program);
QString DvdWalkProgram();

// The "--dvd-walk FOLDER" mode's body, in the child: exit code 0 walked, 2 no DVD-Video, 3 damaged
// tables (a crash ends the process by its signal).
int WalkDvd(const QString& folder);

}  // namespace vexlo::media
