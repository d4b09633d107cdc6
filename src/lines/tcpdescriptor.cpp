/*
 * Owns a second descriptor of a TCP connection and asks the kernel about it through that
 * descriptor. Since a duplicate shares the socket, its TCP state can still be read after Qt has
 * closed its own descriptor. Failed queries give plain answers, false or 0, rather than errors.
 */
#include "lines/tcpdescriptor.h"

#include <cstddef>
#include <utility>

#include <fcntl.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// The kernel's TCP states as TCP_INFO gives them.
constexpr int TcpClose = 7;
} // namespace

UniqueFd &UniqueFd::operator=(UniqueFd &&other) noexcept
{
    if (this != &other) {
        reset();
        mFd = other.release();
    }
    return *this;
}

UniqueFd UniqueFd::duplicate(qintptr fd)
{
    if (fd < 0)
        return UniqueFd();
    // When fcntl fails it returns -1, which is exactly the invalid state of a UniqueFd.
    return UniqueFd(::fcntl(int(fd), F_DUPFD_CLOEXEC, 0));
}

int UniqueFd::release()
{
    return std::exchange(mFd, -1);
}

void UniqueFd::reset()
{
    if (mFd >= 0)
        ::close(std::exchange(mFd, -1));
}

void UniqueFd::abortOnClose() const
{
    if (mFd < 0)
        return;
    // Linger on with a time of zero makes the close drop unsent data and send RST.
    const linger abortive{1, 0};
    ::setsockopt(mFd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
}

bool TcpDescriptor::wasReset(const UniqueFd &kept, bool weSentFin, qint64 bytesRead)
{
    tcp_info info{};
    socklen_t size = sizeof info;
    if (!kept.valid() || ::getsockopt(kept.get(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return false;
    // After the peer's FIN the connection waits for ours (CLOSE_WAIT); after its reset, or
    // after both FINs, there is no connection left.
    if (info.tcpi_state != TcpClose)
        return false;
    if (!weSentFin)
        return true;
    // A kernel with a shorter tcp_info does not fill this field, so its value would mean nothing.
    if (size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return false;
    // With 100 bytes read, a FIN brings the kernel's count to 101 and this is false; a reset
    // leaves it at 100 and this is true.
    return info.tcpi_bytes_received != quint64(bytesRead) + 1;
}

qint64 TcpDescriptor::unsentInSystem(const UniqueFd &kept)
{
    int unsent = 0;
    if (!kept.valid() || ::ioctl(kept.get(), SIOCOUTQNSD, &unsent) != 0)
        return 0;
    return unsent;
}
