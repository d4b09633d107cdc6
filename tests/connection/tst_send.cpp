#include "connectionfixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <ctime>

// Send: the selected rows in table order, one send at a time, the log lines and
// cells of progress and completion, and what ends a wait.
class tst_Send : public QObject
{
    Q_OBJECT

private slots:
    void noSelectedRowShowsInformationBox();
    void sendLogsProgressAndCompletion_data();
    void sendLogsProgressAndCompletion();
    void secondSendStartsAfterFirstCompletes();
    void pendingSendOnLineZeroHoldsNoOne();
    void sendOnListeningLineLogsBothErrorLines();
    void waitEndsWhenPendingLineGoes_data();
    void waitEndsWhenPendingLineGoes();
    void lineReleasedDuringWaitTakesFailurePath();
    void countsPastTwoGibibytesShowWhole();
    void tenMegabytesArriveIntactAtSocat();
};

namespace {

// A window listening on line 0 with peers accepted on the lines after it.
struct Server
{
    // The members are built before this body runs, so the window exists here, and the port is set
    // before a test can ask for a peer.
    Server() { port = quint16(window.listenOnLoopback()); }

    int accept() { return acceptPeer(window, peers, port); }

    // Returns the line number of the new peer, or -1 on timeout, which then fails the caller's
    // compare with the expected line. The peer is recognised by its own local port, so the log
    // line of another peer cannot end the wait.
    int acceptSlowReader()
    {
        QTcpSocket *peer = peers.connectSlowReader(port);
        if (!QTest::qWaitFor(
                [&] {
                    return window.logHas(
                        QStringLiteral("Accepted to 127.0.0.1 - %1").arg(peer->localPort()));
                },
                Timeout))
            return -1;
        // Relies on new rows going to the bottom of the list: with the listener in row 0 and this
        // peer just added, the count is 2 and row 1 is read.
        return window->rowLine(window->ListView1->topLevelItemCount() - 1);
    }

    // Takes line numbers, not row indexes; the two drift apart once a row is removed, so findRow
    // translates. The old selection is cleared first because selectRow adds to it and a send goes
    // to the whole selection.
    void selectOnly(std::initializer_list<int> lines)
    {
        window->ListView1->clearSelection();
        for (int n : lines)
            window.selectRow(window->findRow(n));
    }

    // Members are destroyed in reverse order, so the peers go before the window.
    WindowFixture window;
    Peers peers;
    quint16 port = 0;
};

} // namespace

void tst_Send::noSelectedRowShowsInformationBox()
{
    Server s;
    QCOMPARE(s.accept(), 1);
    s.window->txtOut->setText(QStringLiteral("hello"));
    // Taken before the click, so the later compare shows that a refused send adds no line at all.
    const QStringList log = s.window.log();
    s.window.click(s.window->cmdSend);
    QCOMPARE(s.window.informationBoxes,
             QStringList{"No connections selected from the Active Connections windows"});
    QCOMPARE(s.window.log(), log);
    // Gives pending events a turn, so that bytes sent by the click would have a chance to show up
    // before the check for none.
    QTest::qWait(0);
    QCOMPARE(s.peers.received.at(0), QByteArray());
}

void tst_Send::sendLogsProgressAndCompletion_data()
{
    // "typed" is the pane's text and "bytes" its wire form, one byte per character with "?" for
    // what Latin-1 lacks. In the piece boundary row, 65535 x's put the high half at index 65535
    // and the low half at 65536, so a cut after 65536 units falls between them; the wire must
    // still carry 65537 bytes, the x's, one "?" and "y".
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ascii") << QStringLiteral("hello") << QByteArray("hello");
    QTest::newRow("one byte per character")
        << QStringLiteral("caf\u00e9\u00ff") << QByteArray("caf\xe9\xff");
    // A character beyond the BMP is two halves in the text and one byte on the wire, and
    // the counts are of bytes.
    QTest::newRow("beyond the BMP as one byte")
        << QStringLiteral("a\U0001F600b") << QByteArray("a?b");
    // 0xd83d is a high surrogate and "b" is no low surrogate, so the pair is never completed; the
    // half must become one "?" without swallowing the "b".
    QTest::newRow("a lone half as one byte")
        << QString(u'a') + QChar(0xd83d) + u'b' << QByteArray("a?b");
    // Long text is made into bytes 64 KiB at a time: the pair straddles the first cut.
    QTest::newRow("a pair across a piece boundary")
        << QString(64 * 1024 - 1, u'x') + QStringLiteral("\U0001F600y")
        << QByteArray(64 * 1024 - 1, 'x') + "?y";
    // An empty send still completes, or every later send would wait for it.
    QTest::newRow("empty") << QString() << QByteArray();
}

void tst_Send::sendLogsProgressAndCompletion()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, bytes);
    Server s;
    QCOMPARE(s.accept(), 1);
    s.selectOnly({1});
    s.window->txtOut->clearText();
    s.window->txtOut->setFocus();
    // Key clicks carry ASCII only; other text goes in as if pasted.
    const bool ascii =
        std::all_of(typed.cbegin(), typed.cend(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii)
        QTest::keyClicks(s.window->txtOut, typed);
    else
        s.window->txtOut->insertAtCaret(typed);
    // Checked before sending, so a failure here points at the input and not at the conversion to
    // bytes.
    QCOMPARE(s.window->txtOut->text(), typed);

    // The log already holds lines from listening and accepting; counting from here leaves just
    // what this send adds.
    const qsizetype before = s.window.log().size();
    s.window.click(s.window->cmdSend);
    // No wait stands between the click and these checks: the "Sent msg" line and the -1 in
    // mSending belong to issuing the send, while progress and completion follow from the event
    // loop.
    QCOMPARE(s.window.log().mid(before), QStringList{"Sent msg to winsock # 1 - 127.0.0.1"});
    QCOMPARE(s.window->mSending[1], qint16(-1));
    // The whole list is compared below, so exactly one progress line is required, even for 65537
    // bytes. An empty send must report 0 sent and 0 left.
    const QString progress =
        QStringLiteral(" 1 - 127.0.0.1 - Bytes Sent:  %1 / Bytes Left:  0").arg(bytes.size());
    QTRY_COMPARE_WITH_TIMEOUT(s.window.log().mid(before),
                              (QStringList{"Sent msg to winsock # 1 - 127.0.0.1", progress,
                                           " 1 - 127.0.0.1 - Send Complete"}),
                              Timeout);
    QCOMPARE(s.window->mSending[1], qint16(0));
    QTreeWidgetItem *row = rowForLine(s.window, 1);
    QCOMPARE(row->text(5), QStringLiteral("All"));
    QCOMPARE(row->text(6), QStringLiteral("None"));
    // The pane keeps its text after a send, which is why the second click below sends the same
    // bytes again.
    QCOMPARE(s.window->txtOut->text(), typed);
    QVERIFY(s.window.informationBoxes.isEmpty());

    // A second send goes out too, so nothing was left pending.
    s.window.click(s.window->cmdSend);
    // Counted with no wait: if the first send were still pending, this one would be held back and
    // the count would be 1.
    QCOMPARE(s.window.log().count(QStringLiteral("Sent msg to winsock # 1 - 127.0.0.1")), 2);
    QTRY_COMPARE_WITH_TIMEOUT(s.peers.received.at(0), bytes + bytes, Timeout);
}

void tst_Send::secondSendStartsAfterFirstCompletes()
{
    Server s;
    QCOMPARE(s.accept(), 1);
    QCOMPARE(s.accept(), 2);
    s.selectOnly({1, 2});
    const QString message = sendPattern(300 * 1024);
    s.window->txtOut->setText(message);
    s.window.click(s.window->cmdSend);

    QTRY_VERIFY_WITH_TIMEOUT(s.window.logHas(QStringLiteral("Sent msg to winsock # 2 - 127.0.0.1")),
                             Timeout);
    const QStringList log = s.window.log();
    const qsizetype sent1 = log.indexOf(QStringLiteral("Sent msg to winsock # 1 - 127.0.0.1"));
    const qsizetype done1 = log.indexOf(QStringLiteral(" 1 - 127.0.0.1 - Send Complete"));
    const qsizetype sent2 = log.indexOf(QStringLiteral("Sent msg to winsock # 2 - 127.0.0.1"));
    // indexOf gives -1 for a missing line. Without this check a missing first line would pass
    // below, since any found completion has an index above -1.
    QVERIFY(sent1 >= 0);
    QVERIFY2(done1 > sent1 && sent2 > done1, qPrintable(log.join(u'\n')));
    QTRY_VERIFY_WITH_TIMEOUT(s.window.logHas(QStringLiteral(" 2 - 127.0.0.1 - Send Complete")),
                             Timeout);
    // The waits poll sizes, and the contents are compared once after everything is in. Characters
    // and bytes can be equated because the pattern takes one byte per character.
    QTRY_COMPARE_WITH_TIMEOUT(s.peers.received.at(0).size(), message.size(), Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(s.peers.received.at(1).size(), message.size(), Timeout);
    QCOMPARE(s.peers.received.at(0), message.toLatin1());
    QCOMPARE(s.peers.received.at(1), message.toLatin1());
}

// The lines differ from those of a Server: 0 calls out, 1 listens and 2 is the accepted peer,
// which is still the first entry in peers.received.
void tst_Send::pendingSendOnLineZeroHoldsNoOne()
{
    WindowFixture window;
    Peers peers;
    // Line 0 calls a server that reads nothing.
    QTcpServer server;
    QTcpSocket *stuck = connectToServer(window, server);
    QVERIFY(stuck);
    // The socket stops taking data from the system once 4096 bytes are buffered, and nobody
    // empties that buffer, so the sender is held up and its send stays pending.
    stuck->setReadBufferSize(4096);
    QTRY_VERIFY_WITH_TIMEOUT(window.log().constLast().startsWith(QStringLiteral("Connected to ")),
                             Timeout);
    const quint16 port = quint16(window.listenOnLoopback());
    QVERIFY(port != 0);
    QCOMPARE(acceptPeer(window, peers, port), 2);

    window.selectRow(window->findRow(0));
    window.selectRow(window->findRow(2));
    window->DoSend(sendPattern(Stuck));
    // Back from DoSend with line 0 still sending: line 2 was sent to without waiting for it.
    QCOMPARE(window->mSending[0], qint16(-1));
    QVERIFY(window.logHas(QStringLiteral("Sent msg to winsock # 0 - 127.0.0.1")));
    QVERIFY(window.logHas(QStringLiteral("Sent msg to winsock # 2 - 127.0.0.1")));
    QVERIFY(!window.logHas(QStringLiteral(" 0 - 127.0.0.1 - Send Complete")));
    QTRY_VERIFY_WITH_TIMEOUT(window.logHas(QStringLiteral(" 2 - 127.0.0.1 - Send Complete")),
                             Timeout);
    QCOMPARE(window->mSending[0], qint16(-1));
    QTRY_COMPARE_WITH_TIMEOUT(peers.received.at(0).size(), Stuck, 30000);
}

void tst_Send::sendOnListeningLineLogsBothErrorLines()
{
    Server s;
    QVERIFY(s.port != 0);
    QCOMPARE(s.accept(), 1);
    s.selectOnly({0, 1});
    s.window->txtOut->setText(QStringLiteral("x"));
    const qsizetype before = s.window.log().size();
    s.window.click(s.window->cmdSend);
    // The failed line has no address, so nothing follows its number; the next row is still sent.
    QCOMPARE(s.window.log().mid(before),
             (QStringList{"Error sending msg to winsock # 0",
                          "Error: Not connected: the line has no open connection",
                          "Sent msg to winsock # 1 - 127.0.0.1"}));
    // A send that could not be issued must not leave its flag at -1, or the next row would have
    // something to wait for.
    QCOMPARE(s.window->mSending[0], qint16(0));
    QVERIFY(s.window.informationBoxes.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(s.peers.received.at(0), QByteArray("x"), Timeout);
    // The failure concerns the send alone; the listener goes on listening.
    QCOMPARE(s.window->Winsock[0]->state(), int(SocketLine::Listening));
}

void tst_Send::waitEndsWhenPendingLineGoes_data()
{
    // "how" picks the branch taken in act. An empty "logLine" means that the ending may be logged
    // in more than one way, and the test then accepts either of two forms.
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("logLine");
    QTest::newRow("peer closes") << "peer" << QString();
    QTest::newRow("line reports an error")
        << "error"
        << " 1 - Winsock Err #10053 - Software caused connection abort";
    QTest::newRow("user closes its row") << "user"
                                         << "User Closed Line # 1 - 127.0.0.1";
}

void tst_Send::waitEndsWhenPendingLineGoes()
{
    QFETCH(QString, how);
    QFETCH(QString, logLine);
    Server s;
    QCOMPARE(s.acceptSlowReader(), 1);
    QCOMPARE(s.accept(), 2);

    s.selectOnly({1});
    s.window->DoSend(sendPattern(Stuck));
    QCOMPARE(s.window->mSending[1], qint16(-1));

    // The next Send waits its turn; the timers act while it does.
    const QString sent2 = QStringLiteral("Sent msg to winsock # 2 - 127.0.0.1");
    // The starting values are the failing ones: if act never runs, or the time is never taken, the
    // checks below fail instead of passing by default.
    bool sentBefore = true;
    bool acted = false;
    std::clock_t cpuAtStart = 0;
    double idleCpu = -1;
    auto act = [&] {
        sentBefore = s.window.logHas(sent2);
        if (how == QLatin1String("peer")) {
            // abort drops the connection with data still unread, so the window may see a plain
            // close or a socket error.
            s.peers.sockets.at(0)->abort();
        } else if (how == QLatin1String("error")) {
            // Emitting the signal by hand fixes the error number and text, so the log line can be
            // compared exactly.
            emit s.window->Winsock[1]->errorOccurred(
                1, 10053, QStringLiteral("Software caused connection abort"));
        } else {
            // Read before the selection and the close, whose own work would otherwise count as
            // waiting.
            idleCpu = double(std::clock() - cpuAtStart) / CLOCKS_PER_SEC;
            s.selectOnly({1});
            s.window.click(s.window->cmdClose);
        }
        acted = true;
    };
    if (how == QLatin1String("user")) {
        // Half a second of waiting on a peer that reads nothing costs next to no CPU.
        QTimer::singleShot(0, [&] {
            // The clock starts once the event loop runs, which leaves the work of giving the
            // second send out of the measured half second.
            cpuAtStart = std::clock();
            QTimer::singleShot(500, act);
        });
    } else {
        // Armed before the click, so it fires whether the event loop runs inside the click or
        // after it.
        QTimer::singleShot(0, act);
    }
    s.selectOnly({2});
    s.window->txtOut->setText(QStringLiteral("after"));
    s.window.click(s.window->cmdSend);
    QVERIFY(!s.window.logHas(sent2));

    QTRY_VERIFY_WITH_TIMEOUT(acted, Timeout);
    QVERIFY(!sentBefore);
    QTRY_VERIFY_WITH_TIMEOUT(s.window.logHas(sent2), Timeout);
    if (logLine.isEmpty())
        QVERIFY2(s.window.logHas(QStringLiteral("Line #1 - 127.0.0.1: closed connection.")) ||
                     !s.window.log().filter(QStringLiteral(" 1 - Winsock Err #")).isEmpty(),
                 qPrintable(s.window.log().join(u'\n')));
    else
        QVERIFY(s.window.logHas(logLine));
    if (how == QLatin1String("user")) {
        // 0.1 s of processor time in half a second is a fifth of one core; a wait that spun would
        // use far more.
        QVERIFY2(idleCpu >= 0 && idleCpu < 0.1, qPrintable(QString::number(idleCpu)));
    }
    // Whichever way the line ended, its pending flag, its in-use mark and its row must all be
    // gone.
    QCOMPARE(s.window->mSending[1], qint16(0));
    QCOMPARE(s.window->mLineInUse[1], qint16(0));
    QCOMPARE(s.window->findRow(1), -1);

    // Later sends go through at once.
    QTRY_VERIFY_WITH_TIMEOUT(s.window.logHas(QStringLiteral(" 2 - 127.0.0.1 - Send Complete")),
                             Timeout);
    s.selectOnly({2});
    s.window.click(s.window->cmdSend);
    QCOMPARE(s.window.log().count(sent2), 2);
    QTRY_COMPARE_WITH_TIMEOUT(s.peers.received.at(1), QByteArray("afterafter"), Timeout);
}

void tst_Send::lineReleasedDuringWaitTakesFailurePath()
{
    Server s;
    QCOMPARE(s.acceptSlowReader(), 1);
    QCOMPARE(s.accept(), 2);
    s.selectOnly({1});
    s.window->DoSend(sendPattern(Stuck));

    // While the send to line 2 waits, line 2's peer hangs up; then the user closes line 1.
    QTimer step;
    step.setInterval(5);
    QObject::connect(&step, &QTimer::timeout, [&] {
        if (s.window->Winsock[2])
            return;
        step.stop();
        s.selectOnly({1});
        s.window.click(s.window->cmdClose);
    });
    QTimer::singleShot(0, [&] {
        s.peers.sockets.at(1)->disconnectFromHost();
        step.start();
    });
    s.selectOnly({2});
    const qsizetype before = s.window.log().size();
    s.window.click(s.window->cmdSend);

    QTRY_VERIFY_WITH_TIMEOUT(s.window.logHas(QStringLiteral("Error: The line is closed")), Timeout);
    const QStringList after = s.window.log().mid(before);
    // The failure must come last, after both lines have ended; the two closing lines are looked
    // for below without regard to their order.
    QCOMPARE(after.mid(after.size() - 2),
             (QStringList{"Error sending msg to winsock # 2", "Error: The line is closed"}));
    QVERIFY(after.contains(QStringLiteral("Line #2 - 127.0.0.1: closed connection.")));
    QVERIFY(after.contains(QStringLiteral("User Closed Line # 1 - 127.0.0.1")));
    // The one row left is the listener's.
    QCOMPARE(s.window->ListView1->topLevelItemCount(), 1);
    QCOMPARE(s.window->mSending[2], qint16(0));
}

// The signals are emitted by hand with chosen counts, so the display of huge sends is tested
// without moving the data.
void tst_Send::countsPastTwoGibibytesShowWhole()
{
    Server s;
    QCOMPARE(s.accept(), 1);
    Line *line = s.window->Winsock[1];
    QTreeWidgetItem *row = rowForLine(s.window, 1);
    // 2.3 GiB gone, 4 GiB and a byte to go: both past what 32 bits hold.
    emit line->sendProgress(1, 2469606195, 4294967297);
    QCOMPARE(s.window.log().constLast(),
             QStringLiteral(" 1 - 127.0.0.1 - Bytes Sent:  2469606195 / Bytes Left:  4294967297"));
    QCOMPARE(row->text(5), QStringLiteral(" 2469606195"));
    QCOMPARE(row->text(6), QStringLiteral(" 4294967297"));
    // The last argument is the count sent before the failure: it goes to the sent cell, while the
    // other cell gives up its number for "Failed".
    emit line->sendFailed(1, QStringLiteral("Cannot read /f: gone"), 3000000000);
    QCOMPARE(s.window.log().mid(s.window.log().size() - 2),
             (QStringList{"Error sending msg to winsock # 1 - 127.0.0.1",
                          "Error: Cannot read /f: gone"}));
    QCOMPARE(row->text(5), QStringLiteral(" 3000000000"));
    QCOMPARE(row->text(6), QStringLiteral("Failed"));
}

void tst_Send::tenMegabytesArriveIntactAtSocat()
{
    if (!ProgramPeer::available(QStringLiteral("socat")))
        QSKIP("socat is not installed");
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("received.bin"));
    const quint16 port = freePort();
    ProgramPeer socat;
    // With -u socat copies one way, from the accepted connection to the file. It has to be
    // listening before the window connects, or the connection would be refused.
    socat.start(QStringLiteral("socat"),
                {"-u", "-d", "-d", QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1").arg(port),
                 QStringLiteral("CREATE:") + file});
    QVERIFY2(socat.waitListening(), socat.errors.constData());

    WindowFixture window;
    window->txtIPConnect->setText(loopback());
    window->txtCRemotePort->setText(QString::number(port));
    window.click(window->cmdConnect);
    QTRY_VERIFY_WITH_TIMEOUT(window.logHas(QStringLiteral("Connected to 127.0.0.1 - %1").arg(port)),
                             Timeout);

    const qsizetype size = 10 * 1024 * 1024;
    const QString message = sendPattern(size);
    window.selectRow(window->findRow(0));
    window->DoSend(message);
    QTRY_VERIFY_WITH_TIMEOUT(window.logHas(QStringLiteral(" 0 - 127.0.0.1 - Send Complete")),
                             60000);
    // 10 MiB makes the expected line end its count at 10485760 sent and 0 left.
    QVERIFY(window.logHas(
        QStringLiteral(" 0 - 127.0.0.1 - Bytes Sent:  %1 / Bytes Left:  0").arg(size)));
    QCOMPARE(rowForLine(window, 0)->text(5), QStringLiteral("All"));

    // Closing the line gives socat its end of input, on which it exits. The file is read after
    // that exit, when it is complete.
    window.selectRow(window->findRow(0));
    window.click(window->cmdClose);
    QTRY_COMPARE_WITH_TIMEOUT(socat.process.state(), QProcess::NotRunning, 60000);
    QFile received(file);
    QVERIFY(received.open(QIODevice::ReadOnly));
    const QByteArray bytes = received.readAll();
    QCOMPARE(bytes.size(), size);
    // Sizes were compared first, so a short or long file is reported by number; this check then
    // covers the contents.
    QVERIFY(bytes == message.toLatin1());
}

QTEST_MAIN(tst_Send)
#include "tst_send.moc"
