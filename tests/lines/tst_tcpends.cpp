#include "base/failure.h"
#include "lines/socketline.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTest>

#include <memory>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// How a TCP connection ends, each way, seen from a line and from a raw peer: a FIN is the
// end of the stream, a reset is an error, and bytes the line had to drop reset the peer.
namespace {

constexpr int Timeout = 10000;

// A blocking client of our own, so it can do what a line never does by itself: reset, stop
// reading, or close before the line has accepted it.
class RawPeer
{
public:
    explicit RawPeer(quint16 port)
    {
        mFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        mConnected = ::connect(mFd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0;
    }
    ~RawPeer() { closeFin(); }

    bool connected() const { return mConnected; }
    // Lets the line's event loop run while the system's buffers are full: the line reads
    // only from there.
    void send(const QByteArray &bytes)
    {
        qsizetype at = 0;
        QElapsedTimer clock;
        clock.start();
        while (at < bytes.size() && clock.elapsed() < Timeout) {
            const ssize_t n = ::send(mFd, bytes.constData() + at, size_t(bytes.size() - at),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                at += n;
            else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                QTest::qWait(1);
            else
                return;
        }
    }
    void shutdownWrite() { ::shutdown(mFd, SHUT_WR); }
    void closeFin()
    {
        if (mFd >= 0)
            ::close(std::exchange(mFd, -1));
    }
    void closeReset()
    {
        const linger abortive{1, 0};
        ::setsockopt(mFd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        closeFin();
    }
    // Reads until the end of the stream, an error or the time runs out, letting the line's
    // event loop run between reads. errorNumber: 0 for a clean end, else errno.
    QByteArray readToEnd(int *errorNumber)
    {
        QByteArray all;
        QElapsedTimer clock;
        clock.start();
        *errorNumber = ETIMEDOUT;
        char buffer[65536];
        while (clock.elapsed() < Timeout) {
            const ssize_t n = ::recv(mFd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                all.append(buffer, n);
                continue;
            }
            if (n == 0) {
                *errorNumber = 0;
                break;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                *errorNumber = errno;
                break;
            }
            QTest::qWait(1);
        }
        return all;
    }

private:
    int mFd = -1;
    bool mConnected = false;
};

QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + i / 251);
    return bytes;
}

} // namespace

class tst_TcpEnds : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void peerEndIsToldApart_data();
    void peerEndIsToldApart();
    void closeWithBytesInFlightResetsThePeer_data();
    void closeWithBytesInFlightResetsThePeer();
    void failedLineLetsItsConnectionGo();

private:
    std::unique_ptr<SocketLine> mListener, mAccepted;
    QByteArray mReceived;
    QStringList mEvents;
};

void tst_TcpEnds::init()
{
    mListener = std::make_unique<SocketLine>(0);
    mAccepted = std::make_unique<SocketLine>(1);
    mReceived.clear();
    mEvents.clear();
    mListener->bind(0, QStringLiteral("127.0.0.1"));
    mListener->listen();
    connect(mAccepted.get(), &Line::dataArrival, this,
            [this] { mReceived += mAccepted->takeData(); });
    connect(mAccepted.get(), &Line::peerClosed, this, [this] { mEvents << "close"; });
    connect(mAccepted.get(), &Line::errorOccurred, this,
            [this](int, qint16 number, const QString &text) {
                mEvents << QStringLiteral("error %1 %2").arg(number).arg(text);
            });
}

void tst_TcpEnds::cleanup()
{
    mAccepted.reset();
    mListener.reset();
}

void tst_TcpEnds::peerEndIsToldApart_data()
{
    QTest::addColumn<bool>("beforeAccept");
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("weShutFirst");
    QTest::addColumn<bool>("reset");

    const QString reset = QStringLiteral("error 10054 Connection reset by peer");
    QTest::newRow("FIN at idle") << false << qsizetype(0) << false << false;
    QTest::newRow("reset at idle") << false << qsizetype(0) << false << true;
    QTest::newRow("FIN after a flood") << false << qsizetype(8 << 20) << false << false;
    QTest::newRow("reset during a flood") << false << qsizetype(8 << 20) << false << true;
    QTest::newRow("FIN before the accept") << true << qsizetype(100) << false << false;
    QTest::newRow("reset before the accept") << true << qsizetype(100) << false << true;
    QTest::newRow("FIN after our FIN") << false << qsizetype(5000) << true << false;
    QTest::newRow("reset after our FIN") << false << qsizetype(5000) << true << true;
}

void tst_TcpEnds::peerEndIsToldApart()
{
    QFETCH(bool, beforeAccept);
    QFETCH(qsizetype, size);
    QFETCH(bool, weShutFirst);
    QFETCH(bool, reset);

    const QByteArray sent = pattern(size);
    std::unique_ptr<RawPeer> peer;
    qint32 request = -1;
    connect(mListener.get(), &Line::connectionRequest, this, [&](int, qint32 id) {
        // The peer has already sent and gone, all before the line heard of it.
        if (beforeAccept)
            reset ? peer->closeReset() : peer->closeFin();
        request = id;
        mAccepted->accept(id);
    });
    peer = std::make_unique<RawPeer>(quint16(mListener->localPort()));
    QVERIFY(peer->connected());
    if (beforeAccept)
        peer->send(sent);
    QTRY_VERIFY_WITH_TIMEOUT(request >= 0, Timeout);
    if (!beforeAccept) {
        if (weShutFirst) {
            mAccepted->shutdownWrite();
            int error = -1;
            QCOMPARE(peer->readToEnd(&error), QByteArray());
            QCOMPARE(error, 0);
        }
        // Sent from a helper thread would be truer to a peer, but the socket's buffers
        // are large enough on loopback when the line reads as it goes.
        for (qsizetype at = 0; at < sent.size(); at += 1 << 20) {
            peer->send(sent.mid(at, 1 << 20));
            QTest::qWait(0);
        }
        if (!reset)
            QTRY_COMPARE_WITH_TIMEOUT(mReceived.size(), sent.size(), Timeout);
        reset ? peer->closeReset() : peer->closeFin();
    }
    QTRY_COMPARE_WITH_TIMEOUT(mEvents.size(), 1, Timeout);
    QTest::qWait(50);
    QCOMPARE(mEvents, QStringList(reset ? "error 10054 Connection reset by peer" : "close"));
    if (!reset)
        QCOMPARE(mReceived, sent);
    QCOMPARE(mAccepted->tcpState().in, reset ? TcpState::In::Reset : TcpState::In::Fin);
}

void tst_TcpEnds::closeWithBytesInFlightResetsThePeer_data()
{
    QTest::addColumn<bool>("peerReads");
    QTest::newRow("everything delivered: an orderly end") << true;
    QTest::newRow("peer not reading: bytes dropped, peer reset") << false;
}

void tst_TcpEnds::closeWithBytesInFlightResetsThePeer()
{
    QFETCH(bool, peerReads);

    connect(mListener.get(), &Line::connectionRequest, this,
            [&](int, qint32 id) { mAccepted->accept(id); });
    RawPeer peer(quint16(mListener->localPort()));
    QTRY_COMPARE_WITH_TIMEOUT(mAccepted->state(), int(Line::Connected), Timeout);

    const qsizetype size = peerReads ? 64 * 1024 : 32 << 20;
    mAccepted->sendData(QString::fromLatin1(pattern(size)));
    QSignalSpy complete(mAccepted.get(), &Line::sendComplete);
    QByteArray read;
    int error = -1;
    if (peerReads) {
        QVERIFY(complete.wait(Timeout));
    } else {
        // Let the system's buffers fill, so the rest waits in the line.
        QTest::qWait(200);
    }
    const qint64 dropped = mAccepted->close();
    read = peer.readToEnd(&error);
    if (peerReads) {
        QCOMPARE(dropped, 0);
        QCOMPARE(error, 0);
        QCOMPARE(read, pattern(size));
    } else {
        QVERIFY2(dropped > 0 && dropped < size, qPrintable(QString::number(dropped)));
        // A cut stream is never handed over as a finished one.
        QCOMPARE(error, ECONNRESET);
        QVERIFY(read.size() + dropped <= size);
        QCOMPARE(read, pattern(size).first(read.size()));
    }
}

void tst_TcpEnds::failedLineLetsItsConnectionGo()
{
    connect(mListener.get(), &Line::connectionRequest, this,
            [&](int, qint32 id) { mAccepted->accept(id); });
    RawPeer peer(quint16(mListener->localPort()));
    QTRY_COMPARE_WITH_TIMEOUT(mAccepted->state(), int(Line::Connected), Timeout);
    mAccepted->startClientEncryption(QSslConfiguration::defaultConfiguration(),
                                     QStringLiteral("localhost"), false);
    peer.send(QByteArray("this is no TLS server\r\n").repeated(4));
    QTRY_COMPARE_WITH_TIMEOUT(mEvents.size(), 1, Timeout);
    QVERIFY2(mEvents.first().startsWith(QStringLiteral("error 12002")),
             qPrintable(mEvents.first()));
    // The line stays as it failed (line 0 is not closed after an error), yet its peer is
    // not left holding a connection nobody serves.
    int error = -1;
    peer.readToEnd(&error);
    QVERIFY2(error != ETIMEDOUT, qPrintable(QString::number(error)));
}

QTEST_MAIN(tst_TcpEnds)
#include "tst_tcpends.moc"
