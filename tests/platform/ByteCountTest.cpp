#include "platform/ByteCount.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(ByteCount, TextAtEachUnitAndRoundingBoundary) {
    struct Case {
        std::int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"}, // whole KB, half rounds up
        {999499, "999 KB"},
        {999500, "1.0 MB"}, // would read "1000 KB": the next unit takes over
        {1234567, "1.2 MB"},
        {999949999, "999.9 MB"},
        {999950000, "1.00 GB"},
        {999994999999, "999.99 GB"},
        {999995000000, "1.00 TB"},
        {1234567890123456, "1234.57 TB"}, // no unit beyond TB
        {-1, "-1 byte"},
        {-999, "-999 bytes"},
        {-1500, "-2 KB"}, // half rounds away from zero
        {-1234567, "-1.2 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(platform::byteCountText(c.bytes), QString::fromLatin1(c.text));
    }
}

} // namespace
