#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <vector>

// One theme record: a font, a text colour (0-255 components, 0-1 opacity), a button colour and
// gradient stops (red, green, blue on 0-255; alpha a whole number taken unscaled).
struct MyUI {
    using Stop = std::array<double, 4>;

    QString name = QStringLiteral("Arial");
    double size = 12;
    std::int64_t weight = 12;
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    double bred = 0;
    double bgreen = 0;
    double bblue = 0;
    double balpha = 0;
    std::vector<Stop> gradual;

    MyUI() = default;
    MyUI(QString name, double size, std::int64_t weight, double red, double green, double blue, double alpha,
         double bred, double bgreen, double bblue, double balpha, std::vector<Stop> gradual)
        : name(std::move(name)), size(size), weight(weight), red(red), green(green), blue(blue), alpha(alpha),
          bred(bred), bgreen(bgreen), bblue(bblue), balpha(balpha), gradual(std::move(gradual)) {}
};
