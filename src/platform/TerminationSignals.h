#pragma once

#include <QObject>
#include <QPointer>

class QSocketNotifier;

namespace platform {

// Turns the requests to end the process that come from outside (SIGTERM at logout or from `kill`,
// SIGHUP when the terminal goes, SIGINT from Ctrl+C) into a `received` signal on the thread that
// installed them, so the app can quit its own orderly way instead of dying where it stands.
// The handler only writes the signal number into a pipe; a socket notifier reads it on this
// object's thread. One installation per process; the previous dispositions come back with the
// object's destruction. A signal that was ignored when installing (nohup, a background job)
// stays ignored.
class TerminationSignals : public QObject {
    Q_OBJECT
  public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    // False when another object holds the handlers already or the pipe cannot be made.
    bool install();
    bool isInstalled() const { return installed_; }

  signals:
    void received(int signalNumber);

  private:
    void drain();

    bool installed_ = false;
    QPointer<QSocketNotifier> notifier_;
};

} // namespace platform
