/*
 * A spinner with twelve spokes. An 80 ms timer advances step_ and repaints, and painting shades
 * each spoke by how far it trails the current step. startAnimation does nothing extra when the
 * spinner is already running. stopAnimation keeps step_, so a restart resumes from the same spoke.
 */
#include "platform/widgets/ProgressIndicator.h"

#include <QPainter>
#include <cmath>

namespace platform {

ProgressIndicator::ProgressIndicator(QWidget* parent) : QWidget(parent) {
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Wraps through 0–11, one spoke per tick, so a full turn takes 960 ms.
        step_ = (step_ + 1) % 12;
        update();
    });
}

void ProgressIndicator::startAnimation() {
    if (!timer_.isActive())
        timer_.start();
    update();
}

void ProgressIndicator::stopAnimation() {
    timer_.stop();
    update();
}

void ProgressIndicator::setColor(const QColor& color) {
    color_ = color;
    update();
}

void ProgressIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height());
    p.translate(width() / 2.0, height() / 2.0);
    // Each spoke runs from 45% of the radius to the edge. The pen is a tenth of the side, at least
    // 2 px; at side 28 that gives outer 14, inner 6.3 and thickness 2.8. The outer end is pulled
    // in by half the thickness so the round cap stays inside.
    const double outer = side / 2.0, inner = outer * 0.45, thickness = std::max(2.0, side / 10.0);
    for (int i = 0; i < 12; ++i) {
        QColor c = color_;
        // A stopped indicator is drawn faint; a turning one has a bright head and a fading tail.
        const int age = (step_ - i + 12) % 12;
        // With step 3, spoke 3 has age 0 and alpha 1. Spoke 4 has age 11, so 1 − 11/12 ≈ 0.08,
        // which is raised to the floor of 0.15.
        c.setAlphaF(timer_.isActive() ? std::max(0.15, 1.0 - age / 12.0) : 0.25);
        p.setPen(QPen(c, thickness, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, -inner), QPointF(0, -outer + thickness / 2));
        // Twelve rotations of 30° bring the painter back to where it started.
        p.rotate(30);
    }
}

} // namespace platform
