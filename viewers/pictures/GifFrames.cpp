/*
 * Composes a GIF's pictures onto one reduced ARGB canvas, reading the bytes through giflib
 * functions looked up at run time. Open() must succeed first: it starts giflib on the kept bytes,
 * settles the canvas size and builds the tables that tie canvas pixels to screen pixels. Each
 * Next() then walks the records up to one picture, undoes the previous picture as its disposal
 * asks and draws the new one over what remains. Canvas, disposal and control block carry over
 * between calls, so pictures can only be taken in file order, and Rewind() starts again from the
 * first byte.
 */
#include "viewers/pictures/GifFrames.h"

#include "platform/LibraryTable.h"
#include "viewers/pictures/DecodeCancel.h"

#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace vexlo::ui {

namespace {

// One list makes both the struct's fields and the symbol table, so a function added here is
// declared and looked up under the same name.
#define VEXLO_DGIF_FUNCS(X) \
    X(DGifOpen) X(DGifCloseFile) X(DGifGetRecordType) X(DGifGetImageDesc) X(DGifGetLine) X(DGifGetExtension) \
    X(DGifGetExtensionNext) X(DGifExtensionToGCB)

struct DGifLib {
// decltype takes the signature from gif_lib.h without calling or linking the function.
#define VEXLO_DGIF_FIELD(n) decltype(&::n) n = nullptr;
    VEXLO_DGIF_FUNCS(VEXLO_DGIF_FIELD)
#undef VEXLO_DGIF_FIELD
    bool ok = false;
};

// The static runs its lookup once, even with several threads asking, so a failed one is reported
// once and not tried again.
const DGifLib& DGif() {
    static const DGifLib lib = [] {
        DGifLib l;
        std::string error;
#define VEXLO_DGIF_SYMBOL(n) {#n, reinterpret_cast<void**>(&l.n)},
        l.ok = platform::OpenLibraryTable("libgif.so.7", {VEXLO_DGIF_FUNCS(VEXLO_DGIF_SYMBOL)}, &error);
#undef VEXLO_DGIF_SYMBOL
        if (!l.ok) std::fprintf(stderr, "vexlo: GIF pictures are read without giflib: %s\n", error.c_str());
        return l;
    }();
    return lib;
}

// A picture stays at least this long (what browsers give a delay of 0 or 1 hundredths).
constexpr int kShortestDelayMs = 100;

}  // namespace

struct TGifFrames::Impl {
    // giflib pulls from these bytes during Next() as well as Open(), so they are held here while
    // gif is open.
    QByteArray data;
    qsizetype at = 0;
    GifFileType* gif = nullptr;
    QSize screen, canvasSize;
    std::vector<int> sourceColumn;  // canvas column -> screen column
    std::vector<int> canvasRow;     // screen row -> canvas row, or -1
    // saved is set only while the last picture is to be disposed of by DISPOSE_PREVIOUS.
    QImage canvas, saved;
    // Describes the next picture only; Picture() resets it after use.
    GraphicsControlBlock gcb{};
    int disposal = DISPOSAL_UNSPECIFIED;  // of the picture last composed
    QRect lastRect;                       // its place on the screen
    std::vector<GifPixelType> line;
    std::vector<int> rows;  // the order of an interlaced picture's rows
    int composed = 0;

    // giflib's input callback: a short count, or 0 at the end, tells it that the data ran out.
    static int Read(GifFileType* gif, GifByteType* out, int n) {
        auto* self = static_cast<Impl*>(gif->UserData);
        const int take = int(std::min<qsizetype>(n, self->data.size() - self->at));
        if (take <= 0) return 0;
        std::memcpy(out, self->data.constData() + self->at, size_t(take));
        self->at += take;
        return take;
    }

    void Close() {
        if (gif) DGif().DGifCloseFile(gif, nullptr);
        gif = nullptr;
    }

    bool Start() {
        Close();
        at = 0;
        int error = 0;
        // giflib keeps this pointer as UserData for Read(), so the Impl must stay at one address
        // while gif is open.
        gif = DGif().DGifOpen(this, &Impl::Read, &error);
        if (!gif) return false;
        ResetControl();
        disposal = DISPOSAL_UNSPECIFIED;
        lastRect = {};
        composed = 0;
        // On Open()'s first pass the canvas does not exist yet, as its size depends on the header
        // read here.
        if (!canvas.isNull()) canvas.fill(Qt::transparent);
        return true;
    }

    void ResetControl() {
        gcb = GraphicsControlBlock{};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    }

    // The canvas columns [from, to) that sample screen columns [left, right).
    std::pair<int, int> Columns(int left, int right) const {
        // Binary search works because sourceColumn ascends. With a screen 10 wide and a canvas of
        // 4 it holds 1, 3, 6, 8, so screen columns [3, 8) give canvas columns [1, 3). A picture
        // lying between samples gives an empty range.
        const auto from = std::lower_bound(sourceColumn.begin(), sourceColumn.end(), left);
        const auto to = std::lower_bound(sourceColumn.begin(), sourceColumn.end(), right);
        return {int(from - sourceColumn.begin()), int(to - sourceColumn.begin())};
    }

    // The previous picture leaves the screen as its disposal method says.
    void Dispose() {
        if (disposal == DISPOSE_PREVIOUS && !saved.isNull()) {
            canvas = saved;
        } else if (disposal == DISPOSE_BACKGROUND && !lastRect.isEmpty()) {
            // QRect::right() is the last column inside, hence the + 1 for a half-open range.
            const auto [c0, c1] = Columns(lastRect.left(), lastRect.right() + 1);
            for (int y = std::max(0, lastRect.top()); y <= lastRect.bottom() && y < screen.height(); ++y) {
                const int row = canvasRow[size_t(y)];
                if (row < 0) continue;
                auto* out = reinterpret_cast<QRgb*>(canvas.scanLine(row));
                std::fill(out + c0, out + c1, qRgba(0, 0, 0, 0));
            }
        }
        saved = QImage();
    }

    Step Picture(QImage* out, int* delayMs) {
        if (DGif().DGifGetImageDesc(gif) == GIF_ERROR) return Step::Damaged;
        const GifImageDesc& desc = gif->Image;
        const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        const int left = desc.Left, top = desc.Top, w = desc.Width, h = desc.Height;
        if (w <= 0 || h <= 0) return Step::Damaged;
        Dispose();
        // Taken after Dispose() and before any row is drawn, so it holds exactly what this picture
        // covers.
        if (gcb.DisposalMode == DISPOSE_PREVIOUS) saved = canvas.copy();
        line.resize(size_t(w));
        const auto [c0, c1] = Columns(left, left + w);
        // Interlaced pictures come in four passes of rows.
        rows.clear();
        // For h = 10 the rows arrive as 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
        if (desc.Interlace) {
            static const int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int r = kStart[pass]; r < h; r += kStep[pass]) rows.push_back(r);
        }
        for (int i = 0; i < h; ++i) {
            if (DecodeCancelled()) return Step::Damaged;
            const int y = desc.Interlace ? rows[size_t(i)] : i;
            // Every row is decoded, even one that is not shown, because the compressed rows form
            // one stream and the next follows from it.
            if (DGif().DGifGetLine(gif, line.data(), w) == GIF_ERROR) return Step::Damaged;
            const int screenRow = top + y;
            if (screenRow < 0 || screenRow >= screen.height()) continue;
            const int row = canvasRow[size_t(screenRow)];
            if (row < 0) continue;
            auto* dst = reinterpret_cast<QRgb*>(canvas.scanLine(row));
            for (int cx = c0; cx < c1; ++cx) {
                // Columns() kept only samples within [left, left + w), so this index stays inside
                // line.
                const int index = line[size_t(sourceColumn[size_t(cx)] - left)];
                // Without transparency TransparentColor is -1, which no pixel index equals.
                if (index == gcb.TransparentColor) continue;
                if (map && index < map->ColorCount) {
                    const GifColorType& c = map->Colors[index];
                    dst[cx] = qRgb(c.Red, c.Green, c.Blue);
                } else {
                    dst[cx] = qRgb(0, 0, 0);
                }
            }
        }
        // Kept for the next call: a picture is disposed of only when its successor arrives, so the
        // caller sees it whole. The delay is in hundredths of a second: 20 gives 200 ms, while 5
        // would give 50 and is raised to 100.
        disposal = gcb.DisposalMode;
        lastRect = QRect(left, top, w, h);
        *delayMs = std::max(kShortestDelayMs, gcb.DelayTime * 10);
        ResetControl();
        ++composed;
        *out = canvas;
        return Step::Frame;
    }
};

TGifFrames::TGifFrames() : d_(std::make_unique<Impl>()) {}

// Impl has no destructor of its own, so the giflib handle is closed here.
TGifFrames::~TGifFrames() { d_->Close(); }

bool TGifFrames::Open(const QByteArray& data, QSize box, qint64 maxPixels) {
    if (!DGif().ok) return false;
    d_->data = data;
    if (!d_->Start()) return false;
    const QSize screen(d_->gif->SWidth, d_->gif->SHeight);
    if (screen.isEmpty()) return false;
    d_->screen = screen;
    QSize canvas = screen;
    // A 1000 x 500 screen in a 200 x 200 box gets s = 0.2 and a canvas of 200 x 100.
    if (box.isValid() && !box.isEmpty() && (screen.width() > box.width() || screen.height() > box.height())) {
        const double s = std::min(double(box.width()) / screen.width(), double(box.height()) / screen.height());
        canvas = QSize(std::max(1, int(std::lround(screen.width() * s))), std::max(1, int(std::lround(screen.height() * s))));
    }
    // The root spreads the cut over both sides: 4000 x 3000 under a cap of 3,000,000 gives s =
    // 0.5, so 2000 x 1500.
    if (maxPixels > 0 && qint64(canvas.width()) * canvas.height() > maxPixels) {
        const double s = std::sqrt(double(maxPixels) / (double(canvas.width()) * canvas.height()));
        canvas = QSize(std::max(1, int(canvas.width() * s)), std::max(1, int(canvas.height() * s)));
    }
    d_->canvasSize = canvas;
    // Each canvas pixel shows the screen pixel at its centre.
    d_->sourceColumn.resize(size_t(canvas.width()));
    for (int x = 0; x < canvas.width(); ++x)
        d_->sourceColumn[size_t(x)] = std::min(screen.width() - 1, int((qint64(2 * x + 1) * screen.width()) / (2 * canvas.width())));
    // The inverse of the column table, since rows arrive one by one: with 10 screen rows and 4
    // canvas rows, rows 1, 3, 6, 8 map to 0 to 3 and the others stay -1. The canvas is never
    // taller than the screen, so no two canvas rows claim the same one.
    d_->canvasRow.assign(size_t(screen.height()), -1);
    for (int y = 0; y < canvas.height(); ++y)
        d_->canvasRow[size_t(std::min(screen.height() - 1, int((qint64(2 * y + 1) * screen.height()) / (2 * canvas.height()))))] = y;
    d_->canvas = QImage(canvas, QImage::Format_ARGB32);
    if (d_->canvas.isNull()) return false;
    d_->canvas.fill(Qt::transparent);
    return true;
}

QSize TGifFrames::ScreenSize() const { return d_->screen; }
QSize TGifFrames::CanvasSize() const { return d_->canvasSize; }
int TGifFrames::Composed() const { return d_->composed; }

bool TGifFrames::Rewind() { return d_->gif && d_->Start(); }

TGifFrames::Step TGifFrames::Next(QImage* canvas, int* delayMs) {
    if (!d_->gif) return Step::Damaged;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        // Bytes after the last block that make no record end the file, as other readers take it.
        if (DGif().DGifGetRecordType(d_->gif, &type) == GIF_ERROR) return d_->composed > 0 ? Step::End : Step::Damaged;
        switch (type) {
        case IMAGE_DESC_RECORD_TYPE: return d_->Picture(canvas, delayMs);
        case EXTENSION_RECORD_TYPE: {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGif().DGifGetExtension(d_->gif, &code, &block) == GIF_ERROR) return Step::Damaged;
            // block[0] is the block's length; a graphics control block needs four bytes after it.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
                DGif().DGifExtensionToGCB(block[0], block + 1, &d_->gcb);
            // The remaining sub-blocks must be read up to the null one, or the next record would
            // be looked for inside the extension.
            while (block) {
                if (DGif().DGifGetExtensionNext(d_->gif, &block) == GIF_ERROR) return Step::Damaged;
            }
            break;
        }
        case TERMINATE_RECORD_TYPE: return Step::End;
        default: return d_->composed > 0 ? Step::End : Step::Damaged;
        }
    }
}

}  // namespace vexlo::ui
