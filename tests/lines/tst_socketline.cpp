/*
 * Drives SocketLine over real loopback TCP connections and checks what a caller sees: thrown
 * Failures, states, addresses and ports, bytes, and the order of events. Three lines, made fresh
 * for each test, serve as listener, accepted end and client; openPair joins them, and two tests
 * use a plain QTcpSocket as the peer instead. Bad calls must throw at once, while network outcomes
 * arrive as signals once the event loop runs. Tests therefore check that nothing was emitted
 * straight after a call, then wait with the QTRY macros. Recorder turns the signals into strings
 * so that their order can be compared.
 */
#include "base/failure.h"
#include "lines/socketline.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <deque>
#include <functional>
#include <memory>
#include <random>

using LineOp = std::function<void(SocketLine &)>;
// Lets addColumn and QFETCH carry a LineOp, so a table row can hold code to run beside the values
// to expect.
Q_DECLARE_METATYPE(LineOp)

namespace {

// Upper limit in milliseconds for one wait. The QTRY macros return as soon as their condition
// holds, so a passing run does not spend it.
constexpr int Timeout = 10000;

bool haveIPv6Loopback()
{
    // Binding is the check itself: listening on the loopback address works only where the machine
    // has one. The probe closes on return.
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6, 0);
}

// A port nobody listens on right now.
int freePort()
{
    // Port 0 asks the system to choose. The probe closes on return, which leaves the number
    // unbound for the caller; a result of 0 means that it could not listen.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// Builds U+0000 to U+00FF, the range that Latin-1 maps one to one onto byte values. The zero comes
// first, so code that stops at a zero would deliver nothing.
QString everyByte()
{
    QString text;
    for (int c = 0; c < 256; ++c)
        text.append(QChar(c));
    return text;
}

// Every event of a line as text, in the order the program receives them.
struct Recorder
{
    // Connects to every signal the tests compare. Slots run in the order they were connected, so a
    // Recorder made after another slot sees the same event after it.
    explicit Recorder(SocketLine *line)
    {
        QObject::connect(line, &SocketLine::connected, &context,
                         [this](int) { events.append(QStringLiteral("connect")); });
        QObject::connect(line, &SocketLine::connectionRequest, &context,
                         [this](int, qint32) { events.append(QStringLiteral("request")); });
        QObject::connect(line, &SocketLine::dataArrival, &context,
                         [this](int, qint64) { events.append(QStringLiteral("arrival")); });
        // Keeps both counts in the text: three characters sent with none left becomes "progress 3
        // 0".
        QObject::connect(line, &SocketLine::sendProgress, &context,
                         [this](int, qint64 sent, qint64 left) {
                             events.append(QStringLiteral("progress %1 %2").arg(sent).arg(left));
                         });
        QObject::connect(line, &SocketLine::sendComplete, &context,
                         [this](int) { events.append(QStringLiteral("complete")); });
        QObject::connect(line, &SocketLine::peerClosed, &context,
                         [this](int) { events.append(QStringLiteral("close")); });
        // Records the number without the description, so a refused connection reads "error 10061"
        // whatever its wording.
        QObject::connect(line, &SocketLine::errorOccurred, &context,
                         [this](int, qint16 number, const QString &) {
                             events.append(QStringLiteral("error %1").arg(number));
                         });
    }

    // Receiver of the connections above. They end when it is destroyed, so no lambda outlives the
    // Recorder whose this it captured. A QObject cannot be copied, which keeps the Recorder from
    // being copied too.
    QObject context;
    QStringList events;
};

} // namespace

// QtTest runs init before and cleanup after each test slot, and each row of a table, so no line or
// port setting carries over from one case to the next.
class tst_SocketLine : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void unconnectedLineReadsAsClosed();
    void operationFailsAtOnce_data();
    void operationFailsAtOnce();
    void bindOnTakenPortFails();
    void portJustClosedCanBeListenedOnAgain();
    void refusedConnectIsAnErrorEvent();
    void unknownHostIsAnErrorEvent();

    void requestAcceptedOnAnotherLine_data();
    void requestAcceptedOnAnotherLine();
    void requestNobodyTakesIsDropped();
    void connectFromChosenLocalPort();
    void everyByteSurvivesBothWays_data();
    void everyByteSurvivesBothWays();
    void progressThenComplete();
    void dataBeforePeerCloseArrivesFirst();
    void sendThenCloseStillDelivers();
    void floodingPeerIsHeldBack();
    void arrivalsHeldByTheReaderStayIntact();
    void lineDestroyedInsideItsOwnEvent_data();
    void lineDestroyedInsideItsOwnEvent();

private:
    // Listening line 0, accepted line 1 and client line 2, connected over `address`.
    void openPair(const QString &address);

    // A test may release() one of these to let the line delete itself; the pointer is then null
    // and cleanup has nothing to do for it.
    std::unique_ptr<SocketLine> mListener, mAccepted, mClient;
};

void tst_SocketLine::init()
{
    // The numbers are the indexes that each signal carries as its first argument; tests compare
    // them to tell which line spoke.
    mListener = std::make_unique<SocketLine>(0);
    mAccepted = std::make_unique<SocketLine>(1);
    mClient = std::make_unique<SocketLine>(2);
}

void tst_SocketLine::cleanup()
{
    // Deleting the lines also drops slots connected to or from them, so lambdas capturing a
    // finished test's locals are not called later.
    mClient.reset();
    mAccepted.reset();
    mListener.reset();
}

void tst_SocketLine::openPair(const QString &address)
{
    // Port 0 lets the system pick a free port, which localPort() gives back for the client below.
    mListener->bind(0, address);
    mListener->listen();
    // accept() has to run inside the signal: a request that no slot takes is dropped. Connecting
    // before connectTo makes sure that the slot is there in time.
    QObject::connect(mListener.get(), &SocketLine::connectionRequest, mAccepted.get(),
                     [this](int, qint32 id) { mAccepted->accept(id); });
    mClient->connectTo(address, mListener->localPort());
    // Both ends need a wait, because the client can be connected before the listener has handled
    // the request.
    QTRY_COMPARE_WITH_TIMEOUT(mClient->state(), int(SocketLine::Connected), Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(mAccepted->state(), int(SocketLine::Connected), Timeout);
}

void tst_SocketLine::unconnectedLineReadsAsClosed()
{
    QCOMPARE(mClient->state(), int(SocketLine::Closed));
    // Without a connection there is no local end to name, so the line gives the machine's address
    // instead.
    QCOMPARE(mClient->localIP(), SocketLine::machineAddress());
    QVERIFY(mClient->remoteHostIP().isEmpty());
    QCOMPARE(mClient->bytesReceived(), qint64(0));
    QCOMPARE(mClient->getData(), QString());

    const QString machine = SocketLine::machineAddress();
    // Parsing it back proves that the text is a literal address and not a host name.
    QVERIFY(!QHostAddress(machine).isNull());
    QCOMPARE(QHostAddress(machine).protocol(), QAbstractSocket::IPv4Protocol);

    // A listening line has no peer either.
    mListener->bind(0, QStringLiteral("127.0.0.1"));
    // bind() alone leads to Open, and it takes listen() to reach Listening.
    QCOMPARE(mListener->state(), int(SocketLine::Open));
    mListener->listen();
    QCOMPARE(mListener->state(), int(SocketLine::Listening));
    QCOMPARE(mListener->localIP(), QStringLiteral("127.0.0.1"));
    QVERIFY(mListener->localPort() > 0);
    QVERIFY(mListener->remoteHostIP().isEmpty());
    mListener->close();
    QCOMPARE(mListener->state(), int(SocketLine::Closed));
}

// Each row gives a step that brings the line to its starting state, a call that must throw, the
// number expected and the state expected afterwards. The state must match the one before the call,
// so a failed call leaves the line as it was.
void tst_SocketLine::operationFailsAtOnce_data()
{
    QTest::addColumn<LineOp>("prepare");
    QTest::addColumn<LineOp>("operation");
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("stateAfter");

    const LineOp nothing = [](SocketLine &) {};
    const LineOp listening = [](SocketLine &line) {
        line.bind(0, QStringLiteral("127.0.0.1"));
        line.listen();
    };
    const int closed = SocketLine::Closed;

    // An unusable address gives 10049, while a port out of range or a call in the wrong state
    // gives 10022.
    QTest::newRow("bind to a text that is no address")
        << nothing << LineOp([](SocketLine &l) { l.bind(0, QStringLiteral("999.1.1.1")); }) << 10049
        << closed;
    // One past the largest port. Cut down to 16 bits it would become 0, which means any free port,
    // and the bind would succeed instead of failing.
    QTest::newRow("bind to port 65536")
        << nothing << LineOp([](SocketLine &l) { l.bind(65536, QString()); }) << 10022 << closed;
    // Cut down to 16 bits, -1 would become 65535, a valid port, so the range has to be checked on
    // the full int.
    QTest::newRow("bind to port -1")
        << nothing << LineOp([](SocketLine &l) { l.bind(-1, QString()); }) << 10022 << closed;
    // The line must go on listening: the refused second bind may not disturb the first.
    QTest::newRow("bind twice") << listening << LineOp([](SocketLine &l) {
        l.bind(0, QStringLiteral("127.0.0.1"));
    }) << 10022 << int(SocketLine::Listening);
    QTest::newRow("listen without bind")
        << nothing << LineOp([](SocketLine &l) { l.listen(); }) << 10022 << closed;
    QTest::newRow("accept an unknown request")
        << nothing << LineOp([](SocketLine &l) { l.accept(123456); }) << 10022 << closed;
    QTest::newRow("connect to an empty host")
        << nothing << LineOp([](SocketLine &l) { l.connectTo(QString(), 80); }) << 10049 << closed;
    // Blanks alone count as an empty host and throw. A name that merely contains blanks gets as
    // far as the lookup, as unknownHostIsAnErrorEvent shows.
    QTest::newRow("connect to blanks")
        << nothing << LineOp([](SocketLine &l) { l.connectTo(QStringLiteral("  "), 80); }) << 10049
        << closed;
    // Port 0 is fine for bind(), where the system chooses, but it names no destination to connect
    // to.
    QTest::newRow("connect to port 0")
        << nothing << LineOp([](SocketLine &l) { l.connectTo(QStringLiteral("127.0.0.1"), 0); })
        << 10022 << closed;
    QTest::newRow("connect to port 65536")
        << nothing << LineOp([](SocketLine &l) { l.connectTo(QStringLiteral("127.0.0.1"), 65536); })
        << 10022 << closed;
    QTest::newRow("connect on a listening line")
        << listening << LineOp([](SocketLine &l) { l.connectTo(QStringLiteral("127.0.0.1"), 80); })
        << 10022 << int(SocketLine::Listening);
    QTest::newRow("local port 65536")
        << nothing << LineOp([](SocketLine &l) { l.setLocalPort(65536); }) << 10022 << closed;
    QTest::newRow("local port -1")
        << nothing << LineOp([](SocketLine &l) { l.setLocalPort(-1); }) << 10022 << closed;
    // 10057 stands for sending without a connection; the listening line below gets the same
    // number.
    QTest::newRow("send on a closed line")
        << nothing << LineOp([](SocketLine &l) { l.sendData(QStringLiteral("x")); }) << 10057
        << closed;
    QTest::newRow("send on a listening line")
        << listening << LineOp([](SocketLine &l) { l.sendData(QStringLiteral("x")); }) << 10057
        << int(SocketLine::Listening);
}

void tst_SocketLine::operationFailsAtOnce()
{
    QFETCH(LineOp, prepare);
    QFETCH(LineOp, operation);
    QFETCH(int, number);
    QFETCH(int, stateAfter);

    prepare(*mClient);
    // Attached after prepare, so it records just what the failing call causes.
    Recorder recorder(mClient.get());
    try {
        operation(*mClient);
        QFAIL("the operation did not fail");
    } catch (const Failure &failure) {
        QCOMPARE(failure.number(), number);
        QVERIFY(!failure.description().isEmpty());
        // errorOccurred carries its number as a qint16, and thrown numbers are held to the same
        // range.
        QVERIFY(failure.number() >= -32768 && failure.number() <= 32767);
    }
    QCOMPARE(mClient->state(), stateAfter);
    // Gives a queued event the chance to show up. A call that throws must not report the same
    // failure a second time as an event.
    QCoreApplication::processEvents();
    QVERIFY2(recorder.events.isEmpty(), qPrintable(recorder.events.join(u',')));
}

void tst_SocketLine::bindOnTakenPortFails()
{
    mListener->bind(0, QStringLiteral("127.0.0.1"));
    mListener->listen();
    try {
        // Same address and same port as the listener, so the system refuses with EADDRINUSE, read
        // as 10048.
        mClient->bind(mListener->localPort(), QStringLiteral("127.0.0.1"));
        QFAIL("bind on a taken port succeeded");
    } catch (const Failure &failure) {
        QCOMPARE(failure.number(), 10048);
    }
    QCOMPARE(mClient->state(), int(SocketLine::Closed));
    // The failed line can be used again.
    mClient->bind(0, QStringLiteral("127.0.0.1"));
    QCOMPARE(mClient->state(), int(SocketLine::Open));
}

void tst_SocketLine::portJustClosedCanBeListenedOnAgain()
{
    openPair(QStringLiteral("127.0.0.1"));
    const int port = mListener->localPort();
    // Our side closes first, so the listening port's connection lingers in TIME_WAIT.
    mAccepted->close();
    mListener->close();
    // Waits until the client has seen our close before it closes its own end. Closing it earlier
    // could make the client the first to close and move TIME_WAIT to its port.
    QTRY_COMPARE_WITH_TIMEOUT(mClient->state(), int(SocketLine::Closing), Timeout);
    mClient->close();

    SocketLine again(3);
    // Must succeed while the old connection still lingers on this port.
    again.bind(port, QStringLiteral("127.0.0.1"));
    again.listen();
    QCOMPARE(again.state(), int(SocketLine::Listening));
    QCOMPARE(again.localPort(), port);
}

void tst_SocketLine::refusedConnectIsAnErrorEvent()
{
    const int port = freePort();
    QVERIFY(port > 0);
    Recorder recorder(mClient.get());
    QSignalSpy errors(mClient.get(), &SocketLine::errorOccurred);
    // The port was free a moment ago, so nothing answers there and the system refuses the
    // connection.
    mClient->connectTo(QStringLiteral("127.0.0.1"), port);
    // Qt may see the refusal inside connectTo; the program must not.
    QCOMPARE(errors.count(), 0);
    // Host and port can be read at once, before the outcome is known.
    QCOMPARE(mClient->remoteHost(), QStringLiteral("127.0.0.1"));
    QCOMPARE(mClient->remotePort(), port);

    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, Timeout);
    QCOMPARE(errors.first().at(0).toInt(), 2);
    QCOMPARE(errors.first().at(1).value<qint16>(), qint16(10061));
    QVERIFY(!errors.first().at(2).toString().isEmpty());
    QCOMPARE(mClient->state(), int(SocketLine::Error));
    // The full list is compared, so a connect or close event beside the error would fail the test.
    QCOMPARE(recorder.events, QStringList{QStringLiteral("error 10061")});

    // A failed line rests in Error; close() takes it back to Closed.
    mClient->close();
    QCOMPARE(mClient->state(), int(SocketLine::Closed));
}

void tst_SocketLine::unknownHostIsAnErrorEvent()
{
    // A name with blanks is refused before any lookup, so no query leaves this machine.
    QSignalSpy errors(mClient.get(), &SocketLine::errorOccurred);
    mClient->connectTo(QStringLiteral("no such host.invalid"), 80);
    QCOMPARE(errors.count(), 0);
    // The lookup has been started but its failure not yet reported, so the state is still
    // ResolvingHost.
    QCOMPARE(mClient->state(), int(SocketLine::ResolvingHost));
    QCOMPARE(mClient->remoteHost(), QStringLiteral("no such host.invalid"));

    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 30000);
    // 11001 is the number for a host not found, as distinct from 10049 for an empty one.
    QCOMPARE(errors.first().at(1).value<qint16>(), qint16(11001));
    QCOMPARE(mClient->state(), int(SocketLine::Error));
    // No address was ever found, although remoteHost() still gives the name asked for.
    QVERIFY(mClient->remoteHostIP().isEmpty());
}

void tst_SocketLine::requestAcceptedOnAnotherLine_data()
{
    QTest::addColumn<QString>("bindAddress");
    QTest::addColumn<QString>("address");
    QTest::newRow("IPv4") << QStringLiteral("127.0.0.1") << QStringLiteral("127.0.0.1");
    QTest::newRow("IPv6") << QStringLiteral("::1") << QStringLiteral("::1");
    // A listener on every address sees an IPv4 peer as plain IPv4, not IPv4-mapped IPv6.
    QTest::newRow("any address, IPv4 peer") << QString() << QStringLiteral("127.0.0.1");
    QTest::newRow("any address, IPv6 peer") << QString() << QStringLiteral("::1");
}

void tst_SocketLine::requestAcceptedOnAnotherLine()
{
    QFETCH(QString, bindAddress);
    QFETCH(QString, address);
    if (address.contains(u':') && !haveIPv6Loopback())
        QSKIP("no IPv6 loopback on this machine");

    mListener->bind(0, bindAddress);
    // Bound to every address, the line has no single one to report and gives the machine's
    // address.
    QCOMPARE(mListener->localIP(),
             bindAddress.isEmpty() ? SocketLine::machineAddress() : bindAddress);
    mListener->listen();
    const int port = mListener->localPort();
    QVERIFY(port > 0);

    Recorder listenerEvents(mListener.get());
    Recorder clientEvents(mClient.get());
    Recorder acceptedEvents(mAccepted.get());
    QSignalSpy requests(mListener.get(), &SocketLine::connectionRequest);
    QSignalSpy connects(mClient.get(), &SocketLine::connected);
    // The states are captured inside the slots because they must already be right while the event
    // is handled, not just some time later.
    int stateInRequest = -1;
    QObject::connect(mListener.get(), &SocketLine::connectionRequest, mAccepted.get(),
                     [&](int index, qint32 id) {
                         QCOMPARE(index, 0);
                         mAccepted->accept(id);
                         stateInRequest = mAccepted->state();
                     });
    int stateInConnect = -1;
    QString peerInConnect;
    QObject::connect(mClient.get(), &SocketLine::connected, mAccepted.get(), [&](int index) {
        QCOMPARE(index, 2);
        stateInConnect = mClient->state();
        peerInConnect = mClient->remoteHostIP();
    });

    mClient->connectTo(address, port);
    // Both events wait for the event loop, so a caller can finish its own work after connectTo
    // before either arrives.
    QCOMPARE(connects.count(), 0);
    QCOMPARE(requests.count(), 0);
    // Either state is accepted, since an address given as text may or may not have passed the
    // lookup step by now.
    QVERIFY(mClient->state() == SocketLine::Connecting ||
            mClient->state() == SocketLine::ResolvingHost);

    QTRY_COMPARE_WITH_TIMEOUT(connects.count(), 1, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(requests.count(), 1, Timeout);
    // accept() makes the line Connected before it returns, so a slot may use it straight away.
    QCOMPARE(stateInRequest, int(SocketLine::Connected));
    QCOMPARE(stateInConnect, int(SocketLine::Connected));
    QCOMPARE(peerInConnect, address);
    QVERIFY(requests.first().at(1).value<qint32>() != 0);

    // One event per side: the listener hears the request and the client the connect. The accepted
    // line reports nothing, as its owner already knows from calling accept().
    QCOMPARE(listenerEvents.events, QStringList{QStringLiteral("request")});
    QCOMPARE(clientEvents.events, QStringList{QStringLiteral("connect")});
    QVERIFY(acceptedEvents.events.isEmpty());

    // The listener keeps listening; each side sees the other's ends.
    QCOMPARE(mListener->state(), int(SocketLine::Listening));
    QCOMPARE(mAccepted->remoteHostIP(), address);
    // No name was given for an incoming peer, so the host reads as its address.
    QCOMPARE(mAccepted->remoteHost(), address);
    QCOMPARE(mAccepted->remotePort(), mClient->localPort());
    // An accepted TCP connection keeps the listening port as its local port.
    QCOMPARE(mAccepted->localPort(), port);
    QCOMPARE(mAccepted->localIP(), address);
    QCOMPARE(mClient->remoteHost(), address);
    QCOMPARE(mClient->remoteHostIP(), address);
    QCOMPARE(mClient->remotePort(), port);
    QCOMPARE(mClient->localIP(), address);
    QVERIFY(mClient->localPort() > 0);

    // A request id is taken once.
    const qint32 id = requests.first().at(1).value<qint32>();
    // A fresh line, so the refusal can come only from the id having been used.
    SocketLine late(3);
    QVERIFY_THROWS_EXCEPTION(Failure, late.accept(id));

    // A line holding a connection cannot take another.
    QVERIFY_THROWS_EXCEPTION(Failure, mAccepted->accept(id));
}

void tst_SocketLine::requestNobodyTakesIsDropped()
{
    mListener->bind(0, QStringLiteral("127.0.0.1"));
    mListener->listen();
    QSignalSpy requests(mListener.get(), &SocketLine::connectionRequest);
    Recorder client(mClient.get());
    mClient->connectTo(QStringLiteral("127.0.0.1"), mListener->localPort());
    // Nothing is connected that would call accept(); the spy just counts.
    QTRY_COMPARE_WITH_TIMEOUT(requests.count(), 1, Timeout);
    // The client learns that nobody took it.
    QTRY_VERIFY_WITH_TIMEOUT(
        mClient->state() == SocketLine::Closing || mClient->state() == SocketLine::Error, Timeout);
    // Dropping the connection may reach the client as an orderly close or as a failure. The prefix
    // "error 1005" lets through both 10053 (aborted) and 10054 (reset).
    const QString last = client.events.last();
    QVERIFY2(last == QStringLiteral("close") || last.startsWith(QStringLiteral("error 1005")),
             qPrintable(client.events.join(u',')));

    // The id is gone as well.
    QVERIFY_THROWS_EXCEPTION(Failure, mAccepted->accept(requests.first().at(1).value<qint32>()));
}

void tst_SocketLine::connectFromChosenLocalPort()
{
    const int localPort = freePort();
    QVERIFY(localPort > 0);
    mClient->setLocalPort(localPort);
    // Before connecting, localPort() gives back the port that was asked for.
    QCOMPARE(mClient->localPort(), localPort);

    openPair(QStringLiteral("127.0.0.1"));
    QCOMPARE(mClient->localPort(), localPort);
    // The far end confirms that the connection really left from that port.
    QCOMPARE(mAccepted->remotePort(), localPort);
}

void tst_SocketLine::everyByteSurvivesBothWays_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("IPv4") << QStringLiteral("127.0.0.1");
    QTest::newRow("IPv6") << QStringLiteral("::1");
}

void tst_SocketLine::everyByteSurvivesBothWays()
{
    QFETCH(QString, address);
    if (address.contains(u':') && !haveIPv6Loopback())
        QSKIP("no IPv6 loopback on this machine");
    openPair(address);

    // 256 characters plus 4 make 260, with a zero at the start and another near the end. The
    // length 4 is passed because the literal begins with a zero, where a search for its end would
    // stop.
    const QString text = everyByte() + QString::fromLatin1("\0end", 4);
    // The first pass sends from client to accepted line, the second sends back over the same
    // connection.
    for (SocketLine *from : {mClient.get(), mAccepted.get()}) {
        SocketLine *to = from == mClient.get() ? mAccepted.get() : mClient.get();
        QSignalSpy arrivals(to, &SocketLine::dataArrival);
        QString received;
        // TCP may split the text into several arrivals, so the pieces are joined and the wait
        // below looks at the length, not at the number of events.
        QMetaObject::Connection reader =
            QObject::connect(to, &SocketLine::dataArrival, to, [&] { received += to->getData(); });
        from->sendData(text);
        // sendData() returns before the other end reports anything.
        QCOMPARE(arrivals.count(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(received.size() >= text.size(), Timeout);
        // The lambda refers to received, which ends with this pass, while the line lives on into
        // the next one.
        QObject::disconnect(reader);
        QCOMPARE(received.size(), text.size());
        QCOMPARE(received, text);
        QCOMPARE(arrivals.first().at(0).toInt(), to->index());
        QVERIFY(arrivals.first().at(1).toInt() > 0);
    }
}

void tst_SocketLine::progressThenComplete()
{
    openPair(QStringLiteral("127.0.0.1"));
    Recorder sender(mClient.get());
    QSignalSpy completes(mClient.get(), &SocketLine::sendComplete);
    // How many steps this takes is up to the system, so the checks below accept any number of
    // progress events.
    const QString text(100000, QLatin1Char('p'));
    mClient->sendData(text);
    QVERIFY(sender.events.isEmpty());

    QTRY_COMPARE_WITH_TIMEOUT(completes.count(), 1, Timeout);
    QCOMPARE(completes.first().at(0).toInt(), 2);
    QVERIFY(sender.events.size() >= 2);
    QCOMPARE(sender.events.last(), QStringLiteral("complete"));
    // The last progress, right before complete, must read "progress 100000 0": everything sent,
    // nothing left.
    QCOMPARE(sender.events.at(sender.events.size() - 2),
             QStringLiteral("progress %1 0").arg(text.size()));
    for (int i = 0; i < sender.events.size() - 1; ++i)
        QVERIFY2(sender.events.at(i).startsWith(QStringLiteral("progress ")),
                 qPrintable(sender.events.join(u',')));

    // The next send counts from zero again and completes once more.
    sender.events.clear();
    mClient->sendData(QStringLiteral("abc"));
    QTRY_COMPARE_WITH_TIMEOUT(completes.count(), 2, Timeout);
    // "progress 3 0" and not "progress 100003 0": the count covers the current send alone.
    QCOMPARE(sender.events,
             (QStringList{QStringLiteral("progress 3 0"), QStringLiteral("complete")}));
}

void tst_SocketLine::dataBeforePeerCloseArrivesFirst()
{
    mListener->bind(0, QStringLiteral("127.0.0.1"));
    mListener->listen();
    QObject::connect(mListener.get(), &SocketLine::connectionRequest, mAccepted.get(),
                     [this](int, qint32 id) { mAccepted->accept(id); });
    // Connected before the reading slot below, so each arrival is recorded first and read second.
    Recorder accepted(mAccepted.get());
    QString receivedBeforeClose;
    QObject::connect(mAccepted.get(), &SocketLine::dataArrival, &accepted.context,
                     [&] { receivedBeforeClose += mAccepted->getData(); });

    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, quint16(mListener->localPort()));
    // Connecting the slot after connectToHost is in time, as the connected signal comes through
    // the event loop.
    QObject::connect(&peer, &QTcpSocket::connected, &peer, [&peer] {
        // The length counts ten characters of text, the zero and the exclamation mark.
        // disconnectFromHost() writes out pending bytes before closing, so data and close follow
        // each other closely.
        peer.write("last words\0!", 12);
        peer.disconnectFromHost();
    });

    QTRY_COMPARE_WITH_TIMEOUT(mAccepted->state(), int(SocketLine::Closing), Timeout);
    // The event gets its own wait, since the state could change before the signal is emitted.
    QTRY_VERIFY_WITH_TIMEOUT(accepted.events.contains(QStringLiteral("close")), Timeout);
    QCOMPARE(accepted.events.last(), QStringLiteral("close"));
    QVERIFY2(accepted.events.first() == QStringLiteral("arrival"),
             qPrintable(accepted.events.join(u',')));
    // The bytes were read inside the arrival slot, with the zero in their middle intact.
    QCOMPARE(receivedBeforeClose, QString::fromLatin1("last words\0!", 12));

    // The line stays closing, with its peer's address, until we close it.
    QCoreApplication::processEvents();
    QCOMPARE(mAccepted->state(), int(SocketLine::Closing));
    // A slot handling the close can still ask who the peer was; close() clears the address.
    QCOMPARE(mAccepted->remoteHostIP(), QStringLiteral("127.0.0.1"));
    try {
        mAccepted->sendData(QStringLiteral("late"));
        QFAIL("send after the peer closed succeeded");
    } catch (const Failure &failure) {
        // A closing line refuses to send with the same number as one that was never connected.
        QCOMPARE(failure.number(), 10057);
    }
    mAccepted->close();
    QCOMPARE(mAccepted->state(), int(SocketLine::Closed));
    QVERIFY(mAccepted->remoteHostIP().isEmpty());
}

void tst_SocketLine::sendThenCloseStillDelivers()
{
    openPair(QStringLiteral("127.0.0.1"));
    QString received;
    QObject::connect(mAccepted.get(), &SocketLine::dataArrival, mAccepted.get(),
                     [&] { received += mAccepted->getData(); });
    // The user sends and closes before the event loop has run.
    mClient->sendData(QStringLiteral("goodbye"));
    // close() has to let the waiting text go out first. Dropping it would leave the peer with a
    // close and nothing to read.
    mClient->close();
    QTRY_COMPARE_WITH_TIMEOUT(mAccepted->state(), int(SocketLine::Closing), Timeout);
    // By the time the other end is Closing, its arrival slot must have had the whole text.
    QCOMPARE(received, QStringLiteral("goodbye"));
}

void tst_SocketLine::floodingPeerIsHeldBack()
{
    mListener->bind(0, QStringLiteral("127.0.0.1"));
    mListener->listen();
    QObject::connect(mListener.get(), &SocketLine::connectionRequest, mAccepted.get(),
                     [this](int, qint32 id) { mAccepted->accept(id); });
    QSignalSpy arrivals(mAccepted.get(), &SocketLine::dataArrival);

    // Far more than the system's socket buffers on both ends can hold.
    constexpr qint64 floodSize = 64 * 1024 * 1024;
    QByteArray flood(floodSize, '\0');
    // 251 is prime, so the pattern does not line up with buffer sizes that are powers of two. A
    // lost block of 4096 bytes would shift what follows by 80, as 4096 % 251 is 80, and the final
    // comparison would see it.
    for (qint64 i = 0; i < floodSize; ++i)
        flood[i] = char(i % 251);

    QTcpSocket peer;
    QSignalSpy written(&peer, &QTcpSocket::bytesWritten);
    peer.connectToHost(QHostAddress::LocalHost, quint16(mListener->localPort()));
    QObject::connect(&peer, &QTcpSocket::connected, &peer, [&] { peer.write(flood); });
    QTRY_VERIFY_WITH_TIMEOUT(arrivals.count() > 0, Timeout);

    // Nobody reads: wait until the peer can hand the system nothing more.
    while (written.wait(500))
        written.clear();
    // Half a second went by without a write while bytes were still waiting, so the peer is blocked
    // and has not simply finished.
    QVERIFY(peer.bytesToWrite() > 0);
    // The line may hold two chunks at most for a reader who does not come, however much the peer
    // still has to send. Without such a bound the whole 64 MiB could pile up in memory.
    QVERIFY2(mAccepted->bytesReceived() <= 2 * SocketLine::ReadChunk,
             qPrintable(QString::number(mAccepted->bytesReceived())));
    for (const QList<QVariant> &arrival : std::as_const(arrivals))
        QVERIFY(arrival.at(1).toLongLong() <= 2 * SocketLine::ReadChunk);

    // Once read, the rest flows and nothing was lost.
    QByteArray received;
    // toLatin1() gives the bytes back unchanged, as getData() holds one character per byte.
    QObject::connect(mAccepted.get(), &SocketLine::dataArrival, mAccepted.get(),
                     [&] { received += mAccepted->getData().toLatin1(); });
    // The waiting bytes were already announced, so no new arrival need come for them. This read
    // takes them and lets the line go on receiving.
    received += mAccepted->getData().toLatin1();
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), floodSize, 60000);
    QVERIFY(received == flood);
}

void tst_SocketLine::arrivalsHeldByTheReaderStayIntact()
{
    openPair(QStringLiteral("127.0.0.1"));
    // Many reads' worth, no two alike: a read buffer handed out again while a reader
    // still holds it would show as bytes changing under the reader.
    QByteArray flood(12 * SocketLine::ReadChunk + 4321, Qt::Uninitialized);
    // A fixed seed yields the same bytes in every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (char &c : flood)
        c = char(rng());

    // One arrival kept by the reader: its bytes and the offset in flood where they belong.
    struct Held
    {
        qsizetype at;
        QByteArray bytes;
    };
    std::deque<Held> held;
    qsizetype received = 0;
    qsizetype biggest = 0;
    bool intact = true;
    QObject::connect(mAccepted.get(), &SocketLine::dataArrival, mAccepted.get(), [&] {
        // Copies of a QByteArray share their storage, so the held copy still looks at the very
        // buffer that was handed out. A later read into that buffer would change it here.
        const QByteArray bytes = mAccepted->takeData();
        // The offset is taken before received grows: after a first arrival of 1000 bytes, the
        // second is held at 1000. Every piece still held is then compared again with its place in
        // flood, not just the newest.
        held.push_back({received, bytes});
        received += bytes.size();
        biggest = std::max(biggest, bytes.size());
        for (const Held &h : held)
            intact = intact && h.bytes == flood.mid(h.at, h.bytes.size());
        // Some are let go, so their buffers can be used again while others are held.
        if (held.size() > 3)
            held.pop_front();
    });
    // fromLatin1() makes one character of each byte, so offsets in flood and in the stream agree.
    mClient->sendData(QString::fromLatin1(flood));
    QTRY_COMPARE_WITH_TIMEOUT(received, flood.size(), Timeout);
    QVERIFY(intact);
    // Makes sure that at least one arrival reached this size, as tiny reads alone would prove
    // little about the buffers.
    QVERIFY2(biggest >= ReadBuffers::Smallest, qPrintable(QString::number(biggest)));
}

void tst_SocketLine::lineDestroyedInsideItsOwnEvent_data()
{
    QTest::addColumn<QString>("event");
    QTest::newRow("arrival") << QStringLiteral("arrival");
    QTest::newRow("peer close") << QStringLiteral("close");
    QTest::newRow("connect") << QStringLiteral("connect");
    QTest::newRow("error") << QStringLiteral("error");
    QTest::newRow("send complete") << QStringLiteral("complete");
}

void tst_SocketLine::lineDestroyedInsideItsOwnEvent()
{
    QFETCH(QString, event);

    SocketLine *line = nullptr;
    if (event == QStringLiteral("error")) {
        // release() hands the line to the slot that deletes it. Left in the unique_ptr, it would
        // be deleted a second time in cleanup.
        line = mClient.release();
        line->connectTo(QStringLiteral("127.0.0.1"), freePort());
    } else if (event == QStringLiteral("connect")) {
        // Nobody takes this request, so the connection is dropped soon after it is made. That
        // gives the client a close that must not reach it any more.
        mListener->bind(0, QStringLiteral("127.0.0.1"));
        mListener->listen();
        line = mClient.release();
        line->connectTo(QStringLiteral("127.0.0.1"), mListener->localPort());
    } else {
        openPair(QStringLiteral("127.0.0.1"));
        line = mAccepted.release();
    }

    // Turns null when the line is deleted, which is how the test learns of it without touching a
    // dead object.
    QPointer<SocketLine> guard(line);
    int handled = 0;
    // deleteLater() leaves the object alive until control is back in the event loop, so the code
    // that emitted the signal can still return through it.
    auto destroy = [&] {
        ++handled;
        line->close();
        line->deleteLater();
    };
    if (event == QStringLiteral("arrival"))
        connect(line, &SocketLine::dataArrival, this, destroy);
    else if (event == QStringLiteral("close"))
        connect(line, &SocketLine::peerClosed, this, destroy);
    else if (event == QStringLiteral("connect"))
        connect(line, &SocketLine::connected, this, destroy);
    else if (event == QStringLiteral("error"))
        connect(line, &SocketLine::errorOccurred, this, destroy);
    else
        connect(line, &SocketLine::sendComplete, this, destroy);
    // Attached after destroy, so it runs second for the same signal. The line still exists then,
    // and the event that ended it is recorded too.
    Recorder after(line);

    if (event == QStringLiteral("arrival")) {
        // Data and a close both waiting: the close must not reach a dead line.
        QSignalSpy sent(mClient.get(), &SocketLine::sendComplete);
        mClient->sendData(QStringLiteral("x"));
        // The wait runs the event loop, so the arrival may be handled here already, before the
        // client closes.
        QVERIFY(sent.wait(Timeout));
        mClient->close();
    } else if (event == QStringLiteral("close")) {
        mClient->close();
    } else if (event == QStringLiteral("complete")) {
        // The one case where the doomed line itself sends: its own sendComplete is the event.
        line->sendData(QStringLiteral("y"));
    }

    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), Timeout);
    // Deletion alone is not enough: a slot called twice would mean that the closed line had
    // reported again.
    QCOMPARE(handled, 1);
    // Nothing reached the line after the event that destroyed it.
    QVERIFY2(after.events.last().startsWith(event), qPrintable(after.events.join(u',')));
    // The list may hold earlier events, such as the progress before a complete, so just the last
    // entry and the count of this event are fixed.
    QCOMPARE(after.events.filter(event).size(), 1);
}

QTEST_MAIN(tst_SocketLine)
#include "tst_socketline.moc"
