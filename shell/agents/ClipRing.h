// The clipboard history's ring of ten clips. Slots fill 0, 1, 2, ... and after slot 9 start again
// at slot 0; every filled slot is offered, newest first, and keeps its number (the digit of its
// quick key), also after the ring has wrapped.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>
#include <vector>

class QMimeData;

namespace vexlo::agents {

// One clip: its plain text and, when the owner offered them, its rich forms.
struct TClip {
    QString text;     // text/plain (or the text of the HTML when no plain text was offered)
    QByteArray html;  // text/html
    QByteArray rtf;   // text/rtf or application/rtf
};

class TClipRing {
public:
    static constexpr int kSlots = 10;

    // The slot written last (ClipHistoryIndex), -1 while the ring is empty.
    int Index() const { return index_; }
    bool Filled(int slot) const;
    const TClip* Slot(int slot) const;
    // Takes the clip into the next slot; the slot it took.
    int Add(TClip clip);
    void Clear();
    // The filled slots, newest first.
    std::vector<int> OfferedSlots() const;
    // One line per offered slot, newest first: the slot counted from 1, ": " and the first 40
    // characters of the clip's text (line breaks and tabs shown as blanks).
    QStringList Lines() const;

private:
    std::array<std::optional<TClip>, kSlots> slots_;
    int index_ = -1;
};

// The process's ring (the clipboard-history agent's).
TClipRing& ClipHistory();
// The slot to put back on the clipboard.
extern int ClipHistorySelected;

// The slot a quick key restores: id 104 (Ctrl+Alt+0) the tenth slot (9), ids 105 to 113
// (Ctrl+Alt+1 to 9) slots 0 to 8; -1 for any other id.
int SlotOfHotKey(int id);
// The slot of a picker line ("N: text" -> N - 1); -1 when the line has no such number.
int SlotOfPickerLine(const QString& line);

// The clip the clipboard holds, or nothing when it is to be left out of the ring: no text at all,
// or marked as a secret by a password manager (x-kde-passwordManagerHint = "secret").
std::optional<TClip> ClipFromMime(const QMimeData* mime);
bool IsSecretClip(const QMimeData* mime);
// New mime data carrying the clip (plain text, and the rich forms it has).
QMimeData* MimeFromClip(const TClip& clip);

// Puts the clip of slot ClipHistorySelected back on the clipboard. The clipboard agent installs
// the function that does it; the picker calls it after choosing a line.
void SetRestoreClipboardSlot(std::function<void()> restore);
void RestoreClipboardSlot();

}  // namespace vexlo::agents
