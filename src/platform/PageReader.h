#pragma once

#include "platform/PdfPages.h"

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

namespace platform {

// The app's side of the page reader, the small program (dralven-pages, beside the app's executable)
// that opens a PDF in a process of its own and hands back its page count, its page sizes and its
// pictures: the app then holds no descriptor of the file, so no child of the app, closing its
// copies of the app's descriptors, ever waits for the file's share; Poppler in the reader still
// reads only what a page needs. The reader ends when this side goes, or the app does; one left
// inside a call to a share that stopped answering ends when the share answers.
// One thread at a time asks; interrupt() may come from any.
class PageReader {
  public:
    // The program to start; by default Contents/MacOS/dralven-pages in the main bundle.
    static void setProgram(const QString& path);
    static QString program();

    // Starts the reader on the file at `path` and waits for its first answer: none when no reader
    // could be started; otherwise opened() tells whether the file is a PDF it could open.
    // `started`, when given, gets the reader before that wait, so another thread can interrupt it.
    static std::shared_ptr<PageReader>
    start(const QString& path, const std::function<void(const std::shared_ptr<PageReader>&)>& started = {});
    ~PageReader();
    PageReader(const PageReader&) = delete;
    PageReader& operator=(const PageReader&) = delete;

    bool opened() const { return opened_; }
    int pageCount() const { return pages_; }
    // None once the reader has gone or been interrupted.
    std::optional<pdfpages::Box> mediaBox(int pageIndex);
    // The part of the page's picture (fitted inside `size`) within `region`, as
    // PdfDocument::renderPage; `picture` gets the whole picture's size. A region beyond
    // pdfpages::withinBounds is refused here, never asked for. A picture the reader refuses or cannot
    // draw leaves it at work; a reader that has gone, or an answer that is not the one asked for,
    // ends it.
    QImage renderPage(int pageIndex, const QSize& size, const QRect& region, QSize* picture = nullptr);
    // A call waiting for the reader returns at once with nothing, and so does every later one.
    void interrupt();

  private:
    PageReader(int fd, pid_t pid) : fd_(fd), pid_(pid) {}
    int fd_;
    pid_t pid_;
    bool opened_ = false;
    int pages_ = 0;
    std::atomic<bool> interrupted_{false};
};

} // namespace platform
