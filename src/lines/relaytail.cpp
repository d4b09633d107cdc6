/*
 * Writes what is left for a socket as fast as it takes it, then passes on the half-close. Pieces
 * from the constructor and append() wait in a queue; arm() enables the write notifier while there
 * is work, and its signal runs write(), which sends until the socket is full or the queue is
 * empty. A finished or failed tail closes its descriptor first and calls back last, since the
 * callback may destroy it.
 */
#include "lines/relaytail.h"

#include <QSocketNotifier>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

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
    // Close-on-exec, so a program started later cannot inherit the copy and keep the connection
    // open.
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
    // Lingering for zero seconds: the last close drops unsent bytes and sends RST.
    const linger abortive{1, 0};
    ::setsockopt(mFd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
}

RelayTail::RelayTail(UniqueFd fd, std::deque<QByteArray> pieces, Callbacks callbacks)
    : mFd(std::move(fd)), mPieces(std::move(pieces)), mCallbacks(std::move(callbacks))
{
    for (const QByteArray &piece : mPieces)
        mSize += piece.size();
    mNotifier = new QSocketNotifier(mFd.get(), QSocketNotifier::Write);
    QObject::connect(mNotifier, &QSocketNotifier::activated, mNotifier, [this] { write(); });
    arm();
}

RelayTail::~RelayTail()
{
    // Possibly inside the notifier's own signal.
    mNotifier->setEnabled(false);
    mNotifier->disconnect();
    mNotifier->deleteLater();
}

void RelayTail::append(const QByteArray &bytes)
{
    if (bytes.isEmpty() || !mFd.valid() || mFinishing)
        return;
    mPieces.push_back(bytes);
    mSize += bytes.size();
    arm();
}

void RelayTail::finish()
{
    mFinishing = true;
    arm();
}

void RelayTail::arm()
{
    // A socket with room signals on every turn of the loop, so an idle tail keeps its notifier
    // off.
    mNotifier->setEnabled(mFd.valid() && (!mPieces.empty() || mFinishing));
}

void RelayTail::write()
{
    const qint64 before = mSize;
    while (!mPieces.empty()) {
        const QByteArray &front = mPieces.front();
        const ssize_t n = ::send(mFd.get(), front.constData() + mOffset,
                                 size_t(front.size() - mOffset), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n < 0) {
            // Saved first: closing the descriptor below may change errno.
            const int error = errno;
            mNotifier->setEnabled(false);
            mPieces.clear();
            mSize = 0;
            mFd.reset();
            // The pair may let go of this tail inside the call.
            const auto failed = mCallbacks.failed;
            failed(error);
            return;
        }
        // Of a 1000-byte piece with 300 taken, mOffset becomes 300 and the next send offers the
        // other 700.
        mOffset += n;
        mSize -= n;
        if (mOffset == front.size()) {
            mPieces.pop_front();
            mOffset = 0;
        }
    }
    if (mPieces.empty() && mFinishing) {
        mNotifier->setEnabled(false);
        ::shutdown(mFd.get(), SHUT_WR);
        mFd.reset();
        const auto done = mCallbacks.done;
        done();
        return;
    }
    arm();
    if (mSize != before) {
        const auto drained = mCallbacks.drained;
        drained();
    }
}
