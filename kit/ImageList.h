// A row of equally sized images addressed by index: the small-icon lists of the panels, the drive
// boxes and the flat buttons.
#pragma once

#include <QList>
#include <QPainter>
#include <QPixmap>

namespace vexlo::ui {

class TImageList {
public:
    explicit TImageList(int width = 16, int height = 16) : width_(width), height_(height) {}
    int Width() const { return width_; }
    int Height() const { return height_; }
    int Count() const { return int(images_.size()); }
    // Returns the index of the added image; images of another size are scaled to the list's size.
    int Add(const QPixmap& pixmap) {
        images_.append(pixmap.size() == QSize(width_, height_)
                           ? pixmap
                           : pixmap.scaled(width_, height_, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        return int(images_.size()) - 1;
    }
    void Clear() { images_.clear(); }
    const QPixmap& At(int index) const { return images_.at(index); }
    bool Valid(int index) const { return index >= 0 && index < images_.size(); }
    void Draw(QPainter& p, int x, int y, int index, bool enabled = true) const {
        if (!Valid(index)) return;
        if (enabled) {
            p.drawPixmap(x, y, images_.at(index));
        } else {
            p.save();
            p.setOpacity(0.4);
            p.drawPixmap(x, y, images_.at(index));
            p.restore();
        }
    }

private:
    int width_, height_;
    QList<QPixmap> images_;
};

}  // namespace vexlo::ui
