/*
 * A combo box whose items each carry an integer tag, stored under Qt::UserRole. When the widget
 * has a layer, it paints its own face on top of that layer: a hover or focus tint, the elided
 * current title and a downward chevron. When there is no layer, Qt's own combo box painting is
 * used. The size hints are built from the same insets that the painting uses, so both stay in
 * step.
 */
#include "platform/widgets/PopUpButton.h"

#include "platform/widgets/Layer.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionComboBox>

namespace platform {

namespace {
// Horizontal layout constants shared by sizeHint, minimumSizeHint and paintEvent; changing one
// moves the text or the chevron in all three.
constexpr int textInset = 12;
constexpr int chevronWidth = 8;
constexpr int chevronHeight = 5;
constexpr int chevronInset = 12;
} // namespace

PopUpButton::PopUpButton(QWidget* parent) : QComboBox(parent) {
    // Hover events make entering and leaving the widget repaint it, so the underMouse() tint
    // appears and disappears.
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
}

void PopUpButton::addItemWithTag(const QString& title, int tag) {
    // addItem stores its user data under Qt::UserRole, the same role that setItemTag writes and
    // tagOfItem reads.
    addItem(title, tag);
}

void PopUpButton::setItemTag(int index, int tag) {
    if (index >= 0 && index < count())
        setItemData(index, tag, Qt::UserRole);
}

int PopUpButton::tagOfItem(int index) const {
    if (index < 0 || index >= count())
        return -1;
    const QVariant data = itemData(index, Qt::UserRole);
    bool ok = false;
    const int tag = data.toInt(&ok);
    // An item added without a tag holds an invalid QVariant, which fails the conversion and reads
    // as 0.
    return ok ? tag : 0;
}

int PopUpButton::selectedTag() const {
    // currentIndex() is -1 when nothing is selected, which tagOfItem turns into -1.
    return tagOfItem(currentIndex());
}

bool PopUpButton::selectItemWithTag(int tag) {
    for (int i = 0; i < count(); ++i) {
        // A linear scan in item order, so among duplicate tags the lowest index wins; asking for 0
        // also matches untagged items.
        if (tagOfItem(i) == tag) {
            setCurrentIndex(i);
            return true;
        }
    }
    return false;
}

QSize PopUpButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // The width of "Medium" is a floor for the text width, so an empty or short list still gets a
    // usable width.
    int widest = metrics.horizontalAdvance(QStringLiteral("Medium"));
    for (int i = 0; i < count(); ++i) {
        const QVariant itemFont = itemData(i, Qt::FontRole);
        const QFontMetrics m(itemFont.canConvert<QFont>() ? itemFont.value<QFont>() : font());
        widest = std::max(widest, m.horizontalAdvance(itemText(i)));
    }
    // The width is 12 + widest + 10 + 8 + 12, so a widest text of 60 px gives 102. The height is
    // the font height plus 12, but at least 28.
    return {textInset + widest + 10 + chevronWidth + chevronInset, std::max(28, metrics.height() + 12)};
}

QSize PopUpButton::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    // Leaves no room for text: 12 + 8 + 12 + 20 = 52 px wide.
    return {textInset + chevronWidth + chevronInset + 20, metrics.height() + 6};
}

void PopUpButton::paintEvent(QPaintEvent* event) {
    const auto background = layer(this);
    if (!background) {
        // Not themed: the platform's own look.
        QComboBox::paintEvent(event);
        return;
    }
    // The layer itself has been painted under us already.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    // Half opacity dims the tint, the title and the chevron together.
    if (!isEnabled())
        painter.setOpacity(0.5);

    const QColor ink = palette().color(QPalette::ButtonText);
    if (isEnabled() && (underMouse() || hasFocus())) {
        QColor tint = ink;
        // Hover tints more strongly (alpha 18) than focus alone (alpha 10).
        tint.setAlpha(underMouse() ? 18 : 10);
        QPainterPath shape;
        // The tint follows the layer's corners, capped at half the shorter side: at 100×28 with
        // radius 20 it uses 14, which gives a pill shape.
        const double r = std::min(background->cornerRadius, std::min(bounds.width(), bounds.height()) / 2);
        shape.addRoundedRect(bounds, r, r);
        painter.fillPath(shape, tint);
    }

    const int chevronLeft = width() - chevronInset - chevronWidth;
    // The text ends 6 px before the chevron: at width 120 the chevron starts at 100 and the text
    // gets 100 − 12 − 6 = 82 px. It clamps to 0 when the widget is very narrow.
    const QRect textRect(textInset, 0, std::max(0, chevronLeft - textInset - 6), height());
    painter.setFont(font());
    painter.setPen(ink);
    const QString title = fontMetrics().elidedText(currentText(), Qt::ElideRight, textRect.width());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, title);

    QPen pen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    // A downward V, 8 wide and 5 tall, centred vertically.
    const double top = height() / 2.0 - chevronHeight / 2.0;
    const QPointF chevron[] = {{double(chevronLeft), top},
                               {chevronLeft + chevronWidth / 2.0, top + chevronHeight},
                               {double(chevronLeft + chevronWidth), top}};
    painter.drawPolyline(chevron, 3);
}

} // namespace platform
