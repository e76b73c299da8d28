#include "platform/CrashReporter.h"

#include "platform/Dispatch.h"
#include "platform/FileManager.h"

#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::array fatalSignals{SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr std::size_t pathCapacity = 4096;

// Everything the signal handler needs is prepared here beforehand: it may only call
// async-signal-safe functions, so no allocation, no Qt, no stdio.
struct HandlerState {
    char folder[pathCapacity] = {};
    char header[1024] = {};
    struct sigaction previous[fatalSignals.size()] = {};
    std::atomic<bool> crashing{false};
    pid_t appPid = 0;
};
HandlerState state;

std::mutex configMutex;
QString configuredFolder; // set by start()
bool started = false;

const char* signalName(int sig) {
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGABRT:
        return "SIGABRT";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    default:
        return "signal";
    }
}

// Small async-signal-safe text building on a fixed buffer.
struct Line {
    char text[512];
    std::size_t size = 0;
    void add(const char* s) {
        while (*s && size + 1 < sizeof text)
            text[size++] = *s++;
    }
    void add(long long value, int width = 0) {
        char digits[24];
        int n = 0;
        const bool negative = value < 0;
        unsigned long long v =
            negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v && n < 23);
        while (n < width && n < 23)
            digits[n++] = '0';
        if (negative)
            add("-");
        while (n > 0 && size + 1 < sizeof text)
            text[size++] = digits[--n];
    }
};

void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0)
            return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// UTC calendar date from Unix seconds without gmtime (which is not async-signal-safe).
void addUtcTime(Line& line, long long seconds) {
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    line.add(year, 4);
    line.add("-");
    line.add(month, 2);
    line.add("-");
    line.add(day, 2);
    line.add("T");
    line.add(rest / 3600, 2);
    line.add(":");
    line.add(rest / 60 % 60, 2);
    line.add(":");
    line.add(rest % 60, 2);
    line.add("Z");
}

void restorePrevious(int sig) {
    for (std::size_t i = 0; i < fatalSignals.size(); ++i) {
        if (fatalSignals[i] != sig)
            continue;
        struct sigaction action = state.previous[i];
        // An ignored fault would be re-executed for ever; let it kill the process instead.
        if (action.sa_handler == SIG_IGN && !(action.sa_flags & SA_SIGINFO))
            action.sa_handler = SIG_DFL;
        ::sigaction(sig, &action, nullptr);
    }
}

void writeReport(int sig) {
    const long long now = static_cast<long long>(::time(nullptr));
    const long long pid = static_cast<long long>(::getpid());

    Line path;
    path.add(state.folder);
    path.add("/crash-");
    path.add(now);
    path.add("-");
    path.add(pid);
    path.add(".txt");
    path.text[path.size] = '\0';
    const int fd = ::open(path.text, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return;

    writeAll(fd, state.header, std::strlen(state.header));
    Line line;
    line.add("Signal: ");
    line.add(signalName(sig));
    line.add(" (");
    line.add(sig);
    line.add(")\nTime: ");
    addUtcTime(line, now);
    line.add(" (");
    line.add(now);
    line.add(")\nProcess: ");
    line.add(pid);
    line.add("\nBacktrace:\n");
    writeAll(fd, line.text, line.size);

    void* frames[128];
    const int count = ::backtrace(frames, 128);
    ::backtrace_symbols_fd(frames, count, fd);
    ::fsync(fd);
    ::close(fd);
}

void onFatalSignal(int sig) {
    // QProcess starts children with a vfork-style clone: until its exec, a child runs in our memory
    // with a copy of our handlers. It is not the app: no report, no state of ours touched; it dies as it
    // would have without us (the signal is blocked here and arrives when we return).
    if (::getpid() != state.appPid) {
        struct sigaction fallback = {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        ::sigaction(sig, &fallback, nullptr);
        ::kill(::getpid(), sig);
        return;
    }
    // A second thread faulting while the first writes its report waits to be taken down with it.
    if (state.crashing.exchange(true)) {
        for (;;)
            ::pause();
    }
    writeReport(sig);
    // Put back what was there and send the signal again: it is delivered when we return (the handler
    // blocks it meanwhile), so the process ends exactly as it would have without us.
    restorePrevious(sig);
    ::raise(sig);
}

QString dataHome() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString folderNameFrom(const PlistValue* entry) {
    const QString fallback = QStringLiteral("CrashReports");
    if (!entry || !entry->isDictionary())
        return fallback;
    const PlistValue* name = entry->find(QStringLiteral("ReportsFolder"));
    if (!name || !name->isString())
        return fallback;
    const QString text = name->toString();
    // One plain folder name; anything that could climb out of the data home is refused.
    if (text.isEmpty() || text == QLatin1String(".") || text == QLatin1String("..") ||
        text.contains(QLatin1Char('/')) || text.contains(QChar(u'\0')))
        return fallback;
    return text;
}

QString folderFor(const QString& appName, const Bundle& bundle) {
    const QString home = dataHome();
    if (home.isEmpty())
        return {};
    const PlistValue* entry = bundle.infoDictionary().find(QStringLiteral("CrashReporter"));
    return home + QStringLiteral("/com.dralven.") + appName + QLatin1Char('.') + folderNameFrom(entry);
}

QString launchCountPath(const QString& folder) {
    return folder + QStringLiteral("/launch-count");
}

std::int64_t readCount(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const std::int64_t value = f.readAll().trimmed().toLongLong(&ok);
    return ok && value > 0 ? value : 0;
}

void countLaunch(const QString& folder) {
    const QString file = launchCountPath(folder);
    const std::int64_t next = readCount(file) + 1;
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return;
    out.write(QByteArray::number(static_cast<qlonglong>(next)) + '\n');
    out.commit();
}

} // namespace

void CrashReporter::start(const QString& appName, const Bundle& bundle) {
    std::lock_guard lock(configMutex);
    // The name becomes part of a folder name beside the app's own folders.
    if (started || appName.isEmpty() || appName.contains(QLatin1Char('/')) || appName.contains(QChar(u'\0')))
        return;
    const PlistValue* entry = bundle.infoDictionary().find(QStringLiteral("CrashReporter"));
    const PlistValue* enabled =
        entry && entry->isDictionary() ? entry->find(QStringLiteral("Enabled")) : nullptr;
    if (!enabled || !enabled->toBool())
        return;
    const QString folder = folderFor(appName, bundle);
    const QByteArray nativeFolder = QFile::encodeName(folder);
    if (folder.isEmpty() || static_cast<std::size_t>(nativeFolder.size()) + 64 >= pathCapacity)
        return;
    if (!FileManager::isDirectory(folder) && !FileManager::createDirectory(folder, true, 0700))
        return;
    started = true;
    configuredFolder = folder;
    state.appPid = ::getpid();

    std::memcpy(state.folder, nativeFolder.constData(), static_cast<std::size_t>(nativeFolder.size()));
    state.folder[nativeFolder.size()] = '\0';
    const QString version =
        bundle.infoDictionary().find(QStringLiteral("CFBundleShortVersionString"))
            ? bundle.infoDictionary().find(QStringLiteral("CFBundleShortVersionString"))->toString()
            : QString();
    const QByteArray header =
        QStringLiteral("Crash report\nApplication: %1 %2\n").arg(appName, version).toUtf8();
    const auto headerSize = std::min(static_cast<std::size_t>(header.size()), sizeof state.header - 1);
    std::memcpy(state.header, header.constData(), headerSize);
    state.header[headerSize] = '\0';

    // The first backtrace() loads the unwinder; do it now rather than inside the handler.
    void* warmUp[4];
    ::backtrace(warmUp, 4);

    // A stack overflow leaves no stack for the handler; give the launching thread a spare one.
    static char spareStack[64 * 1024];
    stack_t spare = {};
    spare.ss_sp = spareStack;
    spare.ss_size = sizeof spareStack;
    ::sigaltstack(&spare, nullptr);

    for (std::size_t i = 0; i < fatalSignals.size(); ++i) {
        struct sigaction action = {};
        action.sa_handler = onFatalSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_ONSTACK;
        ::sigaction(fatalSignals[i], &action, &state.previous[i]);
    }

    // Counting is bookkeeping; the launch does not wait for it.
    dispatchGlobalAsync([folder] { countLaunch(folder); });
}

QString CrashReporter::reportsFolder() {
    std::lock_guard lock(configMutex);
    return configuredFolder;
}

std::int64_t CrashReporter::launchCount() {
    const QString folder = reportsFolder();
    return folder.isEmpty() ? 0 : readCount(launchCountPath(folder));
}

} // namespace platform
