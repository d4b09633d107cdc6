#include "lines/socketline.h"

#include "base/failure.h"
#include "lines/lineids.h"
#include "lines/outgoingconnect.h"
#include "lines/socketfailure.h"
#include "lines/writetail.h"

#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <limits>

#include <sys/socket.h>
#include <unistd.h>

SocketLine::SocketLine(int index, QObject *parent) : Line(index, parent)
{
    setObjectName(QStringLiteral("Winsock%1").arg(index));
    // Plaintext even under TLS: the socket encrypts what it is given.
    mSender.setHandOverWatch(
        [this](QByteArrayView bytes, bool relayed) { captureWrite(bytes, {}, relayed); });
}

SocketLine::~SocketLine()
{
    // Nobody is left to tell that a recording ended with the window.
    dropRecording();
    dropCapture();
    close();
}

void SocketLine::setLocalPort(qint32 port)
{
    checkPort(port, 0);
    mLocalPort = port;
}

int SocketLine::state() const
{
    if (mServer)
        return mState.conn == TcpState::Conn::Listening ? Listening : Open;
    if (mState.failed())
        return Error;
    if (mState.peerClosed())
        return Closing;
    if (mOutgoing)
        return mOutgoing->resolving() ? ResolvingHost : Connecting;
    if (!mSocket)
        return Closed;
    switch (mSocket->state()) {
    case QAbstractSocket::HostLookupState:
        return ResolvingHost;
    case QAbstractSocket::ConnectingState:
        return Connecting;
    case QAbstractSocket::ConnectedState:
        return Connected;
    case QAbstractSocket::BoundState:
        return Open;
    case QAbstractSocket::ClosingState:
        return Closing;
    case QAbstractSocket::ListeningState:
        return Listening;
    case QAbstractSocket::UnconnectedState:
        break;
    }
    return Closed;
}

bool SocketLine::isListener() const
{
    return mServer != nullptr;
}

qint64 SocketLine::bytesReceived() const
{
    // A hello on its way is not data.
    return mPending.size() +
           (mSocket && !mTlsOnHello && !mReadingHeld ? mSocket->bytesAvailable() : 0);
}

void SocketLine::connectTo(const QString &host, qint32 port)
{
    checkClosed(state());
    if (host.trimmed().isEmpty())
        throw Failure(FailureNumber::AddressNotAvailable,
                      QStringLiteral("Address not available: no host was given"));
    checkPort(port, 1);

    auto *outgoing = new OutgoingConnect(this);
    try {
        outgoing->start(host, quint16(port), quint16(mLocalPort));
    } catch (const Failure &) {
        delete outgoing;
        throw;
    }
    mOutgoing = outgoing;
    mConnection = nextConnectionId();
    mState.on(TcpState::Event::Connect);
    mRemoteHost = host;
    mRemotePort = port;
    connect(outgoing, &OutgoingConnect::established, this, &SocketLine::onEstablished);
    connect(outgoing, &OutgoingConnect::failed, this,
            [this](int number, const QString &description) {
                dropOutgoing();
                mState.on(TcpState::Event::Fail);
                if (mCoupling.failed)
                    mCoupling.failed(false, description);
                QPointer<SocketLine> self(this);
                emit errorOccurred(index(), qint16(number), description);
                if (self)
                    endRecording();
            });
}

void SocketLine::dropOutgoing()
{
    if (mOutgoing) {
        mOutgoing->cancel();
        mOutgoing->disconnect(this);
        mOutgoing->deleteLater();
        mOutgoing = nullptr;
    }
}

void SocketLine::onEstablished(qintptr descriptor)
{
    dropOutgoing();
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState)) {
        const Failure failure = socketFailure(socket->error(), socket->errorString());
        delete socket;
        mState.on(TcpState::Event::Fail);
        if (mCoupling.failed)
            mCoupling.failed(false, failure.description());
        QPointer<SocketLine> self(this);
        emit errorOccurred(index(), qint16(failure.number()), failure.description());
        if (self)
            endRecording();
        return;
    }
    adopt(socket);
    mAccepted = false;
    rememberEnds();
    connectedWithTls();
    emit connected(index());
}

void SocketLine::adopt(QSslSocket *socket)
{
    mSocket = socket;
    mPending.clear();
    mArrivalPosted = mProgressPosted = false;
    const TcpState::Tls tls = mState.tls;
    mState.on(TcpState::Event::Established);
    mState.tls = tls; // Connect with TLS awaits its connection
    mKept = UniqueFd::duplicate(socket->socketDescriptor());
    mReadTotal = 0;
    mSender.reset(socket);
    socket->setReadBufferSize(ReadChunk);
    connect(socket, &QTcpSocket::readyRead, this, [this] {
        if (mTlsOnHello) {
            readHello();
            return;
        }
        pull();
        postArrival();
    });
    const auto onWritten = [this](qint64 written) {
        if (const std::optional<QString> fault = mSender.written(written)) {
            post([this, gen = mPosted.generation(), text = *fault,
                  handed = mSender.sent() + mSocket->bytesToWrite()] {
                if (mPosted.isCurrent(gen))
                    emit sendFailed(index(), text, handed);
            });
        }
        postProgress();
        finishShutdown();
        if (mCoupling.written)
            mCoupling.written();
    };
    connect(socket, &QTcpSocket::bytesWritten, this, onWritten);
    // Under TLS, bytesWritten comes as bytes are encrypted; the system takes them later,
    // and only then is there room for more or is the send complete.
    connect(socket, &QSslSocket::encryptedBytesWritten, this, [onWritten] { onWritten(0); });
    connect(socket, &QTcpSocket::disconnected, this, &SocketLine::onSocketGone);
    watchTls(socket);
    connect(socket, &QTcpSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) { onSocketError(error); });
}

void SocketLine::pull()
{
    if (mTlsOnHello) {
        readHello();
        return;
    }
    if (mSocket && mPending.size() < ReadChunk)
        readInto(mPending, ReadChunk - mPending.size());
}

void SocketLine::readInto(QByteArray &to, qint64 most, bool evenHeld)
{
    // The bytes of an awaited hello are the handshake's.
    if (mTlsOnHello || (mReadingHeld && !evenHeld))
        return;
    // Asking for more than the socket holds would allocate all of it for a 64-byte arrival.
    const qint64 n = std::min(most, mSocket->bytesAvailable());
    if (n <= 0)
        return;
    if (mCoupling.read) {
        // A buffer of its own, shared by the coupling until its bytes are sent on, and by
        // the arrival; one read is never copied for the coupling.
        QByteArray piece = n >= ReadBuffers::Smallest ? mBuffers.take(n) : QByteArray();
        piece.resize(n);
        const qint64 got = mSocket->read(piece.data(), n);
        if (got <= 0)
            return;
        mReadTotal += got;
        piece.resize(got);
        captureRead(piece, {});
        if (to.isEmpty())
            to = piece;
        else
            to.append(piece);
        mCoupling.read(piece);
        return;
    }
    const qsizetype had = to.size();
    if (had == 0 && n >= ReadBuffers::Smallest)
        to = mBuffers.take(n);
    to.resize(had + n);
    const qint64 got = mSocket->read(to.data() + had, n);
    to.resize(had + std::max<qint64>(got, 0));
    if (got > 0) {
        mReadTotal += got;
        captureRead(QByteArrayView(to).sliced(had), {});
    }
}

void SocketLine::postArrival()
{
    if (mArrivalPosted || bytesReceived() == 0)
        return;
    mArrivalPosted = true;
    post([this, gen = mPosted.generation()] {
        if (!mPosted.isCurrent(gen))
            return;
        mArrivalPosted = false;
        pull();
        const qint64 total = bytesReceived();
        if (total > 0)
            emit dataArrival(index(), total);
    });
}

void SocketLine::postProgress()
{
    if (mProgressPosted)
        return;
    mProgressPosted = true;
    post([this, gen = mPosted.generation()] {
        if (!mPosted.isCurrent(gen) || !mSocket)
            return;
        mProgressPosted = false;
        // A failed send has said its last word.
        if (!mSender.reporting())
            return;
        // Encrypted bytes leaving change neither count: said once.
        const std::pair<qint64, qint64> progress{mSender.sent(), mSender.remaining()};
        if (progress != mLastProgress) {
            mLastProgress = progress;
            QPointer<SocketLine> self(this);
            emit sendProgress(index(), progress.first, progress.second);
            if (!self || !mPosted.isCurrent(gen))
                return;
        }
        if (mSender.takeCompletion())
            emit sendComplete(index());
    });
}

void SocketLine::onSocketGone()
{
    if (!mSocket || !mState.canRead())
        return;
    // No hello can follow: whatever came of one is shown as it came.
    mTlsOnHello.reset();
    if (mHandshakeClock)
        mHandshakeClock->stop();
    // What the peer sent before it went is still delivered, before the end.
    readInto(mPending, std::numeric_limits<qint64>::max(), true);
    // After our FIN, only plain bytes counted tell the peer's FIN from its reset.
    const bool weSentFin = mState.out == TcpState::Out::Shut;
    if ((!weSentFin || !mState.tlsStarted()) &&
        TcpDescriptor::wasReset(mKept, weSentFin, mReadTotal)) {
        captureEnd(PcapngWriter::End::Reset, PcapngWriter::Direction::Received);
        postArrival();
        fail(Failure(FailureNumber::ConnectionReset, QStringLiteral("Connection reset by peer")),
             true);
        return;
    }
    peerFinished();
}

void SocketLine::peerFinished()
{
    mState.on(TcpState::Event::PeerFin);
    captureEnd(PcapngWriter::End::Fin, PcapngWriter::Direction::Received);
    postArrival();
    post([this, gen = mPosted.generation()] {
        if (!mPosted.isCurrent(gen))
            return;
        QPointer<SocketLine> self(this);
        emit peerClosed(index());
        // Nothing more can arrive; a line above 0 has ended its recording in its release.
        if (self && mPosted.isCurrent(gen))
            endRecording();
    });
    // Our way stays open only for a coupling that takes it (a relay writes the rest);
    // otherwise the system ends it now, as the socket has let go.
    if (mCoupling.peerClosed && !mState.tlsStarted() && mKept.valid()) {
        mCoupling.peerClosed();
        return;
    }
    mKept.reset();
    mState.on(TcpState::Event::ShutdownSent);
    if (mCoupling.peerClosed)
        mCoupling.peerClosed();
}

UniqueFd SocketLine::takeWayOut()
{
    // A FIN asked for and not yet sent goes out through it too, behind the bytes it waits for.
    if (!mState.peerClosed() ||
        (mState.out != TcpState::Out::Open && mState.out != TcpState::Out::ShutAsked))
        return UniqueFd();
    mState.on(TcpState::Event::ShutdownAsked);
    return std::move(mKept);
}

void SocketLine::onSocketError(int socketError)
{
    const auto error = QAbstractSocket::SocketError(socketError);
    if (error == QAbstractSocket::RemoteHostClosedError) {
        onSocketGone();
        return;
    }
    if (!mSocket || !mState.canRead())
        return;
    captureEnd(PcapngWriter::End::Reset, PcapngWriter::Direction::Received);
    fail(tlsFailure(error).value_or(socketFailure(error, mSocket->errorString())));
}

void SocketLine::fail(const Failure &failure, bool peerReset)
{
    // Not the peer's doing: the line aborts the connection itself.
    captureEnd(PcapngWriter::End::Reset, PcapngWriter::Direction::Sent);
    mState.on(peerReset ? TcpState::Event::PeerReset : TcpState::Event::Fail);
    // The connection is given up: our own descriptor must not keep it open for the peer
    // (line 0 is not closed after an error).
    mKept.reset();
    mTlsOnHello.reset();
    if (mHandshakeClock)
        mHandshakeClock->stop();
    post([this, gen = mPosted.generation(), failure] {
        if (!mPosted.isCurrent(gen))
            return;
        QPointer<SocketLine> self(this);
        emit errorOccurred(index(), qint16(failure.number()), failure.description());
        if (self && mPosted.isCurrent(gen))
            endRecording();
    });
    if (mCoupling.failed)
        mCoupling.failed(peerReset, failure.description());
}

void SocketLine::checkConnected() const
{
    if (!mSocket || mSocket->state() != QAbstractSocket::ConnectedState || !mState.canRead())
        throw Failure(FailureNumber::NotConnected,
                      QStringLiteral("Not connected: the line has no open connection"));
    // Nothing of a TLS listener's connection may go out plain.
    if (mTlsOnHello && !mTlsOnHello->plaintextFirst)
        throw Failure(FailureNumber::NotConnected,
                      QStringLiteral("Not connected: the client's TLS hello has not come yet"));
    if (mState.out != TcpState::Out::Open)
        throw Failure(FailureNumber::NotConnected,
                      QStringLiteral("Not connected: the line has ended its sending"));
}

void SocketLine::sendData(const QString &text)
{
    checkConnected();
    mLastProgress = {-1, -1};
    if (mSender.sendText(text))
        postProgress();
    flushNow();
}

void SocketLine::sendFile(const QString &path)
{
    checkConnected();
    mLastProgress = {-1, -1};
    if (mSender.sendFile(path))
        postProgress();
    flushNow();
}

void SocketLine::flushNow()
{
    // A send the socket holds whole goes to the system now, not at the next turn of the
    // event loop: a reply reaches its peer a turn sooner. What was written is still reported
    // from the loop. A longer send would be written out here to its end by a fast peer.
    if (mSocket && mSocket->mode() == QSslSocket::UnencryptedMode && mSender.handedOver())
        mSocket->flush();
}

QString SocketLine::getData()
{
    return QString::fromLatin1(takeData());
}

QByteArray SocketLine::takeData()
{
    QByteArray data = std::move(mPending);
    mPending.clear();
    if (mSocket)
        readInto(data, std::numeric_limits<qint64>::max());
    // A failed write ends the recording, never what is shown.
    record(data);
    mBuffers.keep(data);
    return data;
}

qint64 SocketLine::close()
{
    // Whatever coupled this line lets go of the connection with it.
    const Coupling coupling = std::exchange(mCoupling, Coupling());
    mSender.keepHandedOver(false);
    mReadingHeld = false;
    if (coupling.closing)
        coupling.closing();
    mPosted.invalidate();
    mConnection = nextConnectionId();
    endRecording();
    dropOutgoing();
    if (mServer) {
        mServer->disconnect(this);
        mServer->close();
        mServer->deleteLater();
        mServer = nullptr;
    }
    qint64 dropped = 0;
    if (mSocket) {
        mSocket->disconnect(this);
        const bool writable =
            mState.canWrite() && mSocket->state() == QAbstractSocket::ConnectedState;
        // What was sent but not yet handed to the system would be lost on abort.
        if (writable && !mResetOnClose)
            mSender.handOverBeforeClose();
        dropped = writable ? mSender.undelivered() : 0;
        // A peer given an orderly end would take a cut stream for the whole of it.
        const bool reset = mResetOnClose || dropped > 0;
        if (reset) {
            dropped += TcpDescriptor::unsentInSystem(mKept);
            mKept.abortOnClose();
            const linger abortive{1, 0};
            ::setsockopt(int(mSocket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive,
                         sizeof abortive);
        } else {
            endTls();
        }
        captureEnd(reset ? PcapngWriter::End::Reset : PcapngWriter::End::Fin,
                   PcapngWriter::Direction::Sent);
        mSocket->abort();
        mSocket->deleteLater();
        mSocket = nullptr;
    }
    // The last descriptor of the connection: closing it sends the FIN or the reset.
    mKept.reset();
    endTls();
    // Ended in any case: a line closed while connecting has no connection to end.
    stopCapture();
    mState.on(TcpState::Event::Close);
    mAccepted = mResetOnClose = false;
    mArrivalPosted = mProgressPosted = false;
    mReadTotal = 0;
    mPending.clear();
    mBuffers.clear();
    mPeerIP.clear();
    mLocalAddress.clear();
    mBoundPort = 0;
    mSender.reset(nullptr);
    return dropped;
}
