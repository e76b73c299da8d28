#include "platform/Dispatch.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

namespace platform {

void dispatchMainAsync(std::function<void()> block) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(block), Qt::QueuedConnection);
}

void dispatchGlobalAsync(std::function<void()> block) {
    QThreadPool::globalInstance()->start(std::move(block));
}

bool isMainThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace platform
