#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {
class Pipe;
}

// Runs the bundle's PDF writer front end (Contents/Resources/ps2pdfwr) on one file.
class CompressService {
  public:
    CompressService() = default;

    // Blocks until the writer has exited. `progess` gets page / totalPage for every output chunk that
    // names a page, on the calling thread while it waits. `result` is called exactly once: with
    // (false, "error 1") on the calling thread when the front end is missing; otherwise with
    // (true, "") on the main queue once the run is over. The output file is then either a PDF of
    // `totalPage` pages written by this run or no file at all.
    static void convert(const QString& input, const QString& output, std::int64_t outputL,
                        std::int64_t outputW, std::int64_t totalPage, double percent, std::int64_t quality,
                        bool isAutomatic, std::function<void(double)> progess,
                        std::function<void(bool, QString)> result);

    // The pipe of the writer's standard output: one slot, replaced by every run that finds the front end.
    static std::shared_ptr<platform::Pipe> workPipe();
    // Thread-safe: stops a writer that is running now (used at quit); no-op otherwise.
    static void terminateRunning();
    // Thread-safe: true while a writer process runs.
    static bool isRunning();
    // Thread-safe: while false, no new writer starts (a run then ends as one that could not start).
    // The app stops accepting runs when it quits, so a job that was already on its way writes nothing
    // into the cleaned working folder.
    static void setAcceptingRuns(bool accepting);
};
