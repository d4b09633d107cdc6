// SocketLine as a listener: binding, listening, and the connection requests it hands to
// other lines to accept.
#include "lines/socketline.h"

#include "base/failure.h"
#include "lines/lineids.h"
#include "lines/socketfailure.h"

#include <QHash>
#include <QSslSocket>
#include <QTcpServer>

#include <limits>

#include <unistd.h>

namespace {

// A connection request with both its ends as they stood when it arrived: a peer
// that resets before the request is answered takes them from its socket.
struct Request
{
    QPointer<QSslSocket> socket;
    QHostAddress localAddress;
    QHostAddress peerAddress;
    quint16 localPort = 0;
    quint16 peerPort = 0;
    std::shared_ptr<const SocketLine::AcceptTls> tls; // the listener's, when it starts TLS
    // Taken before Qt reads anything, so a FIN or a reset before the accept is told apart.
    std::shared_ptr<UniqueFd> kept;
};

// Every connection is a QSslSocket, so any line can start TLS later; until then it is
// plain TCP.
class LineServer final : public QTcpServer
{
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        if (socket->setSocketDescriptor(descriptor)) {
            addPendingConnection(socket);
        } else {
            delete socket;
            ::close(int(descriptor));
        }
    }
};

// Requests that reached a listening line and wait for another line to accept them.
QHash<qint32, Request> &pendingRequests()
{
    static QHash<qint32, Request> requests;
    return requests;
}

qint32 nextRequestId()
{
    static qint32 next = 0;
    next = next == std::numeric_limits<qint32>::max() ? 1 : next + 1;
    return next;
}

} // namespace

void checkClosed(int state)
{
    if (state != Line::Closed)
        throw Failure(FailureNumber::InvalidArgument,
                      QStringLiteral("Invalid operation: the line is not closed"));
}

QHostAddress bindAddress(const QString &address)
{
    QHostAddress host(QHostAddress::Any);
    if (!address.isEmpty() && !host.setAddress(address))
        throw Failure(FailureNumber::AddressNotAvailable,
                      QStringLiteral("Address not available: not an IP address of this machine"));
    // Qt takes "::" as IPv6 only, yet a line is shown by this machine's IPv4 address;
    // both families make that address, 127.0.0.1 and ::1 all reach it.
    if (host.protocol() == QAbstractSocket::IPv6Protocol &&
        host.isEqual(QHostAddress(QHostAddress::AnyIPv6), QHostAddress::StrictConversion))
        host = QHostAddress(QHostAddress::Any);
    return host;
}

void checkPort(qint32 port, int lowest)
{
    if (port < lowest || port > 65535)
        throw Failure(
            FailureNumber::InvalidArgument,
            QStringLiteral("Invalid port number %1 (must be %2 to 65535)").arg(port).arg(lowest));
}

void SocketLine::bind(qint32 port, const QString &address)
{
    checkClosed(state());
    checkPort(port, 0);
    const QHostAddress host = bindAddress(address);

    auto *server = new LineServer(this);
    if (!server->listen(host, quint16(port))) {
        const Failure failure = socketFailure(server->serverError(), server->errorString());
        delete server;
        throw failure;
    }
    // Requests wait in the system's queue until listen().
    server->pauseAccepting();
    server->setMaxPendingConnections(std::numeric_limits<int>::max());
    connect(server, &QTcpServer::newConnection, this, [this, server] {
        while (server->hasPendingConnections()) {
            auto *socket = static_cast<QSslSocket *>(server->nextPendingConnection());
            const qint32 id = nextRequestId();
            auto kept = std::make_shared<UniqueFd>(UniqueFd::duplicate(socket->socketDescriptor()));
            pendingRequests().insert(id, {socket, socket->localAddress(), socket->peerAddress(),
                                          socket->localPort(), socket->peerPort(), mAcceptTls,
                                          std::move(kept)});
            post([this, id, gen = mPosted.generation()] {
                if (mPosted.isCurrent(gen) && pendingRequests().value(id).socket)
                    emit connectionRequest(index(), id);
                // Not taken by another line: the peer learns at once.
                discardRequest(id);
            });
        }
    });
    mServer = server;
    mLocalPort = server->serverPort();
    mConnection = nextConnectionId();
    mState.on(TcpState::Event::Bind);
}

void SocketLine::listen()
{
    if (!mServer || mState.conn != TcpState::Conn::Bound)
        throw Failure(FailureNumber::InvalidArgument,
                      QStringLiteral("Invalid operation: the line is not bound"));
    mState.on(TcpState::Event::Listen);
    mServer->resumeAccepting();
}

void SocketLine::discardRequest(qint32 requestId)
{
    QPointer<QSslSocket> socket = pendingRequests().take(requestId).socket;
    if (socket) {
        socket->abort();
        socket->deleteLater();
    }
}

void SocketLine::accept(qint32 requestId)
{
    checkClosed(state());
    const Request request = pendingRequests().take(requestId);
    QSslSocket *socket = request.socket;
    if (!socket)
        throw Failure(FailureNumber::InvalidArgument,
                      QStringLiteral("Invalid argument: no such connection request"));
    socket->setParent(this);
    adopt(socket);
    if (request.kept && request.kept->valid())
        mKept = std::move(*request.kept);
    mAccepted = true;
    mConnection = nextConnectionId();
    mPeerIP = addressText(request.peerAddress);
    mRemotePort = request.peerPort;
    mLocalAddress = request.localAddress;
    mBoundPort = request.localPort;
    mRemoteHost = mPeerIP;
    // A TLS listener's client sends its hello, not data.
    if (request.tls) {
        mTlsVerify = request.tls->verify;
        mHandshakeLimit = request.tls->limit;
        awaitHello(request.tls->config, false);
    } else if (socket->bytesAvailable() > 0) {
        pull();
        postArrival();
    }
    if (socket->state() != QAbstractSocket::ConnectedState)
        onSocketGone();
}
