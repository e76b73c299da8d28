/*
 * Applies theme records (MyUI) to widgets: UIInfo turns their fields into fonts and colours,
 * palettes take the colours by role, and buttons are made flat. Backgrounds and rounded corners go
 * on platform layers. Each layer is enabled with setWantsLayer, fetched with layer(), edited only
 * when one exists, then announced with layerChanged.
 */
#include "Utils/UIUtil.h"

#include "Utils/UIInfo.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QBrush>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

namespace {

// Text colour from red, green, blue and alpha; colorOf clamps each value to its range.
QColor textColor(const MyUI& ui) {
    return UIInfo::colorOf(ui.red, ui.green, ui.blue, ui.alpha);
}
// Background colour from the b-prefixed fields, clamped the same way.
QColor buttonColor(const MyUI& ui) {
    return UIInfo::colorOf(ui.bred, ui.bgreen, ui.bblue, ui.balpha);
}

// Vertical centring is added only when no vertical flag is present: AlignHCenter becomes
// AlignHCenter | AlignVCenter, while AlignTop is kept as it is.
Qt::Alignment withVerticalCentre(Qt::Alignment alignment) {
    return (alignment & Qt::AlignVertical_Mask) ? alignment : alignment | Qt::AlignVCenter;
}

// QPalette::setColor(role, color) sets every colour group, so per-group overrides have to come
// after this call.
void setTextColor(QWidget* widget, const QColor& color, std::initializer_list<QPalette::ColorRole> roles) {
    QPalette palette = widget->palette();
    for (QPalette::ColorRole role : roles)
        palette.setColor(role, color);
    widget->setPalette(palette);
}

// Only push and tool buttons change; other QAbstractButton kinds keep their bezel.
void makeFlat(QAbstractButton* button) {
    if (auto* push = qobject_cast<QPushButton*>(button))
        push->setFlat(true);
    else if (auto* tool = qobject_cast<QToolButton*>(button))
        tool->setAutoRaise(true);
}

} // namespace

// The arguments are copied into the new layer as given; the caller shares ownership through the
// shared_ptr.
std::shared_ptr<platform::Layer> UIUtil::getLayer(const QRectF& rect, const QList<QColor>& color,
                                                  const QList<double>& localtions, const QPointF& startPoint,
                                                  const QPointF& endPoint) {
    auto layer = std::make_shared<platform::Layer>();
    layer->isGradient = true;
    layer->colors = color;
    layer->locations = localtions;
    layer->startPoint = startPoint;
    layer->endPoint = endPoint;
    layer->frame = rect;
    return layer;
}

// A null widget is ignored. Widgets other than QLabel and QLineEdit get the font and colour but no
// alignment.
void UIUtil::setTextAttribute(QWidget* txt, const MyUI& myui, Qt::Alignment fontStyle) {
    if (!txt)
        return;
    const QFont font = UIInfo::fontNamed(myui.name, myui.size);
    const QColor color = textColor(myui);
    const Qt::Alignment alignment = withVerticalCentre(fontStyle);
    txt->setFont(font);
    if (auto* label = qobject_cast<QLabel*>(txt)) {
        setTextColor(label, color, {QPalette::WindowText, QPalette::Text});
        label->setAlignment(alignment);
    } else if (auto* edit = qobject_cast<QLineEdit*>(txt)) {
        setTextColor(edit, color, {QPalette::Text, QPalette::WindowText});
        edit->setAlignment(alignment);
    } else {
        setTextColor(txt, color, {QPalette::WindowText, QPalette::Text});
    }
}

void UIUtil::setPopup(QComboBox* popUpButton) {
    if (!popUpButton)
        return;
    // Read from the theme at each call, so later theme changes reach popups styled after them.
    const MyUI ui = UIInfo::nsMyUI(QStringLiteral("sortby_button_font"));
    // A missing family still gives a styled popup, in the default font.
    const QFont font = UIInfo::fontNamed(ui.name, ui.size);
    const QColor color = textColor(ui);
    // Only items present now are styled; items added after this call keep the defaults.
    for (int i = 0; i < popUpButton->count(); ++i) {
        popUpButton->setItemData(i, font, Qt::FontRole);
        popUpButton->setItemData(i, QBrush(color), Qt::ForegroundRole);
        popUpButton->setItemData(i, int(Qt::AlignLeft | Qt::AlignVCenter), Qt::TextAlignmentRole);
    }
    popUpButton->setFont(font);
    setTextColor(popUpButton, color, {QPalette::ButtonText, QPalette::Text, QPalette::WindowText});

    // Without a layer the popup keeps its text styling but gets no rounded background.
    platform::setWantsLayer(popUpButton, true);
    if (const auto layer = platform::layer(popUpButton)) {
        layer->masksToBounds = true;
        layer->cornerRadius = 10;
        layer->backgroundColor = UIInfo::nsColor(QStringLiteral("sortby_button_color"));
        platform::layerChanged(popUpButton);
    }
}

void UIUtil::setBtnAttribute(QAbstractButton* btn, const QString& title, const MyUI& myui,
                             std::optional<bool> addBgColor) {
    if (!btn)
        return;
    const QFont font = UIInfo::fontNamed(myui.name, myui.size);
    const QColor color = textColor(myui);
    btn->setText(title);
    btn->setFont(font);
    setTextColor(btn, color, {QPalette::ButtonText, QPalette::WindowText});
    // A button that is off (Save while a copy runs) says so: its title fades.
    QPalette palette = btn->palette();
    // Disabled titles keep 40% of the opacity, so alpha 1.0 becomes 0.4. This must follow
    // setTextColor, which overwrites every group.
    QColor faded = color;
    faded.setAlphaF(color.alphaF() * 0.4f);
    for (QPalette::ColorRole role : {QPalette::ButtonText, QPalette::WindowText})
        palette.setColor(QPalette::Disabled, role, faded);
    btn->setPalette(palette);
    makeFlat(btn);

    // An empty optional is taken as "no": the title and bezel are styled, the background decided by balpha.
    const bool always = addBgColor.value_or(false);
    if (!always && !(myui.balpha > 0))
        return;
    platform::setWantsLayer(btn, true);
    if (const auto layer = platform::layer(btn)) {
        layer->backgroundColor = buttonColor(myui);
        platform::layerChanged(btn);
    }
}
