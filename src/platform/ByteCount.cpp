#include "platform/ByteCount.h"

#include <cmath>
#include <cstdlib>

namespace platform {

// Decimal units as file managers show them: whole KB, one decimal for MB, two for GB and beyond.
QString byteCountText(std::int64_t bytes) {
    if (bytes == 0)
        return QStringLiteral("Zero KB");
    const double magnitude = std::fabs(static_cast<double>(bytes));
    if (magnitude < 1000)
        return bytes == 1 || bytes == -1 ? QStringLiteral("%1 byte").arg(bytes)
                                         : QStringLiteral("%1 bytes").arg(bytes);
    const double value = static_cast<double>(bytes);
    if (magnitude < 999500)
        return QStringLiteral("%1 KB").arg(std::round(value / 1e3), 0, 'f', 0);
    if (magnitude < 999950000)
        return QStringLiteral("%1 MB").arg(value / 1e6, 0, 'f', 1);
    if (magnitude < 999995000000.0)
        return QStringLiteral("%1 GB").arg(value / 1e9, 0, 'f', 2);
    return QStringLiteral("%1 TB").arg(value / 1e12, 0, 'f', 2);
}

} // namespace platform
