// Shows why ThreadSanitizer's reports are not to be trusted in a process that has started a child.
// Every access to `flag` is made under one mutex and the worker is joined, so there is no race; yet
// once the worker has started a child through QProcess, a sanitizer build reports one. Qt starts
// the child with a vfork-style clone, and the child runs in our memory, sanitizer state included,
// until its exec.
//
//   build-tsan/tools/child_start_race          starts no child: no report
//   build-tsan/tools/child_start_race child    starts /bin/true: a data race on `flag` is reported
#include <QCoreApplication>
#include <QProcess>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace {
std::mutex mutex;
bool flag = true;
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bool startChild = argc > 1 && std::strcmp(argv[1], "child") == 0;
    {
        std::lock_guard lock(mutex);
        flag = false;
    }
    std::thread worker([startChild] {
        std::lock_guard lock(mutex);
        QProcess child;
        child.setProgram(QStringLiteral("/bin/true"));
        if (!flag && startChild) {
            child.start();
            child.waitForFinished();
        }
    });
    worker.join();
    {
        std::lock_guard lock(mutex);
        flag = true;
    }
    std::printf("%s\n", startChild ? "started a child" : "started no child");
    return 0;
}
