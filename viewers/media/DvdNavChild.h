// The DVD navigation libraries run in a child process of our own ("vexlo --dvd-nav FOLDER"), never
// in the window's: they do not survive every disc someone else made. A damaged command stops them
// on an assertion, a menu that jumps to itself keeps them from ever returning, and that happens
// whenever playback reaches the command, not only at the disc's start. The player asks the child
// over a pair of pipes; the child answers every request with the navigation's state after it (the
// domain, title, menu buttons and time), so the player's questions between requests cost nothing.
//
// The player asks for the disc's blocks one at a time and takes each when it has come: the
// window's thread never waits for a read, and a key's request waits a second at most. A child that ends (a crash, an assertion) or that keeps the
// processor busy for two seconds without handing out a block or an answer (a loop in the disc's
// commands) is ended and the disc is said to be damaged; the window and its panels go on. A child
// ended from outside (killed by someone or by the system) says so: the disc did not do that.
#pragma once

#include <dvdnav/dvdnav.h>

#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace vexlo::media {

// What the player asks of the navigation.
enum class TNavOp : std::int32_t {
    Read = 1,         // the next block; answered by a Block
    Reset,            // start again from the first play
    Menu,             // a: DVD_MENU_Title or DVD_MENU_Root
    TimeSearch,       // c: the time in 90 kHz ticks; answer a: 0 done, 1 beyond the title, 2 failed
    Position,         // answer a: 1 known, b: the sector, c: the chain's length in sectors
    SectorSearch,     // c: the sector
    StillSkip,
    MouseSelect,      // a, b: the point of the picture
    MouseActivate,
    ButtonSelect,     // a: 0 up, 1 down, 2 left, 3 right
    ButtonActivate,
};

// The navigation's state after an answer. The menu's buttons and the highlight come along whole.
struct TDvdNavState {
    std::int32_t vts = 0, firstPlay = 1;
    std::int32_t titleKnown = 0, title = 0, part = 0;
    std::int32_t buttonKnown = 0, button = 0;
    std::int32_t pciKnown = 0, areaKnown = 0;
    std::int64_t time = -1;   // 90 kHz ticks into the chain, as the library tells it
    pci_t pci{};
    dvdnav_highlight_area_t area{};
};

enum class TNavAnswerKind : std::int32_t { Opened = 1, Block, Done };

struct TNavAnswer {
    TNavAnswerKind kind = TNavAnswerKind::Done;
    // Opened: a 0 opened, 2 no DVD-Video. Block: a 1 read, 0 the library failed; b the event; for
    // DVDNAV_VTS_CHANGE, c the video's aspect. Done: the request's own results (TNavOp).
    std::int32_t a = 0, b = 0;
    std::int64_t c = 0;
    std::vector<std::uint8_t> bytes;   // Block: the block, or the event's structure
};

class TDvdNavLink {
public:
    enum TOpen { Pending, Opened, NotDvd, Failed };

    TDvdNavLink() = default;
    ~TDvdNavLink();
    TDvdNavLink(const TDvdNavLink&) = delete;
    TDvdNavLink& operator=(const TDvdNavLink&) = delete;

    // Starts the child on `folder`; false when it cannot be started. The child opens the disc
    // meanwhile, and answers within `timeoutMs` or is ended.
    bool Start(const QString& folder, int timeoutMs = 30000);
    // How the opening went, waiting for it until `untilMs` at most (-1: until it is known).
    // Failed: the child ended, looped or did not answer in time. Requests wait for the opening.
    TOpen Opening(std::int64_t untilMs);

    // A request and its answer. A block asked for and still coming is handed to `drained` first
    // (the player acts on it as on any block). Waits `waitMs` at most: a key's request on a disc
    // whose navigation is busy (still opening, a read that does not return, a loop) is not done,
    // and the window goes on. False then, or when the child is gone (Dead()).
    template <class Drain>
    bool Call(TNavOp op, std::int32_t a, std::int32_t b, std::int64_t c, TNavAnswer* answer, Drain&& drained,
              std::int64_t waitMs = 1000) {
        // While a request given up on is still unanswered the child is busy: no second wait.
        const std::int64_t until = Now() + (owed_ > 0 ? 0 : waitMs);
        if (Opening(until) != Opened) return false;
        if (reading_) {
            TNavAnswer block;
            if (!Take(&block, until)) return false;
            drained(block);
        }
        if (owed_ > 0) {
            TNavAnswer none;
            Take(&none, Now());   // passes over the owed answers that have come
            if (owed_ > 0) return false;
        }
        if (!Send(op, a, b, c)) return false;
        if (Take(answer, until)) return true;
        if (!dead_) ++owed_;
        return false;
    }

    // Takes in what the child has sent without waiting, so that a child that ended, loops or is
    // stuck on a read is found while nothing else asks (a paused disc).
    void Poll();

    // The disc's next block (asked for unless it is on its way), waiting until `untilMs` (Now()
    // clock) at most. False when it did not come in time (it is taken by the next call), or the
    // child is gone.
    bool NextBlock(TNavAnswer* block, std::int64_t untilMs);

    bool Dead() const { return dead_; }
    // The child was ended from outside (a signal this process did not send, other than a crash:
    // someone killed it, or the system did), not by the disc it played.
    bool EndedFromOutside() const;
    // The navigation's state after the answer taken last.
    const TDvdNavState& State() const { return state_; }

    // The monotonic clock the deadlines are given in (milliseconds).
    static std::int64_t Now();

private:
    bool Send(TNavOp op, std::int32_t a, std::int32_t b, std::int64_t c);
    // Takes the next answer, waiting until `untilMs` at most (a child found ended, looping or
    // silent too long is ended at once).
    bool Take(TNavAnswer* answer, std::int64_t untilMs);
    bool Fill(std::int64_t untilMs);
    bool Looping();
    void Ended();
    void Kill();

    pid_t pid_ = -1;
    int exitStatus_ = -1;              // the child's wait status once it ended by itself
    int fd_ = -1;
    bool dead_ = false;
    bool reading_ = false;              // a block is asked for and not taken yet
    int owed_ = 0;                      // answers of requests given up on, passed over when they come
    int outstanding_ = 0;               // requests (the opening too) not answered yet
    TOpen open_ = Failed;
    std::int64_t openUntil_ = 0;       // Now() by which the child must have opened the disc
    std::vector<std::uint8_t> in_;
    TDvdNavState state_;
    std::int64_t lastAnswer_ = 0;      // Now() at the answer taken last (or the request)
    std::int64_t cpuAtAnswer_ = -1;    // the child's processor time then (ms)
    std::int64_t cpuCheckedAt_ = 0;
};

// The program whose "--dvd-nav" mode serves a disc: this program unless set (test programs that
// link the player name the real program here).
void SetDvdChildProgram(const QString& program);
QString DvdChildProgram();

// The "--dvd-nav FOLDER" mode's body, in the child: answers requests on its standard input until
// it closes. Exit code 0, 2 no DVD-Video (a crash ends the process by its signal).
int ServeDvdNav(const QString& folder);

}  // namespace vexlo::media
