// The drop-down selector above each panel: rows drawn with an image and an indentation each, and a
// closed face that shows a caption and image set by the program (the panel's location) rather
// than the selected row.
#pragma once

#include <QComboBox>
#include <QStringList>

#include "kit/ImageList.h"

namespace vexlo::ui {

class TDriveBox : public QComboBox {
    Q_OBJECT
public:
    explicit TDriveBox(QWidget* parent = nullptr);

    // Parallel to the rows: image index and indentation level as decimal text. Only AddItemEx and
    // InsertItemEx keep them aligned; whoever refills the box clears all three.
    QStringList Image;
    QStringList Pos;

    void AddItemEx(const QString& caption, int imageIndex, int level, QObject* obj = nullptr);
    void InsertItemEx(int index, const QString& caption, int imageIndex, int level, QObject* obj = nullptr);
    // Clears the rows only (Image and Pos stay, as for the original control).
    void ClearItems() { clear(); }

    const TImageList* Images() const { return images_; }
    void SetImages(const TImageList* images);
    QString Caption() const { return caption_; }
    void SetCaption(const QString& caption) { caption_ = caption; update(); }
    int CaptionImg() const { return captionImg_; }
    void SetCaptionImg(int index) { captionImg_ = index; update(); }
    int ItemHeight() const { return itemHeight_; }
    void SetItemHeight(int height);  // a value <= 0 is refused
    int DropDownCount() const { return dropDownCount_; }
    void SetDropDownCount(int count) { dropDownCount_ = count; setMaxVisibleItems(qMax(count, 1)); }

    bool DroppedDown() const { return dropped_; }
    void SetDroppedDown(bool value);

    // Height in pixels of the open list: always DropDownCount rows, however many rows exist.
    int ListHeight() const { return itemHeight_ * qMax(dropDownCount_, 1) + height() + 2; }
    // Where the open list of this size goes on the screen: under the box, or above it where the
    // screen has no room below.
    QPoint PopupPosition(const QSize& list) const;
    // Left edge of the image of row `index` in the open list.
    int RowImageLeft(int index) const;

signals:
    // The pointer moved over the open list with no button and no modifier down (list coordinates).
    void listMouseMove(int x, int y);
    // The open list's current row changed (keys, or the pointer): the row now reached.
    void listRowReached(int index);
    void dropDown();
    void closeUp();
    // Esc in the box: the keys go back to the panel.
    void cancelled();

protected:
    void paintEvent(QPaintEvent*) override;
    void showPopup() override;
    void hidePopup() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class DriveBoxDelegate;
    const TImageList* images_ = nullptr;
    QString caption_;
    int captionImg_ = 0;
    int itemHeight_ = 16;
    int dropDownCount_ = 8;
    bool dropped_ = false;
};

}  // namespace vexlo::ui
