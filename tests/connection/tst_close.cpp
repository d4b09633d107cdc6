#include "connectionfixture.h"
#include "robustness/lineinvariants.h"

#include <QAction>

// The three ways a line ends: the Close button, the peer's close and a socket error.
class tst_Close : public QObject
{
    Q_OBJECT

private slots:
    void closeWithNothingSelectedDoesNothing();
    void closeListenAndInRowsTogether();
    void closeRowWithNoPeerSaysNotConnected();
    void closeLogGoesByTheRowsKindNotItsText_data();
    void closeLogGoesByTheRowsKindNotItsText();
    void peerCloseDeliversDataThenReleasesLine();
    void peerResetIsAnErrorNotAClose();
    void errorLogsAndReleasesLine();
    void closeRowWhoseLineIsGoneOnlyRemovesIt();
};

namespace {

// Listening starts in the constructor body, when the window is complete, and the port it returns
// replaces the initial 0. accept() connects another peer to that port and returns the number of
// the line that took it.
struct Server
{
    Server() { port = quint16(window.listenOnLoopback()); }
    int accept() { return acceptPeer(window, peers, port); }

    WindowFixture window;
    Peers peers;
    quint16 port = 0;
};

} // namespace

void tst_Close::closeWithNothingSelectedDoesNothing()
{
    Server s;
    // A connected peer is present, so there would be something to close if the button ignored the
    // selection.
    QCOMPARE(s.accept(), 1);
    const QStringList log = s.window.log();
    s.window.click(s.window->cmdClose);
    QCOMPARE(s.window.log(), log);
    QCOMPARE(s.window->ListView1->topLevelItemCount(), 2);
    QVERIFY(s.window.informationBoxes.isEmpty());
}

void tst_Close::closeListenAndInRowsTogether()
{
    Server s;
    QCOMPARE(s.accept(), 1);
    QCOMPARE(s.accept(), 2);
    QTcpSocket *peer = s.peers.sockets.at(0).get();
    QSignalSpy peerClosed(peer, &QTcpSocket::disconnected);
    // These are row positions, which equal the line numbers here because no row has been removed
    // yet.
    s.window.selectRow(0);
    s.window.selectRow(1);

    // Remembering the size of the log lets mid() return just the entries the click adds.
    const qsizetype before = s.window.log().size();
    s.window.click(s.window->cmdClose);
    QCOMPARE(s.window.log().mid(before), (QStringList{"User Closed Line # 0 - Listen 127.0.0.1",
                                                      "User Closed Line # 1 - 127.0.0.1"}));
    // Only the unselected row is left.
    QCOMPARE(s.window->ListView1->topLevelItemCount(), 1);
    QCOMPARE(s.window->rowLine(0), 2);
    QCOMPARE(s.window->mLineInUse[0], qint16(0));
    QCOMPARE(s.window->mLineInUse[1], qint16(0));
    QVERIFY(!s.window->Winsock[1]);
    QCOMPARE(s.window->Winsock[0]->state(), int(SocketLine::Closed));
    // The peer learns of the close through its own socket, so this needs the event loop and cannot
    // be checked at once.
    QTRY_COMPARE_WITH_TIMEOUT(peerClosed.count(), 1, Timeout);

    // The port no longer listens.
    QTcpSocket late;
    QSignalSpy failed(&late, &QTcpSocket::errorOccurred);
    late.connectToHost(QHostAddress::LocalHost, s.port);
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, Timeout);
    QCOMPARE(late.error(), QAbstractSocket::ConnectionRefusedError);
}

void tst_Close::closeRowWithNoPeerSaysNotConnected()
{
    WindowFixture window;
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    // A name is still being looked up when the row is closed, so the line has no peer yet.
    window->txtIPConnect->setText(QStringLiteral("localhost"));
    window->txtCRemotePort->setText(QString::number(server.serverPort()));
    window.click(window->cmdConnect);
    // Makes sure the case is really set up: with an address already known, the log would name the
    // peer.
    QVERIFY(window->Winsock[0]->remoteHostIP().isEmpty());
    window.selectRow(window->findRow(0));
    window.click(window->cmdClose);
    QCOMPARE(window.log().constLast(), QStringLiteral("User Closed Line # 0 - Not Connected"));
    QCOMPARE(window->ListView1->topLevelItemCount(), 0);

    // Nothing of the closed attempt comes back: the next Connect's lines follow directly.
    const qsizetype before = window.log().size();
    // The fields still hold the host and port, so a second click starts a new attempt to the same
    // server.
    window.click(window->cmdConnect);
    const QString connected =
        QStringLiteral("Connected to localhost - %1").arg(server.serverPort());
    QTRY_VERIFY_WITH_TIMEOUT(window.logHas(connected), Timeout);
    const QStringList after = window.log().mid(before);
    // Exactly three entries are allowed; a fourth would be a late message from the attempt that
    // was closed.
    QCOMPARE(after.size(), 3);
    QVERIFY(after.at(0).startsWith(QStringLiteral("Connected on ")));
    QCOMPARE(after.at(2), connected);
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), Timeout);
    // A lookup that ended just before Close may have let the closed attempt reach the
    // server; it must then be closed, so only the new connection stays.
    const auto open = [&server] {
        int n = 0;
        for (const QTcpSocket *peer : server.findChildren<QTcpSocket *>())
            n += peer->state() == QAbstractSocket::ConnectedState ? 1 : 0;
        return n;
    };
    while (server.hasPendingConnections())
        server.nextPendingConnection();
    QTRY_COMPARE_WITH_TIMEOUT(open(), 1, Timeout);
}

// Every row pairs a kind of line with a cell text that belongs to another kind or is empty, so a
// log entry built from the cell would come out wrong.
void tst_Close::closeLogGoesByTheRowsKindNotItsText_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("shownAs");
    QTest::addColumn<QString>("closed");

    QTest::newRow("listening, shown as Out") << "listen"
                                             << "Out"
                                             << "Listen 127.0.0.1";
    QTest::newRow("listening, shown as UDP") << "listen"
                                             << "UDP"
                                             << "Listen 127.0.0.1";
    QTest::newRow("listening, cell empty") << "listen"
                                           << ""
                                           << "Listen 127.0.0.1";
    QTest::newRow("UDP, shown as Listen") << "udp"
                                          << "Listen"
                                          << "UDP 127.0.0.1";
    QTest::newRow("UDP, shown as Out UDP") << "udp"
                                           << "Out UDP"
                                           << "UDP 127.0.0.1";
    QTest::newRow("unconnected, shown as Listen") << "connecting"
                                                  << "Listen TLS"
                                                  << "Not Connected";
    QTest::newRow("unconnected, shown as UDP") << "connecting"
                                               << "UDP to 127.0.0.1:53"
                                               << "Not Connected";
}

void tst_Close::closeLogGoesByTheRowsKindNotItsText()
{
    QFETCH(QString, line);
    QFETCH(QString, shownAs);
    QFETCH(QString, closed);
    WindowFixture window;
    QTcpServer server;
    if (line == QLatin1String("listen")) {
        QVERIFY(window.listenOnLoopback() > 0);
    } else if (line == QLatin1String("udp")) {
        window->txtIP->setText(loopback());
        window->txtPort->setText(QStringLiteral("0"));
        window->findChild<QAction *>(QStringLiteral("actListenUdp"))->trigger();
    } else {
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        // Still looking the name up, so the line has no peer when it is closed.
        window->txtIPConnect->setText(QStringLiteral("localhost"));
        window->txtCRemotePort->setText(QString::number(server.serverPort()));
        window.click(window->cmdConnect);
    }
    QVERIFY(window->Winsock[0]);
    // None of the three kinds has a remote address here, so the address cannot be what tells them
    // apart either.
    QVERIFY(window->Winsock[0]->remoteHostIP().isEmpty());
    QTreeWidgetItem *row = rowForLine(window, 0);
    QVERIFY(row);
    row->setText(TypeColumn, shownAs);

    window.selectRow(window->findRow(0));
    window.click(window->cmdClose);
    QCOMPARE(window.log().constLast(), QStringLiteral("User Closed Line # 0 - ") + closed);
    QCOMPARE(window->ListView1->topLevelItemCount(), 0);
}

void tst_Close::peerCloseDeliversDataThenReleasesLine()
{
    Server s;
    QCOMPARE(s.accept(), 1);
    QTcpSocket *peer = s.peers.sockets.at(0).get();
    peer->write("bye");
    // disconnectFromHost sends what is still buffered before it closes, so the three bytes arrive
    // ahead of the end of the connection.
    peer->disconnectFromHost();
    QTRY_VERIFY_WITH_TIMEOUT(
        s.window.logHas(QStringLiteral("Line #1 - 127.0.0.1: closed connection.")), Timeout);
    const QStringList log = s.window.log();
    // The order matters: the received data is logged first and the close after it, so nothing is
    // lost when both arrive together.
    QCOMPARE(log.mid(log.size() - 2), (QStringList{" 1 - 127.0.0.1 - Recv=3 bytes",
                                                   "Line #1 - 127.0.0.1: closed connection."}));
    QVERIFY(s.window->txtIn->text().endsWith(QStringLiteral("bye")));
    QCOMPARE(s.window->findRow(1), -1);
    QCOMPARE(s.window->mLineInUse[1], qint16(0));
    QVERIFY(!s.window->Winsock[1]);
    QCOMPARE(s.window->Winsock[0]->state(), int(SocketLine::Listening));
    // The number is free for the next request.
    QCOMPARE(s.accept(), 1);
}

void tst_Close::peerResetIsAnErrorNotAClose()
{
    Server s;
    QCOMPARE(s.accept(), 1);
    QTcpSocket *peer = s.peers.sockets.at(0).get();
    robustness::resetConnection(peer);
    const QString reset = QStringLiteral(" 1 - Winsock Err #10054 - Connection reset by peer");
    QTRY_VERIFY_WITH_TIMEOUT(s.window.logHas(reset), Timeout);
    // A reset must be logged as an error only, yet it frees the row and the slot just as a close
    // does.
    QVERIFY(!s.window.logHas(QStringLiteral("Line #1 - 127.0.0.1: closed connection.")));
    QCOMPARE(s.window->findRow(1), -1);
    QCOMPARE(s.window->mLineInUse[1], qint16(0));
}

void tst_Close::errorLogsAndReleasesLine()
{
    Server s;
    QCOMPARE(s.accept(), 1);
    QCOMPARE(s.accept(), 2);
    // A value other than zero is put in by hand so the check below can see that the release clears
    // it.
    s.window->mSending[2] = -1;
    // What the line reports when its connection breaks under it.
    emit s.window->Winsock[2]->errorOccurred(2, -2, QStringLiteral("Broken"));
    QTRY_VERIFY_WITH_TIMEOUT(!s.window->Winsock[2], Timeout);
    QCOMPARE(s.window.log().constLast(), QStringLiteral(" 2 - Winsock Err #-2 - Broken"));
    QCOMPARE(s.window->mSending[2], qint16(0));
    QCOMPARE(s.window->mLineInUse[2], qint16(0));
    QCOMPARE(s.window->findRow(2), -1);
    QVERIFY(s.window->Winsock[1]);
    QCOMPARE(s.window->ListView1->topLevelItemCount(), 2);
}

void tst_Close::closeRowWhoseLineIsGoneOnlyRemovesIt()
{
    Server s;
    QCOMPARE(s.accept(), 1);
    // The row outlives its line, as after a release that found another row first.
    s.window->destroyLine(1);
    const QStringList log = s.window.log();
    s.window.selectRow(s.window->findRow(1));
    s.window.click(s.window->cmdClose);
    QCOMPARE(s.window.log(), log);
    QCOMPARE(s.window->findRow(1), -1);
    QCOMPARE(s.window->ListView1->topLevelItemCount(), 1);
}

QTEST_MAIN(tst_Close)
#include "tst_close.moc"
