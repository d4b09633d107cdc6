#include "peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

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
    mThread = std::thread([this, port, total] {
        const int fd = connectLoopback(port);
        mFd = fd;
        startNs = nowNs();
        qint64 sent = 0;
        qsizetype offset = 0;
        while (fd >= 0 && sent < total) {
            const qint64 n = std::min<qint64>(total - sent, mPattern.size() - offset);
            const ssize_t w = ::send(fd, mPattern.constData() + offset, size_t(n), MSG_NOSIGNAL);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            sent += w;
            offset = (offset + w) % mPattern.size();
            written = sent;
        }
        done = true;
        mFd = -1;
        closeFd(fd);
    });
}

Flooder::~Flooder()
{
    abort();
    mThread.join();
}

void Flooder::abort()
{
    const int fd = mFd;
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

Sink::Sink(quint16 port, qint64 expected, bool hold) : mHold(hold)
{
    mThread = std::thread([this, port, expected] {
        // A small buffer so the sender soon finds the peer full.
        const int fd = connectLoopback(port, mHold ? 4096 : 0);
        connected = fd >= 0;
        {
            std::unique_lock lock(mMutex);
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

Connector::Connector(quint16 port, int count, int window, const std::atomic<int> &handled)
{
    mFds.reserve(count);
    mThread = std::thread([this, port, count, window, &handled] {
        for (int i = 0; i < count; ++i) {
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

void Connector::closeAll()
{
    for (int &fd : mFds) {
        closeFd(fd);
        fd = -1;
    }
}

} // namespace bench
