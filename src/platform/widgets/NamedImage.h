#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace platform {

// A named image of the main bundle: <name>.svg, else <name>.png, among its resources. Drawn at
// `size` (device-independent pixels, aspect ratio kept), or at its own size when none is given,
// for the screen's device pixel ratio. A null pixmap when the bundle has no such image.
QPixmap namedImage(const QString& name, const QSize& size = {});
// The same image as an icon with sizes from 16 to 512 pixels; a null icon when it is missing.
QIcon namedIcon(const QString& name);

} // namespace platform
