// The program's flat button: a light-blue highlight and a one-pixel frame while the mouse is over
// it, an optional image and caption, and (with Tagins) a click that closes the window it sits on.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include "kit/ImageList.h"

namespace vexlo::ui {

class TSpeedButtons : public QWidget {
    Q_OBJECT
public:
    enum class ButtonState { Up, Disabled, Down, Exclusive };

    explicit TSpeedButtons(QWidget* parent = nullptr);

    // A click sets Tag to 10 and closes the window the button sits on.
    bool Tagins = false;
    int Tag = 0;

    bool AllowAllUp() const { return allowAllUp_; }
    void SetAllowAllUp(bool value);
    int GroupIndex() const { return groupIndex_; }
    void SetGroupIndex(int value);
    bool Down() const { return down_; }
    void SetDown(bool value);
    int ImgIndex() const { return imgIndex_; }
    void SetImgIndex(int value) { imgIndex_ = value; update(); }
    bool DrawTxt() const { return drawTxt_; }
    void SetDrawTxt(bool value) { drawTxt_ = value; update(); }
    bool Default() const { return default_; }
    void SetDefault(bool value) { default_ = value; update(); }
    int Margin() const { return margin_; }
    void SetMargin(int value);  // values below -1 are refused
    int Spacing() const { return spacing_; }
    void SetSpacing(int value) { spacing_ = value; update(); }
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool value);
    const TImageList* Images() const { return images_; }
    void SetImages(const TImageList* images) { images_ = images; update(); }
    QString Caption() const { return caption_; }
    void SetCaption(const QString& caption);
    QColor Color() const { return color_; }
    void SetColor(const QColor& color) { color_ = color; update(); }
    void SetCaptionColor(const QColor& color) { captionColor_ = color; update(); }

    ButtonState State() const { return state_; }
    bool MouseInside() const { return inside_; }

    // The base click, a short pause, then, with Tagins, Tag 10 and the window closes.
    void Click();

    static QColor HighlightColor() { return QColor(0xB7, 0xD1, 0xEC); }

signals:
    void clicked();
    void doubleClicked();
    void mouseMoved(QMouseEvent* event);

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void changeEvent(QEvent*) override;
    bool event(QEvent*) override;

private:
    void ButtonPressed(int group, TSpeedButtons* sender);
    void BroadcastPressed();
    void Retrack();
    void MouseEnter();
    void MouseLeave();
    bool PointInside(const QPoint& pt) const;

    bool drawTxt_ = false;
    int imgIndex_ = -1;
    const TImageList* images_ = nullptr;
    int groupIndex_ = 0;
    bool default_ = false;
    bool down_ = false;
    bool dragging_ = false;
    bool allowAllUp_ = false;
    int spacing_ = 4;
    bool transparent_ = false;
    int margin_ = -1;
    bool inside_ = false;
    ButtonState state_ = ButtonState::Up;
    QString caption_;
    QColor color_;
    QColor captionColor_;
};

}  // namespace vexlo::ui
