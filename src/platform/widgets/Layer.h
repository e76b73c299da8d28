#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <memory>

class QPainter;
class QWidget;

namespace platform {

// What a view draws behind its content: a background colour, a border, rounded corners, or a
// linear gradient. A widget that "wants a layer" has one painted under its own painting.
class Layer {
  public:
    QColor backgroundColor = Qt::transparent;
    double borderWidth = 0;
    QColor borderColor = Qt::black;
    double cornerRadius = 0;
    bool masksToBounds = false;

    // Gradient layers only (see UIUtil::getLayer).
    bool isGradient = false;
    QList<QColor> colors;
    QList<double> locations;
    QPointF startPoint{0.5, 0};
    QPointF endPoint{0.5, 1};
    QRectF frame;

    // Paints the layer into `bounds` of the painter's device.
    void paint(QPainter& painter, const QRectF& bounds) const;
};

// wantsLayer = true: the widget gets a layer (kept across calls) painted under its content.
void setWantsLayer(QWidget* widget, bool wants);
bool wantsLayer(const QWidget* widget);
// The widget's layer; null while it does not want one.
std::shared_ptr<Layer> layer(const QWidget* widget);
// Replaces the widget's layer (a gradient layer, for instance); the widget then wants a layer.
// The layer covers the widget's whole rect (its frame is kept, not used for painting); a null
// layer makes the widget stop wanting one. A scroll area's layer shows behind its viewport.
// A push button with a layer draws no bezel: the layer is its background, tinted on hover and press.
void setLayer(QWidget* widget, std::shared_ptr<Layer> layer);
// Repaints the widget after its layer's properties changed.
void layerChanged(QWidget* widget);

} // namespace platform
