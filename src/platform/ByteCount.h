#pragma once

#include <QString>
#include <cstdint>

namespace platform {

// The byte-count text of a file size, in the style of a file manager ("1.2 MB", "1 byte", "Zero KB").
QString byteCountText(std::int64_t bytes);

} // namespace platform
