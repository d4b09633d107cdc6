#pragma once

// Loopback peers on threads of their own, with plain blocking sockets, so the
// window thread under test does nothing on their behalf.

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace bench {

inline qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A blocking TCP connect to 127.0.0.1; -1 on failure. rcvBuf > 0 sets a small receive buffer.
int connectLoopback(quint16 port, int rcvBuf = 0);
void closeFd(int fd);

// A port nothing listens on now (0 when none could be had), for a receiver in another process.
quint16 freePort();

// Writes total bytes, cycling through pattern with sendfile(), then closes. Waits up to
// 5 s for the port to listen.
class Flooder
{
public:
    Flooder(quint16 port, QByteArray pattern, qint64 total);
    ~Flooder();
    // Makes a blocked write return, when the reader gave up.
    void abort();

    std::atomic<qint64> startNs{0};
    std::atomic<qint64> written{0};
    std::atomic<bool> done{false};

private:
    QByteArray mPattern;
    std::atomic<int> mFd{-1};
    std::thread mThread;
};

// socat as the reference receiver: `socat -u -b 262144 TCP-LISTEN:port - > output`, one
// connection on 127.0.0.1 at a port of the system's choosing, its output a file (or /dev/null).
class Socat
{
public:
    explicit Socat(const QByteArray &output);
    // Kills it when it is still running.
    ~Socat();
    // Waits for it to end, at most timeoutMs: the time it ended, or 0 when it did not.
    qint64 waitExit(int timeoutMs);

    // -1 once it has been waited for.
    int pid() const { return mPid; }

    quint16 port = 0;
    bool exitedCleanly = false;
    // What it wrote to its output, as the system counted it when it ended; -1 until then.
    qint64 wrote = -1;

private:
    int mPid = -1;
};

// Whether something listens on 127.0.0.1 at port (of this or another process).
bool listening(quint16 port);

// The peak resident memory of another process (VmHWM), in KiB; -1 when it cannot be read.
qint64 childPeakKb(int pid);

// Reads until it has expected bytes (or the peer closes), then closes.
// With hold set it reads nothing until release().
class Sink
{
public:
    Sink(quint16 port, qint64 expected, bool hold = false);
    ~Sink();
    void release();

    std::atomic<qint64> received{0};
    std::atomic<qint64> endNs{0};
    std::atomic<bool> connected{false};

private:
    std::mutex mMutex;
    std::condition_variable mCv;
    bool mHold;
    std::thread mThread;
};

// Opens count connections one after another, never more than window ahead of
// what the server side has handled (a full accept queue would cost seconds of SYN retries).
class Connector
{
public:
    Connector(quint16 port, int count, int window, const std::atomic<int> &handled);
    ~Connector();
    // After every connection was handled: how many the server kept and how many it reset.
    void check(int &alive, int &reset);
    void closeAll();

    std::atomic<bool> allConnected{false};
    std::atomic<int> failedConnects{0};

private:
    std::vector<int> mFds;
    std::thread mThread;
};

} // namespace bench
