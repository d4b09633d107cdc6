#include "lines/datagramline.h"

#include "lines/lineids.h"
#include "lines/socketfailure.h"

#include <QElapsedTimer>
#include <QUdpSocket>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

// Datagrams are read many at a system call. One set of buffers serves every line: all
// read on the window's thread, one at a time, and copy out what they read at once.
struct DatagramLine::ReadSlots
{
    static constexpr int Batch = ReadBatch;
    static constexpr std::size_t Room = 65536; // more than any datagram carries

    ReadSlots() : buffer(Batch * Room)
    {
        for (int i = 0; i < Batch; ++i)
            iov[i] = {buffer.data() + i * Room, Room};
    }
    char *payload(int i) { return buffer.data() + i * Room; }
    // How many were read, or -1 (errno says why).
    int receive(int fd)
    {
        for (int i = 0; i < Batch; ++i) {
            messages[i].msg_hdr = {};
            messages[i].msg_hdr.msg_name = &senders[i];
            messages[i].msg_hdr.msg_namelen = sizeof senders[i];
            messages[i].msg_hdr.msg_iov = &iov[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        return ::recvmmsg(fd, messages.data(), Batch, MSG_DONTWAIT, nullptr);
    }

    std::vector<char> buffer;
    std::array<iovec, Batch> iov{};
    std::array<mmsghdr, Batch> messages{};
    std::array<sockaddr_storage, Batch> senders{};
};

DatagramLine::ReadSlots &DatagramLine::readSlots()
{
    static ReadSlots reads;
    return reads;
}

void DatagramLine::pull()
{
    if (!mSocket)
        return;
    mPullPosted = false;
    const std::size_t had = mArrivals.size();
    const int fd = int(mSocket->socketDescriptor());
    ReadSlots &reads = readSlots();
    int errors = 0;
    QElapsedTimer clock;
    clock.start();
    while (mQueued < QueueLimit) {
        const int n = reads.receive(fd);
        for (int i = 0; i < n; ++i) {
            const mmsghdr &m = reads.messages[i];
            queueFrom(QByteArray(reads.payload(i), qsizetype(m.msg_len)), reads.senders[i],
                      m.msg_hdr.msg_namelen);
        }
        // A burst is read in slices, so timers and painting get their turns between them.
        if (n == ReadSlots::Batch && clock.elapsed() >= SliceMs) {
            postPull();
            break;
        }
        if (n == ReadSlots::Batch)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            if (++errors > 4)
                break;
            reportReadError(errnoFailure(errno), errno == ECONNREFUSED);
            continue;
        }
        // The system holds nothing more for now. One read through Qt all the same: Qt turns
        // its notifier off after a readyRead until Qt itself reads, so without this no
        // readyRead would come again. It also takes a datagram that came meanwhile.
        Peer from;
        const qint64 got =
            mSocket->readDatagram(reads.payload(0), ReadSlots::Room, &from.address, &from.port);
        if (got >= 0) {
            from.address = plainAddress(from.address);
            queueArrival(QByteArray(reads.payload(0), got), from,
                         endpointText(from.address, from.port));
            continue;
        }
        const QAbstractSocket::SocketError error = mSocket->error();
        if (error == QAbstractSocket::TemporaryError || ++errors > 4)
            break;
        reportReadError(socketFailure(error, mSocket->errorString()),
                        error == QAbstractSocket::ConnectionRefusedError);
    }
    // Left unread, the datagrams wait in the system's buffer and what does not fit is
    // dropped there, as UDP does: the window's memory stays as it is.
    mReadPaused = mQueued >= QueueLimit;
    if (mArrivals.size() > had)
        postArrivals();
}

void DatagramLine::queueArrival(QByteArray bytes, const Peer &from, const QString &fromText)
{
    // An empty datagram is an arrival like any other.
    mQueued += bytes.size() + EntryCost;
    mArrivals.push_back({std::move(bytes), from, fromText});
    captureRead(mArrivals.back().bytes, from);
}

void DatagramLine::queueFrom(QByteArray bytes, const sockaddr_storage &address, socklen_t length)
{
    // A flood comes from few senders: the address and text of the last one are made once.
    const auto size = std::min<std::size_t>(length, mRawSender.size());
    if (size != mRawSenderLength || std::memcmp(mRawSender.data(), &address, size) != 0) {
        std::memcpy(mRawSender.data(), &address, size);
        mRawSenderLength = size;
        quint16 port = 0;
        if (address.ss_family == AF_INET6)
            port = ntohs(reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_port);
        else if (address.ss_family == AF_INET)
            port = ntohs(reinterpret_cast<const sockaddr_in *>(&address)->sin_port);
        mRawSenderPeer =
            Peer{plainAddress(QHostAddress(reinterpret_cast<const sockaddr *>(&address))), port};
        mRawSenderText = endpointText(mRawSenderPeer.address, port);
    }
    queueArrival(std::move(bytes), mRawSenderPeer, mRawSenderText);
}

// The error of an earlier datagram, reported by the system with this read: the socket
// itself is fine and the datagrams behind it are still read.
void DatagramLine::reportReadError(Failure failure, bool portUnreachable)
{
    if (portUnreachable)
        failure = Failure(FailureNumber::ConnectionRefused,
                          QStringLiteral("Port unreachable: nothing receives at %1")
                              .arg(endpointText(mSocket->peerAddress(), mSocket->peerPort())));
    mPosted.post([this, failure] {
        emit transientError(index(), qint16(failure.number()), failure.description());
    });
}

void DatagramLine::postArrivals()
{
    if (mArrivalPosted || mAnnounced >= mArrivals.size())
        return;
    mArrivalPosted = true;
    mPosted.post([this] {
        mArrivalPosted = false;
        announce();
    });
}

void DatagramLine::announce()
{
    // Many at a turn of the event loop, but not so many that timers and painting wait.
    QElapsedTimer clock;
    clock.start();
    QPointer<DatagramLine> self(this);
    const quint64 gen = mPosted.generation();
    while (mAnnounced < mArrivals.size()) {
        const qint64 size = mArrivals[mAnnounced].bytes.size();
        ++mAnnounced;
        emit dataArrival(index(), size);
        if (!self || !mPosted.isCurrent(gen))
            return;
        if (clock.elapsed() >= SliceMs)
            break;
    }
    postArrivals();
    if (mReadPaused && mQueued < QueueLimit / 2)
        postPull();
}

void DatagramLine::postPull()
{
    if (mPullPosted)
        return;
    mPullPosted = true;
    mPosted.post([this] { pull(); });
}
