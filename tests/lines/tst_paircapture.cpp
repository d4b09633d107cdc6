/*
 * Drives captures of a relay's two lines in two ways: with scripted lines that replay listed
 * steps, and with real loopback sockets joined by a RelayPair. The lines are coupled first, then a
 * capture is started on one of them and traffic is played through both. The finished file is read
 * back with tshark to compare the endpoints, the bytes of each direction and the order of FINs and
 * resets. The captureEnded signal shows when the capture finished and which line it is reported
 * for.
 */
#include "base/failure.h"
#include "lines/linecapture.h"
#include "lines/relaypair.h"
#include "lines/socketline.h"
#include "support/captureconversation.h"
#include "support/tshark.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// A capture of a relay pair is one conversation between the client and the target, as if
// the relay were not there, whichever of the two lines it was started on.
class tst_PairCapture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pairIsOneConversation_data();
    void pairIsOneConversation();
    void lineAloneKeepsEverythingOnItsWire();
    void otherLineGoneTellsTheEnd();
    void relayedPairOverRealSockets_data();
    void relayedPairOverRealSockets();
    void relayPairCapturesEachByteOnce();
    void captureFollowsWhatASlowClientReceived();
};

namespace {

using namespace CaptureTest;

// Milliseconds. This is an upper limit: the waits return as soon as their condition holds.
constexpr int Timeout = 10000;
// These two ports are the ones a pair capture must show. The relay's own ports, 7000 and 41000,
// belong to the two real wires and must not appear in it.
constexpr quint16 ClientPort = 40000;
constexpr quint16 TargetPort = 8000;

// A line whose connection is made up: the test plays its reads, writes and ends.
class ScriptedLine final : public Line
{
public:
    // An accepted line was opened by its peer, so the opener is Received; a line that connected
    // out is its own opener, Sent. This tells the capture which endpoint is the client of the
    // conversation.
    ScriptedLine(int index, PcapngWriter::Endpoint local, PcapngWriter::Endpoint remote,
                 bool accepted)
        : Line(index)
    {
        mConversation = tcpConversation(local, remote);
        mConversation->opener = accepted ? Dir::Received : Dir::Sent;
    }
    // Dropped here, while this class's part of the object still exists. From the base destructor a
    // virtual call to captureConversation() would no longer reach the override below.
    ~ScriptedLine() override { dropCapture(); }

    // Maps a step word to the capture call a real line would make. Dir is seen from this line: the
    // "peer-" words are things its remote end did (Received), while "close" and "fail" are its own
    // doing (Sent). "send" and "relay" differ only in the last argument, which marks bytes that
    // came from the other line. An unknown word marks the test as failed, but QFAIL returns from
    // this function alone, so the caller's loop goes on.
    void play(const QString &what, const QByteArray &bytes)
    {
        if (what == u"read")
            captureRead(bytes, {});
        else if (what == u"send")
            captureWrite(bytes, {});
        else if (what == u"relay")
            captureWrite(bytes, {}, true);
        else if (what == u"peer-fin")
            captureEnd(PcapngWriter::End::Fin, Dir::Received);
        else if (what == u"close")
            captureEnd(PcapngWriter::End::Fin, Dir::Sent);
        else if (what == u"peer-rst")
            captureEnd(PcapngWriter::End::Reset, Dir::Received);
        else if (what == u"fail")
            captureEnd(PcapngWriter::End::Reset, Dir::Sent);
        else if (what == u"uncouple")
            setCapturePair(nullptr, false);
        else if (what == u"stop")
            stopCapture();
        else
            QFAIL(qPrintable(QStringLiteral("unknown step ") + what));
    }
    // Leaves captureConversation() with nothing to return, as for a line not connected yet.
    // state() still says Connected.
    void loseConnection() { mConversation.reset(); }

    // Fixed answers and empty bodies, since no socket is behind the line. Bytes enter a capture
    // through play() alone.
    quint64 connectionId() const override { return 1; }
    bool isListener() const override { return false; }
    QString localIP() const override { return {}; }
    int localPort() const override { return 0; }
    QString remoteHost() const override { return {}; }
    QString remoteHostIP() const override { return {}; }
    int remotePort() const override { return 0; }
    int state() const override { return Connected; }
    qint64 bytesReceived() const override { return 0; }
    Peer arrivalPeer() const override { return {}; }
    void sendData(const QString &) override {}
    void sendFile(const QString &) override {}
    QString getData() override { return {}; }
    QByteArray takeData() override { return {}; }
    qint64 close() override { return 0; }
    void startClientEncryption(const QSslConfiguration &, const QString &, bool) override {}
    void startServerEncryption(const QSslConfiguration &, bool) override {}

protected:
    std::optional<PcapngWriter::Conversation> captureConversation() const override
    {
        return mConversation;
    }

private:
    std::optional<PcapngWriter::Conversation> mConversation;
};

// The client (127.0.0.2:40000) reaches the relay at 127.0.0.1:7000; the relay reaches the
// target (127.0.0.3:8000) from 127.0.0.1:41000.
struct ScriptedPair
{
    ScriptedPair()
    {
        // Local endpoint first, then remote. Client, relay and target have different addresses as
        // well as ports, so a capture of the wrong wire shows at once in the endpoints.
        client = std::make_unique<ScriptedLine>(1, v4(Loopback, 7000), v4(Loopback + 1, ClientPort),
                                                true);
        target = std::make_unique<ScriptedLine>(2, v4(Loopback, 41000),
                                                v4(Loopback + 2, TargetPort), false);
    }
    void couple()
    {
        // Each line has to be told of the other. The flag is true for the line that faces the
        // client and false for the one that faces the target.
        client->setCapturePair(target.get(), true);
        target->setCapturePair(client.get(), false);
    }
    ScriptedLine *line(const QString &name) const
    {
        // Anything other than "client" selects the target line, so the step lists depend on exact
        // spelling.
        return name == u"client" ? client.get() : target.get();
    }

    // Held by pointer so that a test can destroy one line while the other goes on capturing.
    std::unique_ptr<ScriptedLine> client, target;
};

// The text is that of the last conversation found, so it describes the whole file only when the
// count is 1.
struct Conversations
{
    int count = 0;
    QString text;
};

Conversations conversations(const QString &file)
{
    // -q suppresses the packet list, leaving the conversation table that -z conv,tcp prints at the
    // end.
    const QString out = QString::fromUtf8(tshark({QStringLiteral("-r"), file, QStringLiteral("-q"),
                                                  QStringLiteral("-z"), QStringLiteral("conv,tcp")})
                                              .output);
    Conversations found;
    for (const QString &line : out.split(u'\n')) {
        // The arrow picks out the table's data rows from its headings. simplified() squeezes the
        // column padding to single spaces, so callers can compare the start of the row with plain
        // text.
        if (line.contains(QLatin1String("<->"))) {
            ++found.count;
            found.text = line.simplified();
        }
    }
    return found;
}

// The FINs and resets in the file, in order, each named by the side that sent it.
QStringList ends(const QString &file, quint16 clientPort)
{
    // tshark prints one tab-separated row per matching packet: source port, FIN flag, reset flag.
    // With client port 40000, a row of 40000, 1, 0 becomes "client FIN".
    const QByteArray out =
        tshark({QStringLiteral("-r"), file, QStringLiteral("-T"), QStringLiteral("fields"),
                QStringLiteral("-e"), QStringLiteral("tcp.srcport"), QStringLiteral("-e"),
                QStringLiteral("tcp.flags.fin"), QStringLiteral("-e"),
                QStringLiteral("tcp.flags.reset"), QStringLiteral("-Y"),
                QStringLiteral("tcp.flags.fin == 1 || tcp.flags.reset == 1")})
            .output;
    QStringList found;
    for (const QByteArray &line : out.split('\n')) {
        const QList<QByteArray> f = line.trimmed().split('\t');
        // The output ends with a newline, so the last piece of the split is empty and has too few
        // fields.
        if (f.size() < 3)
            continue;
        const QString who =
            f[0].toUInt() == clientPort ? QStringLiteral("client") : QStringLiteral("target");
        // Boolean fields may be printed as 1 or as True, so both are accepted. A packet with both
        // flags set counts as a reset.
        const bool reset = f[2] == "1" || f[2] == "True";
        found.append(who + (reset ? QStringLiteral(" RST") : QStringLiteral(" FIN")));
    }
    return found;
}

// Empty when tshark reads the file with no complaint.
QStringList complaints(const QString &file)
{
    const Tshark verbose = tsharkVerbose(file);
    // A failed run becomes an entry of its own; otherwise a file tshark could not read might pass
    // as one without complaints.
    if (verbose.exitCode != 0)
        return {QStringLiteral("tshark exit %1").arg(verbose.exitCode)};
    return tsharkComplaints(QString::fromUtf8(verbose.output));
}

// The relay's two lines over real sockets: one accepted from the client, one connected to
// the target; what each line reads is taken as the window takes it, and what each peer
// receives is kept.
struct RealRelay
{
    // Returns false if the target cannot listen or the connections are not up in time; the other
    // members are of use only after true. The slots connected here hold this, so the object must
    // stay in place and outlive the traffic.
    bool open()
    {
        // Port 0 lets the system pick a free port, which is why the client asks for localPort()
        // after listen().
        listener.bind(0, QStringLiteral("127.0.0.1"));
        listener.listen();
        // Connected before the client dials, so the request for its connection finds a receiver
        // that accepts it.
        QObject::connect(&listener, &SocketLine::connectionRequest, &clientLine,
                         [this](int, qint32 id) { clientLine.accept(id); });
        if (!target.listen(QHostAddress::LocalHost, 0))
            return false;
        client.connectToHost(QHostAddress::LocalHost, quint16(listener.localPort()));
        targetLine.connectTo(QStringLiteral("127.0.0.1"), target.serverPort());
        // qWaitFor runs the event loop, which the accept and both connects need. The pending
        // connection is part of the condition because targetLine can be connected before the
        // server has its socket ready, and nextPendingConnection() would then return null.
        const bool up = QTest::qWaitFor(
            [this] {
                return clientLine.state() == Line::Connected &&
                       targetLine.state() == Line::Connected && target.hasPendingConnections();
            },
            Timeout);
        if (!up)
            return false;
        // The socket is a child of the server, which deletes it, so the pointer is not owned here.
        targetPeer = target.nextPendingConnection();
        clientPort = client.localPort();
        // With clientReads off, the bytes stay in the socket. No new readyRead comes for bytes
        // already announced, so a test that turns reading on again has to call readAll() once
        // itself.
        QObject::connect(&client, &QTcpSocket::readyRead, &client, [this] {
            if (clientReads)
                atClient += client.readAll();
        });
        QObject::connect(targetPeer, &QTcpSocket::readyRead, targetPeer,
                         [this] { atTarget += targetPeer->readAll(); });
        QObject::connect(&clientLine, &Line::dataArrival, &clientLine,
                         [this] { clientLineRead += clientLine.takeData(); });
        // Shows that the relay has read the target's bytes even while the client has not received
        // them, which the slow client test waits for.
        QObject::connect(&targetLine, &Line::dataArrival, &targetLine,
                         [this] { targetLineRead += targetLine.takeData(); });
        return true;
    }

    SocketLine listener{0}, clientLine{1}, targetLine{2};
    QTcpServer target;
    QTcpSocket client;
    QTcpSocket *targetPeer = nullptr;
    // Copied while connected, because the socket's localPort() goes back to 0 once it disconnects
    // and the checks come after that.
    quint16 clientPort = 0;
    bool clientReads = true;
    QByteArray atClient, atTarget, clientLineRead, targetLineRead;
};

} // namespace

void tst_PairCapture::initTestCase()
{
    // A skip in initTestCase() skips the remaining tests of the class too, since they all read
    // their files back with tshark.
    if (tsharkProgram().isEmpty())
        QSKIP("tshark is not installed (scripts/install-deps.sh installs it)");
}

void tst_PairCapture::pairIsOneConversation_data()
{
    QTest::addColumn<QString>("startOn");
    // "line what bytes": what a line of the pair does, in order.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QByteArray>("toTarget");
    QTest::addColumn<QByteArray>("toClient");
    QTest::addColumn<QStringList>("ends");
    // Steps after which the capture has ended (-1: it still runs after the last).
    QTest::addColumn<int>("endedAfter");

    // Eight steps shared by the rows, so a row's own steps count from 9. Every relayed word occurs
    // twice, as a read on one line and a relay on the other, but must be in the file once. To the
    // target go hello, to-target and again, 19 bytes; to the client go world and to-client, 14
    // bytes.
    const QStringList talk{"client read hello",  "target relay hello",    "target read world",
                           "client relay world", "target send to-target", "client send to-client",
                           "client read again",  "target relay again"};
    const QByteArray toTarget = "helloto-targetagain";
    const QByteArray toClient = "worldto-client";

    // Step 9 is the client's FIN and step 10 the target's. A capture of a pair ends when both
    // directions have closed, hence 10.
    QTest::newRow("reads and typed sends of both lines, relayed bytes once; both FINs end it")
        << "client" << talk + QStringList{"client peer-fin", "target peer-fin"} << toTarget
        << toClient << QStringList{"client FIN", "target FIN"} << 10;
    QTest::newRow("started on the target line: the same conversation")
        << "target" << talk + QStringList{"client peer-fin", "target peer-fin"} << toTarget
        << toClient << QStringList{"client FIN", "target FIN"} << 10;
    // "late" is read from the client but never relayed, and still has to be in the file ahead of
    // the client's FIN. With the target's FIN already played, closing the client line supplies the
    // FIN that was missing.
    QTest::newRow("the target's FIN first, then the window closes the client line")
        << "client" << talk + QStringList{"target peer-fin", "client read late", "client close"}
        << toTarget + "late" << toClient << QStringList{"target FIN", "client FIN"} << 11;
    // A line's own close is shown as coming from the far side of the pair: the client line's close
    // is the target's FIN, the target line's close the client's. In between, "more" still travels
    // to the target, as that direction is open.
    QTest::newRow("the client line closed by the window is the target's FIN to the client")
        << "client" << talk + QStringList{"client close", "target send more", "target close"}
        << toTarget + "more" << toClient << QStringList{"target FIN", "client FIN"} << 11;
    // One reset finishes both directions, so the capture ends at step 9 and "gone", read at step
    // 10, is not in the file.
    QTest::newRow("the target resets: the capture ends at once")
        << "client" << talk + QStringList{"target peer-rst", "client read gone"} << toTarget
        << toClient << QStringList{"target RST"} << 9;
    // A failure is the line's own act, so it is turned round like a close: the client sees a reset
    // that appears to come from the target.
    QTest::newRow("the client line fails: a reset from the target's side")
        << "client" << talk + QStringList{"client fail"} << toTarget << toClient
        << QStringList{"target RST"} << 9;
    QTest::newRow("the target line fails: a reset from the client's side")
        << "target" << talk + QStringList{"target fail"} << toTarget << toClient
        << QStringList{"client RST"} << 9;
    // A stop writes neither FIN nor reset, so the list of ends is empty. Stopping on the line that
    // did not start the capture works just as well, and "after" is left out.
    QTest::newRow("stopped on the other line: it ends for both, with no close")
        << "client" << talk + QStringList{"target stop", "client read after"} << toTarget
        << toClient << QStringList{} << 9;
    // Each byte is written as it is handed to the peer it goes to, in that order.
    QTest::newRow("a typed send handed over first goes before relayed bytes read earlier")
        << "client"
        << talk + QStringList{"target read late", "client send typed", "client relay late",
                              "client close"}
        << toTarget << toClient + "typedlate" << QStringList{"target FIN"} << -1;
    // The target's FIN is played at step 10 while "last" still waits to be relayed. The FIN has to
    // wait behind it, or the file would show data after a FIN; "typed", handed over at step 11,
    // goes before both.
    QTest::newRow("the target's FIN reaches the client after the bytes before it")
        << "client"
        << talk + QStringList{"target read last", "target peer-fin", "client send typed",
                              "client relay last", "client close"}
        << toTarget << toClient + "typedlast" << QStringList{"target FIN", "client FIN"} << 13;
    // The mirror of the row above, started on the target line. "tail" is relayed at step 12, so
    // the client's FIN from step 10 comes after it, and the target's FIN at step 13 ends the
    // capture.
    QTest::newRow("the client's FIN reaches the target after the bytes before it")
        << "target"
        << talk + QStringList{"client read tail", "client peer-fin", "target send typed",
                              "target relay tail", "target peer-fin"}
        << toTarget + "typedtail" << toClient << QStringList{"client FIN", "target FIN"} << 13;
    // The client's FIN closes only its own sending direction. "rest" and "more" have no relay
    // step, yet both are expected on the way to the client.
    QTest::newRow("bytes read for a client that closed its side still go to it")
        << "client"
        << talk + QStringList{"target read rest", "client peer-fin", "target read more",
                              "target peer-fin"}
        << toTarget << toClient + "restmore" << QStringList{"client FIN", "target FIN"} << 12;
    // The contrast to the row above: here the relay's side closed the client line, so the
    // direction to the client is finished and "lost", still waiting at that moment, is dropped.
    QTest::newRow("bytes read for a client line the window closed never reach it")
        << "client" << talk + QStringList{"target read lost", "client close", "target peer-fin"}
        << toTarget << toClient << QStringList{"target FIN", "client FIN"} << 11;
    // "queued" is read before the uncoupling and relayed after it, and must not appear twice.
    // "after" is read once the lines are apart and has no relay step, so it is written at the
    // read.
    QTest::newRow("a relay letting go: what it handed on is written once, later reads as read")
        << "client"
        << talk + QStringList{"target read queued",  "client uncouple",   "target uncouple",
                              "client relay queued", "target read after", "client send typed",
                              "client close"}
        << toTarget << toClient + "queuedaftertyped" << QStringList{"target FIN"} << -1;
    QTest::newRow("one side's FIN leaves it running")
        << "client" << talk + QStringList{"client peer-fin", "target read still"} << toTarget
        << toClient + "still" << QStringList{"client FIN"} << -1;
}

void tst_PairCapture::pairIsOneConversation()
{
    QFETCH(QString, startOn);
    QFETCH(QStringList, steps);
    QFETCH(QByteArray, toTarget);
    QFETCH(QByteArray, toClient);
    QFETCH(QStringList, ends);
    QFETCH(int, endedAfter);

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("pair.pcapng"));
    ScriptedPair pair;
    pair.couple();
    ScriptedLine *owner = pair.line(startOn);
    // The spy sits on the line the capture is started on, because the end is reported there even
    // when a step on the other line causes it.
    QSignalSpy ended(owner, &Line::captureEnded);
    owner->startCapture(file);
    QVERIFY(pair.client->isCapturing());
    QVERIFY(pair.target->isCapturing());

    int endedAt = -1;
    for (int i = 0; i < steps.size(); ++i) {
        const QStringList words = steps[i].split(u' ');
        // Steps such as "client close" carry no bytes; value(2) gives an empty string for them
        // where an index would be out of range.
        pair.line(words[0])->play(words[1], words.value(2).toLatin1());
        // Keeps the number of the first step after which the signal was seen, counting from 1 as
        // the table does.
        if (endedAt < 0 && !ended.isEmpty())
            endedAt = i + 1;
    }
    // The capture still runs in these rows, so it is stopped before the file is read. The stop is
    // made on the target line although these rows start on the client line.
    if (endedAfter < 0)
        pair.target->stopCapture();
    // The stop above does not touch endedAt, so -1 here proves that no step ended the capture
    // early.
    QCOMPARE(endedAt, endedAfter);
    // Two lines share the capture, but its end is announced once.
    QCOMPARE(ended.count(), 1);
    QCOMPARE(ended[0][0].toInt(), owner->index());
    QVERIFY(!pair.client->isCapturing());
    QVERIFY(!pair.target->isCapturing());

    const Conversations seen = conversations(file);
    QCOMPARE(seen.count, 1);
    QVERIFY2(seen.text.startsWith(QLatin1String("127.0.0.2:40000 <-> 127.0.0.3:8000")),
             qPrintable(seen.text));
    const auto followedBytes = followed(file, {"tcp.stream eq 0"});
    QCOMPARE(followedBytes.value("tcp.stream eq 0")[0], toTarget);
    QCOMPARE(followedBytes.value("tcp.stream eq 0")[1], toClient);
    // The fetched variable hides the function of the same name; the leading :: reaches the
    // function.
    QCOMPARE(::ends(file, ClientPort), ends);
    QCOMPARE(complaints(file), QStringList());
    // As many bytes as the two sides sent each other.
    QCOMPARE(ended[0][3].toLongLong(), qint64(toTarget.size() + toClient.size()));
}

void tst_PairCapture::lineAloneKeepsEverythingOnItsWire()
{
    QTemporaryDir dir;
    ScriptedPair pair;
    pair.couple();
    // The other line has no connection yet: this line's own wire, relayed bytes and all.
    pair.target->loseConnection();
    const QString early = dir.filePath(QStringLiteral("early.pcapng"));
    pair.client->startCapture(early);
    // Without a conversation the target line cannot take part, so the capture covers the client
    // line alone although the two are coupled.
    QVERIFY(!pair.target->isCapturing());
    pair.client->play(QStringLiteral("read"), "hello");
    pair.client->play(QStringLiteral("relay"), "world");
    pair.client->play(QStringLiteral("peer-fin"), {});
    // On a line's own wire the peer's FIN alone ends the capture; a pair would wait for the other
    // side's FIN as well.
    QVERIFY(!pair.client->isCapturing());
    const QString seen = conversations(early).text;
    QVERIFY2(seen.startsWith(QLatin1String("127.0.0.2:40000 <-> 127.0.0.1:7000")),
             qPrintable(seen));
    // The first element holds the client's bytes, the second what the relay sent it. "world" is
    // there although no read of it was played on the target line.
    QCOMPARE(followed(early, {"tcp.stream eq 0"}).value("tcp.stream eq 0"),
             (std::array<QByteArray, 2>{"hello", "world"}));

    // Let go by the relay: a line alone again.
    ScriptedPair apart;
    apart.couple();
    // Uncoupling the client line is enough for a capture on it to leave the target line out.
    apart.client->setCapturePair(nullptr, false);
    const QString alone = dir.filePath(QStringLiteral("alone.pcapng"));
    apart.client->startCapture(alone);
    QVERIFY(!apart.target->isCapturing());
    apart.client->play(QStringLiteral("relay"), "relayed");
    apart.target->play(QStringLiteral("read"), "not here");
    apart.client->stopCapture();
    // The first element is empty: "not here" was read on the other line and must not leak into
    // this file.
    QCOMPARE(followed(alone, {"tcp.stream eq 0"}).value("tcp.stream eq 0"),
             (std::array<QByteArray, 2>{"", "relayed"}));
}

void tst_PairCapture::otherLineGoneTellsTheEnd()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("gone.pcapng"));
    ScriptedPair pair;
    pair.couple();
    // The client line is destroyed during the test, so the end can be observed only on the line
    // that remains.
    QSignalSpy told(pair.target.get(), &Line::captureEnded);
    pair.client->startCapture(file);
    pair.client->play(QStringLiteral("read"), "hello");
    pair.client->play(QStringLiteral("peer-fin"), {});
    // The window releases the client's line; the target's goes on.
    pair.client.reset();
    // With the client line gone no relay step can follow, so the read itself has to bring "bye"
    // into the file.
    pair.target->play(QStringLiteral("read"), "bye");
    // Destroying the line that started the capture must not end it, as the target's direction is
    // still open.
    QVERIFY(told.isEmpty());
    pair.target->play(QStringLiteral("peer-fin"), {});
    QCOMPARE(told.count(), 1);
    QCOMPARE(told[0][0].toInt(), 1); // named by the line it was started on
    QCOMPARE(followed(file, {"tcp.stream eq 0"}).value("tcp.stream eq 0"),
             (std::array<QByteArray, 2>{"hello", "bye"}));
    QCOMPARE(::ends(file, ClientPort), (QStringList{"client FIN", "target FIN"}));
}

void tst_PairCapture::relayedPairOverRealSockets_data()
{
    QTest::addColumn<bool>("onClientLine");
    QTest::newRow("started on the client line") << true;
    QTest::newRow("started on the target line") << false;
}

void tst_PairCapture::relayedPairOverRealSockets()
{
    QFETCH(bool, onClientLine);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("relay.pcapng"));
    RealRelay relay;
    QVERIFY(relay.open());
    RelayPair pair(&relay.clientLine, &relay.targetLine);

    Line &owner = onClientLine ? static_cast<Line &>(relay.clientLine) : relay.targetLine;
    QSignalSpy ended(&owner, &Line::captureEnded);
    owner.startCapture(file);
    relay.client.write("hello target ");
    // Each wait finishes before the next send, so relayed and typed bytes reach the peer in a
    // known order and the streams can be compared exactly.
    QTRY_COMPARE_WITH_TIMEOUT(relay.atTarget, QByteArray("hello target "), Timeout);
    relay.targetLine.sendData(QStringLiteral("typed to target"));
    QTRY_COMPARE_WITH_TIMEOUT(relay.atTarget, QByteArray("hello target typed to target"), Timeout);
    relay.targetPeer->write("hello client ");
    QTRY_COMPARE_WITH_TIMEOUT(relay.atClient, QByteArray("hello client "), Timeout);
    relay.clientLine.sendData(QStringLiteral("typed to client"));
    QTRY_COMPARE_WITH_TIMEOUT(relay.atClient, QByteArray("hello client typed to client"), Timeout);

    // The client's FIN is passed on; the target answers with its own.
    relay.client.disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, Timeout);
    QCOMPARE(ended[0][4].toString(), QString());

    const Conversations seen = conversations(file);
    QCOMPARE(seen.count, 1);
    // The ports are chosen by the system at run time. The client's and the target's own ports must
    // show, not those of the relay's two sockets.
    const QString endpoints = QStringLiteral("127.0.0.1:%1 <-> 127.0.0.1:%2")
                                  .arg(relay.clientPort)
                                  .arg(relay.target.serverPort());
    QVERIFY2(seen.text.startsWith(endpoints), qPrintable(seen.text));
    const auto bytes = followed(file, {"tcp.stream eq 0"}).value("tcp.stream eq 0");
    QCOMPARE(bytes[0], QByteArray("hello target typed to target"));
    QCOMPARE(bytes[1], QByteArray("hello client typed to client"));
    QCOMPARE(ends(file, relay.clientPort), (QStringList{"client FIN", "target FIN"}));
    QCOMPARE(complaints(file), QStringList());
}

void tst_PairCapture::relayPairCapturesEachByteOnce()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("relayed.pcapng"));
    RealRelay relay;
    QVERIFY(relay.open());
    // Kept by pointer so that the relay can be let go before the file is examined.
    auto pair = std::make_unique<RelayPair>(&relay.clientLine, &relay.targetLine);
    QSignalSpy finished(pair.get(), &RelayPair::finished);
    // RelayPair couples the two lines itself, in both directions, so a capture started on either
    // one covers the pair.
    QCOMPARE(relay.clientLine.capturePartner(), &relay.targetLine);
    QCOMPARE(relay.targetLine.capturePartner(), &relay.clientLine);
    QSignalSpy ended(&relay.targetLine, &Line::captureEnded);
    relay.targetLine.startCapture(file);

    relay.client.write("one ");
    QTRY_COMPARE_WITH_TIMEOUT(relay.atTarget, QByteArray("one "), Timeout);
    relay.targetLine.sendData(QStringLiteral("typed "));
    QTRY_COMPARE_WITH_TIMEOUT(relay.atTarget, QByteArray("one typed "), Timeout);
    relay.targetPeer->write("two ");
    QTRY_COMPARE_WITH_TIMEOUT(relay.atClient, QByteArray("two "), Timeout);
    relay.clientLine.sendData(QStringLiteral("typed "));
    QTRY_COMPARE_WITH_TIMEOUT(relay.atClient, QByteArray("two typed "), Timeout);
    relay.client.write("three");
    QTRY_COMPARE_WITH_TIMEOUT(relay.atTarget, QByteArray("one typed three"), Timeout);

    // The client's FIN is passed on; the target answers with its own.
    relay.client.disconnectFromHost();
    // The relay's finish and the capture's end are separate signals, so each is waited for without
    // assuming which comes first.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, Timeout);
    pair.reset();

    QCOMPARE(conversations(file).count, 1);
    const auto bytes = followed(file, {"tcp.stream eq 0"}).value("tcp.stream eq 0");
    QCOMPARE(bytes[0], QByteArray("one typed three"));
    QCOMPARE(bytes[1], QByteArray("two typed "));
    QCOMPARE(ends(file, relay.clientPort), (QStringList{"client FIN", "target FIN"}));
    QCOMPARE(complaints(file), QStringList());
}

void tst_PairCapture::captureFollowsWhatASlowClientReceived()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("slow.pcapng"));
    RealRelay relay;
    QVERIFY(relay.open());
    RelayPair pair(&relay.clientLine, &relay.targetLine);
    QSignalSpy ended(&relay.clientLine, &Line::captureEnded);
    relay.clientLine.startCapture(file);
    relay.client.write("hello ");
    QTRY_COMPARE_WITH_TIMEOUT(relay.atTarget, QByteArray("hello "), Timeout);

    // The client stops reading; a typed send far beyond what the system buffers waits in
    // the line, and the target's bytes are relayed behind it.
    relay.clientReads = false;
    // By default QTcpSocket goes on filling its own buffer even if nobody calls read. The limit of
    // 64 KiB makes it stop, so the pressure reaches back to the relay's line.
    relay.client.setReadBufferSize(64 * 1024);
    const qsizetype typed = 8 * 1024 * 1024;
    // Every character is a single byte once sent, so the count of 8388608 is also the offset at
    // which the relayed bytes must begin.
    relay.clientLine.sendData(QString(typed, u'x'));
    const QByteArray relayed = "RELAYED-FROM-TARGET";
    relay.targetPeer->write(relayed);
    // Waits for the relay to read the bytes, not for the client to receive them. They are then
    // known to have been read while the client was stalled.
    QTRY_COMPARE_WITH_TIMEOUT(relay.targetLineRead, relayed, Timeout);

    relay.clientReads = true;
    // Takes what is already buffered, for which no further readyRead would come. It also makes
    // room, so the socket resumes reading and the slot handles the rest.
    relay.atClient += relay.client.readAll();
    // 8388608 typed bytes and 19 relayed ones make 8388627.
    QTRY_COMPARE_WITH_TIMEOUT(relay.atClient.size(), typed + relayed.size(), Timeout);
    QCOMPARE(relay.atClient.indexOf(relayed), typed);
    // Neither side has closed, so the capture would go on running; the stop ends it before the
    // file is read.
    relay.clientLine.stopCapture();
    QCOMPARE(ended.count(), 1);
    QCOMPARE(ended[0][4].toString(), QString());

    const auto bytes = followed(file, {"tcp.stream eq 0"}).value("tcp.stream eq 0");
    QCOMPARE(bytes[0], QByteArray("hello "));
    QCOMPARE(bytes[1].size(), relay.atClient.size());
    // The file must follow the order of delivery: the relayed bytes stand behind the whole typed
    // send, although they were read long before it was through.
    QCOMPARE(bytes[1].indexOf(relayed), typed);
    // QVERIFY gives no dump of the 8 MiB contents on failure. The size and position checks above
    // show first where the two differ.
    QVERIFY(bytes[1] == relay.atClient);
    QCOMPARE(complaints(file), QStringList());
}

QTEST_MAIN(tst_PairCapture)
#include "tst_paircapture.moc"
