#include "lines/linesender.h"

#include "base/characters.h"
#include "base/failure.h"
#include "lines/socketfailure.h"

#include <QFile>
#include <QFileInfo>
#include <QSslSocket>
#include <QTcpSocket>

#include <algorithm>

#include <sys/socket.h>

namespace {

// A file being sent could not be read; unlike a socket failure, the socket will not say so.
class ReadFault : public Failure
{
public:
    using Failure::Failure;
};

} // namespace

struct LineSender::Item
{
    QString text;                // a typed send, or
    std::unique_ptr<QFile> file; // a file, read as it goes, or
    QByteArray relayed;          // bytes from another line, handed over whole
    bool isRelayed = false;
    qsizetype textAt = 0; // the text not yet made into bytes starts here
    qint64 offset = 0;    // bytes handed over
    qint64 size = 0;      // in bytes; Unsized: read until the file ends
};

namespace {
constexpr qint64 Unsized = -1;
}

LineSender::LineSender() = default;
LineSender::~LineSender() = default;

void LineSender::reset(QTcpSocket *socket)
{
    mSocket = socket;
    mTls = qobject_cast<QSslSocket *>(socket);
    mSending = mReporting = false;
    mSent = 0;
    drop();
    mHanded.clear();
    mHandedBytes = mHandedTyped = mHandedRelayed = 0;
}

void LineSender::keepHandedOver(bool keep)
{
    mKeep = keep;
    if (!keep) {
        for (Handed &handed : mHanded)
            handed.bytes = QByteArray();
    }
}

void LineSender::sendRelayed(const QByteArray &bytes)
{
    if (bytes.isEmpty() || !mSocket)
        return;
    Item item;
    item.relayed = bytes;
    item.isRelayed = true;
    item.size = bytes.size();
    mQueueRelayed += item.size;
    mQueue.push_back(std::move(item));
    try {
        feed();
    } catch (const Failure &) {
        // The socket reports its own error.
        drop();
    }
}

std::deque<QByteArray> LineSender::takeUnsent()
{
    settle();
    std::deque<QByteArray> unsent;
    for (Handed &handed : mHanded) {
        if (!handed.bytes.isEmpty())
            unsent.push_back(handed.bytes.size() > handed.size ? handed.bytes.last(handed.size)
                                                               : std::move(handed.bytes));
    }
    mHanded.clear();
    mHandedBytes = mHandedTyped = mHandedRelayed = 0;
    for (Item &item : mQueue) {
        if (item.isRelayed)
            unsent.push_back(std::move(item.relayed));
    }
    drop();
    return unsent;
}

bool LineSender::sendText(const QString &text)
{
    Item item;
    item.text = text;
    // A character beyond the BMP is two halves in the text but one byte on the wire.
    item.size = latin1Size(text);
    return add(std::move(item));
}

bool LineSender::sendFile(const QString &path)
{
    // A pipe or a device would block the window in a read, or never end.
    const QFileInfo info(path);
    if (!info.isFile())
        throw Failure(FailureNumber::InvalidArgument,
                      QStringLiteral("Cannot send %1: %2")
                          .arg(path, info.exists() ? QStringLiteral("not a regular file")
                                                   : QStringLiteral("No such file or directory")));
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        throw Failure(FailureNumber::InvalidArgument,
                      QStringLiteral("Cannot send %1: %2").arg(path, file->errorString()));
    Item item;
    item.size = file->size() > 0 ? file->size() : Unsized;
    item.file = std::move(file);
    return add(std::move(item));
}

qint64 LineSender::unsent() const
{
    return mSocket->bytesToWrite() + (mTls ? mTls->encryptedBytesToWrite() : 0);
}

qint64 LineSender::chunk() const
{
    return mTls && mTls->isEncrypted() ? TlsChunk : WriteChunk;
}

qint64 LineSender::typedUnsent() const
{
    if (mHandedRelayed == 0 && mQueueRelayed == 0)
        return unsent();
    return mHandedTyped;
}

bool LineSender::add(Item item)
{
    const bool wasSending = mSending;
    settle();
    if (typedUnsent() == 0 && mQueueLeft == 0)
        mSent = 0;
    const bool wasReporting = mReporting;
    mSending = mReporting = true;
    if (item.size != 0) {
        mQueueLeft += std::max<qint64>(item.size, 0);
        ++mQueueTyped;
        mQueue.push_back(std::move(item));
    }
    try {
        feed();
    } catch (const Failure &) {
        drop(true);
        mSending = wasSending;
        mReporting = wasReporting;
        throw;
    }
    return typedUnsent() == 0;
}

void LineSender::settle()
{
    // A closed socket has dropped its buffer: what it held was never taken.
    if (!mSocket || mSocket->state() == QAbstractSocket::UnconnectedState)
        return;
    qint64 taken = mHandedBytes - mSocket->bytesToWrite();
    while (taken > 0 && !mHanded.empty()) {
        Handed &front = mHanded.front();
        const qint64 n = std::min(taken, front.size);
        if (front.relayed) {
            mHandedRelayed -= n;
        } else {
            mHandedTyped -= n;
            mSent += n;
        }
        mHandedBytes -= n;
        taken -= n;
        front.size -= n;
        if (front.size == 0)
            mHanded.pop_front();
    }
}

std::optional<QString> LineSender::written(qint64 bytes)
{
    // Counted from what the socket still holds: under TLS a write of bytes encrypted
    // earlier, or one made from inside this signal, is reported differently or not at all.
    Q_UNUSED(bytes);
    try {
        feed();
    } catch (const ReadFault &fault) {
        drop(true);
        // What is already in the socket still goes out, but this send will not complete.
        mSending = mReporting = false;
        return fault.description();
    } catch (const Failure &) {
        // The socket reports its own error.
        drop();
    }
    return std::nullopt;
}

void LineSender::handOverBeforeClose()
{
    if (!mSocket || mSocket->state() != QAbstractSocket::ConnectedState)
        return;
    try {
        for (;;) {
            feed();
            mSocket->flush();
            // A flush that met a dead peer closes the socket.
            if (mQueue.empty() || unsent() > 0 ||
                mSocket->state() != QAbstractSocket::ConnectedState || mQueue.front().file)
                break;
        }
    } catch (const Failure &) {
    }
}

qint64 LineSender::remaining() const
{
    return mHandedTyped + mQueueLeft;
}

bool LineSender::takeCompletion()
{
    if (!mSending || mQueueTyped > 0 || remaining() != 0 || typedUnsent() != 0)
        return false;
    mSending = false;
    return true;
}

void LineSender::feed()
{
    settle();
    // Two chunks in the socket's buffer keep the system busy while the next is made.
    const qint64 most = chunk();
    while (!mQueue.empty() && unsent() < most) {
        Item &front = mQueue.front();
        // Text is made into bytes here, a piece at a time (see Piece); a file's bytes come
        // straight from the system, as much as the socket may hold.
        QByteArray bytes;
        if (front.isRelayed) {
            bytes = std::move(front.relayed);
        } else if (front.file) {
            const qint64 n =
                front.size == Unsized ? most : std::min(most, front.size - front.offset);
            bytes = front.file->read(n);
            if (bytes.isEmpty() && front.size == Unsized &&
                front.file->error() == QFileDevice::NoError) {
                mQueue.pop_front();
                --mQueueTyped;
                continue;
            }
            if (bytes.isEmpty()) {
                const QString why =
                    front.file->error() != QFileDevice::NoError
                        ? front.file->errorString()
                        : QStringLiteral("the file became shorter while it was sent");
                throw ReadFault(
                    FailureNumber::InvalidArgument,
                    QStringLiteral("Cannot read %1: %2").arg(front.file->fileName(), why));
            }
        } else {
            const QStringView text(front.text);
            qsizetype end = std::min<qsizetype>(front.textAt + Piece, text.size());
            if (splitsPair(text, end))
                ++end;
            bytes = toLatin1Bytes(text.sliced(front.textAt, end - front.textAt));
            front.textAt = end;
        }
        const bool relayed = front.isRelayed;
        // Relayed bytes go straight to the system while the socket holds nothing: copying a
        // flood into the socket's buffer first costs as much as the rest of the relaying.
        const qint64 direct = relayed ? sendDirect(bytes) : 0;
        const qint64 rest = bytes.size() - direct;
        if (rest > 0) {
            if (mSocket->write(bytes.constData() + direct, rest) != rest)
                throw socketFailure(mSocket->error(), mSocket->errorString());
            mHanded.push_back({mKeep ? bytes : QByteArray(), rest, relayed});
            mHandedBytes += rest;
            (relayed ? mHandedRelayed : mHandedTyped) += rest;
        }
        if (mWatch)
            mWatch(bytes, relayed);
        if (relayed) {
            mQueueRelayed -= bytes.size();
            mQueue.pop_front();
            continue;
        }
        if (front.size != Unsized)
            mQueueLeft -= bytes.size();
        front.offset += bytes.size();
        if (front.offset == front.size) {
            mQueue.pop_front();
            --mQueueTyped;
        }
    }
}

qint64 LineSender::sendDirect(const QByteArray &bytes)
{
    // Under TLS the socket must encrypt them; with bytes in its buffer these would pass them.
    if ((mTls && mTls->mode() != QSslSocket::UnencryptedMode) || mSocket->bytesToWrite() > 0)
        return 0;
    const ssize_t n = ::send(int(mSocket->socketDescriptor()), bytes.constData(),
                             size_t(bytes.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
    // A failure is left to the socket, which meets it on its own write and reports it.
    return std::max<qint64>(n, 0);
}

void LineSender::drop(bool typedOnly)
{
    if (typedOnly) {
        std::erase_if(mQueue, [](const Item &item) { return !item.isRelayed; });
    } else {
        mQueue.clear();
        mQueueRelayed = 0;
    }
    mQueueLeft = 0;
    mQueueTyped = 0;
}
