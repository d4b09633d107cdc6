/*
 * Runs a RelayPair between two SocketLines over real loopback connections and checks what the
 * peers at both ends see. RelayFixture listens, couples a client line and a target line for the
 * connection it accepts, and records what was read, lost and finished. The peers are bare
 * descriptors, TLS sockets or socat processes, so bytes, FINs and resets enter at one end and are
 * judged at the other. Everything runs on one thread through the event loop, so nothing moves
 * until a test waits. Many tests also compare the process's open descriptors before and after,
 * with the objects under test in an inner block so that they are gone by the second count.
 */
#include "lines/relaypair.h"
#include "lines/socketline.h"
#include "support/tlstools.h"

#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <random>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Milliseconds, and an upper limit: the waits that use it return as soon as their condition holds,
// so a generous value costs time only when a test fails.
constexpr int Timeout = 30000;

// Counts the entries of /proc/self/fd. The result is too high by the entries "." and ".." and by
// the descriptor opendir itself holds: with 10 open it gives 13. The excess is the same at each
// call, so two results can be compared, but one alone is not the true number.
int openDescriptors()
{
    int count = 0;
    if (DIR *dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir))
            ++count;
        ::closedir(dir);
    }
    return count;
}

// The same size and seed give the same bytes on each run, so a failure can be repeated. The tests
// use a different seed per stream, so bytes that went the wrong way would not match. The first 256
// bytes are overwritten with 0, 1, 2 and so on, which makes streams of different seeds alike there
// and different after it.
QByteArray randomBytes(qsizetype size, unsigned seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    std::mt19937 rng(seed);
    for (char &c : bytes)
        c = char(rng());
    // Every byte value, whatever the size.
    for (int c = 0; c < 256 && c < size; ++c)
        bytes[c] = char(c);
    return bytes;
}

// A port nobody listens on right now.
int freePort()
{
    // The probe closes when it goes out of scope, which is what leaves the port unused for the
    // caller. Nothing reserves it after that, so another process could still take it before it is
    // used. The result is 0 if no port could be had.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// A TCP peer on a bare descriptor: it half-closes and resets as a test asks, and sees
// exactly how its connection ended (Qt closes a socket at its peer's FIN and reads a reset
// as a close).
class RawPeer final
{
public:
    // Takes ownership of the descriptor. It is made non-blocking because readSome and writeSome
    // loop until the system has no more to give or take, and a blocking call there would stop the
    // event loop that the relay under test runs on too. The notifier callbacks hold this, so the
    // object must stay at one address; the tests keep it behind a unique_ptr.
    explicit RawPeer(int fd) : mFd(fd)
    {
        ::fcntl(mFd, F_SETFL, ::fcntl(mFd, F_GETFL) | O_NONBLOCK);
        mRead = std::make_unique<QSocketNotifier>(mFd, QSocketNotifier::Read);
        mWrite = std::make_unique<QSocketNotifier>(mFd, QSocketNotifier::Write);
        // A connected socket is writable nearly all the time, so this notifier would fire without
        // pause. It is on only while there are bytes to write or a FIN to send.
        mWrite->setEnabled(false);
        // The notifier is also the context of its own connection, so resetting it in closeNow ends
        // the callback with it.
        QObject::connect(mRead.get(), &QSocketNotifier::activated, mRead.get(),
                         [this] { readSome(); });
        QObject::connect(mWrite.get(), &QSocketNotifier::activated, mWrite.get(),
                         [this] { writeSome(); });
    }
    ~RawPeer() { closeNow(); }

    // wait: until the connection stands (on loopback, at once unless the listener's queue
    // is full).
    static std::unique_ptr<RawPeer> connectTo(quint16 port, bool wait = true)
    {
        // With wait the connect blocks until it is settled. Without it the socket is non-blocking
        // from the start and EINPROGRESS counts as success, so the peer returned may not be
        // connected yet. Any other failure closes the descriptor and gives null.
        const int fd =
            ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 &&
            (wait || errno != EINPROGRESS)) {
            ::close(fd);
            return nullptr;
        }
        return std::make_unique<RawPeer>(fd);
    }

    // Only queues: the bytes go out from writeSome once the event loop runs. Several calls before
    // that are joined in order, so a send made while earlier bytes are still waiting follows them.
    void send(const QByteArray &bytes)
    {
        mOut.append(bytes);
        mWrite->setEnabled(true);
    }
    // FIN once everything given is written.
    void shutdownWrite()
    {
        // The FIN waits in a flag, because shutting down here would cut off what is still in mOut.
        // Enabling the notifier matters when nothing is queued: writeSome then skips its loop and
        // goes straight to the shutdown.
        mShutAfter = true;
        mWrite->setEnabled(true);
    }
    // While off, received bytes pile up in the system's buffer until TCP holds the sender back,
    // which is how the tests play a slow reader. After an end or an error the notifier stays off
    // whatever is asked, since a finished socket reads as ready for ever.
    void setReading(bool reading) { mRead->setEnabled(reading && !eof && error == 0); }
    // RST.
    void reset()
    {
        // Linger on with a time of zero makes the close drop unsent bytes and send RST in place of
        // FIN. It must be set before closeNow, which does the closing.
        const linger abortive{1, 0};
        ::setsockopt(mFd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        closeNow();
    }
    // The notifiers go first, so that neither watches a descriptor number that has been closed and
    // may be given out again. The exchange leaves -1 behind, so the destructor can call this again
    // after reset without closing a number that now belongs to something else.
    void closeNow()
    {
        mRead.reset();
        mWrite.reset();
        if (mFd >= 0)
            ::close(std::exchange(mFd, -1));
    }
    // Bytes the system took from this peer, which may still sit in its buffers; it does not mean
    // the other end has read them. unsent is the rest, still in mOut: with 100 bytes queued and 30
    // taken, sent grows by 30 and unsent gives 70.
    qint64 sent() const { return mSent; }
    qint64 unsent() const { return mOut.size() - mOutAt; }

    QByteArray received;
    bool eof = false;
    int error = 0;
    // Called from readSome when the FIN is read, after everything before it has been added to
    // received and reading has been switched off. It may send from there, as the other direction
    // is still open.
    std::function<void()> onEof;

private:
    void readSome()
    {
        // Drains the socket in one go, up to 256 KiB a call, until it would block, ends or fails.
        // A return of 0 is the FIN and sets eof; a reset arrives as an error and sets error to
        // ECONNRESET. The tests tell an orderly end from an abort by which of the two is set.
        char buffer[256 * 1024];
        for (;;) {
            const ssize_t n = ::recv(mFd, buffer, sizeof buffer, 0);
            if (n > 0) {
                received.append(buffer, n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (n == 0)
                eof = true;
            else
                error = errno;
            // Off before onEof runs: at the end of a stream the descriptor stays readable, and the
            // notifier would keep calling back.
            mRead->setEnabled(false);
            if (eof && onEof)
                onEof();
            return;
        }
    }
    void writeSome()
    {
        // The system may take just part of the rest, so mOutAt moves on and mOut is kept whole
        // until the last byte is gone. That spares shifting megabytes after each partial write.
        // When the socket is full the notifier stays enabled and the loop resumes from mOutAt at
        // the next call. MSG_NOSIGNAL turns a write to a closed connection into an error, where
        // SIGPIPE would by default end the test process.
        while (mOutAt < mOut.size()) {
            const ssize_t n =
                ::send(mFd, mOut.constData() + mOutAt, size_t(mOut.size() - mOutAt), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (n < 0) {
                error = errno;
                mWrite->setEnabled(false);
                return;
            }
            mOutAt += n;
            mSent += n;
        }
        // Reached with everything written. The notifier is switched off before the FIN goes out,
        // and the flag is cleared so that the FIN is sent once for each request.
        mOut.clear();
        mOutAt = 0;
        mWrite->setEnabled(false);
        if (mShutAfter) {
            mShutAfter = false;
            ::shutdown(mFd, SHUT_WR);
        }
    }

    int mFd = -1;
    std::unique_ptr<QSocketNotifier> mRead, mWrite;
    QByteArray mOut;
    qsizetype mOutAt = 0;
    qint64 mSent = 0;
    bool mShutAfter = false;
};

// Takes each connection it accepts as a bare descriptor.
class RawServer final : public QTcpServer
{
public:
    // The latest.
    RawPeer *peer() const { return peers.empty() ? nullptr : peers.back().get(); }
    // Owns the peers in the order they were accepted. The pointers keep each peer at its address
    // when the vector grows, so a reference taken from peer() lasts until the vector is cleared or
    // the server destroyed.
    std::vector<std::unique_ptr<RawPeer>> peers;

protected:
    // Not calling the base class means no QTcpSocket is made and nothing enters the pending queue,
    // so hasPendingConnections says nothing about this server; a test waits for peer() to be
    // non-null.
    void incomingConnection(qintptr descriptor) override
    {
        peers.push_back(std::make_unique<RawPeer>(int(descriptor)));
    }
};

// A TLS server peer: each connection it accepts is a QSslSocket with the given pair,
// encrypting at once or, for STARTTLS, when told.
class TlsServer final : public QTcpServer
{
public:
    QSslConfiguration config;
    bool encryptAtOnce = true;
    QPointer<QSslSocket> peer;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // The server is its parent and deletes it. The configuration, with the certificate and
        // key, must be set before encryption starts, since the handshake uses what the socket
        // holds then. peer points to the latest connection and turns null when that socket is
        // destroyed.
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setSslConfiguration(config);
        peer = socket;
        if (encryptAtOnce)
            socket->startServerEncryption();
    }
};

// The relay as the window runs it: a listening line (0), and for the connection it accepts a
// client line (1) and a target line (2) coupled by a pair. Like the window it takes every
// arrival, releases a line whose peer closed or that failed, releases the survivor on
// partnerLost (reset first when asked) and deletes the pair when it has finished.
class RelayFixture final : public QObject
{
public:
    RelayFixture() : listener(0), client(1), target(2)
    {
        for (SocketLine *line : {&client, &target}) {
            const int n = line->index();
            // Takes what has arrived and notes how much the pair holds at that moment. The pair is
            // checked because data can arrive when there is none: before it is made, or after it
            // has finished and been deleted. mostHeld is thus the highest value sampled at an
            // arrival, not a continuous measurement.
            connect(line, &SocketLine::dataArrival, this, [this, line, n] {
                shown[n] += line->takeData();
                if (pair)
                    mostHeld = std::max(mostHeld, pair->heldBytes());
            });
            connect(line, &SocketLine::peerClosed, this, [line] { line->close(); });
            connect(line, &SocketLine::errorOccurred, this, [line] { line->close(); });
        }
        // The order counts. The client line takes the connection, the target line starts its own,
        // and afterConnect can then set up TLS on the target before the pair exists to relay
        // anything into it. The fixture follows one pair at a time, so a test must let a
        // connection finish before it opens the next.
        connect(&listener, &SocketLine::connectionRequest, this, [this](int, qint32 id) {
            client.accept(id);
            target.connectTo(targetHost, targetPort);
            if (afterConnect)
                afterConnect();
            pair = new RelayPair(&client, &target, this);
            ++pairs;
            connect(pair, &RelayPair::partnerLost, this,
                    [this](int survivor, int failed, bool reset, const QString &why) {
                        // Recorded before the survivor is released, so a test can see what was
                        // reported. closeAsReset has to come before close, while the line still
                        // has its connection to be reset. The numbers are line indexes: 1 is the
                        // client line and 2 the target line.
                        lost.append({survivor, failed, reset, why});
                        SocketLine &line = survivor == 1 ? client : target;
                        if (reset)
                            pair->closeAsReset(&line);
                        line.close();
                    });
            connect(pair, &RelayPair::finished, this, [this] {
                ++finished;
                // The pair is in the middle of emitting this signal, so deleting it at once would
                // destroy the object whose code is still running. The QPointer turns null when the
                // deletion happens.
                pair->deleteLater();
            });
        });
    }
    // The pair was given pointers to the client and target lines. As a child it would be deleted
    // by the QObject base, which is after the member lines are destroyed, so it is deleted here
    // first. If it has already gone the pointer is null and this does nothing.
    ~RelayFixture() override { delete pair; }

    // The target is only remembered here and is connected to when a client arrives. Binding to
    // port 0 lets the system choose a free port, so port() has a useful value only after this
    // call.
    void listen(const QString &host, int port)
    {
        targetHost = host;
        targetPort = port;
        listener.bind(0, QStringLiteral("127.0.0.1"));
        listener.listen();
    }
    quint16 port() const { return quint16(listener.localPort()); }

    struct Lost
    {
        int survivor = 0;
        int failed = 0;
        bool reset = false;
        QString why;
    };

    SocketLine listener, client, target;
    QString targetHost;
    int targetPort = 0;
    std::function<void()> afterConnect;
    QPointer<RelayPair> pair;
    // Indexed by line number, so 1 holds what came from the client and 2 what came from the
    // target. Entry 0 belongs to the listener and stays empty.
    QByteArray shown[3];
    QList<Lost> lost;
    int pairs = 0;
    int finished = 0;
    qint64 mostHeld = 0;
};

// A relayed connection between two bare peers.
struct Relayed
{
    // The server listens first because the relay needs its port. Success means both connections
    // stand: the client's to the relay and the relay's to the server. After that server.peer() can
    // be dereferenced.
    bool open()
    {
        if (!server.listen(QHostAddress::LocalHost, 0))
            return false;
        relay.listen(QStringLiteral("127.0.0.1"), server.serverPort());
        client = RawPeer::connectTo(relay.port());
        return client && QTest::qWaitFor([this] { return server.peer() != nullptr; }, Timeout);
    }

    // Members are destroyed in reverse order, so the client peer goes first, then the relay with
    // its lines and pair, and the server with its peers last.
    RawServer server;
    RelayFixture relay;
    std::unique_ptr<RawPeer> client;
};

// Until the peer has handed the system nothing more for a while: whatever reads its bytes
// has stopped.
void waitUntilStalled(const RawPeer &peer)
{
    // No real count is -1, so there is at least one wait. The peer counts as stalled when two
    // readings 500 ms apart are equal, which makes the shortest call half a second. qWait runs the
    // event loop; without it neither the peers nor the relay could move a byte.
    qint64 last = -1;
    while (peer.sent() != last) {
        last = peer.sent();
        QTest::qWait(500);
    }
}

// Gives an empty configuration if either file cannot be opened, which the TLS test catches for the
// relay's side by looking for a null private key. The key is read as an elliptic-curve key, so the
// pair in the files must be of that kind. VerifyNone means the server does not ask its client for
// a certificate.
QSslConfiguration serverConfig(const TestPair &pair)
{
    QFile certificate(pair.certificate);
    QFile key(pair.key);
    if (!certificate.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
        return {};
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(certificate.readAll()));
    config.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    return config;
}

} // namespace

class tst_RelayPair : public QObject
{
    Q_OBJECT

private slots:
    void forwardsExactlyBothWays_data();
    void forwardsExactlyBothWays();
    void slowReaderHoldsTheOtherSideBack();
    void clientBytesWaitForTheTarget_data();
    void clientBytesWaitForTheTarget();
    void halfCloseIsPassedOn_data();
    void halfCloseIsPassedOn();
    void halfCloseMeetsRealPrograms_data();
    void halfCloseMeetsRealPrograms();
    void resetIsPassedOn_data();
    void resetIsPassedOn();
    void unreachableTargetClosesTheClient_data();
    void unreachableTargetClosesTheClient();
    void typedSendGoesBetweenRelayedBytes_data();
    void typedSendGoesBetweenRelayedBytes();
    void tlsOnBothSides_data();
    void tlsOnBothSides();
    void pairDestroyedMidFlowLeavesNothing_data();
    void pairDestroyedMidFlowLeavesNothing();
    void manyConnectionsInARowGiveDescriptorsBack();
    void finsFromBothPeersDeliverEverything();
};

void tst_RelayPair::forwardsExactlyBothWays_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("splits");
    QTest::newRow("every byte value, random splits") << qsizetype(200 * 1024) << true;
    QTest::newRow("8 MiB each way at once") << qsizetype(8 * 1024 * 1024) << false;
}

void tst_RelayPair::forwardsExactlyBothWays()
{
    QFETCH(qsizetype, size);
    QFETCH(bool, splits);
    const int descriptors = openDescriptors();
    {
        Relayed relayed;
        QVERIFY(relayed.open());
        RelayFixture &relay = relayed.relay;
        std::unique_ptr<RawPeer> &client = relayed.client;
        RawPeer &target = *relayed.server.peer();

        const QByteArray up = randomBytes(size, 1);
        const QByteArray down = randomBytes(size, 2);
        if (splits) {
            // Pieces of every size from 1 byte, each given to the system on its own.
            std::mt19937 rng(3);
            // The two directions are cut from the same random sequence but keep their own
            // positions. The timer fires at interval 0, so control returns to the event loop after
            // each round and pieces of both directions mix.
            qsizetype upAt = 0, downAt = 0;
            QTimer feeder;
            QObject::connect(&feeder, &QTimer::timeout, &feeder, [&] {
                const auto piece = [&](const QByteArray &all, qsizetype &at) {
                    // A piece is 1 to 3000 bytes, cut to what is left: with 500 bytes remaining
                    // and a draw of 1200 it is 500. The guards below keep it from being called
                    // with nothing left. It stops once both positions are at their ends.
                    const qsizetype n = std::min<qsizetype>(1 + rng() % 3000, all.size() - at);
                    QByteArray bytes = all.mid(at, n);
                    at += n;
                    return bytes;
                };
                if (upAt < up.size())
                    client->send(piece(up, upAt));
                if (downAt < down.size())
                    target.send(piece(down, downAt));
                if (upAt == up.size() && downAt == down.size())
                    feeder.stop();
            });
            feeder.start(0);
            QTRY_VERIFY_WITH_TIMEOUT(!feeder.isActive(), Timeout);
        } else {
            // Both calls only queue, so the two streams start together when the wait below runs
            // the event loop, and the relay has to carry both directions at once.
            client->send(up);
            target.send(down);
        }
        // The sizes are waited for first, as they are cheap to poll and a failure shows how far
        // the transfer came. The full comparison is then made once.
        QTRY_COMPARE_WITH_TIMEOUT(target.received.size(), up.size(), Timeout);
        QTRY_COMPARE_WITH_TIMEOUT(client->received.size(), down.size(), Timeout);
        QVERIFY(target.received == up);
        QVERIFY(client->received == down);
        // Both sides are shown as they were read.
        QTRY_COMPARE_WITH_TIMEOUT(relay.shown[1].size(), up.size(), Timeout);
        QTRY_COMPARE_WITH_TIMEOUT(relay.shown[2].size(), down.size(), Timeout);
        QVERIFY(relay.shown[1] == up);
        QVERIFY(relay.shown[2] == down);
        QVERIFY(relay.mostHeld <= 3 * RelayPair::Bound);
    }
    // Retried because some descriptors are given back only when the event loop runs again, after
    // the objects in the block are gone.
    QTRY_COMPARE_WITH_TIMEOUT(openDescriptors(), descriptors, Timeout);
}

// The target does not read, so its connection fills, then the pair, then the client line, until
// the client's own writes block. Bytes left unsent at the client prove that the pressure reached
// it. Once reading resumes, the whole flood must still come through unchanged.
void tst_RelayPair::slowReaderHoldsTheOtherSideBack()
{
    Relayed relayed;
    QVERIFY(relayed.open());
    RelayFixture &relay = relayed.relay;
    std::unique_ptr<RawPeer> &client = relayed.client;
    RawPeer &target = *relayed.server.peer();
    target.setReading(false);

    // Far more than the system's buffers on every hop can hold.
    const QByteArray flood = randomBytes(64 * 1024 * 1024, 4);
    client->send(flood);
    // Checked only after the flow has stopped, when the buffers on the way are as full as they
    // will get. Earlier, unsent bytes would show no more than that the transfer was still going
    // on.
    waitUntilStalled(*client);
    QVERIFY2(client->unsent() > 0, "the relay read everything");
    QVERIFY2(relay.pair->heldBytes() <= 3 * RelayPair::Bound,
             qPrintable(QString::number(relay.pair->heldBytes())));
    QVERIFY2(relay.mostHeld <= 3 * RelayPair::Bound, qPrintable(QString::number(relay.mostHeld)));
    QVERIFY(relay.client.bytesReceived() <= SocketLine::ReadChunk);

    target.setReading(true);
    QTRY_COMPARE_WITH_TIMEOUT(target.received.size(), flood.size(), 60000);
    QVERIFY(target.received == flood);
    QVERIFY(relay.mostHeld <= 3 * RelayPair::Bound);
}

void tst_RelayPair::clientBytesWaitForTheTarget_data()
{
    QTest::addColumn<bool>("lateTarget");
    QTest::newRow("bytes sent at accept") << false;
    QTest::newRow("target connects late") << true;
}

void tst_RelayPair::clientBytesWaitForTheTarget()
{
    QFETCH(bool, lateTarget);
    RawServer server;
    std::vector<std::unique_ptr<RawPeer>> queued;
    if (lateTarget) {
        // A full queue of connections not yet taken: the system drops the relay's SYN, and
        // its connect stands only after a retry, once the server takes them.
        server.setListenBacklogSize(0);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        server.pauseAccepting();
        // Two attempts, to be sure the queue is full. They must not wait: the second may not be
        // completed while the queue is full, and a blocking connect would stop the thread that has
        // to resume accepting.
        for (int i = 0; i < 2; ++i)
            queued.push_back(RawPeer::connectTo(server.serverPort(), false));
    } else {
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    }
    RelayFixture relay;
    relay.listen(QStringLiteral("127.0.0.1"), server.serverPort());

    // More than the pair holds for a target that is not there yet.
    const QByteArray up = randomBytes(3 * RelayPair::Bound, 5);
    std::unique_ptr<RawPeer> client = RawPeer::connectTo(relay.port());
    QVERIFY(client);
    client->send(up);
    if (lateTarget) {
        // Shows that the relay has read from the client while its own connect was still under way,
        // so those bytes must be kept. Accepting resumes only after the state and the bound have
        // been checked, as the target could connect from then on.
        QTRY_VERIFY_WITH_TIMEOUT(relay.shown[1].size() > 0, Timeout);
        QCOMPARE(relay.target.state(), int(SocketLine::Connecting));
        QVERIFY(relay.pair->heldBytes() <= 3 * RelayPair::Bound);
        server.resumeAccepting();
    }
    // The relay's is the connection the bytes come on.
    const auto received = [&] {
        // The server also accepts the connections that filled its queue, and in either order.
        // Those send nothing, so the first peer with bytes is the relay's; until then the result
        // is empty and the wait goes on.
        for (const auto &peer : server.peers) {
            if (!peer->received.isEmpty())
                return peer->received;
        }
        return QByteArray();
    };
    QTRY_COMPARE_WITH_TIMEOUT(received().size(), up.size(), Timeout);
    QVERIFY(received() == up);
    QVERIFY(relay.mostHeld <= 3 * RelayPair::Bound);
}

void tst_RelayPair::halfCloseIsPassedOn_data()
{
    // before is what the closing side sends ahead of its FIN, reply is what the other side answers
    // after seeing it, and flood is what that other side sent earlier while the closer was not
    // reading. In the flooded rows the closer must receive 12 MiB of flood and then 1 MiB of
    // answer, 13 MiB in all.
    QTest::addColumn<bool>("clientCloses");
    QTest::addColumn<qsizetype>("before");
    QTest::addColumn<qsizetype>("reply");
    QTest::addColumn<qsizetype>("flood");
    QTest::newRow("client half-closes")
        << true << qsizetype(1 << 20) << qsizetype(3 << 20) << qsizetype(0);
    QTest::newRow("target half-closes")
        << false << qsizetype(1 << 20) << qsizetype(3 << 20) << qsizetype(0);
    // What the relay held for the closing side when its FIN came still reaches it.
    QTest::newRow("client half-closes while flooded")
        << true << qsizetype(100 * 1024) << qsizetype(1 << 20) << qsizetype(12 << 20);
    QTest::newRow("target half-closes while flooded")
        << false << qsizetype(100 * 1024) << qsizetype(1 << 20) << qsizetype(12 << 20);
}

void tst_RelayPair::halfCloseIsPassedOn()
{
    QFETCH(bool, clientCloses);
    QFETCH(qsizetype, before);
    QFETCH(qsizetype, reply);
    QFETCH(qsizetype, flood);
    const int descriptors = openDescriptors();
    {
        Relayed relayed;
        QVERIFY(relayed.open());
        RelayFixture &relay = relayed.relay;
        std::unique_ptr<RawPeer> &clientPeer = relayed.client;
        RawPeer &target = *relayed.server.peer();
        // One body serves both directions. closer sends its FIN first and answerer speaks after
        // it, so each row tests the same rule with the two lines' roles exchanged.
        RawPeer &closer = clientCloses ? *clientPeer : target;
        RawPeer &answerer = clientCloses ? target : *clientPeer;

        const QByteArray first = randomBytes(flood, 6);
        if (flood > 0) {
            // The closer reads nothing until it has closed: the relay holds what it has not
            // written to it, in its socket and queued.
            closer.setReading(false);
            answerer.send(first);
            waitUntilStalled(answerer);
            QVERIFY(relay.pair->heldBytes() > 0);
        }
        const QByteArray sent = randomBytes(before, 7);
        const QByteArray answer = randomBytes(reply, 8);
        // The answer goes only once everything sent before the FIN has come.
        answerer.onEof = [&] {
            answerer.send(answer);
            answerer.shutdownWrite();
        };
        closer.send(sent);
        closer.shutdownWrite();
        closer.setReading(true);

        QTRY_VERIFY_WITH_TIMEOUT(answerer.eof, Timeout);
        QVERIFY(answerer.received == sent);
        QTRY_VERIFY_WITH_TIMEOUT(closer.eof, Timeout);
        // An orderly end, not a reset. Together with the empty lost list further down it shows
        // that a half-close is not taken for a failed line, even though the fixture closes each
        // line at its peer's FIN.
        QCOMPARE(closer.error, 0);
        QCOMPARE(closer.received.size(), first.size() + answer.size());
        QVERIFY(closer.received == first + answer);
        QTRY_COMPARE_WITH_TIMEOUT(relay.finished, 1, Timeout);
        QVERIFY(relay.lost.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(relay.client.state(), int(SocketLine::Closed), Timeout);
        QTRY_COMPARE_WITH_TIMEOUT(relay.target.state(), int(SocketLine::Closed), Timeout);
    }
    QTRY_COMPARE_WITH_TIMEOUT(openDescriptors(), descriptors, Timeout);
}

void tst_RelayPair::halfCloseMeetsRealPrograms_data()
{
    QTest::addColumn<bool>("clientCloses");
    QTest::newRow("client half-closes, target counts") << true;
    QTest::newRow("target half-closes, client counts") << false;
}

void tst_RelayPair::halfCloseMeetsRealPrograms()
{
    // socat half-closes when its input ends and still reads the answer; wc answers only at
    // the end of what it reads.
    QFETCH(bool, clientCloses);
    const QByteArray bytes = randomBytes(3 << 20, 9);
    // What wc -c prints for the 3 MiB sent: "3145728" and a line end. Any byte lost or added by
    // the relay changes the number, and a FIN that is not passed on means no answer at all. Both
    // sides are trimmed before comparing, so padding around the number does not matter.
    const QByteArray count = QByteArray::number(bytes.size()) + '\n';
    const int descriptors = openDescriptors();
    {
        QProcess socat;
        socat.setProcessChannelMode(QProcess::SeparateChannels);
        std::unique_ptr<RawPeer> rawClient;
        RawServer server;
        RelayFixture relay;
        if (clientCloses) {
            // socat has to open this port itself, so a free number is picked for it beforehand.
            // The other direction needs none, as there the test's own server listens.
            const int targetPort = freePort();
            socat.start(QStringLiteral("socat"),
                        {QStringLiteral("-d"), QStringLiteral("-d"), QStringLiteral("-t"),
                         QStringLiteral("5"),
                         QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(targetPort),
                         QStringLiteral("SYSTEM:wc -c")});
            QVERIFY(socat.waitForStarted());
            QByteArray log;
            // The doubled -d makes socat log when it starts to listen, and connecting before that
            // would be refused. The log is accumulated because each read returns only new output
            // and the word could be split between two reads.
            QTRY_VERIFY_WITH_TIMEOUT((log += socat.readAllStandardError()).contains("listening"),
                                     Timeout);
            relay.listen(QStringLiteral("127.0.0.1"), targetPort);
            rawClient = RawPeer::connectTo(relay.port());
            QVERIFY(rawClient);
            rawClient->send(bytes);
            rawClient->shutdownWrite();
            QTRY_VERIFY_WITH_TIMEOUT(rawClient->eof, Timeout);
            QCOMPARE(rawClient->received.trimmed(), count.trimmed());
        } else {
            QVERIFY(server.listen(QHostAddress::LocalHost, 0));
            relay.listen(QStringLiteral("127.0.0.1"), server.serverPort());
            // Here socat is the client and connects to the relay, so its input ends when the relay
            // passes on the target's FIN. The -t 5 gives the opposite direction up to five seconds
            // after that, enough for wc to answer before socat quits.
            socat.start(QStringLiteral("socat"),
                        {QStringLiteral("-t"), QStringLiteral("5"),
                         QStringLiteral("TCP:127.0.0.1:%1").arg(relay.port()),
                         QStringLiteral("SYSTEM:wc -c")});
            QVERIFY(socat.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(server.peer(), Timeout);
            server.peer()->send(bytes);
            server.peer()->shutdownWrite();
            QTRY_VERIFY_WITH_TIMEOUT(server.peer()->eof, Timeout);
            QCOMPARE(server.peer()->received.trimmed(), count.trimmed());
        }
        QTRY_COMPARE_WITH_TIMEOUT(socat.state(), QProcess::NotRunning, Timeout);
        QCOMPARE(socat.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(relay.finished, 1, Timeout);
    }
    QTRY_COMPARE_WITH_TIMEOUT(openDescriptors(), descriptors, Timeout);
}

void tst_RelayPair::resetIsPassedOn_data()
{
    QTest::addColumn<bool>("clientResets");
    QTest::newRow("client resets") << true;
    QTest::newRow("target resets") << false;
}

void tst_RelayPair::resetIsPassedOn()
{
    QFETCH(bool, clientResets);
    const int descriptors = openDescriptors();
    {
        Relayed relayed;
        QVERIFY(relayed.open());
        RelayFixture &relay = relayed.relay;
        std::unique_ptr<RawPeer> &clientPeer = relayed.client;
        RawPeer &target = *relayed.server.peer();
        RawPeer &resetter = clientResets ? *clientPeer : target;
        RawPeer &survivor = clientResets ? target : *clientPeer;

        // One exchange first, so that both connections are known to stand and to be coupled. The
        // reset then hits a working relay and not one that is still connecting.
        resetter.send("hello");
        QTRY_COMPARE_WITH_TIMEOUT(survivor.received, QByteArray("hello"), Timeout);
        resetter.reset();

        QTRY_COMPARE_WITH_TIMEOUT(relay.lost.size(), 1, Timeout);
        const RelayFixture::Lost lost = relay.lost.first();
        QCOMPARE(lost.failed, clientResets ? 1 : 2);
        QCOMPARE(lost.survivor, clientResets ? 2 : 1);
        QVERIFY(lost.reset);
        QVERIFY2(lost.why.contains(QStringLiteral("reset")), qPrintable(lost.why));
        // The survivor must see the same kind of end as the relay did: an error of ECONNRESET and
        // no eof. A plain close of its line would arrive as a FIN and set eof.
        QTRY_COMPARE_WITH_TIMEOUT(survivor.error, ECONNRESET, Timeout);
        QVERIFY(!survivor.eof);
        QTRY_COMPARE_WITH_TIMEOUT(relay.finished, 1, Timeout);
    }
    QTRY_COMPARE_WITH_TIMEOUT(openDescriptors(), descriptors, Timeout);
}

void tst_RelayPair::unreachableTargetClosesTheClient_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("why");
    // The port was free a moment ago and nobody listens on it, so the connect is refused at once.
    // In the other row the name ends in .invalid, a domain reserved so that it does not resolve,
    // which makes the lookup itself fail.
    QTest::newRow("refused") << QStringLiteral("127.0.0.1") << freePort()
                             << QStringLiteral("refused");
    QTest::newRow("unresolvable") << QStringLiteral("no-such-host.invalid") << 80
                                  << QStringLiteral("not found");
}

void tst_RelayPair::unreachableTargetClosesTheClient()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, why);
    const int descriptors = openDescriptors();
    {
        RelayFixture relay;
        relay.listen(host, port);
        std::unique_ptr<RawPeer> client = RawPeer::connectTo(relay.port());
        QVERIFY(client);
        // Gives the relay bytes for a target that never comes. A close that leaves received bytes
        // unread makes the system send RST in place of FIN, so the check further down takes either
        // end at the client; what the relay itself intended is checked by the reset flag.
        client->send(randomBytes(2 * RelayPair::Bound, 10));

        QTRY_COMPARE_WITH_TIMEOUT(relay.lost.size(), 1, Timeout);
        const RelayFixture::Lost lost = relay.lost.first();
        QCOMPARE(lost.survivor, 1);
        QCOMPARE(lost.failed, 2);
        QVERIFY(!lost.reset);
        QVERIFY2(lost.why.contains(why, Qt::CaseInsensitive), qPrintable(lost.why));
        // Closed, not reset: the client learns the relay gave up.
        QTRY_VERIFY_WITH_TIMEOUT(client->eof || client->error, Timeout);
        QTRY_COMPARE_WITH_TIMEOUT(relay.finished, 1, Timeout);
        // The failure stays with the one connection: the listening line must still be able to take
        // the next.
        QCOMPARE(relay.listener.state(), int(SocketLine::Listening));
    }
    QTRY_COMPARE_WITH_TIMEOUT(openDescriptors(), descriptors, Timeout);
}

void tst_RelayPair::typedSendGoesBetweenRelayedBytes_data()
{
    QTest::addColumn<qsizetype>("flood");
    QTest::newRow("between two relayed pieces") << qsizetype(0);
    QTest::newRow("amid a relayed flood") << qsizetype(16 << 20);
}

void tst_RelayPair::typedSendGoesBetweenRelayedBytes()
{
    QFETCH(qsizetype, flood);
    Relayed relayed;
    QVERIFY(relayed.open());
    RelayFixture &relay = relayed.relay;
    std::unique_ptr<RawPeer> &client = relayed.client;
    RawPeer &target = *relayed.server.peer();

    // Made before any traffic, so they would catch relayed bytes being reported as a send on
    // either line.
    QSignalSpy targetProgress(&relay.target, &SocketLine::sendProgress);
    QSignalSpy targetComplete(&relay.target, &SocketLine::sendComplete);
    QSignalSpy clientProgress(&relay.client, &SocketLine::sendProgress);
    QSignalSpy clientComplete(&relay.client, &SocketLine::sendComplete);

    // Relayed both ways first: none of it is a send of either line.
    const QByteArray down = randomBytes(300 * 1024, 11);
    target.send(down);
    QTRY_COMPARE_WITH_TIMEOUT(client->received.size(), down.size(), Timeout);

    // The letters a to z over and over, 102400 in all. In random bytes so long a run will not turn
    // up by chance, so its position can be searched for. It is plain ASCII, so toLatin1 gives the
    // bytes expected on the wire.
    QString typed;
    for (int i = 0; i < 100 * 1024; ++i)
        typed.append(QChar(u'a' + i % 26));
    const QByteArray typedBytes = typed.toLatin1();
    const QByteArray first = flood > 0 ? randomBytes(flood, 12) : QByteArray("first relayed");
    const QByteArray last("last relayed");
    client->send(first);
    if (flood > 0)
        QTRY_VERIFY_WITH_TIMEOUT(target.received.size() > (2 << 20), Timeout);
    else
        QTRY_COMPARE_WITH_TIMEOUT(target.received, first, Timeout);
    // The flood is under way, or the short piece has arrived, and still no progress has been
    // reported. With the flood, more than 2 MiB of 16 MiB has reached the target by now, so the
    // typed text goes in with relayed bytes on both sides of it.
    QCOMPARE(targetProgress.count(), 0);
    relay.target.sendData(typed);
    QTRY_COMPARE_WITH_TIMEOUT(targetComplete.count(), 1, Timeout);
    client->send(last);

    // Without a flood this is 13 + 102400 + 12 = 102425 bytes.
    const qsizetype total = first.size() + typedBytes.size() + last.size();
    QTRY_COMPARE_WITH_TIMEOUT(target.received.size(), total, 60000);
    if (flood == 0) {
        QVERIFY(target.received == first + typedBytes + last);
    } else {
        // Whole, once, between relayed pieces; the relayed bytes around it in order.
        const qsizetype at = target.received.indexOf(typedBytes);
        QVERIFY(at >= 0);
        QVERIFY(target.received.indexOf(typedBytes, at + 1) < 0);
        QByteArray relayed = target.received;
        relayed.remove(at, typedBytes.size());
        QVERIFY(relayed == first + last);
    }
    // Only the typed bytes are counted.
    QVERIFY(targetProgress.count() > 0);
    // The last report gives 102400 bytes sent and 0 remaining. Had relayed bytes been counted as
    // well, the flood would have pushed the figure far beyond that.
    QCOMPARE(targetProgress.last().at(1).toLongLong(), qint64(typedBytes.size()));
    QCOMPARE(targetProgress.last().at(2).toLongLong(), 0);
    QCOMPARE(targetComplete.count(), 1);
    QCOMPARE(clientProgress.count(), 0);
    QCOMPARE(clientComplete.count(), 0);
    // What the client line shows is what its peer sent, so the typed text, sent from the relay
    // itself, must not appear there.
    QTRY_COMPARE_WITH_TIMEOUT(relay.shown[1].size(), first.size() + last.size(), Timeout);
    QVERIFY(relay.shown[1] == first + last);
}

void tst_RelayPair::tlsOnBothSides_data()
{
    QTest::addColumn<bool>("startTls");
    QTest::newRow("TLS from the start") << false;
    QTest::newRow("STARTTLS on both lines") << true;
}

void tst_RelayPair::tlsOnBothSides()
{
    QFETCH(bool, startTls);
    QTemporaryDir dir;
    const TestPair relayPair =
        selfSignedPair(QDir(dir.path()), QStringLiteral("relay"), {QStringLiteral("localhost")});
    const TestPair targetPair =
        selfSignedPair(QDir(dir.path()), QStringLiteral("target"), {QStringLiteral("localhost")});
    const QSslConfiguration relayConfig = serverConfig(relayPair);
    // serverConfig reports a failed read only through a null key; stopping here gives a clearer
    // failure than a handshake that does not finish.
    QVERIFY(!relayConfig.privateKey().isNull());

    TlsServer server;
    server.config = serverConfig(targetPair);
    server.encryptAtOnce = !startTls;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    RelayFixture relay;
    relay.listen(QStringLiteral("127.0.0.1"), server.serverPort());
    QSslConfiguration towardsTarget = QSslConfiguration::defaultConfiguration();
    if (!startTls) {
        // Set on the listening line before anyone connects, so the accepted client line speaks TLS
        // from its first byte. The target has no connection yet; its TLS is started from
        // afterConnect, once connectTo has been called and before the pair is made.
        relay.listener.startServerEncryption(relayConfig, false);
        relay.afterConnect = [&] {
            relay.target.startClientEncryption(towardsTarget, QStringLiteral("localhost"), false);
        };
    }

    QSslSocket client;
    client.setPeerVerifyMode(QSslSocket::VerifyNone);
    QByteArray atClient, atTarget;
    QObject::connect(&client, &QSslSocket::readyRead, &client,
                     [&] { atClient += client.readAll(); });
    // The client starts plain for STARTTLS and goes on to encrypt the same connection later.
    // Otherwise its handshake begins as soon as it is connected.
    if (startTls)
        client.connectToHost(QHostAddress::LocalHost, relay.port());
    else
        client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), relay.port(),
                                      QStringLiteral("localhost"));
    QTRY_VERIFY_WITH_TIMEOUT(server.peer, Timeout);
    QSslSocket &target = *server.peer;
    QObject::connect(&target, &QSslSocket::readyRead, &target,
                     [&] { atTarget += target.readAll(); });

    if (startTls) {
        // The go-ahead is relayed plain; then each line starts TLS towards its peer.
        client.write("STARTTLS\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(atTarget, QByteArray("STARTTLS\r\n"), Timeout);
        // Written while the socket is still plain, so the reply goes out unencrypted although
        // encryption starts right after it. The server is then ready for the handshake before the
        // relay's target line begins one.
        target.write("220 go ahead\r\n");
        target.startServerEncryption();
        QTRY_COMPARE_WITH_TIMEOUT(atClient, QByteArray("220 go ahead\r\n"), Timeout);
        // Cleared so that the sizes compared below count just the bytes sent under TLS.
        // relay.shown is not cleared: in the STARTTLS row it begins with the plain lines, which is
        // why it is checked with endsWith.
        atClient.clear();
        atTarget.clear();
        // Both lines switch only after the go-ahead has reached the client, when no plain bytes
        // are left on the way in either direction. The client begins its handshake last, with the
        // relay's side already waiting for it.
        relay.client.startServerEncryption(relayConfig, false);
        relay.target.startClientEncryption(towardsTarget, QStringLiteral("localhost"), false);
        client.startClientEncryption();
    }
    const QByteArray up = randomBytes(1 << 20, 13);
    const QByteArray down = randomBytes(1 << 20, 14);
    // Written before either handshake has ended: held until both stand.
    client.write(up);
    target.write(down);
    QTRY_VERIFY_WITH_TIMEOUT(client.isEncrypted(), Timeout);
    QTRY_VERIFY_WITH_TIMEOUT(target.isEncrypted(), Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(atTarget.size(), up.size(), Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(atClient.size(), down.size(), Timeout);
    QVERIFY(atTarget == up);
    QVERIFY(atClient == down);
    QVERIFY(relay.client.isEncrypted());
    QVERIFY(relay.target.isEncrypted());
    QVERIFY(relay.shown[1].endsWith(up));
    QVERIFY(relay.shown[2].endsWith(down));
    QVERIFY(relay.lost.isEmpty());
}

void tst_RelayPair::pairDestroyedMidFlowLeavesNothing_data()
{
    QTest::addColumn<bool>("halfClosed");
    QTest::newRow("both sides open") << false;
    QTest::newRow("client half-closed, its tail still held") << true;
}

void tst_RelayPair::pairDestroyedMidFlowLeavesNothing()
{
    QFETCH(bool, halfClosed);
    const int descriptors = openDescriptors();
    {
        Relayed relayed;
        QVERIFY(relayed.open());
        RelayFixture &relay = relayed.relay;
        std::unique_ptr<RawPeer> &client = relayed.client;
        RawPeer &target = *relayed.server.peer();

        client->setReading(false);
        target.send(randomBytes(16 << 20, 15));
        client->send(randomBytes(16 << 20, 16));
        // The client does not read, so the target's stream backs up through the relay and stalls.
        // The pair is then deleted with bytes still in it, not after an idle moment.
        waitUntilStalled(target);
        if (halfClosed) {
            client->shutdownWrite();
            // The window let the half-closed client line go; the pair still writes to it.
            QTRY_COMPARE_WITH_TIMEOUT(relay.client.state(), int(SocketLine::Closed), Timeout);
            QVERIFY(relay.pair);
            QVERIFY(relay.pair->heldBytes() > 0);
        }
        // Deleted directly, not through finished, so it has to let go of its lines in the middle
        // of their traffic. The QPointer turns null here, which keeps the fixture's destructor
        // from deleting it again.
        delete relay.pair;
        client->setReading(true);
        if (halfClosed) {
            // Its kept connection ends orderly, cut short.
            QTRY_VERIFY_WITH_TIMEOUT(client->eof || client->error, Timeout);
        }
        // With the pair gone there is nobody to report a lost partner, so the test releases both
        // lines itself. In the half-closed row the client line is already Closed. Both peers must
        // then see an end, whether by FIN or by error.
        relay.client.close();
        relay.target.close();
        QTRY_VERIFY_WITH_TIMEOUT(client->eof || client->error, Timeout);
        QTRY_VERIFY_WITH_TIMEOUT(target.eof || target.error, Timeout);
    }
    QTRY_COMPARE_WITH_TIMEOUT(openDescriptors(), descriptors, Timeout);
}

void tst_RelayPair::manyConnectionsInARowGiveDescriptorsBack()
{
    const int descriptors = openDescriptors();
    {
        RawServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        RelayFixture relay;
        relay.listen(QStringLiteral("127.0.0.1"), server.serverPort());
        for (int i = 0; i < 50; ++i) {
            // Destroys the previous peer and makes peer() null again, so the wait below is for
            // this round's connection and cannot be met by the last one.
            server.peers.clear();
            std::unique_ptr<RawPeer> client = RawPeer::connectTo(relay.port());
            QVERIFY(client);
            QTRY_VERIFY_WITH_TIMEOUT(server.peer(), Timeout);
            RawPeer &target = *server.peer();
            target.onEof = [&] { target.shutdownWrite(); };
            client->send("ping");
            client->shutdownWrite();
            QTRY_VERIFY_WITH_TIMEOUT(client->eof, Timeout);
            QCOMPARE(target.received, QByteArray("ping"));
            // finished counts over the whole run, so round i expects i + 1. A pair that did not
            // finish, or finished twice, would show in the round where it happened.
            QTRY_COMPARE_WITH_TIMEOUT(relay.finished, i + 1, Timeout);
            // The next connection is taken by the same two lines.
            QTRY_COMPARE_WITH_TIMEOUT(relay.client.state(), int(SocketLine::Closed), Timeout);
            // Both lines have to be Closed before the next round, because the same two objects
            // accept and connect again.
            QTRY_COMPARE_WITH_TIMEOUT(relay.target.state(), int(SocketLine::Closed), Timeout);
        }
        QCOMPARE(relay.pairs, 50);
    }
    QTRY_COMPARE_WITH_TIMEOUT(openDescriptors(), descriptors, Timeout);
}

void tst_RelayPair::finsFromBothPeersDeliverEverything()
{
    // The client's FIN is passed on while the target's line still holds bytes for it; then
    // the target's peer half-closes too. What was held must still reach it, then the FIN.
    QTcpServer targetServer;
    QVERIFY(targetServer.listen(QHostAddress::LocalHost, 0));
    SocketLine listener(0), client(1), target(2);
    QPointer<RelayPair> pair;
    // Wired by hand in place of RelayFixture, because here only the target line is closed at its
    // peer's FIN. The client line is left as it is, and neither partnerLost nor finished is
    // handled.
    connect(&listener, &SocketLine::connectionRequest, this, [&](int, qint32 id) {
        client.accept(id);
        target.connectTo(QStringLiteral("127.0.0.1"), targetServer.serverPort());
        pair = new RelayPair(&client, &target, this);
    });
    connect(&client, &SocketLine::dataArrival, this, [&] { client.takeData(); });
    connect(&target, &SocketLine::dataArrival, this, [&] { target.takeData(); });
    connect(&target, &SocketLine::peerClosed, this, [&] { target.close(); });
    listener.bind(0, QStringLiteral("127.0.0.1"));
    listener.listen();
    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, quint16(listener.localPort()));
    QTRY_VERIFY_WITH_TIMEOUT(targetServer.hasPendingConnections(), 10000);
    QTcpSocket *targetPeer = targetServer.nextPendingConnection();
    // Qt stops reading from the system once it holds 4096 bytes and nobody takes them. The
    // connection then fills and the bytes stay behind in the relay.
    targetPeer->setReadBufferSize(4096);
    QTRY_VERIFY_WITH_TIMEOUT(pair, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(target.canSendRelayed(), 10000);
    qint64 sent = 0;
    const QByteArray chunk(64 * 1024, 'x');
    // How much the system's buffers take is not known in advance, so 64 KiB chunks are sent until
    // the pair has to hold some. The wait on bytesToWrite lets each chunk leave the peer, and the
    // short pause lets the relay move it before the next look. The limit of 64 MiB ends the loop
    // if nothing is ever held.
    while (pair->heldBytes() == 0) {
        peer.write(chunk);
        sent += chunk.size();
        QTRY_COMPARE_WITH_TIMEOUT(peer.bytesToWrite(), 0, 10000);
        QTest::qWait(30);
        QVERIFY(sent < 64 * 1024 * 1024);
    }
    peer.disconnectFromHost();
    // The relay has started to pass on the client's FIN while bytes for the target are still held.
    // The shutdown that follows acts on the descriptor itself, because it must close just the
    // sending side; disconnecting the Qt socket would end reading too.
    QTRY_VERIFY_WITH_TIMEOUT(target.tcpState().out != TcpState::Out::Open, 10000);
    ::shutdown(int(targetPeer->socketDescriptor()), SHUT_WR);
    // Gives the relay time to see the second FIN and close the target line before reading resumes,
    // so the held bytes have to outlive that close.
    QTest::qWait(100);
    QByteArray got;
    // A size of 0 means no limit. Taking data in the condition below is what starts the flow
    // again: the comma expression first collects what has come and then tests whether the
    // connection has ended.
    targetPeer->setReadBufferSize(0);
    QTRY_VERIFY_WITH_TIMEOUT(
        (got += targetPeer->readAll(), targetPeer->state() != QAbstractSocket::ConnectedState),
        20000);
    // Collects anything that came in between the last read and the end of the connection. The
    // stream is one repeated letter, so the comparison is by count: it shows that nothing was
    // lost, not that the order was kept.
    got += targetPeer->readAll();
    QCOMPARE(got.size(), sent);
}

QTEST_MAIN(tst_RelayPair)
#include "tst_relaypair.moc"
