/*
 * Starts a capture on a live line, lets both ends talk, and then has tshark dissect the pcapng
 * file so its answers can be compared with bytes, ports and packet counts the test already knows.
 * The far end is a QTcpServer, another line of the same window, or a program such as curl,
 * mosquitto, socat or dnsmasq. CaptureWindow answers the file chooser and drives the window's
 * actions, while tsharkComplains, fields and followed read the result back. Tests hand a file to
 * tshark only after its capture has ended, whether by a stop, a close or a failed write.
 */
#include "tlswindow.h"

#include "base/numbers.h"
#include "lines/linecapture.h"
#include "robustness/lineinvariants.h"
#include "support/captureconversation.h"
#include "support/filesizelimit.h"
#include "support/tshark.h"

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

// Capture to File against real peers: tshark must read every file the window writes
// without a complaint and follow exactly the bytes each side sent.
class tst_Capture : public QObject
{
    Q_OBJECT

private slots:
    // QTest calls these slots in the order they are declared, and a slot ending in _data fills the
    // table for its namesake. The tests build their own windows and temporary folders, so they do
    // not depend on one another's results.
    void initTestCase();
    void tcpCaptureFollowsBothSides_data();
    void tcpCaptureFollowsBothSides();
    void peerResetIsWrittenAsReset();
    void httpWithCurlOnAListenLine_data();
    void httpWithCurlOnAListenLine();
    void startTlsDuringCaptureIsNotedWhereItStarts();
    void mqttConnectToABroker();
    void udpDatagramsKeepSendersAndBounds();
    void dnsQueryToDnsmasqIsDissected();
    void failedWriteStopsCaptureButNotTheLine();
    void existingFileIsAppendedOnlyWhenOurs();
    void listenRowIsRefused();
    void relayPairIsOneConversationToItsEnd();
};

namespace {

using namespace CaptureTest;
using namespace tlswindow;

// A file that cannot be opened gives a marker instead of an empty array, so comparing it with
// expected bytes fails visibly and shows why.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Empty when tshark reads the file with no complaint, else what it said.
QString tsharkComplains(const QString &file)
{
    // The exit code is judged first: after a failed run the output may be cut short, and finding
    // no complaint in it would prove nothing.
    const Tshark verbose = tsharkVerbose(file);
    if (verbose.exitCode != 0)
        return QStringLiteral("tshark exit %1").arg(verbose.exitCode);
    // the lines that complain, to say what is wrong
    QStringList said;
    // The verbose output is tested line by line, so the result quotes just the lines that
    // tsharkComplaints objects to and not the whole dissection.
    for (const QString &line : QString::fromUtf8(verbose.output).split(u'\n')) {
        if (!tsharkComplaints(line).isEmpty())
            said.append(line.trimmed());
    }
    // The same complaint can turn up in many packets; one copy is enough for the failure message.
    said.removeDuplicates();
    return said.join(QStringLiteral("; "));
}

// One field of every packet, blank ones left out, joined by blanks.
QByteArray fields(const QString &file, const QString &field, const QString &filter = QString(),
                  const QStringList &more = {})
{
    // With these options tshark prints one line per packet, empty where the packet lacks the
    // field. simplified() then folds line ends and empty lines into single blanks, so two
    // responses become "200 200". Tests count packets as blanks plus one, which holds only when at
    // least one value came back and the values contain no blanks themselves.
    QStringList arguments{QStringLiteral("-r"), file,
                          QStringLiteral("-T"), QStringLiteral("fields"),
                          QStringLiteral("-e"), field};
    if (!filter.isEmpty())
        arguments << QStringLiteral("-Y") << filter;
    // Extra arguments go last. The tests use them for -d, which tells tshark the protocol spoken
    // on a port it would not recognise.
    arguments << more;
    return tshark(arguments).output.simplified();
}

// Builds the whole log entry for a finished capture. The byte total counts payload only, without
// packet headers or file blocks, so tests can pass the sum of what both sides sent.
QString ended(int n, qint64 packets, qint64 bytes, const QString &path)
{
    return QStringLiteral("Capture of line #") + spacedDecimal(n) + QStringLiteral(" ended: ") +
           groupedCount(packets) + QStringLiteral(" packets, ") + groupedCount(bytes) +
           QStringLiteral(" bytes in ") + QDir::toNativeSeparators(path);
}

// Just the part before the totals, for waiting on the end of a capture whose packet count is not
// known beforehand.
QString endedHead(int n)
{
    return QStringLiteral("Capture of line #") + spacedDecimal(n) + QStringLiteral(" ended: ");
}

// A window whose file chooser answers from a list.
struct CaptureWindow : WindowFixture
{
    CaptureWindow()
    {
        // The hook keeps a pointer to this object, so a CaptureWindow must not be copied or moved.
        // Once the answers run out it returns an empty path, which is what a file dialog gives
        // when it is cancelled. Captions are recorded even then, so a test can tell whether the
        // chooser was asked at all.
        window->fileDialogHook = [this](const QString &caption, bool) {
            captions.append(caption);
            return answers.isEmpty() ? QString() : answers.takeFirst();
        };
    }

    // Clears the selection first, since a row left selected by an earlier step could be acted on
    // as well. The line number goes through findRow because rows move up when others are removed,
    // while line numbers stay.
    void selectOnly(int n)
    {
        window->ListView1->clearSelection();
        selectRow(window->findRow(n));
    }

    // Picks an action of the list by its object name, which must exist because the result of
    // findChild is used unchecked. A given path replaces whatever answers were left over; without
    // one the queue stays as it is.
    void trigger(int n, const char *action, const QString &path = QString())
    {
        selectOnly(n);
        if (!path.isEmpty())
            answers = {path};
        window->ListView1->findChild<QAction *>(QLatin1String(action))->trigger();
    }

    void capture(int n, const QString &path) { trigger(n, "actCaptureToFile", path); }

    // Latin-1 turns every byte into the character of the same value, so binary packets with zero
    // bytes can be put into the text box too, as the MQTT test does.
    void send(int n, const QByteArray &bytes)
    {
        selectOnly(n);
        window->txtOut->setText(QString::fromLatin1(bytes));
        click(window->cmdSend);
    }

    // Searches the whole pane, which also keeps earlier text and serves several lines of the
    // window. The bytes waited for must therefore not have been shown before, or the wait ends too
    // early.
    bool waitText(const QByteArray &bytes)
    {
        const QString text = QString::fromLatin1(bytes);
        return QTest::qWaitFor([&] { return window->txtIn->text().contains(text); }, Timeout);
    }

    // Connect towards server on address: the line and the server's end of it.
    std::pair<int, QTcpSocket *> connectTo(QTcpServer &server, const QString &address)
    {
        // Port 0 lets the system choose a free port, so tests do not collide with other programs;
        // the number is read back from the server below.
        if (!server.listen(QHostAddress(address), 0))
            return {-1, nullptr};
        window->txtIPConnect->setText(address);
        window->txtCPort->setText(QStringLiteral("0"));
        window->txtCRemotePort->setText(QString::number(server.serverPort()));
        click(window->cmdConnect);
        if (!QTest::qWaitFor([&] { return server.hasPendingConnections(); }, Timeout))
            return {-1, nullptr};
        QTcpSocket *peer = server.nextPendingConnection();
        // The peer is also the context object, so the connection disappears with the socket and
        // the lambda cannot run on a deleted one.
        QObject::connect(peer, &QTcpSocket::readyRead, peer,
                         [this, peer] { peerReceived += peer->readAll(); });
        const bool up = QTest::qWaitFor(
            [&] { return window->Winsock[0] && window->Winsock[0]->state() == Line::Connected; },
            Timeout);
        return {up ? 0 : -1, peer};
    }

    QString path(const char *name) const { return files.filePath(QLatin1String(name)); }

    // The folder is deleted together with this object, so captured files have to be read while the
    // window is still in scope.
    QTemporaryDir files;
    QStringList answers;
    QStringList captions;
    // Collects what the peer got since it connected and is never cleared, so tests compare it with
    // the full sequence sent so far.
    QByteArray peerReceived;
};

} // namespace

// Skipping here makes QTest skip the whole class, so the tests below can run tshark without
// checking for it again.
void tst_Capture::initTestCase()
{
    if (tsharkProgram().isEmpty())
        QSKIP("tshark is not installed (scripts/install-deps.sh installs it)");
}

void tst_Capture::tcpCaptureFollowsBothSides_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<qsizetype>("size"); // what the peer sends
    // 3 * 1024 * 1024 + 5 is 3145733 bytes, far above the 65000 from which the test also checks
    // that the pane dropped text. The 1000 bytes of the IPv6 row stay below it.
    QTest::newRow("IPv4, past the pane's purge") << "127.0.0.1" << qsizetype(3 * 1024 * 1024 + 5);
    QTest::newRow("IPv6") << "::1" << qsizetype(1000);
}

void tst_Capture::tcpCaptureFollowsBothSides()
{
    QFETCH(QString, address);
    QFETCH(qsizetype, size);
    CaptureWindow window;
    QTcpServer server;
    const auto [n, peer] = window.connectTo(server, address);
    QVERIFY2(n >= 0, qPrintable(window.log().join('\n')));
    // What came before the capture is not in it.
    peer->write("before");
    // Seeing the text in the pane proves the line has already read it. Started earlier, the
    // capture could pick up "before" and the comparison with the flood would fail.
    QVERIFY(window.waitText("before"));

    const QString file = window.path("tcp.pcapng");
    window.capture(n, file);
    QCOMPARE(window.captions, QStringList{"Capture Line # 0 to File"});
    QCOMPARE(window.log().constLast(), QStringLiteral("Capturing line # 0 to ") + file);
    const QByteArray flood = sendPattern(size).toLatin1();
    peer->write(flood);
    // Only the last 300 characters are awaited, because the pane discards older text and never
    // shows the large flood in one piece.
    QVERIFY(window.waitText(flood.right(300)));
    const QByteArray reply = "reply from the line\r\n";
    window.send(n, reply);
    QTRY_COMPARE_WITH_TIMEOUT(window.peerReceived, reply, Timeout);
    // The pane now holds less than half of what arrived, so the complete stream found in the file
    // cannot have come from the pane's text.
    if (size > 65000)
        QVERIFY(window->txtIn->length() < size / 2);
    peer->disconnectFromHost();
    // The peer's close ends the line, and the end of the line ends the capture; this entry is the
    // sign that the file can be read.
    QVERIFY(waitLog(window, endedHead(n)));
    QVERIFY(!window->Winsock[n]->isCapturing());

    QCOMPARE(tsharkComplains(file), QString());
    auto streams = followed(file, {"tcp.stream eq 0"});
    // node 0 opened the connection: the line
    QCOMPARE(streams["tcp.stream eq 0"][0], reply);
    QVERIFY(streams["tcp.stream eq 0"][1] == flood);
    // tshark names the source address differently for the two IP versions. SYN without ACK picks
    // the packet that opens the connection. The capture began when the connection was already up,
    // yet the file must still show an opening, coming from the line's own address and port.
    const QString ours = address == "::1" ? QStringLiteral("ipv6.src") : QStringLiteral("ip.src");
    QCOMPARE(fields(file, ours, "tcp.flags.syn == 1 && tcp.flags.ack == 0"), address.toLatin1());
    QCOMPARE(
        fields(file, QStringLiteral("tcp.srcport"), "tcp.flags.syn == 1 && tcp.flags.ack == 0"),
        QByteArray::number(window->Winsock[n]->localPort()));
    // Frame numbers contain no blanks, so blanks plus one is the packet count. In the IPv6 row the
    // byte total is 1000 from the peer and 21 from the line, 1021 together.
    const QByteArray count = fields(file, QStringLiteral("frame.number"));
    QCOMPARE(logStarting(window, endedHead(n)),
             ended(n, count.count(' ') + 1, flood.size() + reply.size(), file));
}

void tst_Capture::peerResetIsWrittenAsReset()
{
    CaptureWindow window;
    QTcpServer server;
    const auto [n, peer] = window.connectTo(server, QStringLiteral("127.0.0.1"));
    QVERIFY2(n >= 0, qPrintable(window.log().join('\n')));
    const QString file = window.path("reset.pcapng");
    window.capture(n, file);
    peer->write("last words");
    // Pushes the bytes out of Qt's buffer to the system, since a reset throws away whatever has
    // not been sent.
    QVERIFY(peer->flush());
    // The line must have read the text before the reset, which could otherwise discard data still
    // waiting on the receiving side.
    QVERIFY(window.waitText("last words"));
    robustness::resetConnection(peer);
    QVERIFY(waitLog(window, endedHead(n)));

    QCOMPARE(tsharkComplains(file), QString());
    // The peer's RST, and no FIN from either side: the wire had none.
    const QByteArray port = QByteArray::number(server.serverPort());
    QCOMPARE(fields(file, QStringLiteral("tcp.srcport"), "tcp.flags.reset == 1"), port);
    // No packet matches the filter, so fields returns an empty array.
    QCOMPARE(fields(file, QStringLiteral("frame.number"), "tcp.flags.fin == 1"), QByteArray());
}

void tst_Capture::httpWithCurlOnAListenLine_data()
{
    QTest::addColumn<bool>("tls");
    QTest::newRow("plain") << false;
    QTest::newRow("TLS, written decrypted") << true;
}

// curl asks twice on one connection: the first request is read as the line is accepted,
// before a capture can start; the second comes only once the first is answered.
void tst_Capture::httpWithCurlOnAListenLine()
{
    QFETCH(bool, tls);
    if (!ProgramPeer::available(QStringLiteral("curl")))
        QSKIP("curl is not installed");
    CaptureWindow window;
    int port = 0;
    // Either branch ends with the port curl has to call. With TLS the listener is a line number
    // and its port must be asked for; listenOnLoopback returns the port itself.
    if (tls) {
        const int listener = listenWithTls(window);
        QVERIFY(listener >= 0);
        port = window->Winsock[listener]->localPort();
    } else {
        port = window.listenOnLoopback();
    }
    QVERIFY(port > 0);
    const QString base = QStringLiteral("%1://127.0.0.1:%2/").arg(tls ? "https" : "http").arg(port);
    // The time limit makes curl give up by itself if an answer never comes. Both addresses go into
    // one call, which lets curl keep the connection for the second request.
    QStringList arguments{QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("20"),
                          base + QStringLiteral("one"), base + QStringLiteral("two")};
    if (tls)
        arguments << QStringLiteral("--cacert")
                  << window.dir.filePath(QStringLiteral("tls-certificate.pem"));
    ProgramPeer curl;
    curl.start(QStringLiteral("curl"), arguments);
    QVERIFY(window.waitText("GET /one HTTP/1.1"));
    // The request has been shown, so the accepted line exists and is the newest one; the listener
    // keeps its own.
    const int n = newestLine(window);

    const QString file = window.path("http.pcapng");
    const QString record = window.path("http.bin");
    window.capture(n, file);
    // Recording runs beside the capture from the same point in the conversation, which gives an
    // independent copy of the received bytes to compare with below.
    window.trigger(n, "actRecordToFile", record);
    // Content-Length tells curl where the body ends, so the first answer can leave the connection
    // open for the next request. The second says close, which brings the line and its capture to
    // an end.
    const QByteArray one = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none";
    const QByteArray two = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\ntwo";
    window.send(n, one);
    QVERIFY(window.waitText("GET /two HTTP/1.1"));
    window.send(n, two);
    QVERIFY(QTest::qWaitFor([&] { return curl.process.state() == QProcess::NotRunning; }, Timeout));
    QCOMPARE(curl.process.readAllStandardOutput(), "onetwo");
    QVERIFY(waitLog(window, endedHead(n)));

    QCOMPARE(tsharkComplains(file), QString());
    // node 0 opened the connection: curl
    auto streams = followed(file, {"tcp.stream eq 0"});
    // Both files start after the first request, so the client's side holds only the request for
    // /two, while both answers were sent during the capture.
    QCOMPARE(streams["tcp.stream eq 0"][0], readFile(record));
    QVERIFY(streams["tcp.stream eq 0"][0].startsWith("GET /two HTTP/1.1\r\n"));
    QCOMPARE(streams["tcp.stream eq 0"][1], one + two);
    QCOMPARE(fields(file, QStringLiteral("http.request.uri"), "http.request.method == \"GET\""),
             QByteArray("/two"));
    QCOMPARE(fields(file, QStringLiteral("http.response.code")), QByteArray("200 200"));
    // The note about decrypted content must be present for the TLS row and absent for the plain
    // one.
    QCOMPARE(readFile(file).contains(LineCapture::TlsDecrypted), tls);
}

// Both ends are lines of the window: one connects to the other's listener.
void tst_Capture::startTlsDuringCaptureIsNotedWhereItStarts()
{
    CaptureWindow window;
    const int port = window.listenOnLoopback();
    QVERIFY(port > 0);
    window->txtIPConnect->setText(loopback());
    window->txtCPort->setText(QStringLiteral("0"));
    window->txtCRemotePort->setText(QString::number(port));
    window.click(window->cmdConnect);
    QVERIFY(waitLog(window, QStringLiteral("Connected to 127.0.0.1 - %1").arg(port)));
    int client = -1, server = -1;
    // Tells the two ends apart by their remote port: the connecting line has the listener's port
    // there, the accepted line the port of the client. The search is repeated until both are
    // connected, and the listener itself is passed over.
    QVERIFY(QTest::qWaitFor(
        [&] {
            for (int n = 0; n < frmMain::LineCount; ++n) {
                const Line *line = window->Winsock[n];
                if (!line || line->isListener() || line->state() != Line::Connected)
                    continue;
                (line->remotePort() == port ? client : server) = n;
            }
            return client >= 0 && server >= 0;
        },
        Timeout));

    const QString file = window.path("starttls.pcapng");
    window.capture(client, file);
    window.send(client, "STARTTLS\r\n");
    // The plain text must have arrived before either end switches, or it could be mixed up with
    // the handshake.
    QVERIFY(window.waitText("STARTTLS\r\n"));
    // The server's end is switched first, because in TLS the client opens the handshake and needs
    // somebody to answer it.
    window.trigger(server, "actStartTlsServer");
    window.trigger(client, "actStartTlsClient");
    QVERIFY(waitLog(window, QStringLiteral("TLS on line #") + spacedDecimal(client)));
    window.send(client, "secret");
    QVERIFY(window.waitText("secret"));
    window.send(server, "reply");
    QVERIFY(window.waitText("reply"));
    window.trigger(client, "actStopCapture");

    QCOMPARE(tsharkComplains(file), QString());
    auto streams = followed(file, {"tcp.stream eq 0"});
    // The stream joins the plain and the decrypted text directly, so no handshake bytes were
    // written to the file.
    QCOMPARE(streams["tcp.stream eq 0"][0], QByteArray("STARTTLS\r\nsecret"));
    QCOMPARE(streams["tcp.stream eq 0"][1], QByteArray("reply"));
    // Plain at the start; the first packet after the handshake says what follows.
    QVERIFY(!readFile(file).contains(LineCapture::TlsDecrypted));
    // Using the comment as the filter selects the packets that carry one. Only "secret" comes
    // back, so neither the earlier plain packet nor the later reply is marked. For the check above
    // to hold, the text of TlsDecrypted must not occur inside TlsDecryptedFromHere.
    QCOMPARE(fields(file, QStringLiteral("tcp.payload"), QStringLiteral("frame.comment")),
             QByteArray("secret").toHex());
    QCOMPARE(fields(file, QStringLiteral("frame.comment")),
             QByteArray(LineCapture::TlsDecryptedFromHere));
}

void tst_Capture::mqttConnectToABroker()
{
    MqttBroker broker;
    if (!broker.available())
        QSKIP("mosquitto is not installed");
    const quint16 port = freePort();
    QVERIFY2(broker.start(port), broker.peer.errors.constData());

    CaptureWindow window;
    window->txtIPConnect->setText(loopback());
    window->txtCPort->setText(QStringLiteral("0"));
    window->txtCRemotePort->setText(QString::number(port));
    window.click(window->cmdConnect);
    QTRY_VERIFY_WITH_TIMEOUT(window.logHas(QStringLiteral("Connected to 127.0.0.1 - %1").arg(port)),
                             Timeout);
    const QString file = window.path("mqtt.pcapng");
    window.capture(0, file);
    // Read while the line is still connected, for the comparison with the sender of the FIN after
    // the close.
    const int localPort = window->Winsock[0]->localPort();
    const QByteArray connect = QByteArray::fromHex("100e00044d5154540402003c00026964");
    const QByteArray connack = QByteArray::fromHex("20020000");
    window.send(0, connect);
    QVERIFY(window.waitText(connack));
    window.selectOnly(0);
    window.click(window->cmdClose);
    QVERIFY(waitLog(window, endedHead(0)));

    QCOMPARE(tsharkComplains(file), QString());
    // The broker is not on MQTT's own port: tshark is told what it speaks.
    QCOMPARE(fields(file, QStringLiteral("mqtt.msgtype"), QStringLiteral("mqtt"),
                    {QStringLiteral("-d"), QStringLiteral("tcp.port==%1,mqtt").arg(port)}),
             QByteArray("1 2")); // CONNECT, CONNACK
    auto streams = followed(file, {"tcp.stream eq 0"});
    QCOMPARE(streams["tcp.stream eq 0"][0], connect);
    // The answer contains zero bytes, and these too must come through unchanged.
    QCOMPARE(streams["tcp.stream eq 0"][1], connack);
    // We closed: our FIN comes first.
    QCOMPARE(fields(file, QStringLiteral("tcp.srcport"), QStringLiteral("tcp.flags.fin == 1"))
                 .split(' ')
                 .first(),
             QByteArray::number(localPort));
}

void tst_Capture::udpDatagramsKeepSendersAndBounds()
{
    if (!ProgramPeer::available(QStringLiteral("socat")))
        QSKIP("socat is not installed");
    CaptureWindow window;
    window->txtIP->setText(loopback());
    window->txtPort->setText(QStringLiteral("0"));
    command(window, "actListenUdp")->trigger();
    const int n = newestLine(window);
    QVERIFY(n >= 0);
    const quint16 port = quint16(window->Winsock[n]->localPort());
    const QString file = window.path("udp.pcapng");
    window.capture(n, file);
    QCOMPARE(window.log().constLast(),
             QStringLiteral("Capturing line #") + spacedDecimal(n) + QStringLiteral(" to ") + file);

    // socat is bound to a known source port, so the test can later check which sender each
    // datagram was written with.
    const quint16 from = freePort();
    ProgramPeer socat;
    socat.start(QStringLiteral("socat"),
                {QStringLiteral("-"),
                 QStringLiteral("UDP:127.0.0.1:%1,bind=127.0.0.1:%2").arg(port).arg(from)});
    // The test waits for each text to arrive before writing the next. Written back to back,
    // "hello" and "bye" could leave socat as one datagram and the packet bounds would be lost.
    socat.process.write("hello");
    QVERIFY(window.waitText("hello"));
    window.send(n, "hi there");
    QVERIFY(QTest::qWaitFor(
        [&] {
            // The output can arrive in pieces, so it is gathered across the repeated checks until
            // the whole text is there.
            socat.errors.append(socat.process.readAllStandardOutput());
            return socat.errors.contains("hi there");
        },
        Timeout));
    socat.process.write("bye");
    QVERIFY(window.waitText("bye"));
    window.trigger(n, "actStopCapture");
    // Three datagrams of 5, 8 and 3 bytes make 16. Stopping again must only log that nothing is
    // being captured.
    QCOMPARE(window.log().constLast(), ended(n, 3, 16, file));
    window.trigger(n, "actStopCapture");
    QCOMPARE(window.log().constLast(),
             QStringLiteral("Line #") + spacedDecimal(n) + QStringLiteral(" is not capturing"));

    QCOMPARE(tsharkComplains(file), QString());
    auto streams = followed(file, {"udp.stream eq 0"});
    QCOMPARE(streams["udp.stream eq 0"][0], QByteArray("hellobye"));
    QCOMPARE(streams["udp.stream eq 0"][1], QByteArray("hi there"));
    // The UDP length includes the 8 byte header: 5 + 8 = 13, 8 + 8 = 16 and 3 + 8 = 11. Merged or
    // split datagrams would change these numbers.
    QCOMPARE(fields(file, QStringLiteral("udp.length")), QByteArray("13 16 11"));
    QCOMPARE(fields(file, QStringLiteral("udp.srcport")), QByteArray::number(from) + ' ' +
                                                              QByteArray::number(port) + ' ' +
                                                              QByteArray::number(from));
}

void tst_Capture::dnsQueryToDnsmasqIsDissected()
{
    if (!ProgramPeer::available(QStringLiteral("dnsmasq")))
        QSKIP("dnsmasq is not installed (apt-get install dnsmasq-base)");
    DnsServer dns;
    QVERIFY2(dns.start(), dns.peer.errors.constData());
    CaptureWindow window;
    window->txtIPConnect->setText(loopback());
    window->txtCPort->setText(QStringLiteral("0"));
    window->txtCRemotePort->setText(QString::number(dns.port));
    command(window, "actConnectUdp")->trigger();
    const int n = newestLine(window);
    QVERIFY(n >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(window->Winsock[n] && window->Winsock[n]->state() == Line::Connected,
                             Timeout);
    const QString file = window.path("dns.pcapng");
    window.capture(n, file);
    // The query is kept as hexadecimal text, so the send box is switched to hex before it is
    // typed; otherwise the digits themselves would be sent.
    window->txtOut->findChild<QAction *>(QStringLiteral("actSendHex"))->trigger();
    window.send(n, DnsServer::query().toLatin1());
    // The answer is binary, so its size in the log is awaited instead of a text in the pane.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return window.logHas(spacedDecimal(n) + QStringLiteral(" - 127.0.0.1:") +
                                 QString::number(dns.port) + QStringLiteral(" - Recv=47 bytes"));
        },
        Timeout));
    window.trigger(n, "actStopCapture");

    QCOMPARE(tsharkComplains(file), QString());
    // Not on port 53, so the dissector is named; the question and the answer are read.
    const QStringList dnsOnPort{QStringLiteral("-d"),
                                QStringLiteral("udp.port==%1,dns").arg(dns.port)};
    // The name appears twice because a DNS answer repeats the question; the address comes from the
    // answer alone.
    QCOMPARE(fields(file, QStringLiteral("dns.qry.name"), QString(), dnsOnPort),
             QByteArray("peerlane.test peerlane.test"));
    QCOMPARE(fields(file, QStringLiteral("dns.a"), QString(), dnsOnPort), QByteArray("192.0.2.7"));
    auto streams = followed(file, {"udp.stream eq 0"});
    // Blanks and line ends are removed and the digits put in lower case, to match the form toHex
    // gives.
    QCOMPARE(streams["udp.stream eq 0"][0].toHex(),
             QString(DnsServer::query()).remove(u' ').remove(u'\n').toLatin1().toLower());
    QCOMPARE(streams["udp.stream eq 0"][1].size(), 47);
}

void tst_Capture::failedWriteStopsCaptureButNotTheLine()
{
    CaptureWindow window;
    QTcpServer server;
    const auto [n, peer] = window.connectTo(server, loopback());
    QVERIFY(n >= 0);
    const QString file = window.path("full.pcapng");
    window.capture(n, file);
    // The size right after the start is the base for the limit. It must be above zero, so the
    // opening blocks have to reach the disk at once and not wait in a buffer.
    const qint64 headers = QFileInfo(file).size();
    QVERIFY(headers > 0);

    // Writes past this fail, as on a full disk.
    FileSizeLimit limit(rlim_t(headers + 500));
    QVERIFY(limit.active());

    peer->write("small");
    QVERIFY(window.waitText("small"));
    peer->write(sendPattern(2000).toLatin1());
    const QString stopped = QStringLiteral("Capture of line #") + spacedDecimal(n) +
                            QStringLiteral(" to ") + file + QStringLiteral(" stopped: ");
    QVERIFY(waitLog(window, stopped));
    QCOMPARE(logStarting(window, stopped), stopped + QStringLiteral("File too large"));
    QVERIFY(!window->Winsock[n]->isCapturing());
    // Such a limit covers the whole process and is inherited by programs it starts, so it is
    // lifted before tshark runs.
    limit.lift();

    // The line goes on, and the file holds whole packets only.
    peer->write("still here");
    QVERIFY(window.waitText("still here"));
    window.send(n, "and here");
    QTRY_COMPARE_WITH_TIMEOUT(window.peerReceived, QByteArray("and here"), Timeout);
    QCOMPARE(tsharkComplains(file), QString());
    // Only "small" is left: the packet that failed leaves no trace in the stream, and "still here"
    // came after the capture had stopped.
    QCOMPARE(followed(file, {"tcp.stream eq 0"})["tcp.stream eq 0"][1], QByteArray("small"));
}

void tst_Capture::existingFileIsAppendedOnlyWhenOurs()
{
    CaptureWindow window;
    QTcpServer server;
    const auto [n, peer] = window.connectTo(server, loopback());
    QVERIFY(n >= 0);

    const QString foreign = window.path("foreign.pcapng");
    QFile other(foreign);
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write("not a capture of ours");
    other.close();
    window.capture(n, foreign);
    QCOMPARE(window.log().constLast(),
             QStringLiteral("Cannot capture line # 0 to ") + foreign +
                 QStringLiteral(": the file is not a capture written by Peerlane, so it is left "
                                "as it is"));
    // A refused file must keep its content byte for byte, and the line must not be left in a
    // capturing state.
    QCOMPARE(readFile(foreign), QByteArray("not a capture of ours"));
    QVERIFY(!window->Winsock[n]->isCapturing());

    const QString file = window.path("ours.pcapng");
    window.capture(n, file);
    peer->write("first");
    QVERIFY(window.waitText("first"));
    window.trigger(n, "actStopCapture");
    // the handshake, the bytes and their acknowledgement
    QCOMPARE(window.log().constLast(), ended(n, 5, 5, file));
    window.capture(n, file);
    QCOMPARE(window.log().constLast(), QStringLiteral("Capturing line # 0 to ") + file);
    peer->write("second");
    QVERIFY(window.waitText("second"));
    window.selectOnly(n);
    window.click(window->cmdClose);
    QVERIFY(waitLog(window, endedHead(n)));

    QCOMPARE(tsharkComplains(file), QString());
    // Counts the frames of both captures, since tshark numbers them through the whole file.
    const qsizetype frames = fields(file, QStringLiteral("frame.number")).count(' ') + 1;
    QCOMPARE(logStarting(window, endedHead(n) + "5 packets"), ended(n, 5, 5, file));
    // Totals are kept per capture, not per file: the first five frames are subtracted, and the 6
    // bytes are "second" alone.
    QCOMPARE(window.log().constLast(), ended(n, frames - 5, 6, file));
    const QList<Block> blocks = blocksOf(readFile(file));
    // Each of the two captures left one block of this type, so the second was added behind the
    // first and did not replace it.
    QCOMPARE(std::count_if(blocks.begin(), blocks.end(),
                           [](const Block &b) { return b.type == 0x0A0D0D0A; }),
             2);
    QCOMPARE(QByteArray::fromHex(fields(file, QStringLiteral("tcp.payload")).replace(' ', "")),
             QByteArray("firstsecond"));
}

void tst_Capture::listenRowIsRefused()
{
    CaptureWindow window;
    QVERIFY(window.listenOnLoopback() > 0);
    window.capture(0, window.path("listen.pcapng"));
    QCOMPARE(window.log().constLast(),
             QStringLiteral("Cannot capture line # 0: a listening line receives no data"));
    // The refusal comes before the chooser is opened, so no caption is recorded and no file is
    // created.
    QVERIFY(window.captions.isEmpty());
    QVERIFY(!QFile::exists(window.path("listen.pcapng")));
}

void tst_Capture::relayPairIsOneConversationToItsEnd()
{
    CaptureWindow window;
    QTcpServer target;
    QVERIFY(target.listen(QHostAddress::LocalHost, 0));
    window->txtIP->setText(QStringLiteral("127.0.0.1"));
    window->txtPort->setText(QStringLiteral("0"));
    window->findChild<QAction *>(QStringLiteral("actRelayTo"))->trigger();
    // The dialog is already open when trigger returns, so it can be filled in and accepted from
    // here.
    auto *dialog = window->findChild<QDialog *>(QStringLiteral("dlgRelayTo"));
    QVERIFY(dialog);
    dialog->findChild<QLineEdit *>(QStringLiteral("txtRelayHost"))
        ->setText(QStringLiteral("127.0.0.1"));
    dialog->findChild<QLineEdit *>(QStringLiteral("txtRelayPort"))
        ->setText(QString::number(target.serverPort()));
    dialog->accept();
    const int listener = newestLine(window);
    QVERIFY(listener >= 0 && window->Winsock[listener]->isListener());

    QTcpSocket client;
    QByteArray atClient;
    connect(&client, &QTcpSocket::readyRead, this, [&] { atClient += client.readAll(); });
    client.connectToHost(QHostAddress::LocalHost, quint16(window->Winsock[listener]->localPort()));
    const int clientLine = window.acceptedLine(&client, Timeout);
    QVERIFY(clientLine >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(target.hasPendingConnections(), Timeout);
    QTcpSocket *targetPeer = target.nextPendingConnection();
    QByteArray atTarget;
    connect(targetPeer, &QTcpSocket::readyRead, this, [&] { atTarget += targetPeer->readAll(); });
    Line *partner = window->Winsock[clientLine]->capturePartner();
    QVERIFY(partner);
    // The number is kept because the partner's object may not outlive the close further down.
    const int targetLine = partner->index();

    const QString file = window.path("relay.pcapng");
    window.capture(clientLine, file);
    client.write("through the relay ");
    QTRY_COMPARE_WITH_TIMEOUT(atTarget, QByteArray("through the relay "), Timeout);
    // Text typed on the target's line travels in the client's direction, so the capture must count
    // it as sent by the client, although the client never sent it.
    window.send(targetLine, "typed to the target");
    QTRY_COMPARE_WITH_TIMEOUT(atTarget, QByteArray("through the relay typed to the target"),
                              Timeout);
    targetPeer->write("and back");
    QTRY_COMPARE_WITH_TIMEOUT(atClient, QByteArray("and back"), Timeout);
    // Taken before the disconnect, because a closed socket no longer reports its local port.
    const quint16 clientPort = client.localPort();

    // The client's row goes at its close; the target's answers it with its own, and only
    // then has the conversation ended, told by the number it was started on.
    client.disconnectFromHost();
    QVERIFY(waitLog(window, endedHead(clientLine)));
    QVERIFY(!window->Winsock[clientLine] || window->Winsock[clientLine] != partner);
    const auto bytes = followed(file, {"tcp.stream eq 0"}).value("tcp.stream eq 0");
    QCOMPARE(bytes[0], QByteArray("through the relay typed to the target"));
    QCOMPARE(bytes[1], QByteArray("and back"));
    // The relay uses two TCP connections, but the file shows one that runs from the client's port
    // straight to the target's. The FINs follow the same pattern, the client's first and then the
    // target's.
    QCOMPARE(
        fields(file, QStringLiteral("tcp.srcport"), "tcp.flags.syn == 1 && tcp.flags.ack == 0"),
        QByteArray::number(clientPort));
    QCOMPARE(fields(file, QStringLiteral("tcp.srcport"), "tcp.flags.fin == 1"),
             QByteArray::number(clientPort) + ' ' + QByteArray::number(target.serverPort()));
    QCOMPARE(tsharkComplains(file), QString());
}

QTEST_MAIN(tst_Capture)
#include "tst_capture.moc"
