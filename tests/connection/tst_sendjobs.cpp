#include "connectionfixture.h"

#include "connection/sendjobs.h"

#include <QAction>
#include <QFile>
#include <QTimer>

// Sends given while another is in progress wait their turn in a queue, never inside a
// click: they go out in the order given, and the queue survives lines and the window going.
class tst_SendJobs : public QObject
{
    Q_OBJECT

private slots:
    void sendsGoOutInTheOrderGiven();
    void waitingJobsEndWithTheWindow_data();
    void waitingJobsEndWithTheWindow();
    void lineClosedWhileItsJobWaitsTakesFailurePath();
    void sendQueuedFromArrivalHandlerWaitsItsTurn();
    void automatedSendsWaitOnlyForTheirOwnLine();
};

namespace {

// A window listening on 127.0.0.1 whose line 1 holds a peer that reads nothing until
// released, so a big send to it stays in progress; more peers on the lines after it.
struct Stalled
{
    Stalled()
    {
        port = quint16(window.listenOnLoopback());
        slow = peers.connectSlowReader(port);
        slowLine = window.acceptedLine(slow, Timeout);
        window->fileDialogHook = [this](const QString &, bool) { return answer; };
    }

    int accept() { return acceptPeer(window, peers, port); }

    void selectOnly(std::initializer_list<int> lines)
    {
        window->ListView1->clearSelection();
        for (int n : lines)
            window.selectRow(window->findRow(n));
    }

    void send(std::initializer_list<int> lines, const QString &text)
    {
        selectOnly(lines);
        window->txtOut->setText(text);
        window.click(window->cmdSend);
    }

    void sendFile(std::initializer_list<int> lines, const QString &path)
    {
        selectOnly(lines);
        answer = path;
        window->ListView1->findChild<QAction *>(QStringLiteral("actSendFile"))->trigger();
    }

    // Line 1's peer starts reading everything.
    void release()
    {
        QObject::connect(slow, &QTcpSocket::readyRead, slow, [this] { got += slow->readAll(); });
        slow->setReadBufferSize(0);
        got += slow->readAll();
    }

    SendJobs *jobs() const { return window->sendJobs(); }

    WindowFixture window;
    Peers peers;
    quint16 port = 0;
    QTcpSocket *slow = nullptr;
    int slowLine = -1;
    QByteArray got;
    QString answer;
};

const QString Sent1 = QStringLiteral("Sent msg to winsock # 1 - 127.0.0.1");
const QString Done1 = QStringLiteral(" 1 - 127.0.0.1 - Send Complete");

} // namespace

void tst_SendJobs::sendsGoOutInTheOrderGiven()
{
    Stalled s;
    QCOMPARE(s.slowLine, 1);
    QCOMPARE(s.accept(), 2);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("payload.txt"));
    {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write("<the file>") == 10);
    }
    const QString first = sendPattern(Stuck);
    s.send({1}, first);
    QCOMPARE(s.window->mSending[1], qint16(-1));

    // While the first send is in progress: Send "B", Send File, Send "C". The later ones
    // are given from a timer so that a click that waited inside itself would show here.
    qsizetype queued = -1;
    bool busy1 = false, busy2 = true;
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(0, [&] { s.release(); });
        s.sendFile({1}, file);
        s.send({1}, QStringLiteral("C"));
        queued = s.jobs()->queued();
        busy1 = s.jobs()->busy(1);
        busy2 = s.jobs()->busy(2);
    });
    s.send({1}, QStringLiteral("B"));
    QTRY_COMPARE_WITH_TIMEOUT(queued, 3, Timeout);
    QVERIFY(busy1);
    QVERIFY(!busy2);

    const QByteArray wire = first.toLatin1() + "B<the file>C";
    QTRY_COMPARE_WITH_TIMEOUT(s.got.size(), wire.size(), 30000);
    QVERIFY(s.got == wire);
    QTRY_COMPARE_WITH_TIMEOUT(s.window.log().count(Done1), 4, Timeout);
    // Each send is issued only after the one before it completed.
    QStringList order = s.window.log();
    order.removeIf([](const QString &line) { return line != Sent1 && line != Done1; });
    QCOMPARE(order, (QStringList{Sent1, Done1, Sent1, Done1, Sent1, Done1, Sent1, Done1}));
    QCOMPARE(s.jobs()->queued(), 0);
    QVERIFY(!s.jobs()->busy(1));
}

void tst_SendJobs::waitingJobsEndWithTheWindow_data()
{
    QTest::addColumn<bool>("destroyed");
    QTest::newRow("window closed") << false;
    QTest::newRow("window destroyed") << true;
}

void tst_SendJobs::waitingJobsEndWithTheWindow()
{
    QFETCH(bool, destroyed);
    Stalled s;
    QCOMPARE(s.slowLine, 1);
    QCOMPARE(s.accept(), 2);
    s.send({1}, sendPattern(Stuck));
    s.send({2}, QStringLiteral("too late"));
    s.send({1, 2}, QStringLiteral("too late"));
    QCOMPARE(s.jobs()->queued(), 2);

    if (destroyed) {
        QTcpSocket *peer2 = s.peers.sockets.at(1).get();
        s.window.window.reset();
        // The peer sees its line end, and nothing before that.
        QTRY_COMPARE_WITH_TIMEOUT(peer2->state(), QAbstractSocket::UnconnectedState, Timeout);
        QCOMPARE(s.peers.received.at(1), QByteArray());
    } else {
        s.window->close();
        QCOMPARE(s.jobs()->queued(), 0);
        s.release();
        QTRY_VERIFY_WITH_TIMEOUT(s.window.logHas(Done1), 30000);
        // Runs the queue's turn that the completion posted.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(s.window.log().filter(QStringLiteral("Sent msg to winsock #")),
                 QStringList{Sent1});
        // A Send given after the close starts nothing either.
        s.send({2}, QStringLiteral("too late"));
        QCOMPARE(s.jobs()->queued(), 0);
    }
}

void tst_SendJobs::lineClosedWhileItsJobWaitsTakesFailurePath()
{
    Stalled s;
    QCOMPARE(s.slowLine, 1);
    QCOMPARE(s.accept(), 2);
    QCOMPARE(s.accept(), 3);
    s.send({1}, sendPattern(Stuck));
    s.send({2, 3}, QStringLiteral("B"));
    s.send({3}, QStringLiteral("C"));

    // Line 2's peer hangs up while its send waits.
    s.peers.sockets.at(1)->disconnectFromHost();
    QTRY_VERIFY_WITH_TIMEOUT(
        s.window.logHas(QStringLiteral("Line #2 - 127.0.0.1: closed connection.")), Timeout);
    const qsizetype before = s.window.log().size();
    s.release();

    QTRY_COMPARE_WITH_TIMEOUT(s.peers.received.at(2), QByteArray("BC"), 30000);
    QStringList after = s.window.log().mid(before);
    after.removeIf([](const QString &line) { return line.contains(QLatin1String("Bytes Sent")); });
    QCOMPARE(after, (QStringList{
                        Done1, "Error sending msg to winsock # 2", "Error: The line is closed",
                        "Sent msg to winsock # 3 - 127.0.0.1", " 3 - 127.0.0.1 - Send Complete",
                        "Sent msg to winsock # 3 - 127.0.0.1", " 3 - 127.0.0.1 - Send Complete"}));
    QCOMPARE(s.peers.received.at(1), QByteArray());
    QCOMPARE(s.jobs()->queued(), 0);
}

void tst_SendJobs::sendQueuedFromArrivalHandlerWaitsItsTurn()
{
    Stalled s;
    QCOMPARE(s.slowLine, 1);
    QCOMPARE(s.accept(), 2);
    s.send({1}, sendPattern(Stuck));

    // A typed send queued from inside line 2's arrival, which must not wait.
    bool replied = false;
    bool busyInside = false;
    QObject::connect(s.window->Winsock[2], &SocketLine::dataArrival, s.jobs(), [&](int n) {
        s.jobs()->enqueueText({s.jobs()->line(n)}, QStringLiteral("pong"));
        busyInside = s.jobs()->busy(n);
        replied = true;
    });
    s.peers.sockets.at(1)->write("ping");
    QTRY_VERIFY_WITH_TIMEOUT(replied, Timeout);
    QVERIFY(busyInside);
    QCOMPARE(s.window->mSending[2], qint16(0));
    QVERIFY(!s.window.logHas(QStringLiteral("Sent msg to winsock # 2 - 127.0.0.1")));

    s.release();
    QTRY_COMPARE_WITH_TIMEOUT(s.peers.received.at(1), QByteArray("pong"), 30000);
    const QStringList log = s.window.log();
    QVERIFY(log.indexOf(Done1) <
            log.indexOf(QStringLiteral("Sent msg to winsock # 2 - 127.0.0.1")));
}

void tst_SendJobs::automatedSendsWaitOnlyForTheirOwnLine()
{
    Stalled s;
    QCOMPARE(s.slowLine, 1);
    QCOMPARE(s.accept(), 2);
    QCOMPARE(s.accept(), 3);
    // Line 1's typed send is stuck, so a typed send to line 2 waits for it; an automated
    // send to line 2 given after that waits behind it, in the order given to line 2.
    s.send({1}, sendPattern(Stuck));
    s.send({2}, QStringLiteral("typed "));
    s.jobs()->enqueueTextOnLine(s.jobs()->line(2), QStringLiteral("automated"));
    s.jobs()->enqueueTextOnLine(s.jobs()->line(1), QStringLiteral("after the stuck one"));
    QVERIFY(s.jobs()->busy(2));
    // Line 3 owes nothing to anyone: its automated sends go at once, one after another.
    s.jobs()->enqueueTextOnLine(s.jobs()->line(3), QStringLiteral("one "));
    s.jobs()->enqueueTextOnLine(s.jobs()->line(3), QStringLiteral("two"));
    QTRY_COMPARE_WITH_TIMEOUT(s.peers.received.at(2), QByteArray("one two"), Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(s.window.log().count(" 3 - 127.0.0.1 - Send Complete"), 2, Timeout);
    QCOMPARE(s.peers.received.at(1), QByteArray());
    QCOMPARE(s.window->mSending[1], qint16(-1));

    s.release();
    QTRY_COMPARE_WITH_TIMEOUT(s.peers.received.at(1), QByteArray("typed automated"), 30000);
    const QByteArray wire = sendPattern(Stuck).toLatin1() + "after the stuck one";
    QTRY_COMPARE_WITH_TIMEOUT(s.got.size(), wire.size(), 30000);
    QVERIFY(s.got == wire);
    QTRY_VERIFY_WITH_TIMEOUT(!s.jobs()->busy(1) && !s.jobs()->busy(2), Timeout);
    QCOMPARE(s.jobs()->queued(), 0);
}

QTEST_MAIN(tst_SendJobs)
#include "tst_sendjobs.moc"
