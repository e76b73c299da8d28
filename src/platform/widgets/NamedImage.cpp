/*
 * Finds an image by name among the main bundle's resources and turns it into a pixmap sized for
 * the screen. An SVG is preferred: it is rendered at the requested size, or at its own default
 * size when none is given. Otherwise a PNG is loaded and scaled to the requested size. Both are
 * rendered in device pixels and then tagged with the device pixel ratio, so they still report
 * their logical size. namedIcon renders the same name at nine square sizes.
 */
#include "platform/widgets/NamedImage.h"

#include "platform/Bundle.h"

#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>

namespace platform {

namespace {

// Falls back to a ratio of 1 when the running application is not a QGuiApplication, for instance a
// core-only application or none at all.
qreal screenRatio() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? qApp->devicePixelRatio() : 1.0;
}

QPixmap renderSvg(const QString& path, const QSize& requested, qreal ratio) {
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return {};
    // An invalid or empty requested size means the SVG's own default size; if that is empty as
    // well, the result is a null pixmap.
    const QSize logical = requested.isValid() && !requested.isEmpty() ? requested : renderer.defaultSize();
    if (logical.isEmpty())
        return {};
    // Device pixels are rounded up. For example, 24×24 at ratio 1.5 gives 36×36, and 25 wide at
    // 1.5 gives 37.5, which becomes 38.
    QPixmap pixmap(QSize(int(std::ceil(logical.width() * ratio)), int(std::ceil(logical.height() * ratio))));
    pixmap.fill(Qt::transparent);
    // The drawing is fitted into the bitmap without stretching when its aspect ratio differs from
    // the requested one.
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    renderer.render(&painter, QRectF(QPointF(0, 0), pixmap.size()));
    painter.end();
    // Set after rendering so the pixmap reports its logical size, for example 36 device pixels at
    // 1.5 reports 24.
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QPixmap loadPng(const QString& path, const QSize& requested, qreal ratio) {
    QPixmap pixmap(path);
    // With no usable requested size, the PNG is returned as loaded, without scaling.
    if (pixmap.isNull() || !requested.isValid() || requested.isEmpty())
        return pixmap;
    const QSize target(int(std::ceil(requested.width() * ratio)), int(std::ceil(requested.height() * ratio)));
    // Keeping the aspect ratio can leave one side short of the target: a 64×32 PNG requested at
    // 16×16 becomes 16×8.
    QPixmap scaled = pixmap.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    return scaled;
}

} // namespace

QPixmap namedImage(const QString& name, const QSize& size) {
    if (name.isEmpty())
        return {};
    const Bundle& bundle = Bundle::main();
    // The SVG is looked up first, so a PNG of the same name is used only when no SVG exists.
    if (const auto svg = bundle.pathForResource(name, QStringLiteral("svg")))
        return renderSvg(*svg, size, screenRatio());
    if (const auto png = bundle.pathForResource(name, QStringLiteral("png")))
        return loadPng(*png, size, screenRatio());
    return {};
}

QIcon namedIcon(const QString& name) {
    QIcon icon;
    // Any size that fails makes the whole icon null; since every size renders the same name, a
    // missing image fails at the first size.
    for (int side : {16, 20, 24, 32, 48, 64, 128, 256, 512}) {
        const QPixmap pixmap = namedImage(name, QSize(side, side));
        if (pixmap.isNull())
            return {};
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace platform
