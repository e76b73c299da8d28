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

// Renders the page to fit inside width x height (aspect kept, white background) and hands its
// ARGB32 rows to `take`, which must copy them; false on failure.
using TakePicture = std::function<void(const char* data, int width, int height, int bytesPerRow)>;
bool renderPage(const poppler::document& doc, int pageIndex, int width, int height, const TakePicture& take);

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
    std::int32_t width = 0;
    std::int32_t height = 0;
};
struct BoxAnswer {
    std::int32_t ok = 0;
    std::int32_t pad = 0;
    double x = 0, y = 0, width = 0, height = 0;
};
struct PictureAnswer {
    std::int32_t ok = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t bytesPerRow = 0;
};
} // namespace wire

} // namespace platform::pdfpages
