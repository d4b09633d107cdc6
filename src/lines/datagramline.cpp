/*
 * Runs one UDP socket for a numbered line, either bound to hear every sender or connected to one
 * peer. bind and connectTo both end in adopt, which wires readyRead to pull; what pull queues in
 * mArrivals is handed out from the front by takeData, which restarts reading once the queue has
 * drained. A plain send goes from sendData, which picks the destination, through sendDataTo, which
 * checks the size, to sendBytes, which writes to the descriptor. Outcomes of sends are posted
 * through mPosted rather than emitted inside the call. close returns every field to its idle
 * value, so one object can serve many sockets in turn.
 */
#include "lines/datagramline.h"

#include "base/characters.h"
#include "base/failure.h"
#include "base/numbers.h"
#include "lines/linecapture.h"
#include "lines/lineids.h"
#include "lines/nativeaddress.h"
#include "lines/socketfailure.h"
#include "lines/socketline.h"

#include <QLocale>
#include <QUdpSocket>

#include <algorithm>
#include <cerrno>

#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// The numbers a UDP line adds to those of a TCP one.
constexpr int DestinationRequired = 10039;
constexpr int MessageTooLong = 10040;
constexpr int NotSupported = 10045;

// The locale is passed explicitly, so the numbers in failure texts do not follow the machine's
// regional settings.
QString grouped(qint64 n)
{
    return groupedCount(n, QLocale(QLocale::English, QLocale::UnitedStates));
}

bool isIPv4(const QHostAddress &address)
{
    bool isV4 = false;
    address.toIPv4Address(&isV4);
    return isV4;
}

int socketFamily(qintptr descriptor)
{
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    // sockaddr_storage has room for either family. On failure the family stays unspecified rather
    // than being guessed.
    if (::getsockname(int(descriptor), reinterpret_cast<sockaddr *>(&local), &length) != 0)
        return AF_UNSPEC;
    return local.ss_family;
}

bool isAnyAddress(const QHostAddress &address)
{
    // Qt keeps the wildcard of both families apart from the two single ones and == does not
    // convert between them, so all three are compared.
    return address == QHostAddress(QHostAddress::AnyIPv4) ||
           address == QHostAddress(QHostAddress::AnyIPv6) ||
           address == QHostAddress(QHostAddress::Any);
}

} // namespace

DatagramLine::DatagramLine(int index, QObject *parent) : Line(index, parent)
{
    setObjectName(QStringLiteral("Winsock%1").arg(index));
}

DatagramLine::~DatagramLine()
{
    // Nobody is left to tell that a recording ended with the window.
    dropRecording();
    dropCapture();
    close();
}

QString DatagramLine::endpointText(const QHostAddress &address, quint16 port)
{
    const QHostAddress plain = plainAddress(address);
    if (plain.protocol() == QAbstractSocket::IPv6Protocol)
        return QStringLiteral("[%1]:%2").arg(plain.toString()).arg(port);
    return QStringLiteral("%1:%2").arg(plain.toString()).arg(port);
}

qint64 DatagramLine::maxPayload(const QHostAddress &to)
{
    // The IPv4 length field also counts its 20-byte header and UDP's 8 bytes: 65535 - 28 = 65507.
    // The IPv6 one leaves out its fixed header: 65535 - 8 = 65527.
    return isIPv4(to) ? MaxPayloadIPv4 : MaxPayloadIPv6;
}

int DatagramLine::state() const
{
    // The order of the tests matters: a connect that is looking up or has failed has no socket, so
    // testing the socket first would call both Closed. A pending Send To lookup has its own id and
    // does not show here.
    if (mLookupId >= 0)
        return ResolvingHost;
    if (mFailed)
        return Error;
    if (!mSocket)
        return Closed;
    return mConnected ? Connected : Open;
}

void DatagramLine::bind(qint32 port, const QString &address)
{
    checkClosed(state());
    checkPort(port, 0);
    const QHostAddress host = bindAddress(address);

    auto *socket = new QUdpSocket(this);
    // Without this a second line could bind the same port and take half the datagrams.
    if (!socket->bind(host, quint16(port), QUdpSocket::DontShareAddress)) {
        // The failure is built before the delete because its code and text come from the socket.
        // mSocket was never set, so the line is still closed and can be bound again.
        const Failure failure = socketFailure(socket->error(), socket->errorString());
        delete socket;
        throw failure;
    }
    adopt(socket);
    mConnection = nextConnectionId();
}

void DatagramLine::connectTo(const QString &host, qint32 port, qint32 localPort)
{
    checkClosed(state());
    const QString name = host.trimmed();
    if (name.isEmpty())
        throw Failure(FailureNumber::AddressNotAvailable,
                      QStringLiteral("Address not available: no host was given"));
    checkPort(port, 1);
    checkPort(localPort, 0);
    // openConnected reads both ports from these members, so they are set before either path can
    // reach it.
    mRemotePort = quint16(port);
    mLocalPortWanted = quint16(localPort);
    QHostAddress literal;
    if (literal.setAddress(name)) {
        // An address needs no lookup, so it connects within this call and a failure is thrown to
        // the caller, with the ports put back to 0. A name can only fail later, through
        // errorOccurred.
        try {
            openConnected(literal);
        } catch (const Failure &) {
            mRemotePort = mLocalPortWanted = 0;
            throw;
        }
        mRemoteHost = host;
        mConnection = nextConnectionId();
        // Posted, so the caller is back from connectTo before it hears connected().
        mPosted.post([this] { emit connected(index()); });
        return;
    }
    mRemoteHost = host;
    mConnection = nextConnectionId();
    // The slot form: Qt 6.4 never frees a functor's holder when a lookup is aborted.
    mLookupId = QHostInfo::lookupHost(name, this, SLOT(onConnectLookedUp(QHostInfo)));
}

void DatagramLine::onConnectLookedUp(const QHostInfo &info)
{
    // A result that belongs to a lookup since aborted or replaced carries another id and is
    // ignored.
    if (info.lookupId() != mLookupId)
        return;
    // Cleared before anything is emitted, so a handler that asks state() no longer gets
    // ResolvingHost.
    mLookupId = -1;
    // Stands when the lookup fails or finds no address. Otherwise each refusal replaces it: with
    // three addresses all refused, the third one's failure is reported.
    Failure failure(FailureNumber::HostNotFound, QStringLiteral("Host not found"));
    if (info.error() == QHostInfo::NoError) {
        for (const QHostAddress &address : info.addresses()) {
            try {
                openConnected(address);
                // The first address that connects ends the search. A handler may close or delete
                // the line, so nothing of it is touched after this.
                emit connected(index());
                return;
            } catch (const Failure &refused) {
                failure = refused;
            }
        }
    }
    mFailed = true;
    // A handler of errorOccurred may delete the line, so the guard is checked before endRecording.
    QPointer<DatagramLine> self(this);
    emit errorOccurred(index(), qint16(failure.number()), failure.description());
    if (self)
        endRecording();
}

void DatagramLine::openConnected(const QHostAddress &address)
{
    const QHostAddress to = plainAddress(address);
    // Qt takes an interface name that is not here for none, and says the peer refused.
    toNative(to, mRemotePort);
    auto *socket = new QUdpSocket(this);
    // The wildcard is of the peer's own family, as an IPv4 socket cannot reach an IPv6 peer or the
    // other way round.
    const QHostAddress any = to.protocol() == QAbstractSocket::IPv6Protocol
                                 ? QHostAddress(QHostAddress::AnyIPv6)
                                 : QHostAddress(QHostAddress::AnyIPv4);
    // Qt reports a UDP connect done inside connectToHost; nothing listens to it yet.
    if (socket->bind(any, mLocalPortWanted, QUdpSocket::DontShareAddress))
        socket->connectToHost(to, mRemotePort);
    // One test covers both steps: after a failed bind connectToHost is skipped, so the socket is
    // not connected either way.
    if (socket->state() != QAbstractSocket::ConnectedState) {
        const Failure failure = socketFailure(socket->error(), socket->errorString());
        delete socket;
        throw failure;
    }
    adopt(socket);
    mConnected = true;
}

void DatagramLine::adopt(QUdpSocket *socket)
{
    mSocket = socket;
    // The system gives at most its own ceiling; what it gives is enough to go on.
    socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, ReceiveBuffer);
    // Qt allows broadcast on every UDP socket; said here so it stays so.
    const int on = 1;
    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    connect(socket, &QUdpSocket::readyRead, this, &DatagramLine::pull);
}

qint64 DatagramLine::bytesReceived() const
{
    // 0 means either that nothing is queued or that the next datagram is empty.
    return mArrivals.empty() ? 0 : mArrivals.front().bytes.size();
}

Line::Peer DatagramLine::arrivalPeer() const
{
    // The next datagram to be taken comes first, then the fixed peer of a connected line. mLatest
    // is last and may be where a send went, not a sender.
    if (!mArrivals.empty())
        return mArrivals.front().from;
    if (mSocket && mConnected)
        return Peer{plainAddress(mSocket->peerAddress()), mSocket->peerPort()};
    return mLatest;
}

QString DatagramLine::arrivalFrom() const
{
    if (!mArrivals.empty())
        return mArrivals.front().fromText;
    const Peer peer = arrivalPeer();
    return peer.address.isNull() ? QString() : endpointText(peer.address, peer.port);
}

QString DatagramLine::getData()
{
    // Latin-1 maps each byte to one character, so any datagram survives the conversion unchanged.
    return QString::fromLatin1(takeData());
}

QByteArray DatagramLine::takeData()
{
    if (mArrivals.empty())
        return QByteArray();
    // Moved out before the pop destroys the queue's entry.
    Arrival arrival = std::move(mArrivals.front());
    mArrivals.pop_front();
    // Takes off exactly what queueArrival added, 228 for a datagram of 100 bytes. If the two sums
    // differed, mQueued would drift and reading would pause at the wrong point.
    mQueued -= arrival.bytes.size() + EntryCost;
    // mAnnounced counts entries from the front, so it shrinks with them. It is 0 when a datagram
    // is taken before its dataArrival, which is then not emitted for it.
    if (mAnnounced > 0)
        --mAnnounced;
    // Both move on an arrival, but a send moves only mLatest, so a plain send still answers the
    // last sender after another address was written to.
    mLatest = arrival.from;
    mLastSender = arrival.from;
    // A failed write ends the recording, never what is shown.
    record(arrival.bytes);
    // Reading stops at 4 MiB and resumes below 2 MiB; the gap keeps a line near the limit from
    // stopping and starting at each datagram.
    if (mReadPaused && mQueued < QueueLimit / 2)
        postPull();
    return std::move(arrival.bytes);
}

QString DatagramLine::localIP() const
{
    if (!mSocket)
        return SocketLine::machineAddress();
    const QHostAddress address = mSocket->localAddress();
    // A wildcard is no address a peer could send to, so the machine's own address is shown
    // instead.
    if (address.isNull() || isAnyAddress(address))
        return SocketLine::machineAddress();
    return plainAddressText(address);
}

int DatagramLine::localPort() const
{
    if (mSocket)
        return mSocket->localPort();
    // Without a socket, the port asked for is shown while the name is looked up and after the
    // connect failed.
    return mLookupId >= 0 || mFailed ? mLocalPortWanted : 0;
}

QString DatagramLine::remoteHost() const
{
    return mRemoteHost;
}

// A connected line's peer. A bound line has none of its own: it names the peer of its
// latest datagram either way, the sender of the latest one taken or where the latest
// send went, so the log of a send or of an arrival names the address it concerns. Send
// To shows as destinationText().
QString DatagramLine::remoteHostIP() const
{
    if (mSocket && mConnected)
        return plainAddressText(mSocket->peerAddress());
    if (mSocket && !mLatest.address.isNull())
        return plainAddressText(mLatest.address);
    return QString();
}

int DatagramLine::remotePort() const
{
    if (mSocket && mConnected)
        return mSocket->peerPort();
    if (mSocket)
        return mLatest.port;
    return mLookupId >= 0 || mFailed ? mRemotePort : 0;
}

void DatagramLine::checkBound(const QString &what) const
{
    // A connect still looking up its name is refused as a connected line. Once this returns,
    // mSocket is set, and callers use it without testing again.
    if (mConnected || mLookupId >= 0)
        throw Failure(FailureNumber::InvalidArgument,
                      QStringLiteral("%1 applies to a line listening on UDP; a connected line "
                                     "has its one peer")
                          .arg(what));
    if (!mSocket)
        throw Failure(FailureNumber::NotConnected,
                      QStringLiteral("%1 needs a line listening on UDP").arg(what));
}

void DatagramLine::setDestination(const QString &host, qint32 port)
{
    // Both checks come before any change, so a refused call leaves the earlier Send To in force.
    // The port is not looked at when the host is empty.
    checkBound(QStringLiteral("Send To"));
    const QString name = host.trimmed();
    if (!name.isEmpty())
        checkPort(port, 1);
    if (mDestinationLookupId >= 0)
        QHostInfo::abortHostLookup(mDestinationLookupId);
    mDestinationLookupId = -1;
    // The earlier destination goes at once, so nothing is sent to it while a new name is looked
    // up.
    mDestination.reset();
    mDestinationHost = name;
    mDestinationPort = name.isEmpty() ? 0 : quint16(port);
    // An empty host clears Send To: sends answer the latest sender again.
    if (name.isEmpty())
        return;
    QHostAddress literal;
    if (literal.setAddress(name)) {
        const Peer to{plainAddress(literal), mDestinationPort};
        NativeAddress native;
        try {
            // The address is converted for the socket's family now, so one that cannot be used
            // fails here and not at the first send.
            native = toNative(to.address, to.port, socketFamily(mSocket->socketDescriptor()));
        } catch (const Failure &failure) {
            mDestinationHost.clear();
            mDestinationPort = 0;
            throw Failure(failure.number(),
                          QStringLiteral("Send To %1: %2").arg(name, failure.description()));
        }
        // A length of 0 marks an address that a socket of this family cannot send to.
        if (native.length == 0) {
            mDestinationHost.clear();
            mDestinationPort = 0;
            throw Failure(10047, QStringLiteral("Send To %1: a line listening on an IPv4 address "
                                                "cannot send to an IPv6 one")
                                     .arg(name));
        }
        mDestination = to;
        return;
    }
    mDestinationLookupId =
        QHostInfo::lookupHost(name, this, SLOT(onDestinationLookedUp(QHostInfo)));
}

void DatagramLine::onDestinationLookedUp(const QHostInfo &info)
{
    if (info.lookupId() != mDestinationLookupId || !mSocket)
        return;
    mDestinationLookupId = -1;
    const int family = socketFamily(mSocket->socketDescriptor());
    for (const QHostAddress &address : info.addresses()) {
        try {
            if (toNative(address, mDestinationPort, family).length != 0) {
                mDestination = Peer{plainAddress(address), mDestinationPort};
                return;
            }
        } catch (const Failure &) {
            // an interface gone since the lookup: the next address may do
        }
    }
    // The name is copied for the message and the fields cleared before the signal, so a handler
    // may set a new Send To at once.
    const QString name = mDestinationHost;
    mDestinationHost.clear();
    mDestinationPort = 0;
    emit transientError(
        index(), FailureNumber::HostNotFound,
        QStringLiteral("Send To %1: Host not found; sends go to the latest sender").arg(name));
}

QString DatagramLine::destinationText() const
{
    if (mDestination)
        return endpointText(mDestination->address, mDestination->port);
    if (!mDestinationHost.isEmpty())
        return QStringLiteral("%1:%2").arg(mDestinationHost).arg(mDestinationPort);
    return QString();
}

void DatagramLine::sendData(const QString &text)
{
    if (!mSocket)
        throw Failure(FailureNumber::NotConnected,
                      QStringLiteral("Not connected: the line has no UDP socket"));
    Peer to;
    // The choice runs from the fixed peer to Send To to the last sender. A Send To still being
    // looked up throws instead of falling through, or the text would go to a sender the user meant
    // to replace.
    if (mConnected) {
        to = Peer{plainAddress(mSocket->peerAddress()), mSocket->peerPort()};
    } else if (mDestination) {
        to = *mDestination;
    } else if (mDestinationLookupId >= 0) {
        throw Failure(DestinationRequired,
                      QStringLiteral("no destination yet: Send To is still looking up %1")
                          .arg(mDestinationHost));
    } else if (!mLastSender.address.isNull()) {
        to = mLastSender;
    } else {
        throw Failure(DestinationRequired,
                      QStringLiteral("no destination yet: nothing has arrived and no Send To "
                                     "was given"));
    }
    sendDataTo(text, to);
}

void DatagramLine::sendDataTo(const QString &text, const Peer &to)
{
    if (!mSocket)
        throw Failure(FailureNumber::NotConnected,
                      QStringLiteral("Not connected: the line has no UDP socket"));
    // A connected line hears only its peer, so whoever is answered is that peer.
    const Peer target =
        mConnected ? Peer{plainAddress(mSocket->peerAddress()), mSocket->peerPort()} : to;
    if (target.address.isNull() || target.port == 0)
        throw Failure(DestinationRequired,
                      QStringLiteral("no destination: no address and port to send to"));
    const qint64 most = maxPayload(target.address);
    const qint64 size = latin1Size(text);
    // Never cut: a datagram is sent whole or not at all.
    if (size > most)
        throw Failure(MessageTooLong,
                      QStringLiteral("a datagram carries at most %1 bytes; this send has %2")
                          .arg(grouped(most), grouped(size)));
    sendBytes(toLatin1Bytes(text), target);
}

void DatagramLine::sendBytes(const QByteArray &bytes, const Peer &to)
{
    const int fd = int(mSocket->socketDescriptor());
    // A connected line sends to its peer, so only a bound one needs the address.
    const NativeAddress native =
        mConnected ? NativeAddress() : toNative(to.address, to.port, socketFamily(fd));
    if (!mConnected && native.length == 0)
        throw Failure(10047, QStringLiteral("%1 cannot be reached from a line on %2")
                                 .arg(endpointText(to.address, to.port), localIP()));
    ssize_t sent = -1;
    // An earlier datagram's ICMP error comes back from this send first; that datagram is
    // said lost, and this one is sent all the same.
    for (int attempt = 0; attempt < 2; ++attempt) {
        do {
            // MSG_DONTWAIT keeps a full send buffer from blocking the thread; the send then fails
            // with EAGAIN. An interrupted call is repeated without using up an attempt.
            sent = mConnected ? ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_DONTWAIT)
                              : ::sendto(fd, bytes.constData(), size_t(bytes.size()), MSG_DONTWAIT,
                                         native.data(), native.length);
        } while (sent < 0 && errno == EINTR);
        if (sent >= 0 || errno != ECONNREFUSED || attempt > 0)
            break;
        mPosted.post([this, peer = endpointText(to.address, to.port)] {
            emit transientError(
                index(), qint16(FailureNumber::ConnectionRefused),
                QStringLiteral("Port unreachable: nothing receives at %1").arg(peer));
        });
    }
    if (sent < 0) {
        // errno is still that of the last send, as the loop breaks right after it. The failure is
        // posted as sendFailed, not thrown.
        const Failure failure = errnoFailure(errno);
        postSendFailed(QStringLiteral("%1 (%2)").arg(failure.description()).arg(failure.number()));
        return;
    }
    // Set only after the system took the datagram, so a failed send changes neither the peer shown
    // nor the capture.
    mLatest = to;
    captureWrite(bytes, to);
    mPosted.post([this, size = qint64(bytes.size())] {
        QPointer<DatagramLine> self(this);
        // A handler of sendProgress may close or delete the line; the generation tells the first
        // and the guard the second, and sendComplete is then left out.
        const quint64 gen = mPosted.generation();
        emit sendProgress(index(), size, 0);
        if (self && mPosted.isCurrent(gen))
            emit sendComplete(index());
    });
}

void DatagramLine::postSendFailed(const QString &description)
{
    mPosted.post([this, description] { emit sendFailed(index(), description, 0); });
}

void DatagramLine::sendFile(const QString &)
{
    throw Failure(NotSupported,
                  QStringLiteral("Send File does not apply to a UDP line: a file is not a "
                                 "datagram"));
}

void DatagramLine::startClientEncryption(const QSslConfiguration &, const QString &, bool)
{
    throw Failure(NotSupported, QStringLiteral("TLS does not apply to a UDP line"));
}

void DatagramLine::startServerEncryption(const QSslConfiguration &, bool)
{
    throw Failure(NotSupported, QStringLiteral("TLS does not apply to a UDP line"));
}

void DatagramLine::abortLookups()
{
    if (mLookupId >= 0)
        QHostInfo::abortHostLookup(mLookupId);
    if (mDestinationLookupId >= 0)
        QHostInfo::abortHostLookup(mDestinationLookupId);
    // With both ids at -1, a result already on its way no longer matches and its slot returns.
    mLookupId = mDestinationLookupId = -1;
}

qint64 DatagramLine::close()
{
    // Comes first, so nothing posted for this socket is delivered while the rest is torn down.
    mPosted.invalidate();
    mConnection = nextConnectionId();
    endRecording();
    stopCapture();
    abortLookups();
    if (mSocket) {
        // Groups are left while the socket still stands. Each call removes one entry, which ends
        // the loop.
        while (!mGroups.isEmpty())
            leaveGroup(mGroups.constFirst().address.toString());
        // Disconnected before the abort, so its signals do not reach the line. deleteLater lets
        // close run beneath one of the socket's own signals, and mSocket is nulled because the
        // object lives on until then.
        mSocket->disconnect(this);
        mSocket->abort();
        mSocket->deleteLater();
        mSocket = nullptr;
    }
    mGroups.clear();
    mConnected = mFailed = false;
    mRemoteHost.clear();
    mRemotePort = mLocalPortWanted = 0;
    mArrivals.clear();
    mQueued = 0;
    mAnnounced = 0;
    // The posted calls that would reset these flags were invalidated above. Left true, they would
    // make postArrivals and postPull return at once on the next socket.
    mArrivalPosted = mReadPaused = mPullPosted = false;
    mLatest = mLastSender = Peer();
    mDestination.reset();
    mDestinationHost.clear();
    mDestinationPort = 0;
    return 0;
}

std::optional<PcapngWriter::Conversation> DatagramLine::captureConversation() const
{
    if (!mSocket)
        return std::nullopt;
    PcapngWriter::Conversation conversation;
    conversation.protocol = PcapngWriter::Protocol::Udp;
    QHostAddress local = mSocket->localAddress();
    // A line on every address is written as on loopback: which address a datagram
    // reached is not told.
    if (isAnyAddress(local))
        local = local.isEqual(QHostAddress(QHostAddress::AnyIPv6), QHostAddress::StrictConversion)
                    ? QHostAddress(QHostAddress::LocalHostIPv6)
                    : QHostAddress(QHostAddress::LocalHost);
    conversation.local = LineCapture::endpoint(local, mSocket->localPort());
    // A bound line has no single remote end, so its local end is given for both.
    conversation.remote = mConnected
                              ? LineCapture::endpoint(mSocket->peerAddress(), mSocket->peerPort())
                              : conversation.local;
    return conversation;
}
