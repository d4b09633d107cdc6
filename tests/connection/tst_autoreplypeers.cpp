/*
 * Checks automatic answers over real loopback connections, with sockets of the test itself and
 * with outside client programs as peers. Answers are set off in two ways: bytes written by a peer
 * pass through the rules, while a direct call to answer() hands over finished ReplyMatch values
 * and tests only their sending. Outcomes are read from peers.received and from the window's log,
 * where several tests also compare the order of lines. The window and the test's own sockets need
 * a running event loop, so each wait goes through Qt Test's waiting calls and never blocks.
 */
#include "connection/connectionfixture.h"

#include "connection/autoreplycommands.h"

#include "base/numbers.h"
#include "connection/sendjobs.h"

#include <QAction>
#include <QTemporaryFile>

// A line that answers by rules alone, against real peers on 127.0.0.1: a Python client
// that gives up unless CONNACK comes quickly, and mosquitto's own clients.
class tst_AutoReplyPeers : public QObject
{
    Q_OBJECT

private slots:
    void pythonClientGetsConnackInTime();
    void mosquittoClientsConnectSubscribeAndPing();
    void patternSplitAcrossTwoArrivalsIsAnsweredOnce_data();
    void patternSplitAcrossTwoArrivalsIsAnsweredOnce();
    void onlyLinesWithAutoReplyOnAnswer();
    void peerThatStopsReadingHoldsUpOnlyItsOwnLine_data();
    void peerThatStopsReadingHoldsUpOnlyItsOwnLine();
    void repliesKeepStreamOrderWhateverTheirDelays_data();
    void repliesKeepStreamOrderWhateverTheirDelays();
    void closeAfterReplyClosesOnceTheReplyIsOut();
    void replyToALineGoneMeanwhileFails();
};

namespace {

// Only the reply is fixed to hex; the match may be of any kind. A reply of "61" therefore sends
// the single letter a. Delay and closing keep the defaults of ReplyRule.
ReplyRule hexRule(const QString &name, ReplyRule::Match kind, const QString &match,
                  const QString &reply)
{
    ReplyRule rule;
    rule.name = name;
    rule.matchKind = kind;
    rule.match = match;
    rule.replyForm = ReplyRule::Form::Hex;
    rule.reply = reply;
    return rule;
}

// A broker as far as a client that connects, subscribes and pings can tell.
QList<ReplyRule> brokerRules()
{
    // 00 04 4D 51 54 54 is the protocol name MQTT with its length in front, which CONNECT carries
    // from its third byte on, whoever the client is. [\x00-\x7f] stands for a length of one byte,
    // so the group after it falls on the packet id.
    return {hexRule("CONNECT", ReplyRule::Match::Hex, "00 04 4D 51 54 54", "20 02 00 00"),
            // SUBACK carries SUBSCRIBE's packet id; one topic, granted QoS 0.
            hexRule("SUBSCRIBE", ReplyRule::Match::Expression, "\\x82[\\x00-\\x7f](..)",
                    "90 03 \\1 00"),
            hexRule("PINGREQ", ReplyRule::Match::Hex, "C0 00", "D0 00")};
}

// Listens on loopback with Auto Reply on for the Listen row, so accepted lines answer.
quint16 listenAnswering(WindowFixture &window)
{
    // Auto Reply is switched on at the Listen row before any client can connect, since accepted
    // lines take the setting from there.
    window->autoReplyCommands()->setRules(brokerRules());
    const quint16 port = quint16(window.listenOnLoopback());
    window.selectRow(0);
    window->ListView1->findChild<QAction *>(QStringLiteral("actAutoReply"))->trigger();
    // Leaves no row selected, so a test that picks a line afterwards has that line alone.
    window.selectRow(0, false);
    return port;
}

} // namespace

void tst_AutoReplyPeers::pythonClientGetsConnackInTime()
{
    if (!ProgramPeer::available(QStringLiteral("python3")))
        QSKIP("python3 is not installed");
    WindowFixture window;
    const quint16 port = listenAnswering(window);
    QVERIFY(port != 0);
    QVERIFY(window.logHas(QStringLiteral("Auto Reply on for line # 0")));
    // The timeout of 0.2 s holds for each recv, and running into it raises an exception that ends
    // the script with an error. The loop is there because four bytes may arrive in pieces.
    // sys.exit with a text prints it to standard error and exits with 1, which the check below
    // picks up.
    const QString script = QStringLiteral(R"(
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.settimeout(0.2)
s.sendall(bytes.fromhex("101000044d5154540402003c0004636c6931"))
got = b""
while len(got) < 4:
    chunk = s.recv(4 - len(got))
    if not chunk:
        sys.exit("closed")
    got += chunk
sys.exit(0 if got == bytes.fromhex("20020000") else "wrong reply " + got.hex())
)");
    ProgramPeer client;
    client.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, QString::number(port)});
    QVERIFY(
        QTest::qWaitFor([&] { return client.process.state() == QProcess::NotRunning; }, Timeout));
    // The exit code counts only after a normal exit, so that is checked first. The script's own
    // words become the failure message.
    QVERIFY2(client.process.exitStatus() == QProcess::NormalExit && client.process.exitCode() == 0,
             client.process.readAllStandardError().constData());
    QVERIFY(window.logHas(QStringLiteral("Auto reply on line # 1: rule \"CONNECT\"")));
    // An automatic answer is logged like any other send, in addition to the line that names the
    // rule.
    QVERIFY(window.logHas(QStringLiteral("Sent msg to winsock # 1 - 127.0.0.1")));
}

void tst_AutoReplyPeers::mosquittoClientsConnectSubscribeAndPing()
{
    if (!ProgramPeer::available(QStringLiteral("mosquitto_sub")))
        QSKIP("mosquitto-clients is not installed");
    WindowFixture window;
    const quint16 port = listenAnswering(window);
    QVERIFY(port != 0);

    // mosquitto_sub pings after its keep-alive of 5 s; -d prints each packet it handles.
    ProgramPeer sub;
    // With both channels merged, one read sees the packet lines and any error message alike.
    sub.process.setProcessChannelMode(QProcess::MergedChannels);
    // Its output is a pipe here, which it would otherwise hold back in a buffer.
    sub.start(QStringLiteral("stdbuf"),
              {"-oL", "mosquitto_sub", "-h", "127.0.0.1", "-p", QString::number(port), "-t", "a/b",
               "-i", "sub", "-k", "5", "-d"});
    QByteArray said;
    // The wait ends when the text appears or when the program has stopped, so an early exit does
    // not use up the whole time. The last contains tells the two apart. The output is gathered in
    // said across calls, so a packet printed while waiting for an earlier one is not lost.
    const auto saw = [&](const char *text) {
        return QTest::qWaitFor(
                   [&] {
                       said += sub.process.readAll();
                       return said.contains(text) || sub.process.state() == QProcess::NotRunning;
                   },
                   3 * Timeout) &&
               said.contains(text);
    };
    QVERIFY2(saw("received CONNACK"), said.constData());
    QVERIFY2(saw("received SUBACK"), said.constData());
    // This one comes only after the keep-alive of 5 s has passed in silence, which is why saw
    // allows three times the usual timeout.
    QVERIFY2(saw("received PINGRESP"), said.constData());
    QVERIFY(window.logHas(QStringLiteral("Auto reply on line # 1: rule \"SUBSCRIBE\"")));
    QVERIFY(window.logHas(QStringLiteral("Auto reply on line # 1: rule \"PINGREQ\"")));

    // mosquitto_pub connects, publishes and leaves cleanly only if CONNACK came.
    ProgramPeer pub;
    pub.start(QStringLiteral("mosquitto_pub"),
              {"-h", "127.0.0.1", "-p", QString::number(port), "-t", "a/b", "-m", "hi"});
    QVERIFY(QTest::qWaitFor([&] { return pub.process.state() == QProcess::NotRunning; }, Timeout));
    QCOMPARE(pub.process.exitCode(), 0);
    QVERIFY(window.logHas(QStringLiteral("Auto reply on line # 2: rule \"CONNECT\"")));
    // Its PUBLISH may arrive after it has gone.
    const QString publish = QString::fromLatin1(QByteArray::fromHex("30070003612f626869"));
    // The bytes are read as Latin-1, one character each, so the packet can be searched for as
    // text, control bytes included. It need not be the last thing there, because more may arrive
    // after it.
    QVERIFY(QTest::qWaitFor([&] { return window->txtIn->text().contains(publish); }, Timeout));
}

void tst_AutoReplyPeers::patternSplitAcrossTwoArrivalsIsAnsweredOnce_data()
{
    // The number of bytes in the first write. At 1 the pattern lies wholly in the second part; at
    // 8 it is complete in the first, and the rest must not bring a second answer.
    QTest::addColumn<int>("cut");
    // Before, inside and just after the six bytes of the pattern (at 2..7).
    for (int cut : {1, 3, 5, 7, 8})
        QTest::addRow("cut at %d", cut) << cut;
}

void tst_AutoReplyPeers::patternSplitAcrossTwoArrivalsIsAnsweredOnce()
{
    QFETCH(int, cut);
    WindowFixture window;
    const quint16 port = listenAnswering(window);
    Peers peers;
    const int line = acceptPeer(window, peers, port);
    QVERIFY(line > 0);
    QTcpSocket *peer = peers.sockets.back().get();
    // A whole CONNECT of 18 bytes, with the pattern at bytes 2 to 7.
    const QByteArray connect = QByteArray::fromHex("101000044d5154540402003c0004636c6931");
    peer->write(connect.left(cut));
    // The first part is an arrival of its own before the rest is sent.
    QVERIFY(QTest::qWaitFor(
        [&] { return window->txtIn->text().endsWith(QString::fromLatin1(connect.left(cut))); },
        Timeout));
    // For cuts 3, 5 and 7 neither part holds the pattern alone, so an answer comes only if the end
    // of the first arrival is remembered. Cut at 3, the first part ends with 00 and the second
    // begins with 04.
    peer->write(connect.mid(cut));
    QVERIFY(QTest::qWaitFor([&] { return peers.received.back().size() >= 4; }, Timeout));
    // The same packet again gets its own answer, and nothing more came for the first.
    peer->write(connect);
    QVERIFY(QTest::qWaitFor([&] { return peers.received.back().size() >= 8; }, Timeout));
    // Two CONNACKs of four bytes, one for the split packet and one for the whole one.
    QCOMPARE(peers.received.back(), QByteArray::fromHex("2002000020020000"));
    // One log line for each packet sent, however the first was cut.
    QCOMPARE(window.log().count(QStringLiteral("Auto reply on line # 1: rule \"CONNECT\"")), 2);
}

void tst_AutoReplyPeers::onlyLinesWithAutoReplyOnAnswer()
{
    WindowFixture window;
    // Auto Reply stays off at the Listen row this time, so both accepted lines start without it
    // and only the toggle below makes a difference.
    window->autoReplyCommands()->setRules(brokerRules());
    const quint16 port = quint16(window.listenOnLoopback());
    Peers peers;
    // The order of connecting fixes the places in peers: the quiet line is at 0 and the answering
    // one at 1.
    const int quiet = acceptPeer(window, peers, port);
    const int answering = acceptPeer(window, peers, port);
    QVERIFY(quiet > 0 && answering > 0);
    QAction *toggle = window->ListView1->findChild<QAction *>(QStringLiteral("actAutoReply"));
    window.selectRow(window->findRow(answering));
    toggle->trigger();
    QVERIFY(toggle->isChecked());
    // The first row is deselected before the second is selected, so the action shows the state of
    // the quiet line alone.
    window.selectRow(window->findRow(answering), false);
    window.selectRow(window->findRow(quiet));
    QVERIFY(!toggle->isChecked());
    for (auto &peer : peers.sockets)
        peer->write(QByteArray::fromHex("c000"));
    QVERIFY(
        QTest::qWaitFor([&] { return peers.received[1] == QByteArray::fromHex("d000"); }, Timeout));
    // The quiet line has had its arrival and answered nothing.
    QVERIFY(QTest::qWaitFor(
        [&] { return window.logHas(QStringLiteral(" %1 - 127.0.0.1 - Recv=2 bytes").arg(quiet)); },
        Timeout));
    // Safe to check only after the log has shown the arrival; before that, an empty buffer could
    // just mean that the ping was still on its way.
    QVERIFY(peers.received[0].isEmpty());

    // Off again: the next ping goes unanswered.
    window.selectRow(window->findRow(quiet), false);
    window.selectRow(window->findRow(answering));
    toggle->trigger();
    QVERIFY(!toggle->isChecked());
    // Counted before the write, so that growth of the log shows the second ping has been noticed.
    // The number of answers must then still be 1, the one from the first ping.
    const qsizetype logged = window.log().size();
    peers.sockets[1]->write(QByteArray::fromHex("c000"));
    QVERIFY(QTest::qWaitFor([&] { return window.log().size() > logged; }, Timeout));
    QCOMPARE(window.log().count(
                 QStringLiteral("Auto reply on line # %1: rule \"PINGREQ\"").arg(answering)),
             1);
}

void tst_AutoReplyPeers::peerThatStopsReadingHoldsUpOnlyItsOwnLine_data()
{
    // The line may be held up by what the user sends or by an automatic answer; neither may delay
    // the others.
    QTest::addColumn<bool>("typed");
    QTest::newRow("stuck behind a typed send") << true;
    QTest::newRow("stuck behind its own reply") << false;
}

void tst_AutoReplyPeers::peerThatStopsReadingHoldsUpOnlyItsOwnLine()
{
    QFETCH(bool, typed);
    WindowFixture window;
    const quint16 port = listenAnswering(window);
    Peers peers;
    // The first of twelve clients reads nothing, and is sent more than the system holds.
    const int stuck = window.acceptedLine(peers.connectSlowReader(port), Timeout);
    QVERIFY(stuck > 0);
    QList<int> lines;
    // Starts at 1 because the slow reader already has place 0 in peers.sockets. Eleven more
    // clients make twelve.
    for (int i = 1; i < 12; ++i) {
        lines.append(acceptPeer(window, peers, port));
        QVERIFY(lines.last() > 0);
    }
    if (typed) {
        window.selectRow(window->findRow(stuck));
        window->DoSend(sendPattern(Stuck));
    } else {
        // Handed straight to answer(), so no rule is needed for a reply of this size.
        ReplyMatch big;
        big.name = QStringLiteral("BIG");
        big.reply = sendPattern(Stuck).toLatin1();
        window->autoReplyCommands()->answer(stuck, {big});
    }
    // The value -1 marks a send still under way. It is checked here and again after the pings, so
    // the line is known to be held at both ends of that time.
    QCOMPARE(window->mSending[stuck], qint16(-1));
    // Each of the others pings and must have its answer while the first still holds its send.
    for (size_t i = 1; i < peers.sockets.size(); ++i)
        peers.sockets[i]->write(QByteArray::fromHex("c000"));
    // A loop of its own, so that all the pings are written before the first answer is waited for.
    for (size_t i = 1; i < peers.sockets.size(); ++i)
        QTRY_COMPARE_WITH_TIMEOUT(peers.received[i], QByteArray::fromHex("d000"), Timeout);
    QCOMPARE(window->mSending[stuck], qint16(-1));
    for (int n : lines)
        QVERIFY(window.logHas(QStringLiteral("Auto reply on line #") + spacedDecimal(n) +
                              QStringLiteral(": rule \"PINGREQ\"")));
}

void tst_AutoReplyPeers::repliesKeepStreamOrderWhateverTheirDelays_data()
{
    QTest::addColumn<bool>("oneArrival");
    QTest::newRow("two arrivals") << false;
    QTest::newRow("two matches of one arrival") << true;
}

void tst_AutoReplyPeers::repliesKeepStreamOrderWhateverTheirDelays()
{
    QFETCH(bool, oneArrival);
    WindowFixture window;
    // The replies 61 and 62 are the letters a and b, so the order received can be read off
    // directly.
    ReplyRule slow = hexRule("SLOW", ReplyRule::Match::Text, "slow", "61");
    slow.delayMs = 300;
    // The rule without a delay is the one whose text comes second; if each reply simply followed
    // its own delay, b would arrive first.
    window->autoReplyCommands()->setRules(
        {slow, hexRule("FAST", ReplyRule::Match::Text, "fast", "62")});
    const quint16 port = quint16(window.listenOnLoopback());
    window.selectRow(0);
    window->ListView1->findChild<QAction *>(QStringLiteral("actAutoReply"))->trigger();
    Peers peers;
    const int line = acceptPeer(window, peers, port);
    QVERIFY(line > 0);
    QTcpSocket *peer = peers.sockets.back().get();
    // One arrival is imitated by giving answer() both matches in a single call, with the same
    // letters and delays as the rules. Otherwise the peer writes twice and waits in between, so
    // the window really sees two arrivals.
    if (oneArrival) {
        ReplyMatch first{0, "SLOW", "a", 300};
        ReplyMatch second{1, "FAST", "b", 0};
        window->autoReplyCommands()->answer(line, {first, second});
    } else {
        peer->write("slow");
        QVERIFY(QTest::qWaitFor([&] { return window->txtIn->text().endsWith("slow"); }, Timeout));
        peer->write("fast");
    }
    QVERIFY(QTest::qWaitFor([&] { return peers.received.back().size() >= 2; }, Timeout));
    // The undelayed b has waited behind a for its 300 ms.
    QCOMPARE(peers.received.back(), QByteArray("ab"));
    const QStringList log = window.log();
    // The log has to name the rules in the same order as the bytes went out.
    const QString head = QStringLiteral("Auto reply on line #") + spacedDecimal(line);
    QVERIFY(log.indexOf(head + QStringLiteral(": rule \"SLOW\"")) <
            log.indexOf(head + QStringLiteral(": rule \"FAST\"")));
}

void tst_AutoReplyPeers::closeAfterReplyClosesOnceTheReplyIsOut()
{
    WindowFixture window;
    const quint16 port = quint16(window.listenOnLoopback());
    Peers peers;
    // A reply larger than the system holds, to a peer that reads it only later.
    const int line = window.acceptedLine(peers.connectSlowReader(port), Timeout);
    QVERIFY(line > 0);
    QTcpSocket *peer = peers.sockets.back().get();
    // The last value, true, asks for the line to be closed after this reply. LATER stands behind
    // it in the same call and must be dropped.
    ReplyMatch bye{0, "BYE", sendPattern(Stuck).toLatin1(), 0, true};
    ReplyMatch later{1, "LATER", "never", 0};
    window->autoReplyCommands()->answer(line, {bye, later});
    // Nothing more is answered on a line that a reply is about to close.
    window->autoReplyCommands()->answer(line, {later});
    // Time enough for a hasty close to show. The reply cannot be out yet, as the peer has read
    // nothing, so the line must still be connected.
    QTest::qWait(200);
    QVERIFY(window->Winsock[line] && window->Winsock[line]->state() == SocketLine::Connected);
    QByteArray got;
    // Connected before the limit is lifted, so no later arrival is missed.
    QObject::connect(peer, &QTcpSocket::readyRead, peer, [&] { got += peer->readAll(); });
    // A size of 0 means no limit, so the socket now takes in everything the window still has to
    // send.
    peer->setReadBufferSize(0);
    // What was already buffered announces itself no more, so it is fetched by hand.
    got += peer->readAll();
    QTRY_COMPARE_WITH_TIMEOUT(peer->state(), QAbstractSocket::UnconnectedState, 30000);
    // Collects whatever came in together with the close.
    got += peer->readAll();
    // The peer has the reply to its last byte, so the close did not cut it short.
    QVERIFY(got == bye.reply);
    const QStringList log = window.log();
    const qsizetype complete =
        log.indexOf(spacedDecimal(line) + QStringLiteral(" - 127.0.0.1 - Send Complete"));
    QVERIFY(complete >= 0);
    // The close is logged directly after the completed send, with nothing in between.
    QCOMPARE(log.indexOf(QStringLiteral("User Closed Line #") + spacedDecimal(line) +
                         QStringLiteral(" - 127.0.0.1")),
             complete + 1);
    QVERIFY(!window.logHas(QStringLiteral("Auto reply on line #") + spacedDecimal(line) +
                           QStringLiteral(": rule \"LATER\"")));
    // Dropping the later answers is silent: they are not tried on the closed line and reported as
    // failures.
    QVERIFY(!window.logHas(QStringLiteral("Error: The line is closed")));
    // The closed line has also left the list.
    QCOMPARE(window->findRow(line), -1);
}

void tst_AutoReplyPeers::replyToALineGoneMeanwhileFails()
{
    WindowFixture window;
    const quint16 port = quint16(window.listenOnLoopback());
    Peers peers;
    const int line = acceptPeer(window, peers, port);
    QVERIFY(line > 0);
    // The delay of 200 ms leaves time to close the line while the reply is still waiting.
    ReplyMatch late{0, "LATE", "late", 200};
    window->autoReplyCommands()->answer(line, {late});
    window.selectRow(window->findRow(line));
    // Closes the selected line as the user would, before the reply is due.
    window.click(window->cmdClose);
    QVERIFY(QTest::qWaitFor([&] { return window.logHas("Error: The line is closed"); }, Timeout));
    const QStringList log = window.log();
    // The two lines must stand together at the end of the log: first which line failed, then why.
    QCOMPARE(log.mid(log.size() - 2),
             (QStringList{QStringLiteral("Error sending msg to winsock #") + spacedDecimal(line),
                          QStringLiteral("Error: The line is closed")}));
    // The peer must not have been sent any part of the late reply.
    QVERIFY(peers.received.back().isEmpty());
}

// Makes the application object the window needs and runs the private slots in the order they are
// declared.
QTEST_MAIN(tst_AutoReplyPeers)
#include "tst_autoreplypeers.moc"
