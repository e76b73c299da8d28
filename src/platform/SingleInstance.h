#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace platform {

// One running app per user and working folder. The first start holds a lock on a file (flock: the
// kernel lets go of it however the holder ends, SIGKILL and crashes included) and listens on a local
// socket beside it; a later start finds the lock taken and asks the holder over the socket to come
// to the front. Both live in a private folder (0700) in $XDG_RUNTIME_DIR, or in the data home when
// that is unset, and are named after the working folder, so two users or two data folders never
// meet. No session bus is needed.
class SingleInstance : public QObject {
    Q_OBJECT
  public:
    enum class Outcome {
        Claimed,   // this process is the running app: it holds the lock and answers later starts
        Unguarded, // no private folder or lock could be had: the app runs as if alone
        Raised,    // another app runs and has been asked to come to the front
        NoAnswer,  // another app holds the lock but did not answer in time
    };

    // The private folder is "<working folder's name>.Instance", in the runtime folder or else beside
    // the working folder; the lock and the socket in it are named after the working folder's path.
    explicit SingleInstance(const QString& workingFolder, QObject* parent = nullptr);
    // Lets go of the lock, if held.
    ~SingleInstance() override;

    // Takes the lock, or, while another process holds it, asks that one to come to the front. Tries
    // again until `waitMs` has passed, so a holder that is just quitting, or still getting its socket
    // ready, is waited for and never taken for a running app.
    Outcome start(int waitMs = defaultWaitMs);
    // Stops answering later starts (they wait for the lock instead of asking a quitting app).
    void stopListening();
    // Stops listening, removes the lock file and lets go of the lock.
    void release();

    // Where the private folder, the lock and the socket are (the folder depends on the environment).
    QString folderPath() const { return folder_; }
    QString lockPath() const;
    QString socketPath() const;

    // The one message a later start sends; anything else is dropped.
    static constexpr char raiseMessage[] = "raise\n";
    static constexpr char answerMessage[] = "ok\n";
    static constexpr int defaultWaitMs = 5000;

  signals:
    // A later start asked this app to come to the front (on the thread that called start()).
    void raiseRequested();

  private:
    enum class Lock { Taken, Held, Failed };
    Lock tryLock();
    bool askToRaise(int timeoutMs);
    void listen();
    void read(QLocalSocket* socket);

    QString folder_;
    QString name_;
    int lockFd_ = -1;
    QPointer<QLocalServer> server_;
};

} // namespace platform
