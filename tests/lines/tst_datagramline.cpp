/*
 * Drives DatagramLine, a UDP line, over real loopback sockets and checks what it reports, what it
 * sends and what it refuses. Each test gets two fresh lines; plain QUdpSockets, a second line, or
 * the programs socat and nc play the far end. A misused operation throws Failure at once and
 * changes nothing, while results of the network come later as signals from the event loop. Events
 * records those signals as text in order, and Reader takes each datagram inside its arrival
 * signal. Tests therefore attach these observers before the traffic they judge and let the event
 * loop run before they compare.
 */
#include "base/failure.h"
#include "lines/datagramline.h"
#include "support/isolatednetwork.h"

#include <QFile>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <functional>
#include <memory>

using LineOp = std::function<void(DatagramLine &)>;
// Lets a std::function be the type of a data column, so that a row of operationFailsAtOnce can
// carry code to run as well as values.
Q_DECLARE_METATYPE(LineOp)

namespace {

// In milliseconds, and an upper bound only: the QTRY macros and wait calls return as soon as their
// condition holds, so a passing test does not spend this time.
constexpr int Timeout = 10000;

// Tests with an IPv6 row ask this first and skip the row when the machine has no such address,
// instead of failing on it.
bool haveIPv6Loopback()
{
    QUdpSocket probe;
    // Port 0 lets the system choose, so the bind can only fail over the address, not over a port
    // in use. The probe closes on return.
    return probe.bind(QHostAddress::LocalHostIPv6, 0);
}

// A UDP port nobody holds right now.
quint16 freePort()
{
    QUdpSocket probe;
    if (!probe.bind(QHostAddress::LocalHost, 0))
        return 0;
    // The probe closes when it goes out of scope here, so the caller can bind the number itself or
    // hand it to another program. A result of 0 means that the bind failed, as a bound socket has
    // a real port.
    return probe.localPort();
}

// Whether some socket of this machine holds the UDP port, as the system lists it:
// a peer program is ready once its port is there.
bool udpPortHeld(quint16 port)
{
    // The system writes the port as four upper-case hex digits after a colon: port 53 becomes
    // ":0035 ". Colon and closing blank tie the match to the whole port field.
    const QString hex = QStringLiteral(":%1 ").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const QString &path :
         {QStringLiteral("/proc/net/udp"), QStringLiteral("/proc/net/udp6")}) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray &line : lines) {
            // A row reads "sl local_address rem_address ...", with runs of blanks that
            // simplified() reduces to one, so field 1 is the local address with its port.
            const QList<QByteArray> fields = line.simplified().split(' ');
            // simplified() and split() removed the blank that the pattern ends with, so it is put
            // back before comparing. The size check passes over the empty last line that
            // split('\n') leaves.
            if (fields.size() > 1 && (fields.at(1) + ' ').endsWith(hex.toLatin1()))
                return true;
        }
    }
    return false;
}

// Whether the system lists lo as a member of the IPv6 group.
bool ipv6MemberOnLoopback(const QHostAddress &group)
{
    QFile file(QStringLiteral("/proc/net/igmp6"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const Q_IPV6ADDR bytes = group.toIPv6Address();
    // The system lists the group as 32 lower-case hex digits without colons, which is what toHex()
    // makes of the 16 address bytes.
    const QByteArray hex = QByteArray(reinterpret_cast<const char *>(bytes.c), 16).toHex();
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // A row begins with interface index, interface name and group. The name has to match too,
        // because the same group may be joined on another interface.
        if (fields.size() > 2 && fields.at(1) == "lo" && fields.at(2) == hex)
            return true;
    }
    return false;
}

bool haveProgram(const QString &name)
{
    return !QStandardPaths::findExecutable(name).isEmpty();
}

// Every event of a line as text, in the order the program receives them.
struct Events
{
    // Hooks the signals up at construction, so what the line emitted earlier is not in the list.
    // Tests use this to leave out events they do not want to judge, such as the connect event of
    // their setup.
    explicit Events(DatagramLine *line)
    {
        QObject::connect(line, &Line::connected, &context,
                         [this](int) { list.append(QStringLiteral("connect")); });
        QObject::connect(line, &Line::dataArrival, &context, [this](int, qint64 size) {
            list.append(QStringLiteral("arrival %1").arg(size));
        });
        // Both numbers go into the text, sent first and then left: a datagram of 5 bytes that went
        // out whole reads "progress 5 0".
        QObject::connect(line, &Line::sendProgress, &context,
                         [this](int, qint64 sent, qint64 left) {
                             list.append(QStringLiteral("progress %1 %2").arg(sent).arg(left));
                         });
        QObject::connect(line, &Line::sendComplete, &context,
                         [this](int) { list.append(QStringLiteral("complete")); });
        QObject::connect(line, &Line::sendFailed, &context,
                         [this](int, const QString &) { list.append(QStringLiteral("failed")); });
        QObject::connect(line, &Line::errorOccurred, &context,
                         [this](int, qint16 number, const QString &) {
                             list.append(QStringLiteral("error %1").arg(number));
                         });
        QObject::connect(line, &Line::transientError, &context,
                         [this](int, qint16 number, const QString &) {
                             list.append(QStringLiteral("transient %1").arg(number));
                         });
    }

    // Receiver of the connections above. When the struct goes out of scope, its destruction cuts
    // them, so a line that outlives the struct does not call into a dead one.
    QObject context;
    QStringList list;
};

struct Received
{
    QByteArray bytes;
    QString from;
};

// Takes each datagram as its arrival is announced, as the window does.
struct Reader
{
    // Taking inside the signal keeps the line's queue short, so a Reader also stops the line from
    // holding back its reading. Tests about held datagrams attach one late or not at all.
    explicit Reader(DatagramLine *line)
    {
        QObject::connect(line, &Line::dataArrival, &context, [this, line](int, qint64 size) {
            // bytesReceived() has to be the size of the datagram being announced, not a total over
            // those waiting. One mismatch keeps the flag false for good, and the test checks it at
            // the end.
            sizesOk = sizesOk && size == line->bytesReceived();
            // Asked before takeData(), because it names the sender of the datagram still waiting;
            // once that one is taken, the answer would be about another state of the queue.
            const QString from = line->arrivalFrom();
            datagrams.append({line->takeData(), from});
        });
    }

    QObject context;
    QList<Received> datagrams;
    bool sizesOk = true;
};

} // namespace

class tst_DatagramLine : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() before each test function and cleanup() after it, and does so again for
    // each row of a _data function, so no row sees a line that an earlier row has used.
    void init();
    void cleanup();

    void closedLineReadsAsClosed();
    void operationFailsAtOnce_data();
    void operationFailsAtOnce();
    void bindOnTakenPortFails();
    void unknownHostIsAnErrorEvent();

    void datagramsArriveOneByOneWithTheirSender_data();
    void datagramsArriveOneByOneWithTheirSender();
    void emptyAndLargestDatagramsArriveWhole_data();
    void emptyAndLargestDatagramsArriveWhole();
    void oversizeSendIsRefusedAndNothingGoesOut_data();
    void oversizeSendIsRefusedAndNothingGoesOut();
    void sendGoesToDestinationOrLatestSender();
    void writeTheSystemRefusesIsSendFailed();
    void connectedLinesTalkBothWays_data();
    void connectedLinesTalkBothWays();
    void closedPeerPortIsTransientAndLineStays();
    void floodIsHeldBackAndReadingResumes();
    void recordingAppendsEachDatagram();
    void closeDropsWhatWasQueued();
    void lineDestroyedInsideItsArrival();

    void socatPeerBothWays();
    void netcatPeerBothWays();

    void multicastJoinHearsGroupAndLeaveStops_data();
    void multicastJoinHearsGroupAndLeaveStops();

private:
    // The line under test and a second one, used as its peer or as a rival for a port. Both start
    // closed in each test and row.
    std::unique_ptr<DatagramLine> mLine, mOther;
};

void tst_DatagramLine::init()
{
    // The arguments only tell the two lines apart; lineDestroyedInsideItsArrival takes 3 for its
    // own line.
    mLine = std::make_unique<DatagramLine>(1);
    mOther = std::make_unique<DatagramLine>(2);
}

void tst_DatagramLine::cleanup()
{
    mOther.reset();
    mLine.reset();
}

void tst_DatagramLine::closedLineReadsAsClosed()
{
    QCOMPARE(mLine->state(), int(Line::Closed));
    QVERIFY(!mLine->isListener());
    // Keeping datagrams apart belongs to this kind of line and not to an open socket, so it
    // already holds while the line is closed.
    QVERIFY(mLine->keepsBoundaries());
    QCOMPARE(mLine->bytesReceived(), qint64(0));
    QCOMPARE(mLine->takeData(), QByteArray());
    QVERIFY(mLine->remoteHostIP().isEmpty());
    QVERIFY(mLine->arrivalFrom().isEmpty());
    QVERIFY(mLine->destinationText().isEmpty());

    const quint64 before = mLine->connectionId();
    // Port 0 asks the system for a free port, which is then read back through localPort(). Many
    // tests below begin this way.
    mLine->bind(0, QStringLiteral("127.0.0.1"));
    QCOMPARE(mLine->state(), int(Line::Open));
    QVERIFY(mLine->connectionId() != before);
    QCOMPARE(mLine->localIP(), QStringLiteral("127.0.0.1"));
    QVERIFY(mLine->localPort() > 0);
    QVERIFY(mLine->remoteHostIP().isEmpty());
    // The id must change on bind and again on close, so whoever remembered an id can tell that the
    // line has since been opened or closed.
    const quint64 bound = mLine->connectionId();
    mLine->close();
    QCOMPARE(mLine->state(), int(Line::Closed));
    QVERIFY(mLine->connectionId() != bound);

    // An IPv4 address mapped into IPv6 is written as plain IPv4, and a real IPv6 address gets
    // brackets so that its own colons stay apart from the one before the port.
    QCOMPARE(DatagramLine::endpointText(QHostAddress(QStringLiteral("::ffff:127.0.0.1")), 53),
             QStringLiteral("127.0.0.1:53"));
    QCOMPARE(DatagramLine::endpointText(QHostAddress::LocalHostIPv6, 53),
             QStringLiteral("[::1]:53"));
    // The limits follow from the 16-bit length fields: 65535 less 20 bytes of IPv4 header and 8 of
    // UDP header gives 65507. For IPv6 the length does not count the IP header, so 65535 - 8 =
    // 65527. A mapped address counts as IPv4.
    QCOMPARE(DatagramLine::maxPayload(QHostAddress(QStringLiteral("::ffff:10.0.0.1"))), 65507);
    QCOMPARE(DatagramLine::maxPayload(QHostAddress::LocalHostIPv6), 65527);
}

void tst_DatagramLine::operationFailsAtOnce_data()
{
    // Each row brings a line into some state with "prepare", runs "operation" and names the
    // Failure number to expect. Where "text" is left empty, the test only asks that there be some
    // description.
    QTest::addColumn<LineOp>("prepare");
    QTest::addColumn<LineOp>("operation");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("text");

    const LineOp nothing = [](DatagramLine &) {};
    const LineOp bound = [](DatagramLine &l) { l.bind(0, QStringLiteral("127.0.0.1")); };
    const LineOp any4 = [](DatagramLine &l) { l.bind(0, QStringLiteral("0.0.0.0")); };
    // Needs nobody on that port: connecting a UDP socket sends nothing, and a numeric address
    // needs no lookup, so the line is connected when the call returns.
    const LineOp connected = [](DatagramLine &l) {
        l.connectTo(QStringLiteral("127.0.0.1"), 9, 0);
    };

    QTest::newRow("bind to a text that is no address")
        << nothing << LineOp([](DatagramLine &l) { l.bind(0, QStringLiteral("999.1.1.1")); })
        << 10049 << QString();
    // Binding asks nothing of the network: the address is simply not this machine's.
    QTest::newRow("bind to an address not here")
        << nothing << LineOp([](DatagramLine &l) { l.bind(0, QStringLiteral("192.0.2.1")); })
        << 10049 << QString();
    QTest::newRow("bind to port 65536")
        << nothing << LineOp([](DatagramLine &l) { l.bind(65536, QString()); }) << 10022
        << QString();
    QTest::newRow("bind to port -1")
        << nothing << LineOp([](DatagramLine &l) { l.bind(-1, QString()); }) << 10022 << QString();
    // The same operation serves as preparation and as test: the first bind succeeds and the second
    // must fail because the line is already open.
    QTest::newRow("bind twice") << bound << bound << 10022 << QString();
    // A host of nothing but a blank is refused at once like an empty one, and is not handed to a
    // name lookup.
    QTest::newRow("connect to an empty host")
        << nothing << LineOp([](DatagramLine &l) { l.connectTo(QStringLiteral(" "), 53, 0); })
        << 10049 << QString();
    QTest::newRow("connect to port 0") << nothing << LineOp([](DatagramLine &l) {
        l.connectTo(QStringLiteral("127.0.0.1"), 0, 0);
    }) << 10022 << QString();
    QTest::newRow("connect from local port 65536") << nothing << LineOp([](DatagramLine &l) {
        l.connectTo(QStringLiteral("127.0.0.1"), 53, 65536);
    }) << 10022 << QString();
    QTest::newRow("connect on a bound line") << bound << connected << 10022 << QString();
    QTest::newRow("send on a closed line")
        << nothing << LineOp([](DatagramLine &l) { l.sendData(QStringLiteral("x")); }) << 10057
        << QString();
    // Differs from the closed line above: the line is open but knows no peer, since nothing was
    // taken and no destination was set. Hence another number, and a text that tells the user what
    // is lacking.
    QTest::newRow("send before anything arrived")
        << bound << LineOp([](DatagramLine &l) { l.sendData(QStringLiteral("x")); }) << 10039
        << QStringLiteral("no destination yet: nothing has arrived and no Send To was given");
    // An explicit peer with port 0 counts as no destination, so it gets the number of the row
    // above. setDestination() and connectTo() refuse port 0 with 10022 instead.
    QTest::newRow("send to port 0") << bound << LineOp([](DatagramLine &l) {
        l.sendDataTo(QStringLiteral("x"), {QHostAddress::LocalHost, 0});
    }) << 10039 << QString();
    QTest::newRow("send a file")
        << bound << LineOp([](DatagramLine &l) { l.sendFile(QStringLiteral("/etc/hostname")); })
        << 10045
        << QStringLiteral("Send File does not apply to a UDP line: a file is not a datagram");
    // TLS is refused in both roles, here on a bound line and below on a connected one, with the
    // same number and text.
    QTest::newRow("client TLS") << bound << LineOp([](DatagramLine &l) {
        l.startClientEncryption(QSslConfiguration(), QString(), false);
    }) << 10045 << QStringLiteral("TLS does not apply to a UDP line");
    QTest::newRow("server TLS") << connected << LineOp([](DatagramLine &l) {
        l.startServerEncryption(QSslConfiguration(), false);
    }) << 10045 << QStringLiteral("TLS does not apply to a UDP line");
    QTest::newRow("Send To on a closed line") << nothing << LineOp([](DatagramLine &l) {
        l.setDestination(QStringLiteral("127.0.0.1"), 53);
    }) << 10057 << QString();
    // A connected line has its one peer already, so a separate destination is refused even though
    // it is a valid address and port.
    QTest::newRow("Send To on a connected line") << connected << LineOp([](DatagramLine &l) {
        l.setDestination(QStringLiteral("127.0.0.1"), 53);
    }) << 10022 << QString();
    QTest::newRow("Send To port 0") << bound << LineOp([](DatagramLine &l) {
        l.setDestination(QStringLiteral("127.0.0.1"), 0);
    }) << 10022 << QString();
    QTest::newRow("Send To IPv6 from an IPv4 line")
        << bound << LineOp([](DatagramLine &l) { l.setDestination(QStringLiteral("::1"), 53); })
        << 10047 << QString();
    // Left to the system, an interface that is not here reads as "Invalid argument".
    QTest::newRow("connect to an unknown interface") << nothing << LineOp([](DatagramLine &l) {
        l.connectTo(QStringLiteral("fe80::1%nosuch0"), 53, 0);
    }) << 10049 << QString();
    // Bound to every address on purpose: a line on IPv4 alone refuses an IPv6 destination with
    // 10047, as the row above shows, and the interface name would not be what is tested.
    QTest::newRow("Send To an unknown interface")
        << LineOp([](DatagramLine &l) { l.bind(0, QString()); })
        << LineOp([](DatagramLine &l) { l.setDestination(QStringLiteral("fe80::1%nosuch0"), 53); })
        << 10049 << QString();
    QTest::newRow("join a unicast address")
        << any4
        << LineOp([](DatagramLine &l) { l.joinGroup(QStringLiteral("10.1.2.3"), QString()); })
        << 10022
        << QStringLiteral("not a multicast group address: 10.1.2.3 (IPv4 224.0.0.0 to "
                          "239.255.255.255, IPv6 ff00::/8)");
    // The group is valid and the line could hear it, so the interface name is the only thing left
    // to refuse.
    QTest::newRow("join on an unknown interface") << any4 << LineOp([](DatagramLine &l) {
        l.joinGroup(QStringLiteral("239.1.2.3"), QStringLiteral("nosuch0"));
    }) << 10022 << QString();
    // A socket bound to a unicast address is not given datagrams addressed to a group, so a join
    // would seem to work and then stay silent. The line refuses it and says where to listen
    // instead.
    QTest::newRow("join on a line bound to a unicast address")
        << bound
        << LineOp([](DatagramLine &l) { l.joinGroup(QStringLiteral("239.1.2.3"), QString()); })
        << 10022
        << QStringLiteral("a line listening on 127.0.0.1 hears no IPv4 group; Listen on 0.0.0.0 "
                          "or on the group address");
    QTest::newRow("join on a connected line") << connected << LineOp([](DatagramLine &l) {
        l.joinGroup(QStringLiteral("239.1.2.3"), QString());
    }) << 10022 << QString();
    QTest::newRow("leave a group never joined")
        << any4 << LineOp([](DatagramLine &l) { l.leaveGroup(QStringLiteral("239.1.2.3")); })
        << 10022 << QStringLiteral("not a member of 239.1.2.3");
}

void tst_DatagramLine::operationFailsAtOnce()
{
    QFETCH(LineOp, prepare);
    QFETCH(LineOp, operation);
    QFETCH(int, number);
    QFETCH(QString, text);

    prepare(*mLine);
    const int stateBefore = mLine->state();
    const QString peerBefore = mLine->remoteHostIP();
    QTest::qWait(0); // the connect event of a connected line, if any
    // Attached only after the wait above, so a connect event left over from "prepare" is not taken
    // for a result of the operation.
    Events events(mLine.get());
    try {
        operation(*mLine);
        // Reached only if nothing was thrown. QFAIL records the failure and leaves the test
        // function, so the handler below sees only what the operation threw.
        QFAIL("the operation did not fail");
    } catch (const Failure &failure) {
        QCOMPARE(failure.number(), number);
        QVERIFY(!failure.description().isEmpty());
        if (!text.isEmpty())
            QCOMPARE(failure.description(), text);
    }
    // A refused operation must leave no trace: the line stays in the state it was in, bound,
    // connected or closed, and keeps its peer.
    QCOMPARE(mLine->state(), stateBefore);
    QCOMPARE(mLine->remoteHostIP(), peerBefore);
    // Events are delivered by the event loop, so it has to run once before an empty list means
    // anything. The failure is reported by the exception alone and not a second time as an event.
    QCoreApplication::processEvents();
    QVERIFY2(events.list.isEmpty(), qPrintable(events.list.join(u',')));
}

void tst_DatagramLine::bindOnTakenPortFails()
{
    mLine->bind(0, QStringLiteral("127.0.0.1"));
    const int port = mLine->localPort();
    try {
        mOther->bind(port, QStringLiteral("127.0.0.1"));
        QFAIL("bind on a taken port succeeded");
    } catch (const Failure &failure) {
        QCOMPARE(failure.number(), 10048);
    }
    // The failed bind must leave the line closed and not half open, or the second bind further
    // down would be refused as "bind twice" is.
    QCOMPARE(mOther->state(), int(Line::Closed));
    // A TCP port of the same number is another port.
    QTcpServer tcp;
    QVERIFY(tcp.listen(QHostAddress::LocalHost, quint16(port)));
    // The failed line can be used again, and a port let go can be had at once.
    mLine->close();
    mOther->bind(port, QStringLiteral("127.0.0.1"));
    QCOMPARE(mOther->localPort(), port);
}

void tst_DatagramLine::unknownHostIsAnErrorEvent()
{
    REQUIRE_ISOLATED_NETWORK();
    QSignalSpy errors(mLine.get(), &Line::errorOccurred);
    mLine->connectTo(QStringLiteral("no-such-host.invalid"), 53, 0);
    // A name, unlike a numeric address, is looked up in the background: connectTo() returns
    // without an exception, and the failure can only come later as an event.
    QCOMPARE(errors.count(), 0);
    QCOMPARE(mLine->state(), int(Line::ResolvingHost));
    QCOMPARE(mLine->remoteHost(), QStringLiteral("no-such-host.invalid"));
    // Waits longer than Timeout, because a resolver may go through several tries of its own before
    // it gives up on a name.
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 30000);
    // Argument 0 of the signal is an int that Events ignores too; the error number is argument 1.
    QCOMPARE(errors.first().at(1).value<qint16>(), qint16(11001));
    QCOMPARE(mLine->state(), int(Line::Error));
    QVERIFY(mLine->remoteHostIP().isEmpty());
    // The line stays in the Error state until it is closed, with the name still unresolved and so
    // no peer address.
    mLine->close();
    QCOMPARE(mLine->state(), int(Line::Closed));
}

void tst_DatagramLine::datagramsArriveOneByOneWithTheirSender_data()
{
    QTest::addColumn<QString>("bindAddress");
    QTest::addColumn<QString>("senderAddress");
    QTest::newRow("IPv4") << QStringLiteral("127.0.0.1") << QStringLiteral("127.0.0.1");
    QTest::newRow("IPv6") << QStringLiteral("::1") << QStringLiteral("::1");
    // A line on every address names an IPv4 sender as IPv4, not mapped into IPv6.
    QTest::newRow("any address, IPv4 senders") << QString() << QStringLiteral("127.0.0.1");
    QTest::newRow("any address, IPv6 senders") << QString() << QStringLiteral("::1");
}

void tst_DatagramLine::datagramsArriveOneByOneWithTheirSender()
{
    QFETCH(QString, bindAddress);
    QFETCH(QString, senderAddress);
    if ((bindAddress.contains(u':') || senderAddress.contains(u':')) && !haveIPv6Loopback())
        QSKIP("no IPv6 loopback on this machine");

    // The sockets below are bound to one address each while the line may be on every address,
    // which is how a row can pair IPv4 senders with a line that serves both families.
    mLine->bind(0, bindAddress);
    const quint16 port = quint16(mLine->localPort());
    QUdpSocket a, b;
    const QHostAddress sender(senderAddress);
    QVERIFY(a.bind(sender, 0));
    QVERIFY(b.bind(sender, 0));
    Reader reader(mLine.get());

    // Sent before the event loop runs, so many wait in the system together: none may be
    // merged with the next or split.
    constexpr int Rounds = 200;
    for (int i = 0; i < Rounds; ++i) {
        // The tail of 0 to 16 letters makes the lengths vary: round 16 ends in 16 extra letters,
        // round 17 in none. Equal sizes could hide a cut made at the wrong place.
        const QByteArray one = QByteArray::number(i) + " from a" + QByteArray(i % 17, 'a');
        const QByteArray two = QByteArray::number(i) + " from b";
        QCOMPARE(a.writeDatagram(one, sender, port), one.size());
        QCOMPARE(b.writeDatagram(two, sender, port), two.size());
    }
    QTRY_COMPARE_WITH_TIMEOUT(reader.datagrams.size(), 2 * Rounds, Timeout);
    QVERIFY(reader.sizesOk);
    const QString fromA = DatagramLine::endpointText(sender, a.localPort());
    const QString fromB = DatagramLine::endpointText(sender, b.localPort());
    // Pins the format to a literal once, because the expected texts come from endpointText()
    // itself and would otherwise agree with the line even if both were wrong.
    QCOMPARE(fromA, senderAddress.contains(u':')
                        ? QStringLiteral("[::1]:%1").arg(a.localPort())
                        : QStringLiteral("127.0.0.1:%1").arg(a.localPort()));
    // One counter for each sender: datagrams of one socket must come in the order sent, without
    // gaps or repeats, while the mixture of the two is left open.
    int nextA = 0, nextB = 0;
    for (const Received &r : std::as_const(reader.datagrams)) {
        if (r.from == fromA) {
            QCOMPARE(r.bytes, QByteArray::number(nextA) + " from a" + QByteArray(nextA % 17, 'a'));
            ++nextA;
        } else {
            QCOMPARE(r.from, fromB);
            QCOMPARE(r.bytes, QByteArray::number(nextB) + " from b");
            ++nextB;
        }
    }
    QCOMPARE(nextA, Rounds);
    QCOMPARE(nextB, Rounds);
    // The latest datagram taken names the line's peer, and a send answers it, an IPv4
    // sender of a line on both families included.
    QCOMPARE(mLine->remoteHostIP(), senderAddress);
    QCOMPARE(mLine->bytesReceived(), qint64(0));
    // Either socket may have been read last, so the one to expect the answer is found from the
    // last datagram taken.
    QUdpSocket &latest = reader.datagrams.last().from == fromA ? a : b;
    mLine->sendData(QStringLiteral("answer"));
    QVERIFY(latest.waitForReadyRead(Timeout));
    const QNetworkDatagram answer = latest.receiveDatagram();
    QCOMPARE(answer.data(), QByteArray("answer"));
    // The answer has to leave from the port the line listens on, or the peer could not tell whom
    // it is from.
    QCOMPARE(answer.senderPort(), int(port));
}

void tst_DatagramLine::emptyAndLargestDatagramsArriveWhole_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("largest");
    QTest::newRow("IPv4") << QStringLiteral("127.0.0.1") << 65507;
    QTest::newRow("IPv6") << QStringLiteral("::1") << 65527;
}

void tst_DatagramLine::emptyAndLargestDatagramsArriveWhole()
{
    QFETCH(QString, address);
    QFETCH(int, largest);
    if (address.contains(u':') && !haveIPv6Loopback())
        QSKIP("no IPv6 loopback on this machine");

    mLine->bind(0, address);
    mOther->connectTo(address, mLine->localPort(), 0);
    // Not too late although connectTo() has already returned: connected() comes from the event
    // loop, which first runs in the wait below. Waiting here also keeps the connect event out of
    // the Events made afterwards.
    QSignalSpy connects(mOther.get(), &Line::connected);
    QVERIFY(connects.wait(Timeout));
    Reader reader(mLine.get());
    Events sent(mOther.get());

    QByteArray big(largest, Qt::Uninitialized);
    // i * 7 alone repeats every 256 bytes; adding i / 256 shifts each block by one, so byte 0 is 0
    // and byte 256 is 1. A block lost or swapped within the datagram then shows.
    for (int i = 0; i < largest; ++i)
        big[i] = char(i * 7 + i / 256);
    mOther->sendData(QString());
    // Latin-1 maps each byte value to the character of the same number, so the text carries bytes
    // 0 to 255 unchanged into the datagram.
    mOther->sendData(QString::fromLatin1(big));
    mOther->sendData(QString());
    mOther->sendData(QStringLiteral("after"));
    QTRY_COMPARE_WITH_TIMEOUT(reader.datagrams.size(), 4, Timeout);
    QVERIFY(reader.sizesOk);
    // An empty datagram is a real one: it is announced with size 0 and taken like others, and it
    // must not be skipped or end the reading.
    QCOMPARE(reader.datagrams.at(0).bytes, QByteArray());
    QCOMPARE(reader.datagrams.at(1).bytes.size(), largest);
    QVERIFY(reader.datagrams.at(1).bytes == big);
    QCOMPARE(reader.datagrams.at(2).bytes, QByteArray());
    QCOMPARE(reader.datagrams.at(3).bytes, QByteArray("after"));
    // Four sends with two events each, progress and then complete. An empty send reports both as
    // well, with 0 bytes sent.
    QTRY_COMPARE_WITH_TIMEOUT(sent.list.size(), 8, Timeout);
    QCOMPARE(sent.list,
             (QStringList{QStringLiteral("progress 0 0"), QStringLiteral("complete"),
                          QStringLiteral("progress %1 0").arg(largest), QStringLiteral("complete"),
                          QStringLiteral("progress 0 0"), QStringLiteral("complete"),
                          QStringLiteral("progress 5 0"), QStringLiteral("complete")}));
}

void tst_DatagramLine::oversizeSendIsRefusedAndNothingGoesOut_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("largest");
    QTest::addColumn<QString>("text");
    QTest::newRow("IPv4") << QStringLiteral("127.0.0.1") << 65507
                          << QStringLiteral(
                                 "a datagram carries at most 65,507 bytes; this send has 65,508");
    QTest::newRow("IPv6") << QStringLiteral("::1") << 65527
                          << QStringLiteral(
                                 "a datagram carries at most 65,527 bytes; this send has 65,528");
}

void tst_DatagramLine::oversizeSendIsRefusedAndNothingGoesOut()
{
    QFETCH(QString, address);
    QFETCH(int, largest);
    QFETCH(QString, text);
    if (address.contains(u':') && !haveIPv6Loopback())
        QSKIP("no IPv6 loopback on this machine");

    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress(address), 0));
    mLine->bind(0, address);
    Events events(mLine.get());
    const Line::Peer to{QHostAddress(address), peer.localPort()};
    // Through both ways of sending: to the latest sender, and to a named one.
    QVERIFY(peer.writeDatagram("hi", QHostAddress(address), quint16(mLine->localPort())) == 2);
    QTRY_COMPARE_WITH_TIMEOUT(mLine->bytesReceived(), qint64(2), Timeout);
    mLine->takeData();
    for (int way = 0; way < 2; ++way) {
        try {
            // One byte over the limit, 65508 for IPv4 and 65528 for IPv6, so the test fails if the
            // bound is off by one.
            const QString tooBig(largest + 1, QLatin1Char('x'));
            if (way == 0)
                mLine->sendData(tooBig);
            else
                mLine->sendDataTo(tooBig, to);
            QFAIL("an oversize datagram was accepted");
        } catch (const Failure &failure) {
            QCOMPARE(failure.number(), 10040);
            QCOMPARE(failure.description(), text);
        }
    }
    // A send that fits acts as a marker: if "next" is the first and only datagram at the peer, the
    // two refused sends put nothing on the wire.
    mLine->sendDataTo(QStringLiteral("next"), to);
    QTRY_VERIFY_WITH_TIMEOUT(peer.hasPendingDatagrams(), Timeout);
    QCOMPARE(peer.receiveDatagram().data(), QByteArray("next"));
    QVERIFY(!peer.hasPendingDatagrams());
    // One arrival and the two events of "next" make three, so the refused sends left no event
    // behind either.
    QTRY_COMPARE_WITH_TIMEOUT(events.list.size(), 3, Timeout);
    QCOMPARE(events.list, (QStringList{QStringLiteral("arrival 2"), QStringLiteral("progress 4 0"),
                                       QStringLiteral("complete")}));
}

void tst_DatagramLine::sendGoesToDestinationOrLatestSender()
{
    mLine->bind(0, QStringLiteral("127.0.0.1"));
    const quint16 port = quint16(mLine->localPort());
    QUdpSocket first, second, target;
    QVERIFY(first.bind(QHostAddress::LocalHost, 0));
    QVERIFY(second.bind(QHostAddress::LocalHost, 0));
    QVERIFY(target.bind(QHostAddress::LocalHost, 0));
    // waitForReadyRead() watches this one socket and does not run the event loop, so these checks
    // pass only because sendData() writes the datagram before it returns. An empty result stands
    // for a timeout.
    const auto next = [](QUdpSocket &socket) {
        return socket.waitForReadyRead(Timeout) ? socket.receiveDatagram().data() : QByteArray();
    };

    first.writeDatagram("1", QHostAddress::LocalHost, port);
    QTRY_COMPARE_WITH_TIMEOUT(mLine->bytesReceived(), qint64(1), Timeout);
    // Sent while "1" still waits in the line, so that the sender of the newest arrival and the
    // sender of the datagram taken are two different sockets.
    second.writeDatagram("22", QHostAddress::LocalHost, port);
    // Only what was taken counts: the latest sender is the one of the datagram taken.
    QCOMPARE(mLine->takeData(), QByteArray("1"));
    mLine->sendData(QStringLiteral("to first"));
    QCOMPARE(next(first), QByteArray("to first"));
    QTRY_COMPARE_WITH_TIMEOUT(mLine->bytesReceived(), qint64(2), Timeout);
    QCOMPARE(mLine->arrivalFrom(), QStringLiteral("127.0.0.1:%1").arg(second.localPort()));
    QCOMPARE(mLine->takeData(), QByteArray("22"));
    QCOMPARE(mLine->remotePort(), int(second.localPort()));
    mLine->sendData(QStringLiteral("to second"));
    QCOMPARE(next(second), QByteArray("to second"));

    // Send To wins over the latest sender, and the line's peer is where the send went.
    mLine->setDestination(QStringLiteral("127.0.0.1"), target.localPort());
    QCOMPARE(mLine->destinationText(), QStringLiteral("127.0.0.1:%1").arg(target.localPort()));
    QSignalSpy completes(mLine.get(), &Line::sendComplete);
    mLine->sendData(QStringLiteral("to target"));
    QCOMPARE(next(target), QByteArray("to target"));
    // The peer is compared after the send has been reported complete, since that report comes
    // through the event loop.
    QVERIFY(completes.wait(Timeout));
    QCOMPARE(mLine->remotePort(), int(target.localPort()));
    // An explicit peer (an automatic reply) goes to that peer all the same.
    mLine->sendDataTo(QStringLiteral("reply"), {QHostAddress::LocalHost, first.localPort()});
    QCOMPARE(next(first), QByteArray("reply"));

    // Cleared, sends answer the latest sender again.
    mLine->setDestination(QString(), 0);
    QVERIFY(mLine->destinationText().isEmpty());
    mLine->sendData(QStringLiteral("again"));
    QCOMPARE(next(second), QByteArray("again"));
    QVERIFY(!target.hasPendingDatagrams());

    if (lookupsStayOnThisMachine()) {
        // A name is looked up without blocking; until then sends have nowhere to go.
        mLine->setDestination(QStringLiteral("localhost"), target.localPort());
        QTRY_COMPARE_WITH_TIMEOUT(mLine->destinationText(),
                                  QStringLiteral("127.0.0.1:%1").arg(target.localPort()), Timeout);
        mLine->sendData(QStringLiteral("by name"));
        QCOMPARE(next(target), QByteArray("by name"));
    }
}

void tst_DatagramLine::writeTheSystemRefusesIsSendFailed()
{
    if (!haveIPv6Loopback())
        QSKIP("no IPv6 loopback on this machine");
    // A socket on ::1 alone cannot reach an IPv4 address: the system refuses the write
    // and nothing leaves.
    mLine->bind(0, QStringLiteral("::1"));
    Events events(mLine.get());
    QString why;
    connect(mLine.get(), &Line::sendFailed, this,
            [&](int, const QString &description, qint64 sent) {
                why = description;
                QCOMPARE(sent, qint64(0));
            });
    // No exception here, unlike for misuse: address and port are valid as such, and only the
    // system's write fails. The list is still empty after the call because the failure is reported
    // from the event loop.
    mLine->sendDataTo(QStringLiteral("x"), {QHostAddress::LocalHost, 9});
    QVERIFY(events.list.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(events.list, QStringList{QStringLiteral("failed")}, Timeout);
    // The text shown must end in a closing parenthesis; the words themselves are not compared.
    QVERIFY2(why.endsWith(u')'), qPrintable(why));
    // The line goes on.
    QCOMPARE(mLine->state(), int(Line::Open));
    // A send that failed does not make its target the line's peer.
    QVERIFY(mLine->remoteHostIP().isEmpty());
}

void tst_DatagramLine::connectedLinesTalkBothWays_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("IPv4") << QStringLiteral("127.0.0.1");
    QTest::newRow("IPv6") << QStringLiteral("::1");
}

void tst_DatagramLine::connectedLinesTalkBothWays()
{
    QFETCH(QString, address);
    if (address.contains(u':') && !haveIPv6Loopback())
        QSKIP("no IPv6 loopback on this machine");
    // The line is given a local port chosen beforehand, so that localPort() and the sender seen at
    // the other end can be compared with a known number.
    const quint16 localPort = freePort();
    QVERIFY(localPort > 0);

    mLine->bind(0, address);
    Events events(mOther.get());
    mOther->connectTo(address, mLine->localPort(), localPort);
    // connected() comes from the event loop, never from inside connectTo.
    QVERIFY(events.list.isEmpty());
    // With a numeric address the state, ports and peer are in place when connectTo() returns; only
    // the announcement is still to come.
    QCOMPARE(mOther->state(), int(Line::Connected));
    QCOMPARE(mOther->localPort(), int(localPort));
    QCOMPARE(mOther->remoteHost(), address);
    QCOMPARE(mOther->remoteHostIP(), address);
    QCOMPARE(mOther->remotePort(), mLine->localPort());
    QTRY_COMPARE_WITH_TIMEOUT(events.list, QStringList{QStringLiteral("connect")}, Timeout);

    Reader there(mLine.get());
    Reader back(mOther.get());
    mOther->sendData(QStringLiteral("ping"));
    QTRY_COMPARE_WITH_TIMEOUT(there.datagrams.size(), 1, Timeout);
    QCOMPARE(there.datagrams.first().from,
             DatagramLine::endpointText(QHostAddress(address), localPort));
    mLine->sendData(QStringLiteral("pong"));
    QTRY_COMPARE_WITH_TIMEOUT(back.datagrams.size(), 1, Timeout);
    QCOMPARE(back.datagrams.first().bytes, QByteArray("pong"));

    // A connected line hears its peer only.
    QUdpSocket stranger;
    QVERIFY(stranger.bind(QHostAddress(address), 0));
    // Sent before "peer", so if the line let it through it would be the second datagram in the
    // list, and the comparison below would find "stranger" there.
    stranger.writeDatagram("stranger", QHostAddress(address), localPort);
    mLine->sendData(QStringLiteral("peer"));
    QTRY_COMPARE_WITH_TIMEOUT(back.datagrams.size(), 2, Timeout);
    QCOMPARE(back.datagrams.last().bytes, QByteArray("peer"));
}

void tst_DatagramLine::closedPeerPortIsTransientAndLineStays()
{
    const quint16 closed = freePort();
    QVERIFY(closed > 0);
    Events events(mLine.get());
    mLine->connectTo(QStringLiteral("127.0.0.1"), closed, 0);
    // Sends without waiting for the connect event, since the line is connected already. On a
    // connected socket the system passes on the notice that the port is closed, which is what the
    // transient event reports.
    mLine->sendData(QStringLiteral("anyone?"));
    QTRY_VERIFY_WITH_TIMEOUT(events.list.contains(QStringLiteral("transient 10061")), Timeout);
    QVERIFY2(!events.list.join(u',').contains(QStringLiteral("error")),
             qPrintable(events.list.join(u',')));
    QCOMPARE(mLine->state(), int(Line::Connected));

    // The line goes on: once somebody listens there, sends reach it and replies come back.
    QUdpSocket late;
    // Takes the very port that was closed before. The line is not reopened in between, so the
    // earlier refusal must not have left it unable to send or read.
    QVERIFY(late.bind(QHostAddress::LocalHost, closed));
    Reader reader(mLine.get());
    mLine->sendData(QStringLiteral("now?"));
    QVERIFY(late.waitForReadyRead(Timeout));
    const QNetworkDatagram got = late.receiveDatagram();
    QCOMPARE(got.data(), QByteArray("now?"));
    late.writeDatagram("yes", got.senderAddress(), quint16(got.senderPort()));
    QTRY_COMPARE_WITH_TIMEOUT(reader.datagrams.size(), 1, Timeout);
    QCOMPARE(reader.datagrams.first().bytes, QByteArray("yes"));
    // Both sends count as complete, the first one too though nobody received it: complete means
    // that the system accepted the datagram, not that it arrived.
    QCOMPARE(events.list.filter(QStringLiteral("complete")).size(), 2);
}

void tst_DatagramLine::floodIsHeldBackAndReadingResumes()
{
    mLine->bind(0, QStringLiteral("127.0.0.1"));
    const quint16 port = quint16(mLine->localPort());
    QSignalSpy arrivals(mLine.get(), &Line::dataArrival);
    QUdpSocket sender;
    QVERIFY(sender.bind(QHostAddress::LocalHost, 0));
    // Comes after bind() because the option needs an existing socket. The larger buffer leaves the
    // sender room for its bursts.
    sender.setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 4 * 1024 * 1024);

    // Nobody takes: far more than the line holds is offered, in bursts the event loop
    // reads between.
    constexpr int Size = 1200;
    const QByteArray datagram(Size, 'f');
    // Upper bound on what may be announced while nobody takes. A held datagram costs its 1200
    // bytes plus EntryCost, so the division gives how many fit in QueueLimit; ReadBatch allows for
    // a batch already being read when the limit is reached.
    const qint64 most =
        DatagramLine::QueueLimit / (Size + DatagramLine::EntryCost) + DatagramLine::ReadBatch;
    // 40 bursts of 1000 datagrams offer 48,000,000 bytes. UDP may drop some of them, so the
    // results of the single writes are not checked.
    for (int burst = 0; burst < 40; ++burst) {
        for (int i = 0; i < 1000; ++i)
            sender.writeDatagram(datagram, QHostAddress::LocalHost, port);
        QTest::qWait(0);
    }
    // Nothing has been taken yet, so arrivals equal datagrams held. They must come up to the
    // limit, less one batch, and the check below sees that they do not run past it.
    QTRY_VERIFY_WITH_TIMEOUT(arrivals.count() >= most - DatagramLine::ReadBatch, Timeout);
    QCoreApplication::processEvents();
    QVERIFY2(arrivals.count() <= most, qPrintable(QString::number(arrivals.count())));

    // Taken, the held datagrams make room and reading goes on: what waits in the system
    // arrives, and so does what is sent later.
    Reader reader(mLine.get());
    int taken = 0;
    // Stops at 0 bytes, which works because no datagram in this test is empty. The event loop does
    // not run in here, so the count afterwards must match the arrivals exactly: takeData()
    // announces nothing from inside itself.
    while (mLine->bytesReceived() > 0) {
        QCOMPARE(mLine->takeData().size(), Size);
        ++taken;
    }
    QCOMPARE(taken, arrivals.count());
    // "last" is sent only once reading has resumed and the system's buffer has begun to drain,
    // because a datagram that meets a full buffer is dropped.
    QTRY_VERIFY_WITH_TIMEOUT(reader.datagrams.size() > 0, Timeout);
    sender.writeDatagram("last", QHostAddress::LocalHost, port);
    QTRY_VERIFY_WITH_TIMEOUT(!reader.datagrams.isEmpty() &&
                                 reader.datagrams.last().bytes == QByteArray("last"),
                             Timeout);
}

void tst_DatagramLine::recordingAppendsEachDatagram()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("udp.bin"));
    mLine->bind(0, QStringLiteral("127.0.0.1"));
    mLine->startRecording(path);
    QVERIFY(mLine->isRecording());
    QSignalSpy ended(mLine.get(), &Line::recordingEnded);
    Reader reader(mLine.get());
    QUdpSocket peer;
    // An empty datagram and one with a zero byte inside, the latter with its length given since a
    // plain C string would end at the zero.
    for (const QByteArray &d : {QByteArray("one|"), QByteArray(), QByteArray("two\0|", 5)})
        peer.writeDatagram(d, QHostAddress::LocalHost, quint16(mLine->localPort()));
    QTRY_COMPARE_WITH_TIMEOUT(reader.datagrams.size(), 3, Timeout);
    mLine->stopRecording();
    QCOMPARE(ended.count(), 1);
    // Argument 2 is the number of bytes recorded: 4 + 0 + 5 = 9. The file holds the datagrams one
    // after another with nothing between them, so the empty one leaves no mark.
    QCOMPARE(ended.first().at(2).toLongLong(), qint64(9));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("one|two\0|", 9));
}

void tst_DatagramLine::closeDropsWhatWasQueued()
{
    mLine->bind(0, QStringLiteral("127.0.0.1"));
    const quint16 port = quint16(mLine->localPort());
    QUdpSocket peer;
    peer.writeDatagram("a", QHostAddress::LocalHost, port);
    QTRY_COMPARE_WITH_TIMEOUT(mLine->bytesReceived(), qint64(1), Timeout);
    // Held by the line, or still in the system: close drops both, and the send's
    // events with them.
    Events events(mLine.get());
    // No event loop runs between this write and close(), so "b" is still in the system when the
    // line closes, while "a" is held by the line.
    peer.writeDatagram("b", QHostAddress::LocalHost, port);
    const quint64 id = mLine->connectionId();
    // Succeeds and queues its progress and complete events. They belong to the connection that
    // close() ends, so they must not be delivered afterwards.
    mLine->sendDataTo(QStringLiteral("x"), {QHostAddress::LocalHost, peer.localPort()});
    mLine->close();
    QVERIFY(mLine->connectionId() != id);
    QCOMPARE(mLine->bytesReceived(), qint64(0));
    // Gives events that wrongly survived the close a chance to show up before the list is called
    // empty.
    QTest::qWait(0);
    QCoreApplication::processEvents();
    QVERIFY2(events.list.isEmpty(), qPrintable(events.list.join(u',')));
    // The port is free again.
    mOther->bind(port, QStringLiteral("127.0.0.1"));
}

void tst_DatagramLine::lineDestroyedInsideItsArrival()
{
    // Not held by a smart pointer, because the line is deleted through deleteLater() from its own
    // signal; the QPointer turns null when that has happened.
    auto *line = new DatagramLine(3);
    line->bind(0, QStringLiteral("127.0.0.1"));
    QPointer<DatagramLine> guard(line);
    int handled = 0;
    connect(line, &Line::dataArrival, this, [&] {
        ++handled;
        // Called while the line is still in the middle of announcing. The other datagrams may
        // already be waiting, and after the close none of them may be announced, hence exactly one
        // call.
        line->close();
        line->deleteLater();
    });
    QUdpSocket peer;
    // Several at once, so that more are there to be read when the first arrival closes the line.
    for (int i = 0; i < 10; ++i)
        peer.writeDatagram("x", QHostAddress::LocalHost, quint16(line->localPort()));
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), Timeout);
    QCOMPARE(handled, 1);
}

void tst_DatagramLine::socatPeerBothWays()
{
    if (!haveProgram(QStringLiteral("socat")))
        QSKIP("socat is not installed (scripts/install-deps.sh installs it)");
    // socat echoes what a connected line sends.
    const quint16 echoPort = freePort();
    QProcess echo;
    echo.start(QStringLiteral("socat"),
               {QStringLiteral("-T5"),
                QStringLiteral("UDP4-RECVFROM:%1,bind=127.0.0.1,fork").arg(echoPort),
                QStringLiteral("PIPE")});
    QVERIFY(echo.waitForStarted());
    // waitForStarted() only says that the process runs. A datagram sent before socat has bound its
    // port would be lost, and UDP does not send it again.
    QTRY_VERIFY_WITH_TIMEOUT(udpPortHeld(echoPort), Timeout);
    Reader back(mLine.get());
    mLine->connectTo(QStringLiteral("127.0.0.1"), echoPort, 0);
    // Bytes 0xff and 0 travel in the text to show that data is neither re-encoded nor cut at a
    // zero byte; the length 8 is given for the same reason.
    mLine->sendData(QString::fromLatin1("echo\xff\0me", 8));
    QTRY_COMPARE_WITH_TIMEOUT(back.datagrams.size(), 1, Timeout);
    QCOMPARE(back.datagrams.first().bytes, QByteArray("echo\xff\x00me", 8));
    QCOMPARE(back.datagrams.first().from, QStringLiteral("127.0.0.1:%1").arg(echoPort));
    echo.kill();
    echo.waitForFinished();

    // socat sends to a bound line; what socat reads from its input is one datagram.
    mOther->bind(0, QStringLiteral("127.0.0.1"));
    Reader there(mOther.get());
    QProcess send;
    send.start(QStringLiteral("socat"),
               {QStringLiteral("-u"), QStringLiteral("STDIN"),
                QStringLiteral("UDP4-SENDTO:127.0.0.1:%1").arg(mOther->localPort())});
    QVERIFY(send.waitForStarted());
    send.write("from socat");
    // Ends socat's input, so it sends what it has read and finishes.
    send.closeWriteChannel();
    QTRY_COMPARE_WITH_TIMEOUT(there.datagrams.size(), 1, Timeout);
    QCOMPARE(there.datagrams.first().bytes, QByteArray("from socat"));
    // Only the address is compared, as the system picks the port that socat sends from.
    QVERIFY(there.datagrams.first().from.startsWith(QStringLiteral("127.0.0.1:")));
    send.kill();
    send.waitForFinished();
}

void tst_DatagramLine::netcatPeerBothWays()
{
    if (!haveProgram(QStringLiteral("nc")))
        QSKIP("nc is not installed (scripts/install-deps.sh installs netcat-openbsd)");
    mLine->bind(0, QStringLiteral("127.0.0.1"));
    Reader reader(mLine.get());
    QProcess nc;
    nc.start(QStringLiteral("nc"), {QStringLiteral("-u"), QStringLiteral("127.0.0.1"),
                                    QString::number(mLine->localPort())});
    QVERIFY(nc.waitForStarted());
    // No wait for a port as with socat: the line is bound already and nc sends first, which also
    // tells the line where to answer.
    nc.write("hello\n");
    QTRY_COMPARE_WITH_TIMEOUT(reader.datagrams.size(), 1, Timeout);
    QCOMPARE(reader.datagrams.first().bytes, QByteArray("hello\n"));
    // The answer goes to the latest sender, which nc shows.
    mLine->sendData(QStringLiteral("answer\n"));
    QByteArray shown;
    // The macro may evaluate this expression many times, and each read empties what nc has printed
    // so far. Adding to "shown" keeps earlier pieces, so output in parts, or a repeated
    // evaluation, still compares equal.
    QTRY_COMPARE_WITH_TIMEOUT(shown += nc.readAllStandardOutput(), QByteArray("answer\n"), Timeout);
    nc.kill();
    nc.waitForFinished();
}

void tst_DatagramLine::multicastJoinHearsGroupAndLeaveStops_data()
{
    QTest::addColumn<QString>("bindAddress");
    QTest::addColumn<QString>("group");
    QTest::newRow("IPv4") << QStringLiteral("0.0.0.0") << QStringLiteral("239.255.42.7");
    // Qt joins IPv4 groups only on IPv4 sockets; the line asks the system itself.
    QTest::newRow("IPv4, a line on every address of both families")
        << QString() << QStringLiteral("239.255.42.9");
    QTest::newRow("IPv4, bound to the group")
        << QStringLiteral("239.255.42.8") << QStringLiteral("239.255.42.8");
    // Linux does not loop IPv6 multicast back on lo: the membership is what can be seen.
    QTest::newRow("IPv6") << QStringLiteral("::") << QStringLiteral("ff15::4207");
}

void tst_DatagramLine::multicastJoinHearsGroupAndLeaveStops()
{
    QFETCH(QString, bindAddress);
    QFETCH(QString, group);
    // Only inside the isolated namespace is a group sure to stay on this machine.
    if (!lookupsStayOnThisMachine())
        QSKIP("multicast runs only where scripts/isolated-net.sh makes a namespace of its own");
    const QNetworkInterface lo = QNetworkInterface::interfaceFromName(QStringLiteral("lo"));
    if (!lo.flags().testFlag(QNetworkInterface::CanMulticast))
        QSKIP("the loopback interface has no multicast here (scripts/isolated-net.sh turns it on)");
    const QHostAddress groupAddress(group);
    if (groupAddress.protocol() == QAbstractSocket::IPv6Protocol && !haveIPv6Loopback())
        QSKIP("no IPv6 loopback on this machine");

    mLine->bind(0, bindAddress);
    const quint16 port = quint16(mLine->localPort());
    mLine->joinGroup(group, QStringLiteral("lo"));
    // The list gives groups in the form QHostAddress writes them, so the expected text is made the
    // same way and not taken from the row.
    QCOMPARE(mLine->groups(), QStringList{groupAddress.toString()});
    try {
        // A second join must be refused and must not count twice, because the single leaveGroup()
        // below has to end the membership.
        mLine->joinGroup(group, QStringLiteral("lo"));
        QFAIL("joined a group twice");
    } catch (const Failure &failure) {
        QCOMPARE(failure.description(), QStringLiteral("already a member of %1").arg(group));
    }

    // For IPv6 the system's own table is asked before and after leaving, which proves that the
    // membership really existed and ended, and not just that groups() says so.
    if (groupAddress.protocol() == QAbstractSocket::IPv6Protocol) {
        QVERIFY(ipv6MemberOnLoopback(groupAddress));
        mLine->leaveGroup(group);
        QVERIFY(mLine->groups().isEmpty());
        QVERIFY(!ipv6MemberOnLoopback(groupAddress));
        return;
    }
    QUdpSocket sender;
    QVERIFY(sender.bind(QHostAddress(QHostAddress::AnyIPv4), 0));
    // Needs the socket bound first. Without it the system would choose the outgoing interface by
    // its routes, which need not be the one the line joined on.
    sender.setMulticastInterface(lo);
    Reader reader(mLine.get());
    QVERIFY(sender.writeDatagram("to the group", groupAddress, port) > 0);
    QTRY_COMPARE_WITH_TIMEOUT(reader.datagrams.size(), 1, Timeout);
    QCOMPARE(reader.datagrams.first().bytes, QByteArray("to the group"));

    mLine->leaveGroup(group);
    QVERIFY(mLine->groups().isEmpty());
    // A line on the group address hears nothing but the group, so no later datagram can
    // show that the group's one did not come.
    if (bindAddress == group)
        return;
    QVERIFY(sender.writeDatagram("after leaving", groupAddress, port) > 0);
    // Sent after it from the same socket over the same interface: once the marker is
    // here, the group's datagram would have been too.
    sender.writeDatagram("marker", QHostAddress::LocalHost, port);
    // The first datagram and the marker make two. Had the group still been heard, "after leaving"
    // would stand in second place instead.
    QTRY_COMPARE_WITH_TIMEOUT(reader.datagrams.size(), 2, Timeout);
    QCOMPARE(reader.datagrams.last().bytes, QByteArray("marker"));
}

// Supplies main() with an application object and the event loop that the signals of these tests
// depend on.
QTEST_MAIN(tst_DatagramLine)
#include "tst_datagramline.moc"
