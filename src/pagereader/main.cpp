// dralven-pages FILE: reads a PDF for the app in a process of its own, for a file on a share whose
// server may stop answering. Closing any descriptor of such a file waits for its server, and every
// child the app starts gets a copy of the app's descriptors; here, only this process holds one.
// It answers the app's requests on descriptor 3 and ends as soon as the app hangs up, or goes.
#include "platform/PdfPages.h"
#include "platform/SocketIo.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <poll.h>
#include <poppler-document.h>
#include <thread>
#include <unistd.h>

namespace wire = platform::pdfpages::wire;
namespace socketio = platform::socketio;

namespace {

// A read of the app's ends with the app: Poppler may be deep in a large file when it goes.
void endWhenTheAppHangsUp(int fd) {
    std::thread([fd] {
        struct pollfd p = {fd, POLLRDHUP, 0};
        for (;;) {
            const int n = ::poll(&p, 1, -1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)))
                ::_exit(0);
        }
    }).detach();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE (started by Dralven PDF)\n", argv[0]);
        return 2;
    }
    const int fd = wire::kReaderFd;
    std::signal(SIGPIPE, SIG_IGN);
    endWhenTheAppHangsUp(fd);

    const std::unique_ptr<poppler::document> doc = platform::pdfpages::openFile(argv[1]);
    wire::Opened opened;
    opened.ok = doc ? 1 : 0;
    opened.pages = doc ? doc->pages() : 0;
    if (!socketio::sendAll(fd, &opened, sizeof opened) || !doc)
        return 0;

    wire::Request request;
    while (socketio::receiveAll(fd, &request, sizeof request)) {
        if (request.op == wire::Request::MediaBox) {
            const platform::pdfpages::Box box = platform::pdfpages::mediaBox(*doc, request.page);
            wire::BoxAnswer answer;
            answer.ok = 1;
            answer.x = box.x;
            answer.y = box.y;
            answer.width = box.width;
            answer.height = box.height;
            if (!socketio::sendAll(fd, &answer, sizeof answer))
                return 0;
        } else if (request.op == wire::Request::Render) {
            // A picture that is refused or cannot be drawn is answered with ok 0; the next one may be.
            bool sent = true;
            const bool drawn = platform::pdfpages::renderPage(
                *doc, request.page, {request.width, request.height},
                {request.x, request.y, request.regionWidth, request.regionHeight},
                [&sent, fd](const char* data, int bytesPerRow, platform::pdfpages::Size picture,
                            platform::pdfpages::Rect part) {
                    wire::PictureAnswer answer;
                    answer.ok = 1;
                    answer.pictureWidth = picture.width;
                    answer.pictureHeight = picture.height;
                    answer.x = part.x;
                    answer.y = part.y;
                    answer.width = part.width;
                    answer.height = part.height;
                    answer.bytesPerRow = bytesPerRow;
                    sent = socketio::sendAll(fd, &answer, sizeof answer) &&
                           socketio::sendAll(fd, data, static_cast<std::size_t>(bytesPerRow) * part.height);
                });
            if (!drawn) {
                const wire::PictureAnswer none;
                sent = socketio::sendAll(fd, &none, sizeof none);
            }
            if (!sent)
                return 0;
        } else {
            return 0; // not ours to guess at
        }
    }
    return 0;
}
