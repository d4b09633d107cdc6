#pragma once

#include "base/failure.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>

#include "lines/line.h"
#include "lines/linesender.h"
#include "lines/posted.h"
#include "lines/readbuffers.h"
#include "lines/relayend.h"
#include "lines/tcpdescriptor.h"
#include "lines/tcpstate.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class OutgoingConnect;
class QTcpServer;
class QSslSocket;
class QTcpSocket;
class QTimer;

// One numbered TCP endpoint, listening or connected. Operations fail at once by
// throwing Failure; everything that happens later reaches the program as a signal,
// and every signal is delivered from the event loop, never from inside an operation.
class SocketLine final : public Line, public RelayEnd
{
    Q_OBJECT

public:
    // At most this much is read per arrival; a line holding this much unread
    // stops reading, so a flooding peer meets TCP back-pressure.
    static constexpr qint64 ReadChunk = 256 * 1024;

    explicit SocketLine(int index, QObject *parent = nullptr);
    ~SocketLine() override;

    // Different for every connection or listener a line holds, and changed by close(),
    // so a number that meanwhile belongs to another connection is told apart.
    quint64 connectionId() const override { return mConnection; }
    bool isListener() const override;

    QString localIP() const override;
    int localPort() const override;
    void setLocalPort(qint32 port);
    QString remoteHost() const override { return mRemoteHost; }
    QString remoteHostIP() const override;
    int remotePort() const override;
    int state() const override;
    qint64 bytesReceived() const override;
    Peer arrivalPeer() const override;

    void bind(qint32 port, const QString &address);
    void listen();
    void accept(qint32 requestId);
    void connectTo(const QString &host, qint32 port);
    void sendData(const QString &text) override;
    // Sends the bytes the file holds now, read as the socket drains. Throws Failure
    // when it cannot be opened or read; a read that fails later ends the send with
    // sendFailed instead of sendComplete.
    void sendFile(const QString &path) override;
    // What arrived and was not taken yet, each byte one character (Latin-1).
    QString getData() override;
    // The same as bytes.
    QByteArray takeData() override;
    // Bytes not yet sent when it closes are dropped, and then the peer is reset rather than
    // given an orderly end it would take for the whole stream; returns how many.
    qint64 close() override;

    // TLS. A line's connection stays plain until one of these starts the handshake.
    // The client handshake: now on a connected line, or once a line still connecting is
    // connected. peerName is sent (SNI) and checked against the certificate; with verify
    // any certificate problem fails the line, else each is reported and the handshake
    // goes on. Throws Failure when the line has no connection or has TLS already.
    void startClientEncryption(const QSslConfiguration &config, const QString &peerName,
                               bool verify) override;
    // On a connected line, the server handshake, begun by the client's hello, so that a
    // go-ahead sent after this still goes out plain and what the client sends before its
    // hello arrives as plaintext. On a listening line, every connection it accepts from now
    // on awaits its client's hello at once. The handshake agrees on the first of the
    // configured ALPN protocols that the client offers, or none. With verify, a client
    // certificate with a problem fails the line; a client may send none.
    void startServerEncryption(const QSslConfiguration &config, bool verify) override;
    // A handshake started from now on that has not completed this long after it started
    // fails the line (12002); on a listening line, for each connection it accepts. 0: never.
    void setHandshakeLimit(int milliseconds) override { mHandshakeLimit = milliseconds; }
    // The handshake has completed.
    bool isEncrypted() const override;
    // A listener's: whether the connections it accepts verify their client's certificate.
    bool acceptsWithVerify() const override;
    // A handshake has begun, or is awaited, on the line's connection.
    bool hasTlsStarted() const override;
    // The peer of a TLS session closed the connection without ending TLS first, so what
    // came last may have been cut short.
    bool tlsTruncated() const override { return mState.tls == TcpState::Tls::Truncated; }
    // Where the connection stands, each way.
    const TcpState &tcpState() const { return mState; }
    bool closedBySelf() const override;

    // A line accepted by a listener was opened by its peer.
    std::optional<PcapngWriter::Conversation> captureConversation() const override;

    // The first non-loopback IPv4 address of an interface that is up, else 127.0.0.1.
    static QString machineAddress();

    // As one side of a relay (see RelayEnd); the coupling's callbacks are told from inside
    // the line's handling, ready when it emits connected or encrypted.
    int index() const override { return Line::index(); }
    void couple(Coupling coupling) override;
    // The peer had closed its way: the line is Closing.
    bool hadPeerClosed() const override;
    // While held, nothing is read from the connection, so its peer meets TCP back-pressure
    // (the socket buffers ReadChunk at most); let go, what waits is read from the event loop.
    void holdReading(bool hold) override;
    // Bytes another line read: sent behind what was sent so far and before what follows,
    // but part of no send, so they show in no progress and complete nothing. Ignored unless
    // canSendRelayed().
    void sendRelayed(const QByteArray &bytes) override;
    // Connected, its way out open (also after the peer's FIN on a plain connection), and
    // not waiting for a TLS listener's hello.
    bool canSendRelayed() const override;
    qint64 sendBacklog() const override;
    // Once everything handed over is written: a half-close (FIN) on a plain connection;
    // TLS has no half-close, so there its session is ended and the connection closed.
    void shutdownWrite() override;
    bool isWriteShut() const override
    {
        return mState.out == TcpState::Out::Shut || mState.out == TcpState::Out::Closed;
    }
    void resetOnClose() override;
    // After the peer's FIN on a plain coupled connection: our own descriptor of it, whose way
    // out is still open, for the coupling to write the rest to (see takeUnsent()). Invalid
    // when there is none; the line no longer writes to the connection.
    UniqueFd takeWayOut() override;
    // After the peer closed a plain connection: what the line had handed to its socket and
    // the system had not taken, then relayed bytes waiting, in order; the socket dropped them.
    std::deque<QByteArray> takeUnsent() override { return mSender.takeUnsent(); }
    // Pairs the line's capture with another line's; an end that is no line pairs with none.
    void pairCapture(RelayEnd *other, bool clientSide) override;

    // A listener's TLS, handed to each connection it accepts.
    struct AcceptTls
    {
        QSslConfiguration config;
        bool verify = false;
        int limit = 0;
    };

private:
    template <typename F> void post(F &&f) { mPosted.post(std::forward<F>(f)); }
    void adopt(QSslSocket *socket);
    // TLS (socketlinetls.cpp)
    void checkTlsCanStart() const;
    void awaitHello(const QSslConfiguration &config, bool plaintextFirst);
    void readHello();
    void startHandshakeClock();
    void connectedWithTls();
    void watchTls(QSslSocket *socket);
    void rejectPeer(const QSslError &error);
    std::optional<Failure> tlsFailure(int socketError) const;
    void endTls();
    // peerReset: the peer reset the connection, else the line gives up on it.
    void fail(const Failure &failure, bool peerReset = false);
    void onEstablished(qintptr descriptor);
    void dropOutgoing();
    void rememberEnds();
    // An IPv4 address written as such even when it came mapped into IPv6.
    static QString addressText(const QHostAddress &address);
    void pull();
    // Qt closed the socket: the peer's FIN or its reset.
    void onSocketGone();
    // evenHeld: read even while reading is held (the peer closed: nothing more comes).
    void readInto(QByteArray &to, qint64 most, bool evenHeld = false);
    void finishShutdown();
    void postArrival();
    void postProgress();
    void flushNow();
    void checkConnected() const;
    void onSocketError(int socketError);
    void peerFinished();
    static void discardRequest(qint32 requestId);
    // Tells the coupling when the line is ready (socketlinerelayend.cpp).
    void watchReady();

    quint64 mConnection = 0;
    Posted mPosted{this}; // invalidated on close, so events of an old socket are dropped
    QPointer<QTcpServer> mServer;
    QPointer<QSslSocket> mSocket;
    OutgoingConnect *mOutgoing = nullptr; // the handshake of a connect, until it stands
    TcpState mState;
    bool mAccepted = false; // opened by the peer
    // Our own descriptor of the connection: Qt closes its socket at the peer's FIN or reset,
    // this one keeps it for telling them apart and for the tail.
    UniqueFd mKept;
    qint64 mReadTotal = 0; // bytes of the stream taken from the socket (plain)

    int mLocalPort = 0;
    QString mRemoteHost;
    int mRemotePort = 0;
    QString mPeerIP; // kept after the peer closes, until we close
    QHostAddress mLocalAddress;
    int mBoundPort = 0;

    QByteArray mPending;
    ReadBuffers mBuffers;
    bool mArrivalPosted = false;
    bool mProgressPosted = false;
    std::pair<qint64, qint64> mLastProgress{-1, -1}; // sent and left, as last reported
    LineSender mSender;
    Coupling mCoupling;
    bool mReadyWatched = false;
    bool mReadingHeld = false;
    bool mResetOnClose = false;

    struct TlsStart
    {
        QSslConfiguration config;
        QString peerName;
        bool verify = false;
    };
    struct HelloWait
    {
        QSslConfiguration config;
        bool plaintextFirst = false; // STARTTLS: bytes before the hello are plaintext
    };
    std::optional<TlsStart> mTlsOnConnect;       // Connect with TLS, until connected
    std::optional<HelloWait> mTlsOnHello;        // a server handshake awaiting the hello
    std::shared_ptr<const AcceptTls> mAcceptTls; // a listener's
    bool mTlsVerify = false;
    QString mTlsRejection; // why verifying refused the peer's certificate
    int mHandshakeLimit = 0;
    QTimer *mHandshakeClock = nullptr; // the handshake time limit
};
