/*
 * Paints either a raw picture or a named bundle image, never both: each setter clears the other
 * source and schedules a repaint. Named images are looked up again on every paint, SVG before PNG,
 * and are fitted or stretched. Pictures are fitted inside a 6-pixel inset and may get a soft
 * shadow and a hairline frame.
 */
#include "platform/widgets/ImageView.h"

#include "platform/Bundle.h"

#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

namespace platform {

ImageView::ImageView(QWidget* parent) : QWidget(parent) {
    // Clicks pass through to the widgets underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ImageView::setImage(const QImage& image) {
    image_ = image;
    name_.clear();
    update();
}

void ImageView::setNamedImage(const QString& name) {
    name_ = name;
    image_ = QImage();
    const auto& bundle = Bundle::main();
    // An unknown name is dropped at once, so namedImage() and hasImage() report nothing for it.
    if (!bundle.pathForResource(name, QStringLiteral("svg")) &&
        !bundle.pathForResource(name, QStringLiteral("png")))
        name_.clear();
    update();
}

void ImageView::setStretchesNamedImage(bool stretch) {
    stretch_ = stretch;
    update();
}

void ImageView::setFramesPicture(bool frame) {
    frame_ = frame;
    update();
}

QSize ImageView::sizeHint() const {
    return {120, 120};
}

static QRectF fitted(const QSizeF& content, const QRectF& bounds) {
    if (content.isEmpty())
        return {};
    QSizeF s = content.scaled(bounds.size(), Qt::KeepAspectRatio);
    // Content of 40×20 in 400×400 bounds would scale to 400×200; that is more than twice 40, so it
    // is capped at 80×40 and centred.
    if (s.width() > content.width() * 2) // keep small pictures from blowing up into blur
        s = content * 2;
    return QRectF(bounds.center() - QPointF(s.width() / 2, s.height() / 2), s);
}

void ImageView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF bounds = rect();
    if (!name_.isEmpty()) {
        const auto& bundle = Bundle::main();
        if (auto svg = bundle.pathForResource(name_, QStringLiteral("svg"))) {
            QSvgRenderer renderer(*svg);
            if (stretch_) {
                renderer.render(&p, bounds);
            } else {
                renderer.render(&p, fitted(renderer.defaultSize(), bounds));
            }
        } else if (auto png = bundle.pathForResource(name_, QStringLiteral("png"))) {
            const QImage img(*png);
            p.drawImage(stretch_ ? bounds : fitted(img.size(), bounds), img);
        }
        return;
    }
    if (image_.isNull())
        return;
    // Dividing by the ratio makes a 200-pixel image at ratio 2 fit as 100 logical pixels.
    const QSizeF logical = QSizeF(image_.size()) / image_.devicePixelRatio();
    QRectF target = fitted(logical, bounds.adjusted(6, 6, -6, -6));
    if (frame_) {
        // Three rings, each shifted one pixel down: i=3 (outermost, alpha 14) is drawn first, then
        // alpha 28 and alpha 42, so the shadow darkens towards the picture.
        for (int i = 3; i >= 1; --i) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 14 * (4 - i)));
            p.drawRoundedRect(target.adjusted(-i, -i + 1, i, i + 1), 2 + i, 2 + i);
        }
    }
    p.drawImage(target, image_);
    if (frame_) {
        p.setPen(QPen(QColor(0, 0, 0, 40), 1));
        p.setBrush(Qt::NoBrush);
        // The half-pixel inset puts the 1-pixel line on whole pixels just inside the picture.
        p.drawRect(target.adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

} // namespace platform
