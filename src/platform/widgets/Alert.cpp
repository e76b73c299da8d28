/*
 * Runs a blocking, application-modal message box with the bundle's app icon, over the active
 * window. While the box's nested event loop runs, a guarded pointer to it lets activeAlert() hand
 * it to code that closes it from inside that loop.
 */
#include "platform/widgets/Alert.h"

#include "platform/Bundle.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSvgRenderer>

namespace platform {

namespace {
QPointer<QMessageBox> current;

QPixmap appIcon(int side) {
    const auto svg = Bundle::main().pathForResource(QStringLiteral("AppIcon"), QStringLiteral("svg"));
    if (!svg) {
        if (auto png = Bundle::main().pathForResource(QStringLiteral("AppIcon"), QStringLiteral("png")))
            return QPixmap(*png).scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return {};
    }
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    // The pixmap is sized in device pixels: 64 at ratio 2 gives 128×128 pixels, shown as 64
    // logical.
    QPixmap pm(QSize(side, side) * dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    QSvgRenderer(*svg).render(&p);
    p.end();
    pm.setDevicePixelRatio(dpr);
    return pm;
}
} // namespace

void runAlert(const QString& messageText) {
    QMessageBox box(QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowTitle(QString());
    box.setText(messageText);
    const QPixmap icon = appIcon(64);
    if (!icon.isNull())
        box.setIconPixmap(icon);
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    // The box lives on the stack, so the pointer is cleared once exec() returns.
    current = &box;
    box.exec();
    current = nullptr;
}

QMessageBox* activeAlert() {
    return current.data();
}

} // namespace platform
