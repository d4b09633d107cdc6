/*
 * Drives a real window against loopback peers that reset, half-close or crowd in, and checks the
 * log, the table and the open descriptors afterwards. Test functions build a WindowFixture,
 * connect peers to it and, where the fault must fall in the middle of a send, hang it on the first
 * progress report through onFirstProgress. init() records the descriptor count before a test, and
 * the test's last check measures against it. So the order at the end matters: rows closed first,
 * the test's own sockets dropped next, the count taken last.
 */
#include "faultfixture.h"

#include "connection/sendjobs.h"

#include <QFile>
#include <QPointer>

#include <sys/socket.h>

// Peers that reset or close at the worst moment, a window closed under a waiting
// send, and more requests than lines.
class tst_PeerFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void resetDuringArrival();
    void resetDuringPendingSend();
    void resetDuringConnect();
    void peerClosesWhileSendWaits();
    void windowClosedWhileSendWaits();
    void requestStormWithEveryLineTaken();

private:
    // Open descriptors as counted by init(), the baseline for the check at the end of the test
    // that follows.
    int mDescriptors = 0;
};

namespace {

// Large enough that a peer which reads nothing leaves most of it pending.
const QString BigSend(24 * 1024 * 1024, QLatin1Char('s'));

// The order is that of the typed list in windowClosedWhileSendWaits and of the first five lines
// expected in the settings file there; change one and the others must follow.
QStringList fields(const frmMain &w)
{
    return {w.txtIP->text(), w.txtIPConnect->text(), w.txtCPort->text(), w.txtCRemotePort->text(),
            w.txtPort->text()};
}

// Should a send's wait never end, this lets the slow peer drain after a minute, so the
// test fails instead of hanging.
struct DrainWatchdog
{
    // Build it before DoSend, so that its minute starts no later than the test's own 60-second
    // wait. The slow socket is the context object, so nothing fires once that socket is gone.
    explicit DrainWatchdog(QTcpSocket *slow)
    {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, slow, [this, slow] {
            bitten = true;
            // A read buffer size of 0 means no limit in Qt, so the socket takes in whatever the
            // line still has to send.
            slow->setReadBufferSize(0);
            QObject::connect(slow, &QTcpSocket::readyRead, slow, [slow] { slow->readAll(); });
            // readyRead announces new data only; what is already buffered has to be taken here.
            slow->readAll();
        });
        timer.start(60000);
    }
    // Held by value: it dies with the watchdog, so the callback that captured this cannot run
    // later.
    QTimer timer;
    bool bitten = false;
};

// Runs on the first progress report of line n, i.e. while the send is under way.
template <typename F> void onFirstProgress(frmMain &w, int n, F &&f)
{
    // The connection lasts as long as the line and the window do, so a flag makes it fire once. It
    // sits behind a shared pointer because the lambda is const and could not change a captured
    // bool.
    auto fired = std::make_shared<bool>(false);
    QObject::connect(w.Winsock[n], &SocketLine::sendProgress, &w, [fired, f = std::forward<F>(f)] {
        if (*fired)
            return;
        *fired = true;
        // Called after the flag is set: should f lead to another progress report before it
        // returns, that one is ignored.
        f();
    });
}

} // namespace

void tst_PeerFaults::initTestCase()
{
    // The tests close one window after another; the application must not quit when the last one
    // goes.
    QApplication::setQuitOnLastWindowClosed(false);
    // Whatever Qt opens once and keeps (event notifiers, the resolver) is opened here,
    // before any count is taken.
    WindowFixture window;
    Peers peers;
    QTcpSocket *peer = nullptr;
    const int n = acceptOnePeer(window, peers, &peer);
    QVERIFY(n > 0);
    window.selectRow(window->findRow(n));
    window->DoSend(QStringLiteral("warm"));
    // The four bytes of "warm" have arrived, so a whole accept, send and close cycle has run
    // before the first baseline.
    QTRY_COMPARE_WITH_TIMEOUT(peers.received[0], 4, Timeout);
    closeAllRows(window);
    QTRY_VERIFY(robustness::leftBehind(*window).isEmpty());
}

void tst_PeerFaults::init()
{
    // Lets what the previous test left pending finish first; a descriptor that closed after the
    // count would make the baseline too high.
    settle();
    mDescriptors = robustness::openDescriptors();
}

void tst_PeerFaults::resetDuringArrival()
{
    WindowFixture window;
    Peers peers;
    QTcpSocket *peer = nullptr;
    const int n = acceptOnePeer(window, peers, &peer);
    QVERIFY(n > 0);

    // More than the line reads at once, so most of it is still on its way.
    peer->write(QByteArray(16 * SocketLine::ReadChunk, 'a'));
    const QString arrival = QStringLiteral(" %1 - 127.0.0.1 - Recv=").arg(n);
    // The first logged arrival proves that reading has begun, and the reset then hits the transfer
    // midway.
    QTRY_VERIFY_WITH_TIMEOUT(!window.log().filter(arrival).isEmpty(), Timeout);
    robustness::resetConnection(peer);

    QTRY_VERIFY2_WITH_TIMEOUT(loggedEnd(window, n), qPrintable(window.log().join('\n')), Timeout);
    // -1 means the line has no row in the table any more.
    QCOMPARE(window->findRow(n), -1);
    QCOMPARE(window->ListView1->topLevelItemCount(), 1); // the listening line stays
    VERIFY_AGREE(window);
    closeAllRows(window);
    // The test's own peers hold descriptors too; they go before the count.
    peers.sockets.clear();
    VERIFY_NOTHING_LEFT(window, mDescriptors);
}

void tst_PeerFaults::resetDuringPendingSend()
{
    WindowFixture window;
    Peers peers;
    const int port = window.listenOnLoopback();
    QVERIFY(port != 0);
    QTcpSocket *slow = peers.connectTo(quint16(port), false);
    const int n = acceptedLine(window, slow);
    QVERIFY(n > 0);

    window.selectRow(window->findRow(n));
    onFirstProgress(*window, n, [slow] { robustness::resetConnection(slow); });
    window->DoSend(BigSend);
    // DoSend returns with the send still pending: the line's flag is -1 here and goes back to 0
    // once the end is logged. The reset therefore comes later, from the event loop.
    QCOMPARE(window->mSending[n], qint16(-1));

    QTRY_VERIFY2_WITH_TIMEOUT(loggedEnd(window, n), qPrintable(window.log().join('\n')), Timeout);
    QCOMPARE(window->mSending[n], qint16(0));
    VERIFY_AGREE(window);

    // The reset send holds nothing up: the next one goes out and completes.
    QTcpSocket *next = peers.connectTo(quint16(port));
    const int m = acceptedLine(window, next);
    QVERIFY(m > 0);
    // selectRow adds to the selection, which the two-line tests rely on, so the old selection is
    // cleared to send to line m alone.
    window->ListView1->clearSelection();
    window.selectRow(window->findRow(m));
    window->DoSend(QStringLiteral("after"));
    // Five bytes, the length of "after".
    QTRY_COMPARE_WITH_TIMEOUT(peers.receivedBy(next), 5, Timeout);
    QTRY_VERIFY(window.logHas(QStringLiteral(" %1 - 127.0.0.1 - Send Complete").arg(m)));

    closeAllRows(window);
    // The test's own peers hold descriptors too; they go before the count.
    peers.sockets.clear();
    VERIFY_NOTHING_LEFT(window, mDescriptors);
}

void tst_PeerFaults::resetDuringConnect()
{
    WindowFixture window;
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    int resets = 0;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        // One newConnection signal may stand for several waiting connections, so the queue is
        // emptied in a loop; otherwise resets could fall short of the real number.
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            robustness::resetConnection(socket);
            socket->deleteLater();
            ++resets;
        }
    });

    window->txtIPConnect->setText(loopback());
    window->txtCRemotePort->setText(QString::number(server.serverPort()));
    window->txtCPort->setText(QStringLiteral("0"));
    window.click(window->cmdConnect);
    QVERIFY(window.logHas(QStringLiteral("Connecting to 127.0.0.1 - %1").arg(server.serverPort())));
    QCOMPARE(window->ListView1->topLevelItemCount(), 1);

    QTRY_VERIFY_WITH_TIMEOUT(resets >= 1, Timeout);
    // One Connect is one connection: a reset must end the line, not start it again.
    (void)QTest::qWaitFor([&] { return loggedEnd(window, 0) || resets > 1; }, Timeout);
    // The wait before this also stops at a second reset, so a line that reconnects by itself shows
    // up here as 2 at once instead of after the full timeout.
    QCOMPARE(resets, 1);
    QTRY_VERIFY2_WITH_TIMEOUT(loggedEnd(window, 0), qPrintable(window.log().join('\n')), Timeout);
    QCOMPARE(window->ListView1->topLevelItemCount(), 0);
    // The next Connect puts line 0's left-over socket away first and works.
    window.click(window->cmdConnect);
    // The address and port fields still hold the first attempt's values, so the same server gets
    // the second connection and the count goes from 1 to 2.
    QTRY_COMPARE_WITH_TIMEOUT(resets, 2, Timeout);
    QTRY_VERIFY_WITH_TIMEOUT(window->ListView1->topLevelItemCount() == 0, Timeout);
    // The listening socket is a descriptor of the test itself and has to be closed before the
    // count.
    server.close();
    VERIFY_NOTHING_LEFT(window, mDescriptors);
}

void tst_PeerFaults::peerClosesWhileSendWaits()
{
    WindowFixture window;
    Peers peers;
    const int port = window.listenOnLoopback();
    QVERIFY(port != 0);
    QTcpSocket *slow = peers.connectTo(quint16(port), false);
    const int a = acceptedLine(window, slow);
    QTcpSocket *fast = peers.connectTo(quint16(port));
    const int b = acceptedLine(window, fast);
    // Line a has to come before b, because the test expects a's send to go first and b's to wait
    // behind it.
    QVERIFY(a > 0 && b > a);
    window.selectRow(window->findRow(a));
    window.selectRow(window->findRow(b));

    // The peer half-closes while the send to a is pending and b's send waits for it.
    onFirstProgress(*window, a, [slow] { ::shutdown(int(slow->socketDescriptor()), SHUT_WR); });
    DrainWatchdog watchdog(slow);
    window->DoSend(BigSend);
    QTRY_VERIFY_WITH_TIMEOUT(
        window.logHas(QStringLiteral("Sent msg to winsock # %1 - 127.0.0.1").arg(b)), 60000);
    // If the watchdog had drained the peer, b's line could appear in the log all the same; this
    // check tells the two cases apart.
    QVERIFY2(!watchdog.bitten, "the wait did not end when the peer closed");

    const QStringList log = window.log();
    const qsizetype sentA =
        log.indexOf(QStringLiteral("Sent msg to winsock # %1 - 127.0.0.1").arg(a));
    const qsizetype closedA =
        log.indexOf(QStringLiteral("Line #%1 - 127.0.0.1: closed connection.").arg(a));
    const qsizetype sentB =
        log.indexOf(QStringLiteral("Sent msg to winsock # %1 - 127.0.0.1").arg(b));
    // indexOf gives -1 for a missing line, so the chain checks presence as well as order:
    // positions 4, 5, 6 pass, while 4, -1, 6 fails at closedA > sentA.
    QVERIFY2(sentA >= 0 && closedA > sentA && sentB > closedA, qPrintable(log.join('\n')));
    QTRY_COMPARE_WITH_TIMEOUT(peers.receivedBy(fast), qint64(BigSend.size()), 60000);
    QTRY_VERIFY(window.logHas(QStringLiteral(" %1 - 127.0.0.1 - Send Complete").arg(b)));

    closeAllRows(window);
    // The test's own peers hold descriptors too; they go before the count.
    peers.sockets.clear();
    VERIFY_NOTHING_LEFT(window, mDescriptors);
}

void tst_PeerFaults::windowClosedWhileSendWaits()
{
    // Held by pointer so that the window can be destroyed halfway, before the peers and the
    // descriptor count are checked.
    auto window = std::make_unique<WindowFixture>();
    const QString ini = (*window)->settingsPath();
    const QStringList typed{"127.0.0.1", "peer.example", "0", "4242", "0"};
    Peers peers;
    const int port = window->listenOnLoopback();
    QVERIFY(port != 0);
    (*window)->txtIPConnect->setText(typed[1]);
    (*window)->txtCRemotePort->setText(typed[3]);
    // Only the second and fourth fields are set here; the others must already hold the listed
    // values, or the file comparison below would mislead.
    QCOMPARE(fields(**window), typed);
    QTcpSocket *slow = peers.connectTo(quint16(port), false);
    const int a = acceptedLine(*window, slow);
    QTcpSocket *fast = peers.connectTo(quint16(port));
    const int b = acceptedLine(*window, fast);
    QVERIFY(a > 0 && b > a);
    window->selectRow((*window)->findRow(a));
    window->selectRow((*window)->findRow(b));

    frmMain *w = window->window.get();
    // Closes the window from inside the progress signal of a's send, while b's is still queued.
    onFirstProgress(*w, a, [w] { w->close(); });
    DrainWatchdog watchdog(slow);
    w->DoSend(BigSend);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ini), 60000);
    QVERIFY2(!watchdog.bitten, "the queue did not end when the window closed");
    // Closing drops the queue: nothing is left waiting, and b's message was never logged as sent.
    QCOMPARE(w->sendJobs()->queued(), 0);
    QVERIFY(!window->logHas(QStringLiteral("Sent msg to winsock # %1 - 127.0.0.1").arg(b)));

    QFile file(ini);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(ini));
    // The five fields in the order of fields(), each ended by CR LF, and then one more address
    // line.
    QCOMPARE(file.readAll(),
             QByteArray("127.0.0.1\r\npeer.example\r\n0\r\n4242\r\n0\r\n127.0.0.1\r\n"));
    // An open file is a descriptor too and would make the final count one too high.
    file.close();

    // The lines end with the window.
    window.reset();
    QTRY_VERIFY_WITH_TIMEOUT(fast->state() == QAbstractSocket::UnconnectedState, Timeout);
    peers.sockets.clear();
    // Compared directly, since there is no window left to hand to VERIFY_NOTHING_LEFT.
    QTRY_COMPARE_WITH_TIMEOUT(robustness::openDescriptors(), mDescriptors, Timeout);
}

void tst_PeerFaults::requestStormWithEveryLineTaken()
{
    WindowFixture window;
    Peers kept;
    const int port = window.listenOnLoopback();
    QVERIFY(port != 0);
    // Lines 1..100 in waves, so the system's accept queue never overflows.
    for (int wave = 0; wave < 4; ++wave) {
        for (int i = 0; i < 25; ++i)
            kept.connectTo(quint16(port));
        QTRY_COMPARE_WITH_TIMEOUT(window->ListView1->topLevelItemCount(), 1 + 25 * (wave + 1),
                                  Timeout);
    }
    for (int n = 0; n < frmMain::LineCount; ++n)
        QCOMPARE(window->mLineInUse[n], qint16(1));
    // Empties the log, so that the exact comparison below sees the storm alone.
    window->cmdClear_Click(2);

    constexpr int Storm = 500;
    constexpr int Wave = 50;
    int closedPeers = 0;
    int otherErrors = 0;
    for (int wave = 0; wave < Storm / Wave; ++wave) {
        std::vector<std::unique_ptr<QTcpSocket>> storm;
        int closedHere = 0;
        for (int i = 0; i < Wave; ++i) {
            auto peer = std::make_unique<QTcpSocket>();
            // A remote close can reach a socket both as an error and as disconnected; the shared
            // flag counts that peer once.
            auto seen = std::make_shared<bool>(false);
            auto closed = [&closedHere, seen] {
                if (!*seen)
                    ++closedHere;
                *seen = true;
            };
            connect(peer.get(), &QTcpSocket::disconnected, this, closed);
            connect(peer.get(), &QTcpSocket::errorOccurred, this,
                    [&, closed](QAbstractSocket::SocketError error) {
                        if (error == QAbstractSocket::RemoteHostClosedError)
                            closed();
                        else
                            ++otherErrors;
                    });
            peer->connectToHost(QHostAddress::LocalHost, quint16(port));
            storm.push_back(std::move(peer));
        }
        // The whole wave must be turned away before the next starts, which keeps at most 50
        // requests waiting.
        QTRY_COMPARE_WITH_TIMEOUT(closedHere, Wave, Timeout);
        closedPeers += closedHere;
    }
    QCOMPARE(closedPeers, Storm);
    QCOMPARE(otherErrors, 0);

    QTRY_COMPARE_WITH_TIMEOUT(
        window.log().count(QStringLiteral("No free lines to answer connection.")), Storm, Timeout);
    QStringList expected;
    for (int i = 0; i < Storm; ++i)
        expected << QStringLiteral("Connection Request on Winsock # 0")
                 << QStringLiteral("No free lines to answer connection.");
    // An exact match of 1000 lines, two per request: any extra line, or a pair out of order,
    // fails.
    QCOMPARE(window.log(), expected);
    QCOMPARE(window->ListView1->topLevelItemCount(), frmMain::LineCount);
    VERIFY_AGREE(window);

    closeAllRows(window);
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(kept.sockets.begin(), kept.sockets.end(),
                    [](const auto &s) { return s->state() == QAbstractSocket::UnconnectedState; }),
        Timeout);
    kept.sockets.clear();
    VERIFY_NOTHING_LEFT(window, mDescriptors);
}

QTEST_MAIN(tst_PeerFaults)
#include "tst_peerfaults.moc"
