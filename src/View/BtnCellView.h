#pragma once

#include <QPushButton>
#include <QRectF>

// A push button that draws its icon 10 pixels beyond the place its layout gives the icon.
//
// The button's layout is "title, then image": the icon slot F lies 4 pixels after the title, and
// title and slot are centred together in the style's contents rectangle. Only the icon moves, to
// imageRect(F); the bezel, focus frame and the title's place are the layout's. sizeHint() leaves
// room for the moved icon on the right and as much on the left, so title and slot stay centred.
class BtnCellView : public QPushButton {
  public:
    explicit BtnCellView(QWidget* parent = nullptr);
    explicit BtnCellView(const QString& text, QWidget* parent = nullptr);

    // R = (maxX(F) + 10, midY(F) - height(F) / 2, width(F), height(F)) of the standardised frame F.
    static QRectF imageRect(const QRectF& imageFrame);

    // Where the layout places the icon (F) and where it is drawn (R), in the button's coordinates;
    // empty when the button has no icon.
    QRectF imageFrame() const;
    QRectF drawnImageRect() const { return imageRect(imageFrame()); }
    // Where the layout places the title.
    QRect titleRect() const;

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    struct Layout {
        QRect text;
        QRectF image;
    };
    Layout layout() const;
    QSize shownIconSize() const;
};
