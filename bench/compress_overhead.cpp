// Compares CompressService::convert with the same ps2pdfwr command run directly, on a generated
// 20-page image-heavy PDF. Usage: compress_overhead [runs] (default 5). Not run by ctest.
#include "Service/CompressService.h"

#include "TestSupport.h"
#include "platform/Dispatch.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Sorts its own copy, then takes the middle value for an odd count or the mean of the two middle
// values for an even one, e.g. {1, 3, 5, 9} gives (3 + 5) / 2 = 4; main always passes at least one
// timing, since runs is at least 1.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    // The offscreen platform lets the benchmark run without a display; a platform the caller
    // already chose is left alone.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, and the clamp raises that or any negative count
    // to 1, so "abc" or "-3" both mean one run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    QTemporaryDir work;
    testsupport::TempBundle bundle;
    bundle.linkSystemFrontEnd();
    bundle.makeMain();
    // The direct runs start the ps2pdfwr in the temporary bundle's resources, as the bundle set up
    // just above provides it.
    const QString frontEnd = bundle.resources() + QStringLiteral("/ps2pdfwr");

    const QString input = work.filePath(QStringLiteral("twenty pages.pdf"));
    constexpr int pages = 20;
    if (!testsupport::makeImagePdf(input, pages)) {
        std::fprintf(stderr, "could not make the input PDF\n");
        return 1;
    }
    // percent and quality reach only the service call; the direct command fixes its own settings
    // through the arguments below.
    const double percent = 0.3;
    const std::int64_t quality = 3;
    // The output path must stay the last argument: the loop removes and checks arguments.last() as
    // the direct run's output file.
    const QStringList arguments{QStringLiteral("-dCompatibilityLevel=1.4"),
                                QStringLiteral("-dPDFSETTINGS=/ebook"),
                                QStringLiteral("-g1836x2376"),
                                QStringLiteral("-dPDFFitPage"),
                                QStringLiteral("-dNOPAUSE"),
                                QStringLiteral("-dBATCH"),
                                input,
                                work.filePath(QStringLiteral("direct.pdf"))};
    std::printf("input: %d pages, %lld bytes; %d runs each\n", pages,
                static_cast<long long>(QFileInfo(input).size()), runs);

    std::vector<double> direct, service;
    for (int i = 0; i < runs; ++i) {
        // Interleaved, so drift of the machine's load hits both alike.
        {
            // Removing the old output first makes the existence check below reflect only this run.
            QFile::remove(arguments.last());
            QElapsedTimer t;
            t.start();
            QProcess process;
            // The child's standard error shows up on the benchmark's own standard error, so
            // ps2pdfwr's complaints stay visible.
            process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process.start(frontEnd, arguments);
            // -1 waits with no time limit; the timing includes starting the process.
            process.waitForFinished(-1);
            direct.push_back(t.nsecsElapsed() / 1e6);
            if (process.exitCode() != 0 || !QFileInfo::exists(arguments.last()))
                std::fprintf(stderr, "direct run %d failed\n", i);
        }
        {
            const QString output = work.filePath(QStringLiteral("service.pdf"));
            QFile::remove(output);
            // Set by the completion callback; qWaitFor below polls it.
            bool done = false;
            QElapsedTimer t;
            t.start();
            // As the app does it: a job on the global queue, the result back on the main thread.
            platform::dispatchGlobalAsync([&] {
                CompressService::convert(input, output, 612, 792, pages, percent, quality, false, {},
                                         [&](bool, QString) { done = true; });
            });
            // qWaitFor keeps processing events, which the result needs to arrive on the main
            // thread; the limit is 600000 ms, ten minutes per run.
            if (!QTest::qWaitFor([&] { return done; }, 600000))
                std::fprintf(stderr, "service run %d did not finish\n", i);
            service.push_back(t.nsecsElapsed() / 1e6);
            if (!QFileInfo::exists(output))
                std::fprintf(stderr, "service run %d left no output\n", i);
        }
    }
    const double d = median(direct), s = median(service);
    std::printf("direct ps2pdfwr: median %.1f ms\n", d);
    std::printf("convert:         median %.1f ms (output %lld bytes)\n", s,
                static_cast<long long>(QFileInfo(work.filePath(QStringLiteral("service.pdf"))).size()));
    // The relative cost of the service over the bare command, e.g. d = 1000 ms and s = 1050 ms
    // prints +5.00%.
    std::printf("overhead:        %+.2f%%\n", (s - d) / d * 100.0);
    return 0;
}
