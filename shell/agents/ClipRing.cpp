/*
 * Keeps the clipboard history in memory and converts clips to and from Qt mime data. A clip passes
 * ClipFromMime, which may refuse it, and enters the ring with Add; a hot key id or a picker line
 * is later turned back into a slot number. Restoring runs through an installed callback, with the
 * chosen slot passed in the global ClipHistorySelected, so that must be set before
 * RestoreClipboardSlot is called.
 */
#include "shell/agents/ClipRing.h"

#include <QMimeData>
#include <QTextDocumentFragment>

namespace vexlo::agents {

namespace {

std::function<void()> g_restore;

const char* const kSecretHint = "x-kde-passwordManagerHint";

}  // namespace

int ClipHistorySelected = 0;

bool TClipRing::Filled(int slot) const { return slot >= 0 && slot < kSlots && slots_[slot].has_value(); }

// The pointer leads into the ring itself: it is good only until Add reuses the slot or Clear
// empties it.
const TClip* TClipRing::Slot(int slot) const { return Filled(slot) ? &*slots_[slot] : nullptr; }

int TClipRing::Add(TClip clip) {
    // From -1 the first clip goes to slot 0; after slot 9 the next one replaces the oldest clip,
    // in slot 0.
    index_ = index_ + 1 >= kSlots ? 0 : index_ + 1;
    slots_[index_] = std::move(clip);
    return index_;
}

void TClipRing::Clear() {
    for (auto& s : slots_) s.reset();
    index_ = -1;
}

std::vector<int> TClipRing::OfferedSlots() const {
    std::vector<int> out;
    if (index_ < 0) return out;
    for (int k = 0; k < kSlots; ++k) {
        // Adding kSlots keeps the remainder from going negative. With index_ 2 the walk is 2, 1,
        // 0, then (2 - 3 + 10) % 10 = 9, down to 3.
        const int slot = (index_ - k + kSlots) % kSlots;
        if (Filled(slot)) out.push_back(slot);
    }
    return out;
}

QStringList TClipRing::Lines() const {
    QStringList lines;
    for (int slot : OfferedSlots()) {
        QString head = slots_[slot]->text.left(40);
        for (QChar& c : head)
            if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t')) c = QLatin1Char(' ');
        lines << QStringLiteral("%1: %2").arg(slot + 1).arg(head);
    }
    return lines;
}

TClipRing& ClipHistory() {
    static TClipRing ring;
    return ring;
}

int SlotOfHotKey(int id) {
    if (id == 104) return 9;
    if (id >= 105 && id <= 113) return id - 105;
    return -1;
}

int SlotOfPickerLine(const QString& line) {
    // The first ": " ends the number, so one inside the clip's text does no harm: "3: a: b" gives
    // slot 2.
    const qsizetype colon = line.indexOf(QStringLiteral(": "));
    if (colon <= 0) return -1;
    bool ok = false;
    const int n = line.left(colon).toInt(&ok);
    return ok && n >= 1 && n <= TClipRing::kSlots ? n - 1 : -1;
}

bool IsSecretClip(const QMimeData* mime) {
    return mime && mime->hasFormat(QLatin1String(kSecretHint)) &&
           mime->data(QLatin1String(kSecretHint)).trimmed() == "secret";
}

std::optional<TClip> ClipFromMime(const QMimeData* mime) {
    if (!mime || IsSecretClip(mime)) return std::nullopt;
    TClip clip;
    if (mime->hasHtml()) clip.html = mime->html().toUtf8();
    for (const char* rtf : {"text/rtf", "application/rtf"}) {
        if (mime->hasFormat(QLatin1String(rtf))) {
            clip.rtf = mime->data(QLatin1String(rtf));
            break;
        }
    }
    clip.text = mime->text();
    // An owner may offer HTML alone; the ring needs plain text for its picker lines.
    if (clip.text.isEmpty() && !clip.html.isEmpty())
        clip.text = QTextDocumentFragment::fromHtml(QString::fromUtf8(clip.html)).toPlainText();
    if (clip.text.isEmpty()) return std::nullopt;
    return clip;
}

// The caller owns the returned object until it hands it on, for instance to QClipboard, which
// takes ownership.
QMimeData* MimeFromClip(const TClip& clip) {
    auto* mime = new QMimeData;
    mime->setText(clip.text);
    if (!clip.html.isEmpty()) mime->setHtml(QString::fromUtf8(clip.html));
    if (!clip.rtf.isEmpty()) mime->setData(QStringLiteral("text/rtf"), clip.rtf);
    return mime;
}

void SetRestoreClipboardSlot(std::function<void()> restore) { g_restore = std::move(restore); }

void RestoreClipboardSlot() {
    if (g_restore) g_restore();
}

}  // namespace vexlo::agents
