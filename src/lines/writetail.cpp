/*
 * Writes queued bytes to a non-blocking descriptor whenever a socket notifier says there is room,
 * then shuts the sending way once finish() was called and the queue is empty. append() and
 * finish() only queue and arm; the sending and the callbacks happen in write(), run by the
 * notifier. A callback may destroy the object, so each is copied to a local and called as the last
 * step.
 */
#include "lines/writetail.h"

#include <QSocketNotifier>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

WriteTail::WriteTail(UniqueFd fd, std::deque<QByteArray> pieces, Callbacks callbacks)
    : mFd(std::move(fd)), mPieces(std::move(pieces)), mCallbacks(std::move(callbacks))
{
    for (const QByteArray &piece : mPieces)
        mSize += piece.size();
    mNotifier = new QSocketNotifier(mFd.get(), QSocketNotifier::Write);
    QObject::connect(mNotifier, &QSocketNotifier::activated, mNotifier, [this] { write(); });
    arm();
}

WriteTail::~WriteTail()
{
    // Possibly inside the notifier's own signal.
    mNotifier->setEnabled(false);
    // The slot holds a plain this, so it must be cut off before the deferred delete.
    mNotifier->disconnect();
    mNotifier->deleteLater();
}

void WriteTail::append(const QByteArray &bytes)
{
    if (bytes.isEmpty() || !mFd.valid() || mFinishing)
        return;
    mPieces.push_back(bytes);
    mSize += bytes.size();
    arm();
}

void WriteTail::finish()
{
    // Arms even with an empty queue, so that done still comes from the event loop and not from
    // inside this call.
    mFinishing = true;
    arm();
}

void WriteTail::arm()
{
    // A writable socket signals again and again, so the notifier runs only while there is
    // something to do.
    mNotifier->setEnabled(mFd.valid() && (!mPieces.empty() || mFinishing));
}

void WriteTail::write()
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
            // Saved first, as the calls below may change errno.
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
        // If 4 of a piece's 10 bytes are taken, the offset becomes 4 and the next send offers the
        // remaining 6.
        mOffset += n;
        mSize -= n;
        if (mOffset == front.size()) {
            mPieces.pop_front();
            mOffset = 0;
        }
    }
    // The last bytes of a finishing tail are reported by done alone, without a drained before it.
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
