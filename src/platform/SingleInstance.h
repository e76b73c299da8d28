#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

namespace platform {

// One running app per working folder. The first start holds a lock on a file (flock: the kernel lets
// go of it however the holder ends, SIGKILL and crashes included) and answers later starts on a local
// socket; a later start finds the lock taken and asks the holder over the socket to come to the front.
//
// The lock lives with the working folder, in a private folder (0700) beside it, named after the
// folder's canonical path: every start that would share the working folder meets the same lock,
// whatever its environment or its spelling of the path. A local socket's path is short, so the socket
// lives in a short private place (the session's runtime folder, else a private folder in the temporary
// folder), and a record beside the lock says where it is, which process holds the lock, and whether
// it is on its way out. No session bus is needed.
class SingleInstance : public QObject {
    Q_OBJECT
  public:
    enum class Outcome {
        Claimed,   // this process is the running app: it holds the lock and answers later starts
        Unguarded, // no private folder or lock could be had: the app runs as if alone
        Raised,    // another app runs and has been asked to come to the front
        NoAnswer,  // another app holds the lock but did not answer in time (see holderPid())
    };

    // The places the socket may go, in the order tried: the session's runtime folder, logind's folder
    // for the user, each used as it is when it is ours and closed to others; then a private
    // "dralven-<uid>" folder in the first temporary folder where one can be had.
    struct Places {
        QString runtimeDir;        // $XDG_RUNTIME_DIR
        QString userRuntimeDir;    // /run/user/<uid>
        QStringList temporaryDirs; // the temporary folder, then /tmp
        // Where this process's environment puts them.
        static Places fromEnvironment();
        // The folders a socket may be in, in the order tried; the first `runtimeFolders` of them are
        // used as they are, the others are made private.
        QStringList socketFolders(int* runtimeFolders = nullptr) const;
    };

    explicit SingleInstance(const QString& workingFolder, QObject* parent = nullptr);
    SingleInstance(const QString& workingFolder, Places places, QObject* parent = nullptr);
    // Lets go of the lock, if held.
    ~SingleInstance() override;

    // Takes the lock, or, while another process holds it, asks that one to come to the front, handing
    // it `startupId` (the launcher's startup id or activation token, if any). A holder that is still
    // getting its socket ready is waited for up to `waitMs`; one that is quitting is waited for until
    // it is gone (up to quitWaitMs), and then this start takes over.
    Outcome start(int waitMs = defaultWaitMs, const QByteArray& startupId = {});
    // Stops answering later starts: they wait for the lock instead of asking an app on its way out.
    void stopListening();
    // Stops listening, removes the lock file and lets go of the lock.
    void release();

    // Where the private folder, the lock and the record are (named after the working folder's
    // canonical path), and the socket this app answers on (empty while it answers on none).
    QString folderPath() const { return folder_; }
    QString lockPath() const;
    QString recordPath() const;
    QString socketPath() const { return socket_; }
    // The process that held the lock when start() gave NoAnswer; 0 when it is not known.
    qint64 holderPid() const { return holderPid_; }

    // A later start sends "raise\n", or "raise " + its startup id + "\n"; anything else is dropped.
    static constexpr char raiseMessage[] = "raise\n";
    static constexpr char answerMessage[] = "ok\n";
    static constexpr int defaultWaitMs = 5000;
    // A quit waits a few seconds for a writer that does not stop at once.
    static constexpr int quitWaitMs = 30000;
    // Longer than any startup id or activation token a launcher hands out.
    static constexpr int maxStartupId = 200;

    // The startup id a later start hands over, or none when it is not one a launcher would hand out.
    static bool isValidStartupId(const QByteArray& id);

  signals:
    // A later start asked this app to come to the front (on the thread that called start()).
    void raiseRequested(const QByteArray& startupId);

  private:
    enum class Lock { Taken, Held, Failed };
    // NotThere: nothing of ours to ask there; Gone: nobody listens (the socket went, or is refused).
    enum class Ask { Answered, NotThere, Gone, Silent };
    struct Record;
    Lock tryLock();
    Record readRecord() const;
    void writeRecord(const QByteArray& state);
    Ask askToRaise(const QString& socket, int timeoutMs, const QByteArray& startupId);
    void listen();
    void read(QLocalSocket* socket);

    QString socketName() const;
    Ask askAnySocket(int timeoutMs, const QByteArray& startupId);

    Places places_;
    QString folder_;
    QString name_;
    QString socket_;
    int lockFd_ = -1;
    qint64 holderPid_ = 0;
    QPointer<QLocalServer> server_;
};

} // namespace platform
