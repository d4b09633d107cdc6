/*
 * Checks listening lines from the click on Listen to the accepted connection, again with real
 * sockets on loopback. The usual path is listen(), which fills the boxes, clicks and returns the
 * port found in the log; then a peer connects, and the listening line hands the request to the
 * window, which answers it on another free line. Tests follow that path through the log, the rows
 * and mLineInUse, with line numbers showing which line was chosen. They take the log size before
 * an action and compare only what was added after it, so the order of steps counts.
 */
#include "connectionfixture.h"
#include "robustness/lineinvariants.h"

#include <QListWidget>

// Listen and the connection requests that reach a listening line.
class tst_Listen : public QObject
{
    Q_OBJECT

private slots:
    void listenThenAcceptLogsEachStep();
    void emptyAddressAutoSelectsAndJoinsHistoryOnce();
    void listenOnTakenPort_data();
    void listenOnTakenPort();
    void allLinesTakenRefusesListenAndRequest();
    void severalLinesListenAtOnce();
    void requestTakingLineZeroForcesItClosedFirst();
    void curlRequestShowsInDataPane();
    void lineZeroLeftOpenIsClosedBeforeListen_data();
    void lineZeroLeftOpenIsClosedBeforeListen();
    void ipv6WildcardShowsAnAddressItAccepts_data();
    void ipv6WildcardShowsAnAddressItAccepts();
    void requestWhosePeerResetKeepsItsEnds();
};

namespace {

// Key events go through the box's own input handling, which setText() would pass by.
void type(QLineEdit *edit, const QString &text)
{
    edit->clear();
    QTest::keyClicks(edit, text);
}

// Listens on 127.0.0.1 at a port the system picks and returns that port, read from the log.
quint16 listen(WindowFixture &window)
{
    // Fills both boxes on each call, so it works whatever an earlier step left in them.
    type(window->txtIP, loopback());
    type(window->txtPort, QStringLiteral("0"));
    window.click(window->cmdListen);
    // value() yields an empty string if the log is empty, where constLast() would assert.
    const QString last = window.log().value(window.log().size() - 1);
    const QString prefix = QStringLiteral("Listening on 127.0.0.1 - ");
    return last.startsWith(prefix) ? quint16(last.mid(prefix.size()).toUInt()) : 0;
}

// A null item gives an empty list, so a missing row shows up as a failed comparison and not as a
// crash.
QStringList cells(const QTreeWidgetItem *item)
{
    QStringList texts;
    for (int column = 0; item && column < item->columnCount(); ++column)
        texts.append(item->text(column));
    return texts;
}

// Finds out by binding to ::1 on a port the system picks. The probe closes when it goes out of
// scope, so it holds no port during the test.
bool haveIPv6Loopback()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6, 0);
}

} // namespace

void tst_Listen::listenThenAcceptLogsEachStep()
{
    WindowFixture window;
    Peers peers;
    const quint16 port = listen(window);
    QVERIFY(port != 0);
    QCOMPARE(window.log().constLast(), QStringLiteral("Listening on 127.0.0.1 - %1").arg(port));
    QCOMPARE(window->MyIP, loopback());
    QVERIFY2(window->windowTitle().contains(QStringLiteral("  [127.0.0.1] - ")),
             qPrintable(window->windowTitle()));
    QCOMPARE(window->List1->count(), 1);
    QCOMPARE(window->List1->item(0)->text(), loopback());
    const QString p = QString::number(port);
    // A listening row has only a local port; the remote port in the fourth column is filled for
    // accepted connections.
    QCOMPARE(cells(rowForLine(window, 0)),
             (QStringList{"127.0.0.1", "0", p, "N/A", "Listen", "N/A", "N/A"}));

    const qsizetype before = window.log().size();
    QTcpSocket *peer = peers.connectTo(port);
    // Waits for at least three lines, so that a surplus line ends the wait and then fails the
    // exact comparison below.
    QTRY_VERIFY_WITH_TIMEOUT(window.log().size() >= before + 3, Timeout);
    const QString peerPort = QString::number(peer->localPort());
    QCOMPARE(window.log().mid(before),
             (QStringList{"Connection Request on Winsock # 0", "Accepted on 127.0.0.1 - " + p,
                          "Accepted to 127.0.0.1 - " + peerPort}));
    // The accepted line shares the listener's local port, and the peer's own port tells the
    // connections apart.
    QCOMPARE(cells(rowForLine(window, 1)),
             (QStringList{"127.0.0.1", "1", p, peerPort, "In", "N/A", "N/A"}));

    // The listening line keeps listening and its row stays first.
    QCOMPARE(window->Winsock[0]->state(), int(SocketLine::Listening));
    QCOMPARE(acceptPeer(window, peers, port), 2);
    QCOMPARE(window->ListView1->topLevelItemCount(), 3);
    QCOMPARE(window->ListView1->topLevelItem(0)->text(4), QStringLiteral("Listen"));
    QCOMPARE(window->List1->count(), 1);
}

void tst_Listen::emptyAddressAutoSelectsAndJoinsHistoryOnce()
{
    WindowFixture window;
    // The expected address comes from the function under SocketLine itself, so the test does not
    // depend on how the machine's network is set up.
    const QString machine = SocketLine::machineAddress();
    type(window->txtPort, QStringLiteral("0"));
    window->txtIP->clear();
    window.click(window->cmdListen);
    QVERIFY(window.logHas(QStringLiteral("No IP Selected.  Auto-Selecting ") + machine));
    // The chosen address is written back to the box. That is why the box has to be emptied again
    // before the second click, which would otherwise use this text and not auto-select.
    QCOMPARE(window->txtIP->text(), machine);
    QCOMPARE(window->MyIP, machine);
    QVERIFY(window.log().constLast().startsWith(QStringLiteral("Listening on ") + machine +
                                                QStringLiteral(" - ")));
    QCOMPARE(window->List1->count(), 1);
    QCOMPARE(window->List1->item(0)->text(), machine);

    // Again with the box emptied: the line is logged again, the history keeps one entry.
    window->txtIP->clear();
    window.click(window->cmdListen);
    QCOMPARE(window.log().count(QStringLiteral("No IP Selected.  Auto-Selecting ") + machine), 2);
    QCOMPARE(window->List1->count(), 1);
    // The history has one entry but there are two listeners, since port 0 gave the second one a
    // port of its own.
    QCOMPARE(window->ListView1->topLevelItemCount(), 2);
}

void tst_Listen::listenOnTakenPort_data()
{
    QTest::addColumn<bool>("onLineZero");
    QTest::newRow("line 0 stays taken") << true;
    QTest::newRow("line above 0 is given back") << false;
}

void tst_Listen::listenOnTakenPort()
{
    QFETCH(bool, onLineZero);
    WindowFixture window;
    QTcpServer blocker;
    // Holds the port for the whole test, so the window's attempt to bind the same address and port
    // must fail.
    QVERIFY(blocker.listen(QHostAddress::LocalHost, 0));
    if (!onLineZero)
        QVERIFY(listen(window) != 0);
    const int failedLine = onLineZero ? 0 : 1;
    const int rows = window->ListView1->topLevelItemCount();

    type(window->txtIP, loopback());
    type(window->txtPort, QString::number(blocker.serverPort()));
    window.click(window->cmdListen);
    QCOMPARE(window.log().constLast(),
             QStringLiteral("ERROR (listen port):  10048 - Address already in use"));
    QCOMPARE(window->ListView1->topLevelItemCount(), rows);
    // -1 means there is no row for that line.
    QCOMPARE(window->findRow(failedLine), -1);
    QCOMPARE(window->mLineInUse[failedLine], qint16(onLineZero ? 1 : 0));
    if (!onLineZero)
        QVERIFY(!window->Winsock[1]);

    // Line 0 stays taken after its failure, a line above 0 is free again: both give line 1.
    QVERIFY(listen(window) != 0);
    QVERIFY(rowForLine(window, 1));
    QCOMPARE(rowForLine(window, 1)->text(4), QStringLiteral("Listen"));
}

void tst_Listen::allLinesTakenRefusesListenAndRequest()
{
    WindowFixture window;
    Peers peers;
    const quint16 port = listen(window);
    QVERIFY(port != 0);
    // One line listens, so LineCount - 1 peers fill the others. Peers has to outlive the checks,
    // as it holds the client ends.
    for (int i = 0; i < frmMain::LineCount - 1; ++i)
        peers.connectTo(port);
    // Waits longer than Timeout because many connections have to be accepted one after another.
    QTRY_COMPARE_WITH_TIMEOUT(window.log().filter(QStringLiteral("Accepted to ")).size(),
                              frmMain::LineCount - 1, 30000);
    QCOMPARE(window->ListView1->topLevelItemCount(), frmMain::LineCount);

    // The boxes still hold a valid address and port 0, so the lack of a free line is the only
    // reason to refuse.
    window.click(window->cmdListen);
    QCOMPARE(window.log().constLast(), QStringLiteral("No Free Lines..."));
    QCOMPARE(window->ListView1->topLevelItemCount(), frmMain::LineCount);

    const qsizetype before = window.log().size();
    QTcpSocket *refused = peers.connectTo(port);
    // The spy is attached after the connection was started and could miss an early disconnect, so
    // the wait below also accepts a socket that is already unconnected.
    QSignalSpy closed(refused, &QTcpSocket::disconnected);
    QTRY_VERIFY_WITH_TIMEOUT(window.log().size() >= before + 2, Timeout);
    QCOMPARE(window.log().mid(before), (QStringList{"Connection Request on Winsock # 0",
                                                    "No free lines to answer connection."}));
    // The request is closed at once, so the peer reads end of stream.
    QTRY_VERIFY_WITH_TIMEOUT(
        closed.count() == 1 || refused->state() == QAbstractSocket::UnconnectedState, Timeout);
    QCOMPARE(window->Winsock[0]->state(), int(SocketLine::Listening));
}

void tst_Listen::severalLinesListenAtOnce()
{
    WindowFixture window;
    Peers peers;
    const quint16 first = listen(window);
    const quint16 second = listen(window);
    QVERIFY(first != 0 && second != 0 && first != second);

    QCOMPARE(acceptPeer(window, peers, second), 2);
    // The number in the message is that of the listening line, not of the line that will answer.
    QCOMPARE(window.log().filter(QStringLiteral("Connection Request on Winsock #")),
             QStringList{"Connection Request on Winsock # 1"});
    QCOMPARE(acceptPeer(window, peers, first), 3);
    QCOMPARE(window.log().filter(QStringLiteral("Connection Request on Winsock #")).constLast(),
             QStringLiteral("Connection Request on Winsock # 0"));

    QStringList types;
    for (int row = 0; row < window->ListView1->topLevelItemCount(); ++row)
        types.append(window->ListView1->topLevelItem(row)->text(4));
    // Rows stand in the order they were added, listeners first.
    QCOMPARE(types, (QStringList{"Listen", "Listen", "In", "In"}));
    QCOMPARE(window->Winsock[0]->state(), int(SocketLine::Listening));
    QCOMPARE(window->Winsock[1]->state(), int(SocketLine::Listening));
    QCOMPARE(rowForLine(window, 3)->text(2), QString::number(first));
    QCOMPARE(rowForLine(window, 2)->text(2), QString::number(second));
}

void tst_Listen::requestTakingLineZeroForcesItClosedFirst()
{
    WindowFixture window;
    Peers peers;
    QVERIFY(listen(window) != 0);
    const quint16 port = listen(window);
    QVERIFY(port != 0);
    window.selectRow(0);
    window.click(window->cmdClose);
    QCOMPARE(window->mLineInUse[0], qint16(0));

    // An outgoing connection on line 0 whose peer hangs up leaves line 0 closing but free.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    type(window->txtIPConnect, loopback());
    type(window->txtCRemotePort, QString::number(server.serverPort()));
    window.click(window->cmdConnect);
    // This wait does not run the window's event loop. It can succeed because a connect to an
    // address is already under way when the click returns; the window logs it during the wait
    // further down.
    QVERIFY(server.waitForNewConnection(Timeout));
    QTcpSocket *far = server.nextPendingConnection();
    QTRY_VERIFY_WITH_TIMEOUT(
        window.logHas(QStringLiteral("Connected to 127.0.0.1 - %1").arg(server.serverPort())),
        Timeout);
    far->disconnectFromHost();
    QTRY_VERIFY_WITH_TIMEOUT(
        window.logHas(QStringLiteral("Line #0 - 127.0.0.1: closed connection.")), Timeout);
    QCOMPARE(window->Winsock[0]->state(), int(SocketLine::Closing));

    const qsizetype before = window.log().size();
    QCOMPARE(acceptPeer(window, peers, port), 0);
    const QStringList after = window.log().mid(before);
    QCOMPARE(after.value(0), QStringLiteral("Connection Request on Winsock # 1"));
    // The old socket must be closed between the request and the accept, because the new connection
    // needs the same line.
    QCOMPARE(after.value(1), QStringLiteral("Forcing Line # 0 closed."));
    QVERIFY(after.value(2).startsWith(QStringLiteral("Accepted on 127.0.0.1 - ")));
    QCOMPARE(rowForLine(window, 0)->text(4), QStringLiteral("In"));
}

void tst_Listen::curlRequestShowsInDataPane()
{
    if (!ProgramPeer::available(QStringLiteral("curl")))
        QSKIP("curl is not installed");
    WindowFixture window;
    const quint16 port = listen(window);
    QVERIFY(port != 0);

    ProgramPeer curl;
    const QString url = QStringLiteral("http://127.0.0.1:%1/peer-probe?x=1").arg(port);
    // --noproxy keeps a proxy set in the environment from taking the request, and --max-time ends
    // curl if no answer comes. The X-Probe header is a marker to look for in the pane.
    curl.start(QStringLiteral("curl"),
               {"-s", "--noproxy", "*", "--max-time", "30", "-H", "X-Probe: yes", url});
    const QString requestLine = QStringLiteral("GET /peer-probe?x=1 HTTP/1.1\r\n");
    // The request is complete once its blank line is there.
    QTRY_VERIFY_WITH_TIMEOUT(window->txtIn->text().endsWith(QStringLiteral("\r\n\r\n")) &&
                                 window->txtIn->text().contains(requestLine),
                             Timeout);

    const QString pane = window->txtIn->text();
    const QString header = QStringLiteral("\r\n-->127.0.0.1 - ");
    QVERIFY2(pane.startsWith(header), qPrintable(pane));
    // The searched text is 12 characters long: " bytes: " has 8 and the two line ends have 4.
    // Adding 12 moves from its start to the first byte of the request.
    const qsizetype dataStart = pane.indexOf(QStringLiteral(" bytes: \r\n\r\n")) + 12;
    const QString request = pane.mid(dataStart);
    QVERIFY(request.startsWith(requestLine));
    QVERIFY(request.contains(QStringLiteral("\r\nHost: 127.0.0.1:%1\r\n").arg(port)));
    QVERIFY(request.contains(QStringLiteral("\r\nX-Probe: yes\r\n")));
    // One arrival: its header counts exactly the request's bytes.
    QCOMPARE(pane.left(dataStart),
             header + QString::number(request.size()) + QStringLiteral(" bytes: \r\n\r\n"));
    QVERIFY(window.logHas(QStringLiteral(" 1 - 127.0.0.1 - Recv=%1 bytes").arg(request.size())));

    // Closing the In row answers curl with an empty reply.
    window.selectRow(1);
    window.click(window->cmdClose);
    // curl is still waiting for a reply, and closing the line ends that wait. The listener must be
    // left untouched.
    QTRY_COMPARE_WITH_TIMEOUT(curl.process.state(), QProcess::NotRunning, Timeout);
    QCOMPARE(window->Winsock[0]->state(), int(SocketLine::Listening));
}

void tst_Listen::lineZeroLeftOpenIsClosedBeforeListen_data()
{
    QTest::addColumn<bool>("peerCloses");
    QTest::addColumn<int>("leftState");
    QTest::addColumn<QString>("closeLine");
    QTest::newRow("refused connect")
        << false << int(SocketLine::Error) << "Closing Line # 0 closed.";
    QTest::newRow("peer closed") << true << int(SocketLine::Closing) << "Forcing Line # 0 closed.";
}

void tst_Listen::lineZeroLeftOpenIsClosedBeforeListen()
{
    QFETCH(bool, peerCloses);
    QFETCH(int, leftState);
    QFETCH(QString, closeLine);
    WindowFixture window;
    Peers peers;
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    type(window->txtIPConnect, loopback());
    // The server's port lets the connect succeed so that the peer can close it; an unused port
    // gets it refused.
    type(window->txtCRemotePort, QString::number(peerCloses ? server.serverPort() : freePort()));
    window.click(window->cmdConnect);
    if (peerCloses) {
        QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), Timeout);
        server.nextPendingConnection()->disconnectFromHost();
        QTRY_VERIFY_WITH_TIMEOUT(
            window.logHas(QStringLiteral("Line #0 - 127.0.0.1: closed connection.")), Timeout);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(
            window.log().constLast().startsWith(QStringLiteral(" 0 - Winsock Err #10061")),
            Timeout);
    }
    QCOMPARE(window->Winsock[0]->state(), leftState);
    // Free but not closed: Listen will pick this line again and must shut the old socket before it
    // can bind.
    QCOMPARE(window->mLineInUse[0], qint16(0));

    const qsizetype before = window.log().size();
    const quint16 port = listen(window);
    QVERIFY2(port != 0, qPrintable(window.log().join(u'|')));
    // Exactly these two lines, in this order, and no error from the old socket between them.
    QCOMPARE(window.log().mid(before),
             (QStringList{closeLine, QStringLiteral("Listening on 127.0.0.1 - %1").arg(port)}));
    QCOMPARE(rowForLine(window, 0)->text(4), QStringLiteral("Listen"));
    QCOMPARE(window->Winsock[0]->state(), int(SocketLine::Listening));
    QCOMPARE(acceptPeer(window, peers, port), 1);
}

void tst_Listen::ipv6WildcardShowsAnAddressItAccepts_data()
{
    QTest::addColumn<QString>("address");
    // Both rows write the same address, so the wildcard must be recognised by value and not by its
    // spelling.
    QTest::newRow("::") << QStringLiteral("::");
    QTest::newRow("written out") << QStringLiteral("0:0:0:0:0:0:0:0");
}

void tst_Listen::ipv6WildcardShowsAnAddressItAccepts()
{
    QFETCH(QString, address);
    if (!haveIPv6Loopback())
        QSKIP("no IPv6 loopback on this machine");
    WindowFixture window;
    type(window->txtIP, address);
    type(window->txtPort, QStringLiteral("0"));
    window.click(window->cmdListen);
    QVERIFY(window->Winsock[0]);
    const quint16 port = quint16(window->Winsock[0]->localPort());
    QVERIFY(port != 0);

    // Whatever is shown must be an address the line answers on.
    const QString shown = SocketLine::machineAddress();
    QCOMPARE(window.log().constLast(), QStringLiteral("Listening on %1 - %2").arg(shown).arg(port));
    QCOMPARE(window->MyIP, shown);
    QCOMPARE(rowForLine(window, 0)->text(0), shown);
    QVERIFY(window->windowTitle().contains(QStringLiteral("  [") + shown + QStringLiteral("] - ")));
    // The box and the history keep what was typed, while the log, MyIP, the row and the title show
    // the machine's address.
    QCOMPARE(window->txtIP->text(), address);
    QCOMPARE(window->List1->item(0)->text(), address);

    // The IPv6 wildcard has to take IPv4 peers as well, so both loopback addresses are tried on
    // the same port.
    for (const QHostAddress &to :
         {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}) {
        QTcpSocket peer;
        peer.connectToHost(to, port);
        QVERIFY2(peer.waitForConnected(Timeout), qPrintable(to.toString()));
        const QString accepted =
            QStringLiteral("Accepted to %1 - %2").arg(to.toString()).arg(peer.localPort());
        QTRY_VERIFY2_WITH_TIMEOUT(window.logHas(accepted), qPrintable(accepted), Timeout);
    }
}

void tst_Listen::requestWhosePeerResetKeepsItsEnds()
{
    WindowFixture window;
    const quint16 port = listen(window);
    QVERIFY(port != 0);
    Line *listening = window->Winsock[0];

    // The peer resets after its request reached the listening line and before the
    // window answers it.
    QTcpSocket peer;
    quint16 peerPort = 0;
    bool answered = false;
    QStringList row;
    // Takes the window's own handler off the signal so that the lambda below can run first and
    // call it at a chosen moment. Checking the result matters: if nothing was disconnected, the
    // request would be handled twice.
    QVERIFY(disconnect(listening, &SocketLine::connectionRequest, &*window,
                       &frmMain::Winsock_ConnectionRequest));
    // A failed check in here returns only from the lambda. answered then stays false, and the wait
    // after connecting fails the test.
    connect(listening, &SocketLine::connectionRequest, &*window, [&](int index, qint32 id) {
        // The connection, not the plain socket a TLS-capable one holds inside it.
        QList<QTcpSocket *> waiting = listening->findChildren<QTcpSocket *>();
        // findChildren() searches all levels, so it would also return an inner socket. Dropping
        // those whose parent is a QTcpSocket leaves the single waiting connection.
        waiting.removeIf([](QTcpSocket *s) { return qobject_cast<QTcpSocket *>(s->parent()); });
        QCOMPARE(waiting.size(), 1);
        robustness::resetConnection(&peer);
        // Runs the event loop inside the handler until the waiting socket has noticed the reset.
        // Without this the window could still answer a live connection.
        QTRY_COMPARE_WITH_TIMEOUT(waiting.first()->state(), QAbstractSocket::UnconnectedState,
                                  Timeout);
        window->Winsock_ConnectionRequest(index, id);
        // Copied at once, because the reset reported later removes the row.
        row = cells(rowForLine(window, 1));
        answered = true;
    });
    peer.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(peer.waitForConnected(Timeout));
    // Read while the peer is still connected; the handler that resets it runs only in the wait
    // below.
    peerPort = peer.localPort();
    QTRY_VERIFY_WITH_TIMEOUT(answered, Timeout);

    const QStringList log = window.log();
    const qsizetype at = log.indexOf(QStringLiteral("Connection Request on Winsock # 0"));
    QVERIFY(at >= 0);
    // Both ends must still be known after the reset: the listener's port in the first line and the
    // peer's own port in the second.
    QCOMPARE(log.mid(at + 1, 2),
             (QStringList{QStringLiteral("Accepted on 127.0.0.1 - %1").arg(port),
                          QStringLiteral("Accepted to 127.0.0.1 - %1").arg(peerPort)}));
    QCOMPARE(row, (QStringList{"127.0.0.1", "1", QString::number(port), QString::number(peerPort),
                               "In", "N/A", "N/A"}));
    // The reset is told as a reset, though it came before the accept.
    QTRY_VERIFY_WITH_TIMEOUT(
        window.logHas(QStringLiteral(" 1 - Winsock Err #10054 - Connection reset by peer")),
        Timeout);
    // The reset must not also be logged as an ordinary close. After it the row is gone and the
    // line is free.
    QVERIFY(!window.logHas(QStringLiteral("Line #1 - 127.0.0.1: closed connection.")));
    QCOMPARE(window->findRow(1), -1);
    QCOMPARE(window->mLineInUse[1], qint16(0));
}

// As the class is declared in this .cpp, the moc output included below is what gives Qt Test its
// list of slots.
QTEST_MAIN(tst_Listen)
#include "tst_listen.moc"
