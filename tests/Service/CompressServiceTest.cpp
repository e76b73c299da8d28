/*
 * Runs CompressService::convert end to end against shell scripts installed as the bundle's front
 * end, and once against the system writer. runConvert calls convert from a job thread or the
 * global queue and records every progress report and result with its thread and whether convert
 * had returned yet. It then drains the main queue so that late results are counted. The fake
 * writers record their arguments, print progress text in chunks, or copy, damage or withhold the
 * output. That lets each test pin down argument building, progress parsing, result posting, output
 * cleanup and termination. The static pipe and running state of CompressService are shared, so
 * every run is expected to leave it idle.
 */
#include "Service/CompressService.h"

#include "TestSupport.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/PdfDocument.h"
#include "platform/Pipe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <thread>

namespace {

// Defaults describe a one-page 612 by 792 run at 0.3 scale and quality 3, not automatic; each test
// overrides only what it varies.
struct Params {
    QString input;
    QString output;
    std::int64_t outputL = 612;
    std::int64_t outputW = 792;
    std::int64_t totalPage = 1;
    double percent = 0.3;
    std::int64_t quality = 3;
    bool isAutomatic = false;
};

// What one call of convert did, seen from its callbacks.
struct Outcome {
    // Guards both vectors, because the progress and result callbacks may run on threads other than
    // the one that reads them afterwards.
    std::mutex mutex;
    std::thread::id caller;
    // Atomic because the job thread sets it after convert returns while the main thread polls it,
    // and the callbacks read it to learn whether they ran before that return.
    std::atomic<bool> returned{false};
    struct Result {
        bool ok;
        QString text;
        std::thread::id thread;
        bool onMain;
        // True when the result came while convert was still running, that is, it was delivered
        // during the call rather than posted for later.
        bool beforeReturn;
    };
    std::vector<Result> results;
    struct Report {
        double fraction;
        std::thread::id thread;
        bool beforeReturn;
    };
    std::vector<Report> reports;
};

enum class Caller { OwnThread, GlobalQueue };

// Calls convert off the main thread, as the compression job does, and waits on the main thread
// until it has returned and every block it posted before returning has run.
std::shared_ptr<Outcome> runConvert(const Params& p, std::function<void(std::size_t)> onReport = {},
                                    Caller caller = Caller::OwnThread) {
    auto outcome = std::make_shared<Outcome>();
    // The lambda holds the shared outcome and copies of the parameters, so it stays valid on
    // whichever thread runs it.
    auto body = [outcome, p, onReport] {
        outcome->caller = std::this_thread::get_id();
        CompressService::convert(
            p.input, p.output, p.outputL, p.outputW, p.totalPage, p.percent, p.quality, p.isAutomatic,
            [outcome, onReport](double fraction) {
                // The count is taken under the lock, so each report gets its own sequence number;
                // the chunk test uses that number to name its taken files.
                std::size_t count;
                {
                    std::lock_guard lock(outcome->mutex);
                    outcome->reports.push_back({fraction, std::this_thread::get_id(), !outcome->returned});
                    count = outcome->reports.size();
                }
                // The hook runs outside the lock, so its file work never holds up a result
                // callback that needs the mutex.
                if (onReport)
                    onReport(count);
            },
            [outcome](bool ok, QString text) {
                std::lock_guard lock(outcome->mutex);
                outcome->results.push_back(
                    {ok, text, std::this_thread::get_id(), platform::isMainThread(), !outcome->returned});
            });
        outcome->returned = true;
    };
    std::thread job;
    if (caller == Caller::OwnThread)
        job = std::thread(body);
    else
        platform::dispatchGlobalAsync(body);
    // The long timeout leaves room for the real writer; a convert that never returns fails this
    // expectation instead of hanging the suite.
    const bool returned = testsupport::waitFor([&] { return outcome->returned.load(); }, 120000);
    EXPECT_TRUE(returned) << "convert did not return";
    // Only the OwnThread path creates a thread to join; on the global-queue path job stays empty.
    if (job.joinable())
        job.join();
    // Main-queue blocks run in order: once this one has run, every result posted before it has too.
    bool drained = false;
    platform::dispatchMainAsync([&] { drained = true; });
    EXPECT_TRUE(testsupport::waitFor([&] { return drained; }));
    return outcome;
}

QString readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

using testsupport::writeFile;

// Single-quoted for the shell.
QByteArray shellQuoted(const QString& text) {
    // Each quote becomes '\'' (close the quoted run, add an escaped quote, reopen), so it's turns
    // into 'it'\''s'.
    QByteArray s = text.toUtf8();
    s.replace("'", "'\\''");
    return "'" + s + "'";
}

class CompressServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(work_.isValid());
        bundle_.makeMain();
    }
    QString file(const QString& name) const { return work_.filePath(name); }
    // A fake writer: `body` runs with $in and $out set to the last two arguments.
    void installWriter(const QByteArray& body) const {
        // The loop leaves in as the next-to-last argument and out as the last. The marker is
        // touched before the body runs, so writerRan tells whether the script started at all,
        // whatever the body then does.
        bundle_.installFrontEnd("#!/bin/sh\n"
                                "for a in \"$@\"; do in=$out; out=$a; done\n"
                                "touch " +
                                shellQuoted(file(QStringLiteral("ran"))) + "\n" + body + "\n");
    }
    bool writerRan() const { return QFileInfo::exists(file(QStringLiteral("ran"))); }

    QTemporaryDir work_;
    testsupport::TempBundle bundle_;
};

// ---- Arguments -------------------------------------------------------------------------------

struct ArgumentCase {
    const char* name;
    bool isAutomatic;
    std::int64_t quality, outputL, outputW;
    double percent;
    std::vector<const char*> expectedHead; // before the input and output paths
};

TEST_F(CompressServiceTest, WriterReceivesExactArgumentList) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
    // Each -g value is the page size times percent times 10, truncated. For example, 612*0.3*10 =
    // 1836 and 792*0.3*10 = 2376; 595*0.25*10 = 1487.5 becomes 1487, and -595 gives -1487. Quality
    // 4, 3, 2, 1 and 0 select screen, ebook, printer, prepress and default.
    const ArgumentCase cases[] = {
        {"automatic",
         true,
         4,
         612,
         792,
         0.3,
         {"-dCompatibilityLevel=1.4", "-dPDFSETTINGS=/default", "-dNOPAUSE", "-dBATCH"}},
        // Automatic mode ignores quality and page size, even ones that could not be used.
        {"automatic_ignores_the_rest",
         true,
         99,
         huge,
         -huge,
         nan,
         {"-dCompatibilityLevel=1.4", "-dPDFSETTINGS=/default", "-dNOPAUSE", "-dBATCH"}},
        {"screen_letter",
         false,
         4,
         612,
         792,
         0.3,
         {"-dCompatibilityLevel=1.4", "-dPDFSETTINGS=/screen", "-g1836x2376", "-dPDFFitPage", "-dNOPAUSE",
          "-dBATCH"}},
        {"ebook_truncates",
         false,
         3,
         595,
         842,
         0.25,
         {"-dCompatibilityLevel=1.4", "-dPDFSETTINGS=/ebook", "-g1487x2105", "-dPDFFitPage", "-dNOPAUSE",
          "-dBATCH"}},
        {"printer_negative_truncates_toward_zero",
         false,
         2,
         -595,
         100,
         0.25,
         {"-dCompatibilityLevel=1.4", "-dPDFSETTINGS=/printer", "-g-1487x250", "-dPDFFitPage", "-dNOPAUSE",
          "-dBATCH"}},
        {"default_index",
         false,
         0,
         1,
         1,
         1.0,
         {"-dCompatibilityLevel=1.4", "-dPDFSETTINGS=/default", "-g10x10", "-dPDFFitPage", "-dNOPAUSE",
          "-dBATCH"}},
        {"prepress",
         false,
         1,
         612,
         792,
         1.0,
         {"-dCompatibilityLevel=1.4", "-dPDFSETTINGS=/prepress", "-g6120x7920", "-dPDFFitPage", "-dNOPAUSE",
          "-dBATCH"}},
    };
    const QString argsFile = file(QStringLiteral("args"));
    // This front end writes each argument it gets on its own line, so the file shows exactly how
    // convert split them.
    bundle_.installFrontEnd("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                            shellQuoted(argsFile) + "\n");
    // Blanks, non-ASCII letters, quotes and a leading dash must each stay one argument.
    const QString folder = file(QStringLiteral("in dir \"q\""));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString input = folder + QStringLiteral("/my report é it's.pdf");
    const QString output = folder + QStringLiteral("/-out put ü.pdf");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed first, so a case whose writer never runs cannot pass on the list left by the
        // previous case.
        QFile::remove(argsFile);
        Params p{input, output, c.outputL, c.outputW, 1, c.percent, c.quality, c.isAutomatic};
        const auto outcome = runConvert(p);
        QStringList expected;
        for (const char* a : c.expectedHead)
            expected << QString::fromUtf8(a);
        expected << input << output;
        // SkipEmptyParts drops the blank after the final newline; no argument here is empty, so
        // nothing real is lost.
        EXPECT_EQ(readText(argsFile).split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
        ASSERT_EQ(outcome->results.size(), 1u);
        EXPECT_TRUE(outcome->results[0].ok);
    }
}

// ---- Output observer -------------------------------------------------------------------------

struct ChunkCase {
    const char* name;
    std::vector<QByteArray> chunks;
    std::int64_t totalPage;
    std::vector<double> expected;
};

// NaN never equals itself, so two NaNs at the same place count as a match; this is what lets the
// 0-of-0 case be checked.
bool sameFractions(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i]))))
            return false;
    }
    return true;
}

std::string describe(const std::vector<double>& v) {
    std::string s = "[";
    for (double d : v)
        s += std::to_string(d) + " ";
    return s + "]";
}

TEST_F(CompressServiceTest, ObserverReadsPageNumbersFromOutputChunks) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The expected fraction is the page number over totalPage, so "Page:3" of 6 gives 0.5. Text is
    // split on colons with empty fields dropped, and only the second field is read. A number that
    // fails to read (a blank, a trailing newline, too many digits or a non-ASCII digit) counts as
    // 0. A chunk whose first field is not exactly Page, or that is invalid UTF-8, gives no report.
    // A page total of 0 gives infinity, or NaN for page 0.
    const ChunkCase cases[] = {
        {"plain", {"Page:3"}, 6, {0.5}},
        {"digits_one_and_nine", {"Page:19"}, 38, {0.5}},
        {"blank_after_colon", {"Page: 3"}, 6, {0.0}},
        {"line_end_after_number", {"Page:3\n"}, 6, {0.0}},
        {"lower_case", {"page:3"}, 6, {}},
        {"no_page_word", {"Processing 3 of 6\n"}, 6, {}},
        {"empty_fields_dropped", {":Page::3:"}, 6, {0.5}},
        {"signs", {"Page:+3"}, 6, {0.5}},
        {"negative", {"Page:-3"}, 6, {-0.5}},
        {"too_many_digits", {"Page:99999999999999999999"}, 6, {0.0}},
        {"non_ascii_digit", {"Page:\xd9\xa3"}, 6, {0.0}},
        {"word_only", {"Page"}, 6, {0.0}},
        {"third_field_ignored", {"Page:2:5"}, 4, {0.5}},
        {"invalid_utf8_counts_as_empty", {"Page:3\xff"}, 6, {}},
        {"zero_pages_infinite", {"Page:3"}, 0, {inf}},
        {"zero_of_zero_nan", {"Page:0"}, 0, {nan}},
        {"one_report_per_chunk", {"Page:1", "Page:2", "Page:3"}, 6, {1.0 / 6, 2.0 / 6, 0.5}},
        {"nothing_printed", {}, 6, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The writer prints chunk i, then waits until the test has taken it (a report for it), so
        // that chunks stay apart in the pipe. A chunk without a report is only ever the last one.
        const QString dir = file(QString::fromLatin1(c.name));
        ASSERT_TRUE(QDir().mkpath(dir));
        for (std::size_t i = 0; i < c.chunks.size(); ++i)
            ASSERT_TRUE(writeFile(dir + QStringLiteral("/chunk%1").arg(i), c.chunks[i]));
        // After printing chunk i, the script waits, for at most 1000 polls of 0.01 s, for the
        // taken file with the next index, and it only waits while such a chunk exists. The hook
        // writes that file when the report count reaches i+1.
        bundle_.installFrontEnd(
            "#!/bin/sh\n"
            "d=" +
            shellQuoted(dir) +
            "\n"
            "i=0\n"
            "while [ -e \"$d/chunk$i\" ]; do\n"
            "  cat \"$d/chunk$i\"\n"
            "  i=$((i+1))\n"
            "  n=0\n"
            "  while [ -e \"$d/chunk$i\" ] && [ ! -e \"$d/taken$i\" ] && [ $n -lt 1000 ]; do\n"
            "    sleep 0.01; n=$((n+1))\n"
            "  done\n"
            "done\n");
        Params p{file(QStringLiteral("in.pdf")), file(QStringLiteral("out.pdf"))};
        p.totalPage = c.totalPage;
        const auto outcome = runConvert(
            p, [dir](std::size_t count) { writeFile(dir + QStringLiteral("/taken%1").arg(count), ""); });
        std::vector<double> got;
        for (const auto& r : outcome->reports) {
            got.push_back(r.fraction);
            // Progress must arrive on the thread that called convert, during the call, never
            // posted to another queue.
            EXPECT_EQ(r.thread, outcome->caller) << "progress off the calling thread";
            EXPECT_TRUE(r.beforeReturn) << "progress after convert returned";
        }
        EXPECT_TRUE(sameFractions(got, c.expected)) << describe(got) << " expected " << describe(c.expected);
        ASSERT_EQ(outcome->results.size(), 1u);
    }
}

// ---- Result --------------------------------------------------------------------------------

TEST_F(CompressServiceTest, MissingFrontEndFailsAtOnceOnTheCallingThread) {
    // Nothing at the front end's place, then a link left behind when Ghostscript was removed.
    const QString frontEnd = bundle_.resources() + QStringLiteral("/ps2pdfwr");
    // Both cases must fail before any pipe is taken: the result is "error 1", delivered on the
    // calling thread before return, with no progress, the pipe unchanged and nothing left running.
    for (const bool danglingLink : {false, true}) {
        SCOPED_TRACE(danglingLink ? "a link that points nowhere" : "nothing there");
        if (danglingLink) {
            // The target lies in a folder that was never created, so the front end path is a
            // symlink to nothing.
            ASSERT_TRUE(QFile::link(file(QStringLiteral("removed/ps2pdfwr")), frontEnd));
        }
        const auto before = CompressService::workPipe();
        const auto outcome = runConvert({file(QStringLiteral("in.pdf")), file(QStringLiteral("out.pdf"))});
        ASSERT_EQ(outcome->results.size(), 1u);
        const auto& r = outcome->results[0];
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text, QStringLiteral("error 1"));
        EXPECT_EQ(r.thread, outcome->caller);
        EXPECT_TRUE(r.beforeReturn);
        EXPECT_TRUE(outcome->reports.empty());
        EXPECT_EQ(CompressService::workPipe(), before);
        EXPECT_FALSE(CompressService::isRunning());
    }
    EXPECT_TRUE(QFileInfo(frontEnd).isSymLink()) << "the link is left as it is";

    // A link to a writer that is there is a front end like any other.
    QFile::remove(frontEnd);
    const QString real = file(QStringLiteral("real-ps2pdfwr"));
    ASSERT_TRUE(writeFile(real, "#!/bin/sh\ntouch " + shellQuoted(file(QStringLiteral("ran"))) + "\n"));
    // Owner execute permission lets the link's target be started as the front end.
    QFile::setPermissions(real, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_TRUE(QFile::link(real, frontEnd));
    const auto linked = runConvert({file(QStringLiteral("in.pdf")), file(QStringLiteral("out.pdf"))});
    ASSERT_EQ(linked->results.size(), 1u);
    EXPECT_TRUE(linked->results[0].ok);
    EXPECT_TRUE(writerRan());
}

TEST_F(CompressServiceTest, FrontEndPathIsPercentDecodedTwice) {
    // The bundle's folder name is escaped once in its URL and decoded twice on the way back, so a "%"
    // in it is read as the start of an escape.
    struct Case {
        const char* folder;  // the folder holding the bundle
        const char* decoded; // the folder the front end is looked for in; empty: no path at all
    } cases[] = {
        {"plain", "plain"}, {"with blank", "with blank"}, {"x%41", "xA"}, // %41 decoded by the second pass
        {"100%", ""}, // a lone % fails the second decoding: no path
        {"%zz", ""},  // not an escape
        {"a%2541", "a%41"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        // Each case starts from an empty bundles folder and no marker, so the marker's text shows
        // which of the two writers ran.
        QDir(file(QStringLiteral("bundles"))).removeRecursively();
        QFile::remove(file(QStringLiteral("ran")));
        const QString folder = file(QStringLiteral("bundles/") + QString::fromUtf8(c.folder));
        const QString bundle = folder + QStringLiteral("/Test.app");
        ASSERT_TRUE(QDir().mkpath(bundle + QStringLiteral("/Contents/Resources")));
        // A writer in the folder the bundle really lies in, and one where the doubly decoded path points.
        auto install = [&](const QString& at, const char* mark) {
            const QString frontEnd = at + QStringLiteral("/Test.app/Contents/Resources/ps2pdfwr");
            QDir().mkpath(QFileInfo(frontEnd).path());
            writeFile(frontEnd, "#!/bin/sh\nprintf " + QByteArray(mark) + " > " +
                                    shellQuoted(file(QStringLiteral("ran"))) + "\n");
            QFile::setPermissions(frontEnd,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        };
        install(folder, "real");
        const QString decodedFolder = file(QStringLiteral("bundles/") + QString::fromUtf8(c.decoded));
        // A second writer is installed only where the double decoding moves the path. For "100%",
        // the URL holds "100%25"; the first decoding gives back "100%", and the second fails on
        // the lone percent sign, so no path is formed.
        if (*c.decoded && decodedFolder != folder)
            install(decodedFolder, "decoded");
        // Points the main bundle at this case's copy; the makeMain after the loop restores the
        // fixture's bundle.
        platform::Bundle::setMainBundlePath(bundle);

        const auto outcome = runConvert({file(QStringLiteral("in.pdf")), file(QStringLiteral("out.pdf"))});
        ASSERT_EQ(outcome->results.size(), 1u);
        if (!*c.decoded) {
            EXPECT_FALSE(outcome->results[0].ok);
            EXPECT_EQ(outcome->results[0].text, QStringLiteral("error 1"));
            EXPECT_FALSE(writerRan());
        } else {
            EXPECT_TRUE(outcome->results[0].ok);
            EXPECT_EQ(readText(file(QStringLiteral("ran"))),
                      decodedFolder == folder ? QStringLiteral("real") : QStringLiteral("decoded"));
        }
    }
    bundle_.makeMain();
}

struct ResultCase {
    const char* name;
    QByteArray writer; // shell body with $in and $out; empty: leave the front end as installed
    std::int64_t totalPage;
    std::int64_t quality = 3;
    std::int64_t outputL = 612;
    double percent = 0.3;
    // False for cases that convert rejects before starting the writer.
    bool writerRuns = true;
    bool outputKept = false;
};

TEST_F(CompressServiceTest, ResultIsPostedOnceAndBadOutputIsRemoved) {
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
    // Every case still posts ok with empty text on the main thread; only whether the writer ran
    // and whether the output survives differ. Output is kept only when the writer exits 0 and
    // leaves a PDF with exactly totalPage pages, here the three of the input. Overflowing or
    // non-finite sizes, and qualities such as 7 or -1, stop the run before the writer.
    const ResultCase cases[] = {
        {"success", "cp \"$in\" \"$out\"", 3, 3, 612, 0.3, true, true},
        {"error_status", "cp \"$in\" \"$out\"; exit 1", 3, 3, 612, 0.3, true, false},
        {"killed_by_signal", "cp \"$in\" \"$out\"; kill -9 $$", 3, 3, 612, 0.3, true, false},
        {"wrong_page_count", "cp \"$in\" \"$out\"", 5, 3, 612, 0.3, true, false},
        {"more_pages_than_the_input", "cp \"$in\" \"$out\"", 2, 3, 612, 0.3, true, false},
        {"not_a_pdf", "echo hello > \"$out\"", 3, 3, 612, 0.3, true, false},
        {"no_output", "exit 0", 3, 3, 612, 0.3, true, false},
        {"width_overflows", "cp \"$in\" \"$out\"", 3, 3, huge / 5, 0.3, false, false},
        {"scaled_out_of_range", "cp \"$in\" \"$out\"", 3, 3, huge / 10, 2.0, false, false},
        {"fraction_nan", "cp \"$in\" \"$out\"", 3, 3, 612, std::numeric_limits<double>::quiet_NaN(), false,
         false},
        {"fraction_infinite", "cp \"$in\" \"$out\"", 3, 3, 612, std::numeric_limits<double>::infinity(),
         false, false},
        {"quality_7", "cp \"$in\" \"$out\"", 3, 7, 612, 0.3, false, false},
        {"quality_negative", "cp \"$in\" \"$out\"", 3, -1, 612, 0.3, false, false},
    };
    const QString input = file(QStringLiteral("three pages.pdf"));
    ASSERT_TRUE(testsupport::makeTextPdf(input, 3));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        installWriter(c.writer);
        QFile::remove(file(QStringLiteral("ran")));
        const QString output = file(QStringLiteral("out.pdf"));
        // A stale file from before must not pass for this run's output.
        ASSERT_TRUE(writeFile(output, "stale"));
        const auto pipeBefore = CompressService::workPipe();
        Params p{input, output, c.outputL, 792, c.totalPage, c.percent, c.quality, false};
        const auto outcome = runConvert(p);
        ASSERT_EQ(outcome->results.size(), 1u);
        const auto& r = outcome->results[0];
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.text, QString());
        EXPECT_TRUE(r.onMain);
        EXPECT_EQ(writerRan(), c.writerRuns);
        EXPECT_EQ(QFileInfo::exists(output), c.outputKept);
        EXPECT_NE(CompressService::workPipe(), pipeBefore)
            << "each run that finds the front end takes a new pipe";
        EXPECT_FALSE(CompressService::isRunning());
    }
}

TEST_F(CompressServiceTest, FrontEndThatCannotStartStillPostsOneResult) {
    const QString output = file(QStringLiteral("out.pdf"));
    const QString frontEnd = bundle_.resources() + QStringLiteral("/ps2pdfwr");
    struct Case {
        const char* name;
        std::function<void()> install;
    } cases[] = {
        {"not_executable",
         [&] {
             installWriter("cp \"$in\" \"$out\"");
             // Read and write only: the file is there but cannot be executed.
             QFile::setPermissions(frontEnd, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
         }},
        {"folder",
         [&] {
             QFile::remove(frontEnd);
             QDir().mkpath(frontEnd);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.install();
        ASSERT_TRUE(writeFile(output, "stale"));
        Params p{file(QStringLiteral("in.pdf")), output};
        const auto outcome = runConvert(p);
        ASSERT_EQ(outcome->results.size(), 1u);
        EXPECT_TRUE(outcome->results[0].ok);
        EXPECT_TRUE(outcome->results[0].onMain);
        // The stale file is removed even though no writer ever ran.
        EXPECT_FALSE(QFileInfo::exists(output));
        EXPECT_FALSE(writerRan());
        // Clears the front end path, whether it is a file or a folder, before the next case
        // installs its own.
        QDir(frontEnd).removeRecursively();
    }
}

TEST_F(CompressServiceTest, OutputPathThatIsAFolderIsNeverRemoved) {
    // The writer fails at once, so the only thing tested is cleanup meeting a folder at the output
    // path.
    installWriter("exit 1");
    const QString output = file(QStringLiteral("out folder"));
    ASSERT_TRUE(QDir().mkpath(output + QStringLiteral("/inner")));
    const auto outcome = runConvert({file(QStringLiteral("in.pdf")), output});
    ASSERT_EQ(outcome->results.size(), 1u);
    EXPECT_TRUE(QFileInfo::exists(output + QStringLiteral("/inner")));
}

TEST_F(CompressServiceTest, LinkAtOutputPathIsRemovedAfterAFailedRun) {
    // The link goes, as a file would; what it points to is not the run's to remove.
    const QString folder = file(QStringLiteral("linked folder"));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/inner")));
    struct Case {
        const char* name;
        QString target;
    } cases[] = {
        {"points_nowhere", file(QStringLiteral("nowhere/out.pdf"))},
        {"points_to_a_folder", folder},
    };
    const QString output = file(QStringLiteral("out.pdf"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The writer leaves a symlink where the output goes and then fails, so cleanup meets a
        // link rather than a regular file.
        installWriter("ln -s " + shellQuoted(c.target) + " \"$out\"; exit 1");
        QFile::remove(output);
        const auto outcome = runConvert({file(QStringLiteral("in.pdf")), output});
        ASSERT_EQ(outcome->results.size(), 1u);
        EXPECT_TRUE(writerRan());
        const QFileInfo info(output);
        EXPECT_FALSE(info.isSymLink());
        EXPECT_FALSE(info.exists());
        EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/inner")));
    }
}

TEST_F(CompressServiceTest, TerminateRunningStopsTheWriter) {
    struct Case {
        const char* name;
        QByteArray writer;
    } cases[] = {
        {"stops_on_sigterm", "cp \"$in\" \"$out\"\nwhile :; do sleep 0.05; done"},
        {"ignores_sigterm", "trap '' TERM\ncp \"$in\" \"$out\"\nwhile :; do sleep 0.05; done"},
        {"exits_cleanly_on_sigterm", "trap 'exit 0' TERM\ncp \"$in\" \"$out\"\nwhile :; do sleep 0.05; done"},
    };
    const QString input = file(QStringLiteral("in.pdf"));
    ASSERT_TRUE(testsupport::makeTextPdf(input, 1));
    const QString output = file(QStringLiteral("out.pdf"));
    EXPECT_FALSE(CompressService::isRunning());
    CompressService::terminateRunning(); // nothing runs: nothing happens
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        installWriter(c.writer);
        QFile::remove(file(QStringLiteral("ran")));
        // Stop it from the main thread once the writer is there and has written its output.
        QTimer* poll = new QTimer;
        // The timer fires every 10 ms and stops itself after its first terminate, so
        // terminateRunning is called once per case, and only once the output exists.
        QObject::connect(poll, &QTimer::timeout, poll, [&, poll] {
            if (CompressService::isRunning() && QFileInfo::exists(output)) {
                CompressService::terminateRunning();
                poll->stop();
            }
        });
        poll->start(10);
        Params p{input, output};
        const auto outcome = runConvert(p);
        // Deleted only after runConvert returns, because the timer's lambda captures this frame by
        // reference.
        delete poll;
        EXPECT_TRUE(writerRan());
        ASSERT_EQ(outcome->results.size(), 1u);
        EXPECT_TRUE(outcome->results[0].onMain);
        EXPECT_FALSE(QFileInfo::exists(output)) << "a stopped run leaves no output";
        EXPECT_FALSE(CompressService::isRunning());
    }
}

// ---- The real writer -------------------------------------------------------------------------

TEST_F(CompressServiceTest, SystemWriterMakesSmallerPdfWithPresetAndPageSize) {
    // Links the system's own writer in as the front end, so this test needs one to be installed.
    bundle_.linkSystemFrontEnd();
    const QString input = file(QStringLiteral("photos é.pdf"));
    ASSERT_TRUE(testsupport::makeImagePdf(input, 3, 612, 792, 900));
    const qint64 inputSize = QFileInfo(input).size();
    struct Case {
        const char* name;
        bool isAutomatic;
        bool smaller;
    } cases[] = {{"ebook_with_page_size", false, true}, {"automatic", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString output = file(QStringLiteral("out %1.pdf").arg(QString::fromLatin1(c.name)));
        Params p{input, output, 612, 792, 3, 0.3, 3, c.isAutomatic};
        // The global-queue path shows that convert also works when called from a dispatch worker
        // rather than a plain thread.
        const auto outcome = runConvert(p, {}, Caller::GlobalQueue);
        ASSERT_EQ(outcome->results.size(), 1u);
        EXPECT_TRUE(outcome->results[0].ok);
        EXPECT_TRUE(outcome->results[0].onMain);
        const auto doc = platform::PdfDocument::open(output);
        ASSERT_TRUE(doc) << "no output PDF";
        EXPECT_EQ(doc->pageCount(), 3);
        const QRectF box = doc->mediaBox(0);
        // Automatic mode passes no -g, so pages keep their 612 by 792 point size and the file is
        // not required to shrink.
        if (c.smaller) {
            EXPECT_LT(QFileInfo(output).size(), inputSize);
            // -g is in device pixels at 720 dpi: 1836 x 2376 pixels is 183.6 x 237.6 points.
            EXPECT_NEAR(box.width(), 183.6, 1.0);
            EXPECT_NEAR(box.height(), 237.6, 1.0);
        } else {
            EXPECT_NEAR(box.width(), 612, 1.0);
            EXPECT_NEAR(box.height(), 792, 1.0);
        }
    }
}

} // namespace
