/*
 * Drives the window's Connect button against real loopback peers and checks the result from both
 * ends: the log, connection list, history and per-line arrays on one side, a QTcpServer or socat
 * on the other. Each test builds its own WindowFixture, fills the boxes through connectTo() and
 * looks at two moments. What the click does itself is read as soon as connectTo() returns; what
 * the network brings later is awaited with the QTRY macros, which run the event loop. Row, log and
 * mLineInUse are checked together, since a failed or closed line must lose its row and be marked
 * free.
 */
#include "connectionfixture.h"

#include <QListWidget>

// Connect: the history step, the line it takes, the log lines and the Out row,
// and the failures reported at once or later by the line.
class tst_Connect : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls a slot once per row of the slot with the same name plus _data, so the two
    // names must be changed together.
    void connectLogsAndShowsHostAsTyped_data();
    void connectLogsAndShowsHostAsTyped();
    void socatGreetingArrivesThenPeerCloses();
    void addressJoinsHistoryEvenWithNoFreeLine();
    void emptyAddressJoinsHistoryAndFailsAtOnce();
    void immediateFailureAddsNoRowAndFreesLine_data();
    void immediateFailureAddsNoRowAndFreesLine();
    void laterFailureIsReportedByTheLine_data();
    void laterFailureIsReportedByTheLine();
    void localPortComesFromTheBox();
    void unknownInterfaceNameFailsAtOnce();
    void lineZeroLeftOpenIsClosedFirst_data();
    void lineZeroLeftOpenIsClosedFirst();
};

namespace {

// Sends key events instead of calling setText(), so the box's own input handling takes part as it
// would for a user. An empty text sends no keys and leaves the box cleared.
void type(QLineEdit *edit, const QString &text)
{
    edit->clear();
    QTest::keyClicks(edit, text);
}

// Writes all three boxes on each call, so nothing carries over from an earlier one. A local port
// of 0 leaves the choice to the system. Callers read the log right after this returns and so rely
// on the click being handled before then.
void connectTo(WindowFixture &window, const QString &host, const QString &port,
               const QString &localPort = QStringLiteral("0"))
{
    type(window->txtIPConnect, host);
    type(window->txtCRemotePort, port);
    type(window->txtCPort, localPort);
    window.click(window->cmdConnect);
}

// Keeps list order and duplicates, so comparing against an exact list also catches an address that
// was added twice.
QStringList history(const WindowFixture &window)
{
    QStringList entries;
    for (int i = 0; i < window->List1->count(); ++i)
        entries.append(window->List1->item(i)->text());
    return entries;
}

} // namespace

void tst_Connect::connectLogsAndShowsHostAsTyped_data()
{
    // Both rows reach the same server, but only the name needs a lookup first. The test uses this
    // column to decide whether the local end can be checked.
    QTest::addColumn<QString>("host");
    QTest::newRow("address") << QStringLiteral("127.0.0.1");
    QTest::newRow("name") << QStringLiteral("localhost");
}

void tst_Connect::connectLogsAndShowsHostAsTyped()
{
    QFETCH(QString, host);
    WindowFixture window;
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const QString port = QString::number(server.serverPort());

    connectTo(window, host, port);
    // A copy from before the event loop runs again: it holds the two lines the click wrote and
    // stays unchanged for the port check further down.
    const QStringList log = window.log();
    QCOMPARE(log.size(), 2);
    // Only the prefix is compared here, because for a name the local end may not be known yet.
    QVERIFY2(log.at(0).startsWith(QStringLiteral("Connected on ")), qPrintable(log.at(0)));
    QCOMPARE(log.at(1), QStringLiteral("Connecting to %1 - %2").arg(host, port));
    QTreeWidgetItem *row = rowForLine(window, 0);
    QVERIFY(row);
    QCOMPARE(row->text(0), host);
    QCOMPARE(row->text(1), QStringLiteral("0"));
    QCOMPARE(row->text(3), port);
    QCOMPARE(row->text(4), QStringLiteral("Out"));
    QCOMPARE(history(window), QStringList{host});

    // value(2) gives an empty string until the third line arrives, where at(2) would be out of
    // range while polling.
    QTRY_COMPARE_WITH_TIMEOUT(window.log().value(2),
                              QStringLiteral("Connected to %1 - %2").arg(host, port), Timeout);
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), Timeout);
    // The client's port as the server sees it, which checks the window's own figure from the far
    // end.
    const quint16 localPort = server.nextPendingConnection()->peerPort();
    QCOMPARE(localPort, window->Winsock[0]->localPort());
    // To an address the request goes out at once, so its local end is already known.
    if (host == QLatin1String("127.0.0.1")) {
        QCOMPARE(log.at(0), QStringLiteral("Connected on 127.0.0.1 - %1").arg(localPort));
        QCOMPARE(row->text(2), QString::number(localPort));
    }

    // The same address again is not added twice.
    connectTo(window, host, port);
    QCOMPARE(history(window), QStringList{host});
    QCOMPARE(rowForLine(window, 1)->text(0), host);
}

void tst_Connect::socatGreetingArrivesThenPeerCloses()
{
    if (!ProgramPeer::available(QStringLiteral("socat")))
        QSKIP("socat is not installed");
    WindowFixture window;
    const quint16 port = freePort();
    ProgramPeer socat;
    // With -d given twice socat reports that it is listening. The test must wait for that before
    // connecting, or the connection would be refused. The SYSTEM command prints its text and
    // exits, which then closes the connection.
    socat.start(QStringLiteral("socat"),
                {"-d", "-d", QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(port),
                 "SYSTEM:echo hello"});
    QVERIFY2(socat.waitListening(), socat.errors.constData());

    connectTo(window, loopback(), QString::number(port));
    QTRY_VERIFY_WITH_TIMEOUT(
        window.logHas(QStringLiteral("Line #0 - 127.0.0.1: closed connection.")), Timeout);
    // echo adds a newline, so "hello" counts as 6 bytes. The pane holds the header, a blank line
    // and then the data as received.
    QCOMPARE(window->txtIn->text(), QStringLiteral("\r\n-->127.0.0.1 - 6 bytes: \r\n\r\nhello\n"));
    const QStringList log = window.log();
    const qsizetype connected =
        log.indexOf(QStringLiteral("Connected to 127.0.0.1 - %1").arg(port));
    const qsizetype received = log.indexOf(QStringLiteral(" 0 - 127.0.0.1 - Recv=6 bytes"));
    const qsizetype closed = log.indexOf(QStringLiteral("Line #0 - 127.0.0.1: closed connection."));
    // indexOf() returns -1 for a missing line. Index 0 belongs to "Connected on", so requiring
    // more than 0 rules out both cases, and the next two checks inherit that lower bound.
    QVERIFY(connected > 0);
    QVERIFY(received > connected);
    QVERIFY(closed > received);
    QCOMPARE(window->ListView1->topLevelItemCount(), 0);
    QCOMPARE(window->mLineInUse[0], qint16(0));
}

void tst_Connect::addressJoinsHistoryEvenWithNoFreeLine()
{
    WindowFixture window;
    // Marks each line as taken without opening a socket, which is enough to make Connect find none
    // free.
    window->mLineInUse.fill(1);
    connectTo(window, QStringLiteral("127.0.0.9"), QStringLiteral("80"));
    QCOMPARE(window.log(), QStringList{"No Free Lines to call..."});
    connectTo(window, QStringLiteral("127.0.0.9"), QStringLiteral("80"));
    // The trailing space makes this a different history entry, as entries are compared exactly.
    // The repeated address before it adds nothing.
    connectTo(window, QStringLiteral("127.0.0.9 "), QStringLiteral("80"));
    QCOMPARE(history(window), (QStringList{"127.0.0.9", "127.0.0.9 "}));
    // One refusal per click, whether or not the click added to the history.
    QCOMPARE(window.log().size(), 3);
    QCOMPARE(window->ListView1->topLevelItemCount(), 0);
}

void tst_Connect::emptyAddressJoinsHistoryAndFailsAtOnce()
{
    WindowFixture window;
    connectTo(window, QString(), QStringLiteral("80"));
    // A list holding one empty string, which is not the same as an empty list: the blank address
    // does get an entry.
    QCOMPARE(history(window), QStringList{QString()});
    QCOMPARE(window.log(),
             QStringList{"ERROR (connect):  10049 - Address not available: no host was given"});
    QCOMPARE(window->ListView1->topLevelItemCount(), 0);
    QCOMPARE(window->mLineInUse[0], qint16(0));
}

void tst_Connect::immediateFailureAddsNoRowAndFreesLine_data()
{
    // A remote port must be 1 to 65535, while a local port may also be 0. Text that is no number
    // is read as 0 and so fails only as a remote port.
    QTest::addColumn<QString>("remotePort");
    QTest::addColumn<QString>("localPort");
    QTest::addColumn<QString>("logLine");
    QTest::newRow("remote port text reads 0")
        << "abc"
        << "0"
        << "ERROR (connect):  10022 - Invalid port number 0 (must be 1 to 65535)";
    QTest::newRow("remote port past the top")
        << "65536"
        << "0"
        << "ERROR (connect):  10022 - Invalid port number 65536 (must be 1 to 65535)";
    QTest::newRow("negative remote port")
        << "-1"
        << "0"
        << "ERROR (connect):  10022 - Invalid port number -1 (must be 1 to 65535)";
    QTest::newRow("local port past the top")
        << "80"
        << "70000"
        << "ERROR (connect):  10022 - Invalid port number 70000 (must be 0 to 65535)";
    // 1e10 is 10000000000, too large for 32 bits, so it ends as an overflow. The 70000 above fits
    // in 32 bits and gets as far as the port range check.
    QTest::newRow("local port past 32 bits") << "80"
                                             << "1e10"
                                             << "ERROR (connect):  6 - Overflow";
}

void tst_Connect::immediateFailureAddsNoRowAndFreesLine()
{
    QFETCH(QString, remotePort);
    QFETCH(QString, localPort);
    QFETCH(QString, logLine);
    WindowFixture window;
    // Line 0 listens, so the failing Connect takes line 1.
    QVERIFY(window.listenOnLoopback() != 0);
    const int rows = window->ListView1->topLevelItemCount();
    // Taken after the listen, so that mid(before) holds just what the failing Connect logged.
    const qsizetype before = window.log().size();

    connectTo(window, loopback(), remotePort, localPort);
    QCOMPARE(window.log().mid(before), QStringList{logLine});
    QCOMPARE(window->ListView1->topLevelItemCount(), rows);
    QCOMPARE(window->mLineInUse[1], qint16(0));
    // A line above 0 also gives up its socket object, and here that has happened by the time the
    // click returns.
    QVERIFY(!window->Winsock[1]);

    // Nothing is left behind: no later event from the failed line.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    connectTo(window, loopback(), QString::number(server.serverPort()));
    QTRY_VERIFY_WITH_TIMEOUT(
        window.logHas(QStringLiteral("Connected to 127.0.0.1 - %1").arg(server.serverPort())),
        Timeout);
    QCOMPARE(rowForLine(window, 1)->text(4), QStringLiteral("Out"));
    QCOMPARE(window.log().filter(QStringLiteral("Winsock Err")), QStringList());
}

void tst_Connect::laterFailureIsReportedByTheLine_data()
{
    QTest::addColumn<QString>("host");
    // True makes the test pick an unused port at run time. With false it uses 80, which is not
    // reached because the lookup fails first.
    QTest::addColumn<bool>("refusedPort");
    QTest::addColumn<QString>("logLine");
    // A name that can never be looked up, so no query leaves the machine.
    QTest::newRow("host name does not resolve")
        << "no such host.invalid" << false << " 1 - Winsock Err #11001 - Host not found";
    QTest::newRow("port refused") << "127.0.0.1" << true
                                  << " 1 - Winsock Err #10061 - Connection refused";
}

void tst_Connect::laterFailureIsReportedByTheLine()
{
    QFETCH(QString, host);
    QFETCH(bool, refusedPort);
    QFETCH(QString, logLine);
    WindowFixture window;
    QVERIFY(window.listenOnLoopback() != 0);
    // The refusal depends on nothing listening on this port by the time Connect is clicked.
    const QString port = refusedPort ? QString::number(freePort()) : QStringLiteral("80");

    connectTo(window, host, port);
    // Up to here the attempt looks like a good one, with its log line and its row. The failure
    // comes only once the event loop runs.
    QCOMPARE(window.log().constLast(), QStringLiteral("Connecting to %1 - %2").arg(host, port));
    QVERIFY(rowForLine(window, 1));
    QCOMPARE(rowForLine(window, 1)->text(0), host);

    QTRY_COMPARE_WITH_TIMEOUT(window.log().constLast(), logLine, Timeout);
    QVERIFY(!rowForLine(window, 1));
    QCOMPARE(window->mLineInUse[1], qint16(0));
    QTRY_VERIFY(!window->Winsock[1]);
    QCOMPARE(window->ListView1->topLevelItemCount(), 1);
}

void tst_Connect::localPortComesFromTheBox()
{
    WindowFixture window;
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const quint16 local = freePort();
    QVERIFY(local != 0);

    connectTo(window, loopback(), QString::number(server.serverPort()), QString::number(local));
    // The log must end in the requested port; the address in between is not compared. The row and
    // the server's view of the peer are then held to the same port.
    QVERIFY2(window.log().value(0).startsWith(QStringLiteral("Connected on ")) &&
                 window.log().value(0).endsWith(QStringLiteral(" - %1").arg(local)),
             qPrintable(window.log().value(0)));
    QCOMPARE(rowForLine(window, 0)->text(2), QString::number(local));
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), Timeout);
    QCOMPARE(server.nextPendingConnection()->peerPort(), local);
}

void tst_Connect::unknownInterfaceNameFailsAtOnce()
{
    WindowFixture window;
    // The part after % names the network interface for a link-local address. As none has this
    // name, Connect fails before any row is added.
    connectTo(window, QStringLiteral("fe80::1%nosuch0"), QStringLiteral("80"));
    const QStringList log = window.log();
    QCOMPARE(log.size(), 1);
    // The rest of the message depends on the machine's interfaces, so the comparison stops at the
    // opening bracket.
    QVERIFY2(log.at(0).startsWith(QStringLiteral("ERROR (connect):  10049 - Address not "
                                                 "available: no network interface named nosuch0 "
                                                 "(this machine has ")),
             qPrintable(log.at(0)));
    QCOMPARE(window->ListView1->topLevelItemCount(), 0);
    QCOMPARE(window->mLineInUse[0], qint16(0));
}

void tst_Connect::lineZeroLeftOpenIsClosedFirst_data()
{
    QTest::addColumn<bool>("peerCloses");
    QTest::addColumn<int>("leftState");
    QTest::addColumn<QString>("closeLine");
    QTest::newRow("peer closed") << true << int(SocketLine::Closing) << "Forcing Line # 0 closed.";
    QTest::newRow("error") << false << int(SocketLine::Error) << "Closing Line # 0 closed.";
}

void tst_Connect::lineZeroLeftOpenIsClosedFirst()
{
    QFETCH(bool, peerCloses);
    QFETCH(int, leftState);
    QFETCH(QString, closeLine);
    WindowFixture window;
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const QString port = QString::number(server.serverPort());

    if (peerCloses) {
        connectTo(window, loopback(), port);
        QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), Timeout);
        server.nextPendingConnection()->disconnectFromHost();
        QTRY_VERIFY_WITH_TIMEOUT(
            window.logHas(QStringLiteral("Line #0 - 127.0.0.1: closed connection.")), Timeout);
    } else {
        connectTo(window, loopback(), QString::number(freePort()));
        QTRY_VERIFY_WITH_TIMEOUT(window.log().constLast().startsWith(" 0 - Winsock Err #10061"),
                                 Timeout);
    }
    QCOMPARE(window->mLineInUse[0], qint16(0));
    QCOMPARE(window->ListView1->topLevelItemCount(), 0);
    // Line 0 is never destroyed and keeps the state it was left in.
    QVERIFY(window->Winsock[0]);
    QCOMPARE(window->Winsock[0]->state(), leftState);

    const qsizetype before = window.log().size();
    connectTo(window, loopback(), port);
    const QStringList after = window.log().mid(before);
    // The close line must come before "Connected on", which shows the old socket was shut before
    // the new attempt began.
    QCOMPARE(after.value(0), closeLine);
    QVERIFY(after.value(1).startsWith(QStringLiteral("Connected on ")));
    QTRY_VERIFY_WITH_TIMEOUT(window.logHas(QStringLiteral("Connected to 127.0.0.1 - ") + port),
                             Timeout);
    QCOMPARE(rowForLine(window, 0)->text(4), QStringLiteral("Out"));
}

// The class is declared in a .cpp, so its moc output must be included below; Qt Test finds the
// test slots through that meta-object.
QTEST_MAIN(tst_Connect)
#include "tst_connect.moc"
