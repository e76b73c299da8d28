/*
 * A push button that computes its own layout: title and icon slot centred together in the style's
 * contents rectangle. It paints the bezel and focus frame through the style, draws the title
 * itself, and draws the icon moved to imageRect of its slot. layout() is recomputed on every call,
 * and paintEvent, imageFrame and titleRect all read it, so they always agree.
 */
#include "View/BtnCellView.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace {
constexpr int kTitleToImage = 4;
constexpr double kImageShift = 10;
constexpr int kSidePadding = 8;
} // namespace

BtnCellView::BtnCellView(QWidget* parent) : QPushButton(parent) {}
BtnCellView::BtnCellView(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

// With F = (20, 5, 16, 16), right() is 36, so R = (46, 5, 16, 16). The y value equals F's top.
QRectF BtnCellView::imageRect(const QRectF& imageFrame) {
    const QRectF f = imageFrame.normalized();
    return QRectF(f.right() + kImageShift, f.center().y() - f.height() / 2, f.width(), f.height());
}

// A null icon gives an invalid size, so layout() leaves out both the slot and the gap. The size
// actually available may be smaller than iconSize().
QSize BtnCellView::shownIconSize() const {
    if (icon().isNull())
        return {};
    const QSize actual = icon().actualSize(iconSize());
    return actual.isValid() ? actual : iconSize();
}

BtnCellView::Layout BtnCellView::layout() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    const QSize imageSize = shownIconSize();
    // The width is measured without '&', because drawing with TextShowMnemonic shows those markers
    // as underlines, not characters.
    const int textWidth =
        text().isEmpty() ? 0 : fontMetrics().horizontalAdvance(QString(text()).remove(QLatin1Char('&')));
    // The gap counts only when there is both a title and an icon.
    const int gap = textWidth > 0 && imageSize.isValid() ? kTitleToImage : 0;
    // The button's own layout: title, then the icon's slot, centred together. Drawing the icon
    // beyond its slot changes nothing of it.
    const int groupWidth = textWidth + gap + (imageSize.isValid() ? imageSize.width() : 0);
    // Contents x 0 and width 100, title 40, gap 4, icon 16: the group is 60 wide and left is 20.
    // The title spans 20 to 60 and the slot starts at 64. A group wider than the contents starts
    // left of them.
    const int left = contents.x() + (contents.width() - groupWidth) / 2;
    Layout out;
    out.text = QRect(left, contents.y(), textWidth, contents.height());
    if (imageSize.isValid())
        out.image =
            QRectF(left + textWidth + gap, contents.y() + (contents.height() - imageSize.height()) / 2.0,
                   imageSize.width(), imageSize.height());
    return out;
}

QRectF BtnCellView::imageFrame() const {
    return layout().image;
}

QRect BtnCellView::titleRect() const {
    return layout().text;
}

// A 16-pixel icon adds 2 × (16 + 10) = 52, and the padding adds 16 more.
QSize BtnCellView::sizeHint() const {
    QSize hint = QPushButton::sizeHint();
    const QSize imageSize = shownIconSize();
    // The moved icon reaches width + 10 beyond its slot; the same room on the other side keeps the
    // title and the slot centred.
    if (imageSize.isValid())
        hint.rwidth() += 2 * (imageSize.width() + static_cast<int>(kImageShift));
    // Breathing room at both ends: the app's buttons are flat, with only a thin border around them.
    hint.rwidth() += 2 * kSidePadding;
    return hint;
}

void BtnCellView::paintEvent(QPaintEvent* /*event*/) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Only the bevel comes from the style; the label is drawn below so that the title and the icon
    // follow layout().
    painter.drawControl(QStyle::CE_PushButtonBevel, option);

    const Layout where = layout();
    if (!text().isEmpty())
        style()->drawItemText(&painter, where.text, Qt::AlignCenter | Qt::TextShowMnemonic, option.palette,
                              isEnabled(), text(), QPalette::ButtonText);
    if (!where.image.isEmpty()) {
        // Disabled wins over hover.
        const QIcon::Mode mode = !isEnabled()   ? QIcon::Disabled
                                 : underMouse() ? QIcon::Active
                                                : QIcon::Normal;
        const QIcon::State state = isChecked() ? QIcon::On : QIcon::Off;
        icon().paint(&painter, imageRect(where.image).toRect(), Qt::AlignCenter, mode, state);
    }
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        // The focus frame uses the style's own rectangle, not the computed layout.
        focus.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, this);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}
