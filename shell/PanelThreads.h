// Worker threads of the panels. The icon worker of a panel finds each row's icon in the MIME
// database off the interface thread, by the name first; the content of a file is read only for rows
// on screen whose name fits no type or several (at once, or when scrolled into view). It starts
// once the event loop runs again after the read, and hands the icon names back in batches through queued
// signals tagged with the panel read's generation; the interface thread turns names into icons
// (one theme lookup per distinct name) and drops batches of an older generation. A move of one
// file runs on a worker while the interface keeps processing events.
#pragma once

#include <QIcon>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "locations/LocationSource.h"

namespace vexlo::ui {

struct TPanelEntry;

class TForm1;

// Reading a panel's folder ahead, on a worker, while the interface thread reads the other panel
// (start-up, the refresh after an operation): both folders are listed at once. Only local folders
// are read ahead; the panel's read takes the listing when it is of the same location with the same
// options, and otherwise drops it and lists as usual.
void ListAhead(int panel, const locations::Location& at, const locations::ListOptions& options);
// Moves the listing read ahead for the panel into `out` (waiting for the worker to finish) and
// returns true when it was read for `at` with `options`; any read ahead is over afterwards.
bool TakeListingAhead(int panel, const locations::Location& at, const locations::ListOptions& options,
                      locations::LocationListing& out);
// Ends a read ahead that was not taken (waits for the worker and forgets what it found).
void DropListingAhead(int panel);

// The icons rows refer to by image index (the panels' small-icon list).
QIcon PanelIcon(int imageIndex);
// The image index of an icon-theme name (added to the list on first use).
int PanelIconIndex(const QString& iconName);

// The icon worker's jobs for a table of rows, made on any thread (a million rows take a good part
// of a second): the panel read makes them on its worker with the rows and hands them to the
// panel's next pass (SetPreparedIconJobs), which uses them when they are for as many rows.
struct IconJobs;
std::shared_ptr<IconJobs> MakeIconJobs(const std::vector<TPanelEntry>& rows);
void SetPreparedIconJobs(int panel, std::shared_ptr<IconJobs> jobs);

// Starts the panel's icon pass over its current rows; stops a running one first.
void StartIconPass(TForm1& form, int panel);
// Stops the panel's icon pass and waits for the worker to end; results still in flight are dropped.
void StopIconPass(int panel);
// True while the panel's icon worker runs.
bool IconPassRunning(int panel);
// The generation of the panel's current pass (tests).
uint64_t IconGeneration(int panel);

// What the person types while RunWhileAnswering's work runs.
enum class TypedMeanwhile {
    // Waits for the end, as it did while the window was busy.
    Waits,
    // Held by the loop and handed on afterwards as keys of the run of the key that started the
    // work (a panel's read: an Enter among them opens, runs and enters nothing, however long the
    // read took), unless a command or a question of the window already holds the keys.
    HeldForTheRun,
};

// Runs `work` on a worker thread and returns when it is done. The interface thread waits up to
// `quickMs` (a tenth of a second unless said), then goes on answering the window with the
// refreshes held back (RefreshBusy: a folder change seen meanwhile is taken afterwards); the
// person's input meanwhile is taken as `typed` says. An exception of `work` is thrown again here.
// With `stop`, work the person may end: Esc pressed meanwhile sets *stop (which `work` watches);
// the other keys are held as for HeldForTheRun, and dropped when Esc stopped the work.
void RunWhileAnswering(const std::function<void()>& work, int quickMs = 100, bool* stop = nullptr,
                       TypedMeanwhile typed = TypedMeanwhile::Waits);

// Renames (moves) `source` to `destination` on a worker thread; the interface keeps processing
// events meanwhile. False when the system refused (another file system, permissions...).
bool MoveFileInThread(const QString& source, const QString& destination);

}  // namespace vexlo::ui
