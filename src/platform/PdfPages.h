#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace poppler {
class document;
}

// What the app and its page reader (the small program that reads a share's PDF in a process of its
// own) both do with Poppler; no Qt here, so the reader starts fast.
namespace platform::pdfpages {

// Poppler's complaints about damaged files are of no use to anyone: off, once per process.
void silencePoppler();

// The regular file at `path`, when it names itself a PDF and is not locked by a user password:
// Poppler takes anything and, failing to find a PDF, scans a whole file to rebuild one (a minute for
// a large file of zeros), and a FIFO would block the reader for good. Poppler then reads only what
// it needs, from the file.
std::unique_ptr<poppler::document> openFile(const std::string& path);

struct Box {
    double x = 0, y = 0, width = 0, height = 0;
};
// The page's media box in points, unrotated; empty for a page that does not exist.
Box mediaBox(const poppler::document& doc, int pageIndex);

struct Size {
    int width = 0, height = 0;
};
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The most of a page's picture either road draws at once (32 Mpx, 128 MB of ARGB32; no side over
// 32768 px): a picture beyond it is asked for in parts. Poppler holds a picture twice on its way out,
// and whoever takes it a third time.
constexpr std::int64_t kMostPixels = std::int64_t(32) << 20;
constexpr int kLongestSide = 1 << 15;
constexpr bool withinBounds(std::int64_t width, std::int64_t height) {
    return width > 0 && height > 0 && width <= kLongestSide && height <= kLongestSide &&
           width * height <= kMostPixels;
}

// The page's picture is the page fitted inside `fit` (aspect kept, white background; it never
// exceeds `fit`). Renders only the part of it that lies within `region` (in the picture's pixels)
// and hands its ARGB32 rows to `take`, which must copy them, with the whole picture's size and the
// part drawn. False when that part is empty or beyond the bounds (nothing is drawn then), or on
// failure.
using TakePicture = std::function<void(const char* data, int bytesPerRow, Size picture, Rect drawn)>;
bool renderPage(const poppler::document& doc, int pageIndex, Size fit, Rect region, const TakePicture& take);

// The page reader's conversation: the app asks, the reader answers, one fixed-size message each;
// a picture's rows follow its answer. Both ends are built together, so the layout is shared.
namespace wire {
constexpr int kReaderFd = 3; // the reader's end of the socket, in the reader
struct Opened {
    std::int32_t ok = 0;
    std::int32_t pages = 0;
};
struct Request {
    enum Op : std::int32_t { MediaBox = 1, Render = 2 };
    std::int32_t op = 0;
    std::int32_t page = 0;
    std::int32_t width = 0; // the picture fits inside width x height
    std::int32_t height = 0;
    std::int32_t x = 0; // the part of it wanted
    std::int32_t y = 0;
    std::int32_t regionWidth = 0;
    std::int32_t regionHeight = 0;
};
struct BoxAnswer {
    std::int32_t ok = 0;
    std::int32_t pad = 0;
    double x = 0, y = 0, width = 0, height = 0;
};
// ok 0: refused or not drawn, and the reader reads on; ok 1: the part's rows follow.
struct PictureAnswer {
    std::int32_t ok = 0;
    std::int32_t pictureWidth = 0; // the whole picture
    std::int32_t pictureHeight = 0;
    std::int32_t x = 0; // the part drawn
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t bytesPerRow = 0;
};
} // namespace wire

} // namespace platform::pdfpages
