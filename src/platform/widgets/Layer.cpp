/*
 * Gives any widget an optional painted background described by a Layer: a fill, a linear gradient
 * in unit-square coordinates and an inner border, shaped by rounded corners. The state lives in a
 * LayerHolder child, found by object name, that filters Paint events of the widget (and of a
 * scroll area's viewport). It paints the layer first and then lets the widget paint over it. Push
 * buttons with a layer get a shared proxy style that drops their bezel, and the holder adds a
 * hover and press tint. layerChanged only schedules a repaint after the caller edits the shared
 * Layer.
 */
#include "platform/widgets/Layer.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <algorithm>
#include <utility>

namespace platform {

namespace {

const char* const holderName = "platform_layer_holder";

QPainterPath roundedPath(const QRectF& rect, double radius) {
    QPainterPath path;
    // The radius is clamped to half the shorter side: 100×20 with radius 15 gives 10; zero or less
    // gives a plain rectangle.
    const double r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
    if (r > 0)
        path.addRoundedRect(rect, r, r);
    else
        path.addRect(rect);
    return path;
}

// Unit-square point to device point: (0, 0) is the bottom left, (0, 1) the top left.
QPointF mapPoint(const QPointF& unitPoint, const QRectF& bounds) {
    // The y axis is flipped: with bounds (0,0,100,50), unit point (0.5,0) maps to (50,50).
    return {bounds.left() + unitPoint.x() * bounds.width(),
            bounds.bottom() - unitPoint.y() * bounds.height()};
}

QGradientStops gradientStops(const QList<QColor>& colors, const QList<double>& locations) {
    QList<std::pair<double, QColor>> stops;
    const qsizetype n = colors.size();
    for (qsizetype i = 0; i < n; ++i) {
        // Without one location per colour, the colours are spaced evenly: three colours sit at 0,
        // 0.5 and 1, and a single colour sits at 0.
        double at = locations.size() == n ? locations[i] : (n == 1 ? 0.0 : double(i) / double(n - 1));
        stops.append({std::clamp(at, 0.0, 1.0), colors[i]});
    }
    std::stable_sort(stops.begin(), stops.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // QGradient puts a stop before any other at the same place; nudge ties so a hard edge keeps its order.
    QGradientStops result;
    double last = -1;
    for (auto [at, color] : stops) {
        // A tie at 0.5 moves the later stop to 0.500001. At 1.0 the nudge stays at 1.0, so the
        // later colour replaces the earlier one below.
        if (at <= last)
            at = std::min(1.0, last + 1e-6);
        if (at <= last && !result.isEmpty()) {
            result.last().second = color;
            continue;
        }
        result.append({at, color});
        last = at;
    }
    return result;
}

// Buttons with a layer: the layer is their background, so the style draws no bezel, only the label
// (and the focus frame).
class LayerButtonStyle : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        // Only the bezel and frame primitives of layered widgets are skipped; the label and focus
        // frame come through other elements.
        if (widget && wantsLayer(widget) &&
            (element == PE_PanelButtonCommand || element == PE_PanelButtonBevel ||
             element == PE_FrameDefaultButton || element == PE_PanelButtonTool ||
             element == PE_FrameButtonBevel))
            return;
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
};

QStyle* layerButtonStyle() {
    // One style is shared by all buttons and parented to qApp; the guarded pointer rebuilds it if
    // it was deleted.
    static QPointer<LayerButtonStyle> style;
    if (!style) {
        // Same look as the application's style; the proxy owns its own copy of it.
        QStyle* base = QStyleFactory::create(QApplication::style()->name());
        // The proxy takes ownership of base; an unknown style name falls back to the proxy's
        // default base.
        style = base ? new LayerButtonStyle(base) : new LayerButtonStyle;
        style->setParent(qApp);
    }
    return style;
}

class LayerHolder : public QObject {
  public:
    // Parented to the widget, so the holder and its filter go with it.
    explicit LayerHolder(QWidget* widget) : QObject(widget), widget_(widget) {
        setObjectName(QLatin1String(holderName));
        widget->installEventFilter(this);
        // A scroll area's content is painted by its viewport, which covers the area's own painting.
        if (auto* area = qobject_cast<QAbstractScrollArea*>(widget)) {
            viewport_ = area->viewport();
            if (viewport_)
                viewport_->installEventFilter(this);
        }
    }

    bool wants = false;
    std::shared_ptr<Layer> layer;

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Returning false in every case lets the widget paint itself after the layer, so the layer
        // stays beneath the content.
        if (event->type() != QEvent::Paint || !wants || !layer)
            return false;
        if (watched == widget_) {
            QPainter painter(widget_);
            const QRectF bounds = widget_->rect();
            layer->paint(painter, bounds);
            if (auto* button = qobject_cast<QAbstractButton*>(widget_))
                paintTint(painter, *button, bounds);
        } else if (viewport_ && watched == viewport_) {
            // The layer spans the whole area; the viewport shows its part of it.
            QPainter painter(viewport_);
            // Maps the area's origin into viewport coordinates, so the layer lines up with the
            // whole area rather than with the viewport.
            layer->paint(painter, QRectF(viewport_->mapFrom(widget_, QPoint(0, 0)), widget_->size()));
        }
        return false;
    }

  private:
    // A faint wash of the title colour on hover, a stronger one while pressed.
    void paintTint(QPainter& painter, const QAbstractButton& button, const QRectF& bounds) const {
        if (!button.isEnabled())
            return;
        int alpha = 0;
        // The WA_Hover attribute set in applyButtonLook repaints the button on enter and leave, so
        // this hover state is current.
        if (button.isDown())
            alpha = 40;
        else if (button.underMouse())
            alpha = 18;
        if (alpha == 0)
            return;
        QColor tint = button.palette().color(QPalette::ButtonText);
        tint.setAlpha(alpha);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(roundedPath(bounds, layer->cornerRadius), tint);
        painter.restore();
    }

    QWidget* widget_;
    QPointer<QWidget> viewport_;
};

LayerHolder* holderOf(const QWidget* widget) {
    if (!widget)
        return nullptr;
    for (QObject* child : widget->children()) {
        if (child->objectName() == QLatin1String(holderName)) {
            // A child with the same name but another type is passed over; only direct children are
            // searched.
            if (auto* holder = dynamic_cast<LayerHolder*>(child))
                return holder;
        }
    }
    return nullptr;
}

void applyButtonLook(QWidget* widget, bool layered) {
    auto* button = qobject_cast<QPushButton*>(widget);
    if (!button)
        return;
    if (layered) {
        if (button->style() != layerButtonStyle())
            button->setStyle(layerButtonStyle());
        button->setAttribute(Qt::WA_Hover);
    } else if (button->style() == layerButtonStyle()) {
        // Resets only the layer style, so a style set elsewhere is left alone.
        button->setStyle(nullptr);
    }
}

} // namespace

void Layer::paint(QPainter& painter, const QRectF& bounds) const {
    if (bounds.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = roundedPath(bounds, cornerRadius);

    // Invalid or fully transparent colours are skipped. The order is fill, gradient, then border,
    // so the border lies on top.
    if (backgroundColor.isValid() && backgroundColor.alpha() > 0)
        painter.fillPath(shape, backgroundColor);

    if (isGradient && !colors.isEmpty()) {
        QLinearGradient gradient(mapPoint(startPoint, bounds), mapPoint(endPoint, bounds));
        gradient.setStops(gradientStops(colors, locations));
        // Without masking, the gradient fills the full rectangle and ignores the corners.
        if (masksToBounds)
            painter.fillPath(shape, gradient);
        else
            painter.fillRect(bounds, gradient);
    }

    // The border lies inside the bounds, as a layer's border does.
    if (borderWidth > 0 && borderColor.isValid() && borderColor.alpha() > 0) {
        // The width is clamped to half the shorter side: 10×10 bounds with width 8 give 5, and the
        // inner rectangle is then empty.
        const double w = std::min(borderWidth, std::min(bounds.width(), bounds.height()) / 2);
        QPainterPath ring = shape;
        // The odd-even rule leaves only the ring between the outer and inner paths. The inner
        // radius shrinks by the width so the curves stay concentric: radius 12 with width 4 gives
        // 8.
        ring.addPath(roundedPath(bounds.adjusted(w, w, -w, -w), std::max(0.0, cornerRadius - w)));
        ring.setFillRule(Qt::OddEvenFill);
        painter.fillPath(ring, borderColor);
    }
    painter.restore();
}

void setWantsLayer(QWidget* widget, bool wants) {
    if (!widget)
        return;
    LayerHolder* holder = holderOf(widget);
    // Turning the layer off on a widget with no holder creates nothing.
    if (!wants && !holder)
        return;
    if (!holder)
        holder = new LayerHolder(widget);
    holder->wants = wants;
    // An existing layer is kept, so its settings survive turning it off and on again.
    if (wants && !holder->layer)
        holder->layer = std::make_shared<Layer>();
    applyButtonLook(widget, wants);
    widget->update();
}

bool wantsLayer(const QWidget* widget) {
    const LayerHolder* holder = holderOf(widget);
    return holder && holder->wants;
}

std::shared_ptr<Layer> layer(const QWidget* widget) {
    const LayerHolder* holder = holderOf(widget);
    // While wants is off the holder may still keep a layer, but callers get null.
    return holder && holder->wants ? holder->layer : nullptr;
}

void setLayer(QWidget* widget, std::shared_ptr<Layer> newLayer) {
    if (!widget)
        return;
    if (!newLayer) {
        // No layer at all: the widget stops wanting one, and the next one starts fresh.
        if (LayerHolder* holder = holderOf(widget)) {
            // The layer is reset before turning wants off, so a later setWantsLayer(true) starts
            // from a default Layer.
            holder->layer.reset();
            setWantsLayer(widget, false);
        }
        return;
    }
    LayerHolder* holder = holderOf(widget);
    if (!holder)
        holder = new LayerHolder(widget);
    // Ownership is shared with the caller; the caller's later edits show after layerChanged.
    holder->layer = std::move(newLayer);
    setWantsLayer(widget, true);
}

void layerChanged(QWidget* widget) {
    if (widget)
        widget->update();
}

} // namespace platform
