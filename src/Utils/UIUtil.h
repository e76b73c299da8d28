#pragma once

#include "Utils/MyUI.h"
#include "platform/widgets/Layer.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <memory>
#include <optional>

class QAbstractButton;
class QComboBox;
class QWidget;

// Styling shared by every window: gradient layers, text attributes, the filter popup, buttons.
class UIUtil {
  public:
    UIUtil() = default;

    // A new gradient layer framed to `rect`; points are in the layer's unit square, (0, 0) at the
    // bottom left and (0, 1) at the top left, as layers of the app's views have always been drawn.
    static std::shared_ptr<platform::Layer> getLayer(const QRectF& rect, const QList<QColor>& color,
                                                     const QList<double>& localtions,
                                                     const QPointF& startPoint, const QPointF& endPoint);
    // Restyles the text the field (QLabel or QLineEdit) holds now: font, text colour, alignment.
    static void setTextAttribute(QWidget* txt, const MyUI& myui, Qt::Alignment fontStyle = Qt::AlignHCenter);
    // Styles the filter popup and its items from "sortby_button_font" and "sortby_button_color".
    static void setPopup(QComboBox* popUpButton);
    // Sets a button's title, font and colour; a flat bezel; a background when balpha > 0 or addBgColor.
    static void setBtnAttribute(QAbstractButton* btn, const QString& title, const MyUI& myui,
                                std::optional<bool> addBgColor = false);
};
