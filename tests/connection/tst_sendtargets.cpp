#include "connectionfixture.h"

#include <QTimer>

#include <functional>

// A send goes to the connections that were selected when it was given: not to a row
// that moved into an already visited position, not to a new connection that took
// a selected line's number while the send waited.
class tst_SendTargets : public QObject
{
    Q_OBJECT

private slots:
    void rowMovingUpIsStillSentTo();
    void numberTakenByNewPeerTakesFailurePath();
    void reconnectedLineZeroTakesFailurePath();
    void paneEditedDuringWaitChangesNothingSent();
};

namespace {

// Runs the steps in turn while the window's sends wait their turn; each step says
// whether it is done, and the next one starts on a later tick.
class Script
{
public:
    explicit Script(std::vector<std::function<bool()>> steps) : mSteps(std::move(steps))
    {
        mTimer.setInterval(5);
        // The connection ends with mTimer, the sender. mTimer is declared last and so destroyed
        // first, which means no tick can reach mSteps or mNext after they are gone.
        QObject::connect(&mTimer, &QTimer::timeout, [this] {
            // At most one step completes per tick. A step that returns false runs again from its
            // start 5 ms later, so a step must put its one-time actions after its checks, just
            // before it returns true.
            if (mNext < mSteps.size() && mSteps[mNext]())
                ++mNext;
            if (mNext == mSteps.size())
                mTimer.stop();
        });
        mTimer.start();
    }
    // Until every step has run.
    bool finish()
    {
        // qWaitFor runs the event loop that the timer needs. False after 30 seconds means some
        // step's condition was not met.
        return QTest::qWaitFor([this] { return finished(); }, 30000);
    }
    bool finished() const { return mNext == mSteps.size(); }

private:
    std::vector<std::function<bool()>> mSteps;
    // Index of the step to run next, and so also the number of steps done; equal to mSteps.size()
    // once the script is finished.
    size_t mNext = 0;
    QTimer mTimer;
};

// Takes line numbers, not row positions. findRow looks up each line's present row, since rows
// shift when a line closes, and gives -1 for a line without a row, so the lines must still be
// listed here.
void selectOnly(WindowFixture &window, std::initializer_list<int> lines)
{
    window->ListView1->clearSelection();
    for (int n : lines)
        window.selectRow(window->findRow(n));
}

} // namespace

void tst_SendTargets::rowMovingUpIsStillSentTo()
{
    WindowFixture window;
    Peers peers;
    const quint16 port = quint16(window.listenOnLoopback());
    QVERIFY(port != 0);
    QTcpSocket *slow = peers.connectSlowReader(port);
    QVERIFY(window.acceptedLine(slow) == 1);
    QCOMPARE(acceptPeer(window, peers, port), 2);
    QCOMPARE(acceptPeer(window, peers, port), 3);

    // Line 1's send waits on a peer that reads nothing; then that peer resets, and the
    // rows of lines 2 and 3 move up one place each.
    Script script({[&] {
        if (!window.logHas(QStringLiteral("Sent msg to winsock # 1 - 127.0.0.1")))
            return false;
        slow->abort();
        return true;
    }});
    selectOnly(window, {1, 2, 3});
    const QString message = sendPattern(Stuck);
    window->txtOut->setText(message);
    window.click(window->cmdSend);

    QVERIFY(script.finish());
    // finish() says just that the slow peer was aborted. The queued sends follow from the event
    // loop, so the last of them is waited for before the log is examined.
    QTRY_VERIFY_WITH_TIMEOUT(window.logHas(QStringLiteral("Sent msg to winsock # 3 - 127.0.0.1")),
                             30000);
    QCOMPARE(window->findRow(1), -1);
    const QStringList log = window.log();
    const qsizetype sent2 = log.indexOf(QStringLiteral("Sent msg to winsock # 2 - 127.0.0.1"));
    const qsizetype sent3 = log.indexOf(QStringLiteral("Sent msg to winsock # 3 - 127.0.0.1"));
    QVERIFY2(sent2 >= 0 && sent3 > sent2, qPrintable(log.join(u'\n')));
    QVERIFY(!log.contains(QStringLiteral("Error: The line is closed")));
    QTRY_COMPARE_WITH_TIMEOUT(peers.received.at(1).size(), Stuck, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(peers.received.at(2).size(), Stuck, 30000);
    QVERIFY(peers.received.at(1) == message.toLatin1());
    QVERIFY(peers.received.at(2) == message.toLatin1());
}

void tst_SendTargets::numberTakenByNewPeerTakesFailurePath()
{
    WindowFixture window;
    Peers peers;
    const quint16 port = quint16(window.listenOnLoopback());
    QVERIFY(port != 0);
    QTcpSocket *slow = peers.connectSlowReader(port);
    QVERIFY(window.acceptedLine(slow) == 1);
    QCOMPARE(acceptPeer(window, peers, port), 2);
    QTcpSocket *selectedPeer = peers.sockets.at(1).get();

    // While the send to line 2 waits behind line 1, line 2's peer leaves and a new
    // client is accepted on number 2; then line 1's peer resets and the wait ends.
    QTcpSocket *newcomer = nullptr;
    Script script(
        {[&] {
             if (!window.logHas(QStringLiteral("Sent msg to winsock # 1 - 127.0.0.1")))
                 return false;
             selectedPeer->disconnectFromHost();
             return true;
         },
         [&] {
             if (window->Winsock[2])
                 return false;
             newcomer = peers.connectTo(port);
             return true;
         },
         [&] {
             // The newcomer's local port is what the window logs as the remote port, which tells
             // this acceptance from earlier ones. The state is checked first because the port is
             // not known before the connection is made.
             if (newcomer->state() != QAbstractSocket::ConnectedState ||
                 !window.logHas(
                     QStringLiteral("Accepted to 127.0.0.1 - %1").arg(newcomer->localPort())))
                 return false;
             slow->abort();
             return true;
         }});
    selectOnly(window, {1, 2});
    window->txtOut->setText(sendPattern(Stuck));
    const qsizetype before = window.log().size();
    window.click(window->cmdSend);

    QVERIFY(script.finish());
    QTRY_VERIFY_WITH_TIMEOUT(window.logHas(QStringLiteral("Error: The line is closed")), 30000);
    const QStringList after = window.log().mid(before);
    // The failure must be the last thing the send says, so the two closing entries are compared in
    // order, and entries from before the click are left out by the earlier mid(before).
    QCOMPARE(after.mid(after.size() - 2),
             (QStringList{"Error sending msg to winsock # 2", "Error: The line is closed"}));
    QCOMPARE(after.count(QStringLiteral("Sent msg to winsock # 2 - 127.0.0.1")), 0);
    QVERIFY(after.contains(QStringLiteral("Line #2 - 127.0.0.1: closed connection.")));
    // The newcomer holds line 2 and nothing was sent to it.
    QVERIFY(rowForLine(window, 2));
    // The ports match, so number 2 does belong to the newcomer at this point, and the checks that
    // follow are about the right connection.
    QCOMPARE(window->Winsock[2]->remotePort(), int(newcomer->localPort()));
    QCOMPARE(window->mSending[2], qint16(0));
    QCOMPARE(rowForLine(window, 2)->text(5), QStringLiteral("N/A"));
    // Absence of data cannot be waited for, so stray bytes get 100 ms to arrive before both
    // buffers are compared with empty.
    QTest::qWait(100);
    QCOMPARE(peers.received.at(2), QByteArray());
    QCOMPARE(peers.received.at(1), QByteArray());
}

void tst_SendTargets::reconnectedLineZeroTakesFailurePath()
{
    // Line 0 is never destroyed: only its connection tells the old one from the new.
    WindowFixture window;
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    window->txtIPConnect->setText(loopback());
    window->txtCRemotePort->setText(QString::number(server.serverPort()));
    // Returns the server's end of a new outgoing connection, or null on a time-out. The server can
    // have it before the window has noticed the connection, so callers wait for the window's side
    // as well.
    const auto connectOut = [&]() -> QTcpSocket * {
        window.click(window->cmdConnect);
        if (!QTest::qWaitFor([&] { return server.hasPendingConnections(); }, Timeout))
            return nullptr;
        return server.nextPendingConnection();
    };
    QTcpSocket *first = connectOut();
    QVERIFY(first);
    QTRY_VERIFY_WITH_TIMEOUT(
        window.logHas(QStringLiteral("Connected to 127.0.0.1 - %1").arg(server.serverPort())),
        Timeout);
    QTcpSocket *stuck = connectOut();
    QVERIFY(stuck);
    stuck->setReadBufferSize(4096);
    QTRY_COMPARE_WITH_TIMEOUT(window->Winsock[1]->state(), int(SocketLine::Connected), Timeout);

    selectOnly(window, {1});
    window->DoSend(sendPattern(Stuck));
    QCOMPARE(window->mSending[1], qint16(-1));

    QTcpSocket *second = nullptr;
    QByteArray secondReceived;
    Script script({[&] {
                       first->disconnectFromHost();
                       return true;
                   },
                   [&] {
                       if (window->findRow(0) >= 0)
                           return false;
                       second = connectOut();
                       QObject::connect(second, &QTcpSocket::readyRead, second,
                                        [&] { secondReceived += second->readAll(); });
                       return true;
                   },
                   [&] {
                       if (window->Winsock[0]->state() != SocketLine::Connected)
                           return false;
                       stuck->abort();
                       return true;
                   }});
    selectOnly(window, {0});
    window->txtOut->setText(QStringLiteral("for the first peer only"));
    const qsizetype before = window.log().size();
    window.click(window->cmdSend);

    QVERIFY(script.finish());
    QTRY_VERIFY_WITH_TIMEOUT(window.logHas(QStringLiteral("Error: The line is closed")), 30000);
    const QStringList after = window.log().mid(before);
    QVERIFY2(after.contains(QStringLiteral("Forcing Line # 0 closed.")),
             qPrintable(after.join(u'\n')));
    QCOMPARE(after.mid(after.size() - 2),
             (QStringList{"Error sending msg to winsock # 0", "Error: The line is closed"}));
    QTest::qWait(100);
    QCOMPARE(secondReceived, QByteArray());
}

void tst_SendTargets::paneEditedDuringWaitChangesNothingSent()
{
    WindowFixture window;
    Peers peers;
    const quint16 port = quint16(window.listenOnLoopback());
    QVERIFY(port != 0);
    QTcpSocket *slow = peers.connectSlowReader(port);
    QVERIFY(window.acceptedLine(slow) == 1);
    QCOMPARE(acceptPeer(window, peers, port), 2);

    // While line 2's send waits, the user empties the send pane and types something else.
    Script script({[&] {
        if (!window.logHas(QStringLiteral("Sent msg to winsock # 1 - 127.0.0.1")))
            return false;
        window.click(window->cmdClear[1]);
        window->txtOut->setText(QStringLiteral("typed later"));
        slow->abort();
        return true;
    }});
    selectOnly(window, {1, 2});
    const QString message = sendPattern(Stuck);
    window->txtOut->setText(message);
    window.click(window->cmdSend);

    QVERIFY(script.finish());
    QTRY_COMPARE_WITH_TIMEOUT(peers.received.at(1).size(), Stuck, 30000);
    QVERIFY(peers.received.at(1) == message.toLatin1());
}

QTEST_MAIN(tst_SendTargets)
#include "tst_sendtargets.moc"
