/*
 * Runs the far ends of loopback TCP connections for the benchmarks and reads from /proc what
 * another process has done. Flooder, Sink and Connector each start one thread in their
 * constructor, make their blocking socket calls there and publish progress through atomics. Their
 * destructors join that thread; Flooder first shuts its socket down and Sink first ends its hold,
 * so that the thread can move on. Socat is a child process instead: the constructor spawns it,
 * listening() tells when a sender can connect, and waitExit() reaps it and records how it ended.
 */
#include "peers.h"

#include <QFile>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace bench {

int connectLoopback(quint16 port, int rcvBuf)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (rcvBuf > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvBuf, sizeof rcvBuf);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void closeFd(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

Flooder::Flooder(quint16 port, QByteArray pattern, qint64 total) : mPattern(std::move(pattern))
{
    // sendfile() has no MSG_NOSIGNAL: a reader that gave up must not end the bench.
    std::signal(SIGPIPE, SIG_IGN);
    mThread = std::thread([this, port, total] {
        // The pattern is a file in memory that sendfile() cycles through: the kernel copies
        // it straight into the socket, so the sender costs every receiver the same, little.
        const int source = ::memfd_create("flood", MFD_CLOEXEC);
        const bool filled =
            source >= 0 && ::write(source, mPattern.constData(), size_t(mPattern.size())) ==
                               ssize_t(mPattern.size());
        // A receiver in another process may not be listening yet.
        int fd = -1;
        for (int tries = 0; filled && fd < 0 && tries < 1000; ++tries) {
            fd = connectLoopback(port);
            if (fd < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        mFd = fd;
        // Taken after the connect loop, so waiting for a listener is not part of the measured
        // time. It is set after a failed connect too.
        startNs = nowNs();
        qint64 sent = 0;
        off_t offset = 0;
        while (fd >= 0 && sent < total) {
            // Each call stops at the end of the pattern: with a pattern of 100 bytes and a total
            // of 250, the calls ask for 100, 100 and 50. sendfile() advances offset itself and the
            // modulo below wraps 100 back to 0, so the pattern must not be empty.
            const qint64 n = std::min<qint64>(total - sent, mPattern.size() - offset);
            const ssize_t w = ::sendfile(fd, source, &offset, size_t(n));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            sent += w;
            offset %= mPattern.size();
            written = sent;
        }
        done = true;
        // Cleared before the close, so that an abort() starting later finds -1 and not a number
        // the system may have given to another descriptor.
        mFd = -1;
        closeFd(fd);
        closeFd(source);
    });
}

Flooder::~Flooder()
{
    // join() alone could wait forever on a sendfile() whose reader has stopped reading.
    abort();
    mThread.join();
}

// Shuts the socket down but does not close it: the thread still owns the descriptor, sees its
// sendfile() fail, leaves the loop and closes it there.
void Flooder::abort()
{
    const int fd = mFd;
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

// Binds with sin_port left at 0, so the system picks the port, and reads the choice back with
// getsockname(). The socket does not listen, so closing it leaves the port ready to be bound at
// once.
quint16 freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    quint16 port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    closeFd(fd);
    return port;
}

namespace {

// wchar of /proc/pid/io: every byte the process wrote, to its output or anywhere else.
qint64 bytesWritten(pid_t pid)
{
    const int fd = ::open(QByteArray("/proc/" + QByteArray::number(pid) + "/io").constData(),
                          O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return -1;
    const QByteArray io(text, n);
    const qsizetype at = io.indexOf("wchar:");
    // With "rchar: 10\nwchar: 4096\n", at is 10 and the line ends at 21, so 21 - 10 - 6 = 5
    // characters, " 4096", are taken from position 16 and trimmed.
    return at < 0 ? -1 : io.mid(at + 6, io.indexOf('\n', at) - at - 6).trimmed().toLongLong();
}

} // namespace

// Looks the port up in the kernel's table, because a trial connection would use up the one
// connection that socat accepts.
bool listening(quint16 port)
{
    const int fd = ::open("/proc/net/tcp", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    QByteArray table;
    char chunk[65536];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
        table.append(chunk, n);
    ::close(fd);
    // local address 127.0.0.1 in the kernel's order, the port, and the state LISTEN (0A)
    const QByteArray local =
        "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : table.split('\n')) {
        // simplified() folds the padding between columns, so field 1 is the local address and
        // field 3 the state. The size check passes over the empty piece after the last newline.
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() > 3 && f.at(1) == local && f.at(3) == "0A")
            return true;
    }
    return false;
}

qint64 childPeakKb(int pid)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// On failure mPid stays -1, which waitExit() and the destructor take as no child to wait for. The
// argument strings must live until posix_spawnp() returns, since argv points into them.
Socat::Socat(const QByteArray &output) : port(freePort())
{
    const QByteArray listen =
        "TCP-LISTEN:" + QByteArray::number(port) + ",reuseaddr,bind=127.0.0.1";
    char *argv[] = {const_cast<char *>("socat"),
                    const_cast<char *>("-u"),
                    const_cast<char *>("-b"),
                    const_cast<char *>("262144"),
                    const_cast<char *>(listen.constData()),
                    const_cast<char *>("-"),
                    nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = -1;
    if (port != 0 && ::posix_spawnp(&pid, "socat", &actions, nullptr, argv, environ) == 0)
        mPid = pid;
    posix_spawn_file_actions_destroy(&actions);
}

Socat::~Socat()
{
    if (mPid > 0) {
        ::kill(mPid, SIGKILL);
        ::waitpid(mPid, nullptr, 0);
    }
}

qint64 Socat::waitExit(int timeoutMs)
{
    const qint64 deadline = nowNs() + qint64(timeoutMs) * 1000000;
    while (mPid > 0) {
        // Looked at before it is reaped, while the system still has its counts.
        siginfo_t info{};
        // With WNOHANG, waitid() also returns 0 while the child still runs; info.si_pid then stays
        // 0, hence the comparison. WNOWAIT leaves the ended child in place for the waitpid()
        // below.
        if (::waitid(P_PID, id_t(mPid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == mPid)
            wrote = bytesWritten(mPid);
        int status = 0;
        const pid_t r = ::waitpid(mPid, &status, WNOHANG);
        if (r == mPid) {
            // Once reaped, the number may go to another process, so the destructor must not signal
            // it.
            mPid = -1;
            exitedCleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            return nowNs();
        }
        if (r < 0 || nowNs() > deadline)
            break;
        // A fifth of a millisecond late at most, against runs of a tenth of a second and more.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return 0;
}

Sink::Sink(quint16 port, qint64 expected, bool hold) : mHold(hold)
{
    mThread = std::thread([this, port, expected] {
        // A small buffer so the sender soon finds the peer full.
        const int fd = connectLoopback(port, mHold ? 4096 : 0);
        connected = fd >= 0;
        {
            std::unique_lock lock(mMutex);
            // The predicate also covers a release() that came before this wait, whose notification
            // would otherwise be missed.
            mCv.wait(lock, [this] { return !mHold; });
        }
        std::vector<char> buffer(1 << 20);
        qint64 got = 0;
        while (fd >= 0 && got < expected) {
            const ssize_t r = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            got += r;
            received = got;
        }
        endNs = nowNs();
        closeFd(fd);
    });
}

Sink::~Sink()
{
    release();
    mThread.join();
}

void Sink::release()
{
    {
        std::lock_guard lock(mMutex);
        mHold = false;
    }
    mCv.notify_all();
}

// handled is kept by reference and read from the thread, so it must outlive this object's thread.
Connector::Connector(quint16 port, int count, int window, const std::atomic<int> &handled)
{
    mFds.reserve(count);
    mThread = std::thread([this, port, count, window, &handled] {
        for (int i = 0; i < count; ++i) {
            // With a window of 4 and 10 handled, connections 0 to 13 may be opened; number 14
            // waits until handled reaches 11.
            while (i - handled.load() >= window)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            const int fd = connectLoopback(port);
            if (fd < 0)
                ++failedConnects;
            mFds.push_back(fd);
        }
        allConnected = true;
    });
}

Connector::~Connector()
{
    if (mThread.joinable())
        mThread.join();
    closeAll();
}

// Joins the thread first, as mFds has no lock and belongs to the thread until then. Failed
// connects are stored as -1 and skipped, so alive + reset can be less than count.
void Connector::check(int &alive, int &reset)
{
    if (mThread.joinable())
        mThread.join();
    alive = reset = 0;
    for (int fd : mFds) {
        if (fd < 0)
            continue;
        pollfd p{fd, POLLIN, 0};
        // A refused request shows as a reset or an end of stream at once.
        if (::poll(&p, 1, 0) == 0) {
            ++alive;
            continue;
        }
        char c;
        const ssize_t r = ::recv(fd, &c, 1, MSG_DONTWAIT);
        if (r == 0 || (r < 0 && errno == ECONNRESET))
            ++reset;
        else
            ++alive;
    }
}

// Does not join, so the thread must be finished before a call. Setting each entry to -1 lets the
// destructor run this again without closing a reused number.
void Connector::closeAll()
{
    for (int &fd : mFds) {
        closeFd(fd);
        fd = -1;
    }
}

} // namespace bench
