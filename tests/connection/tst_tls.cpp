/*
 * Runs TLS lines of the window against independent implementations on loopback: openssl, curl,
 * Python's ssl module and Qt's own socket. A test sets the TLS preferences if it needs to,
 * triggers a command such as actConnectTls or actStartTlsServer, and follows the handshake through
 * the window's log, the type cell of the line and what the peer prints. The key pairs made once in
 * initTestCase are shared by the tests. Commands on an existing line act on the selected rows, so
 * a line is selected before its command is triggered. The last tests check that Start TLS waits
 * for the sends given before it.
 */
#include "connectionfixture.h"
#include "support/tlstools.h"
#include "tlswindow.h"

#include "base/numbers.h"
#include "connection/tlscommands.h"
#include "connection/tlslog.h"
#include "settings/preferences.h"
#include "settings/tlspreferences.h"

#include <QAction>

// TLS lines against real peers on loopback: openssl's own client and server, Python's ssl
// module and curl; STARTTLS both ways; and the faults a test tool meets.
class tst_Tls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void commandsAreInTheButtonsAndTablesMenus();
    void connectWithTlsTalksToOpensslServer();
    void certificateProblems_data();
    void certificateProblems();
    void listenWithTlsAnswersCurlByHand();
    void everyTlsListenerMeetsCurlWithTheLoggedFile_data();
    void everyTlsListenerMeetsCurlWithTheLoggedFile();
    void listenerShowsThePairAnotherCopyMade();
    void lockedClientKeyIsAskedOncePerRun();
    void listenWithTlsOffersAlpnAndReadsClientCertificate();
    void startTlsAsClientAfterPlaintext();
    void startTlsAsServerAfterPlaintext();
    void sendCompleteMeansSentUnderTls();
    void standInForSmtpServerWithOpensslClient();
    void plaintextPeerOrBadKeyFailsOnlyThatLine_data();
    void plaintextPeerOrBadKeyFailsOnlyThatLine();
    void startTlsAsClientWaitsForTheSendsGivenBefore_data();
    void startTlsAsClientWaitsForTheSendsGivenBefore();
    void startTlsAsServerWaitsForTheSendsGivenBefore();

private:
    // Holds the key files for the whole run. The pairs below are paths into it, so it must outlive
    // every test that uses them.
    QTemporaryDir mDir;
    TestPair mServer, mOther, mClient;
};

using namespace tlswindow;

namespace {

QString peerScript()
{
    return QStringLiteral(PEERLANE_TLS_PEER);
}

// Sends to line n alone: the selection is cleared first, and n is looked up as its present row. It
// leaves n selected, which some tests rely on for the command that follows.
void sendText(WindowFixture &window, int n, const QString &text)
{
    window->ListView1->clearSelection();
    window.selectRow(window->findRow(n));
    window->txtOut->setText(text);
    window.click(window->cmdSend);
}

bool haveIPv6Loopback()
{
    // Listening on a free port of ::1 shows that the address is usable; the probe closes again as
    // the function returns.
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6, 0);
}

// curl --cacert caFile against the TLS listener at host and port, answered by hand:
// empty when curl trusted it and got the answer, else what went wrong.
QString curlTrusts(WindowFixture &window, const QString &caFile, const QString &host, int port)
{
    // The port in the path makes the request recognisable. txtIn keeps the requests of earlier
    // calls, and a fixed path would be found there before this curl had connected.
    const QString path = QStringLiteral("/check-%1").arg(port);
    const QString url = QStringLiteral("https://%1:%2%3")
                            .arg(host.contains(u':') ? u'[' + host + u']' : host)
                            .arg(port)
                            .arg(path);
    ProgramPeer curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("20"),
                QStringLiteral("--cacert"), caFile, url});
    const QString request = QStringLiteral("GET ") + path + QStringLiteral(" HTTP/1.1");
    // Ends on either outcome. A curl that does not trust the certificate exits without sending a
    // request, and its error text is then the result.
    if (!QTest::qWaitFor(
            [&] {
                return curl.process.state() == QProcess::NotRunning ||
                       window->txtIn->text().contains(request);
            },
            Timeout))
        return url + QStringLiteral(": neither an answer nor a request");
    if (!window->txtIn->text().contains(request))
        return url + QStringLiteral(": ") +
               QString::fromLocal8Bit(curl.process.readAllStandardError());
    // The newest line is the connection curl just made. Content-Length: 2 matches the body "ok",
    // which lets curl finish as soon as it has those bytes.
    sendText(window, newestLine(window),
             QStringLiteral("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"));
    // The answer goes out from the event loop, which must run meanwhile.
    const bool finished =
        QTest::qWaitFor([&] { return curl.process.state() == QProcess::NotRunning; }, Timeout);
    const QByteArray answer = curl.process.readAllStandardOutput();
    // All three must hold: curl ended by itself, it reported success and the body came through
    // unchanged. The message gathers each of them for the failing test.
    if (!finished || curl.process.exitCode() != 0 || answer != "ok")
        return url +
               QStringLiteral(": exit %1, answer '%2', ")
                   .arg(curl.process.exitCode())
                   .arg(QString::fromLatin1(answer)) +
               QString::fromLocal8Bit(curl.process.readAllStandardError());
    return QString();
}

// An openssl s_server on a free port of 127.0.0.1, echoing nothing: what it receives is on
// its standard output, what the test writes to it goes to the client.
struct OpensslServer
{
    bool start(const TestPair &pair)
    {
        // The port is picked here and handed to openssl, so the caller can read it from the member
        // after the start.
        port = freePort();
        // With -naccept 1 the server ends after one connection, so each connection in a test needs
        // its own OpensslServer. With -ign_eof it does not take the end of its input as a reason
        // to stop.
        peer.start(QStringLiteral("openssl"),
                   {QStringLiteral("s_server"), QStringLiteral("-accept"),
                    QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("-cert"),
                    pair.certificate, QStringLiteral("-key"), pair.key, QStringLiteral("-naccept"),
                    QStringLiteral("1"), QStringLiteral("-ign_eof")});
        return QTest::qWaitFor(
                   [&] {
                       // s_server prints ACCEPT when it is ready for connections. Connecting
                       // before that could be refused. A process that has ended also stops the
                       // wait, and the state check after it turns that into a failure.
                       output.append(peer.process.readAllStandardOutput());
                       return output.contains("ACCEPT") ||
                              peer.process.state() == QProcess::NotRunning;
                   },
                   Timeout) &&
               peer.process.state() == QProcess::Running;
    }

    bool received(const QByteArray &text)
    {
        // Searches everything printed since the start, so text that came before the call counts as
        // received, and text split over several reads is still found.
        return QTest::qWaitFor(
            [&] {
                output.append(peer.process.readAllStandardOutput());
                return output.contains(text);
            },
            Timeout);
    }

    quint16 port = 0;
    ProgramPeer peer;
    // Grows for the whole life of the server; start() and received() both add to it, so nothing
    // read by one is lost to the other.
    QByteArray output;
};

// tlspeer.py with its arguments; what it prints is kept.
struct PythonPeer
{
    void start(const QStringList &arguments)
    {
        // The script's path goes first, then its own arguments, the first of which names the role
        // it plays.
        peer.start(QStringLiteral("python3"), QStringList{peerScript()} + arguments);
    }

    // Looks through all output so far, so two calls may ask for lines in any order, and a line
    // said twice cannot be told from one said once.
    bool said(const QByteArray &text, int timeout = Timeout)
    {
        return QTest::qWaitFor(
            [&] {
                output.append(peer.process.readAllStandardOutput());
                return output.contains(text);
            },
            timeout);
    }

    ProgramPeer peer;
    QByteArray output;
};

} // namespace

void tst_Tls::initTestCase()
{
    // Sends Qt's standard locations to test folders, so the run does not touch the user's own
    // settings.
    QStandardPaths::setTestModeEnabled(true);
    const QDir dir(mDir.path());
    mServer = selfSignedPair(dir, QStringLiteral("server"),
                             {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")});
    mOther = selfSignedPair(dir, QStringLiteral("other"), {QStringLiteral("localhost")});
    mClient = selfSignedPair(dir, QStringLiteral("client"), {QStringLiteral("client.test")});
    QVERIFY(mServer.ok && mOther.ok && mClient.ok);
}

void tst_Tls::commandsAreInTheButtonsAndTablesMenus()
{
    WindowFixture window;
    // Each row gives the widget that must hold the action, the action's object name, its text and
    // its shortcut.
    const struct
    {
        QWidget *owner;
        const char *name;
        const char *text;
        const char *keys;
    } commands[] = {
        {window->cmdConnect, "actConnectTls", "Connect with TLS", "Ctrl+Alt+C"},
        {window->cmdListen, "actListenTls", "Listen with TLS", "Ctrl+Alt+N"},
        {window->ListView1, "actStartTlsClient", "Start TLS as Client", "Ctrl+T"},
        {window->ListView1, "actStartTlsServer", "Start TLS as Server", "Ctrl+Shift+T"},
        {window->ListView1, "actVerifyTlsPeers", "Verify TLS Peers", "Ctrl+Shift+V"},
        {window->ListView1, "actTlsSettings", "TLS Settings...", "Ctrl+Shift+K"},
    };
    for (const auto &c : commands) {
        QAction *action = command(window, c.name);
        // The owner's actions() list is checked as well as the name, because that list is what a
        // widget with Qt::ActionsContextMenu shows as its menu.
        QVERIFY2(action && c.owner->actions().contains(action), c.name);
        QCOMPARE(action->text(), QLatin1String(c.text));
        QCOMPARE(action->shortcut(), QKeySequence(QLatin1String(c.keys)));
    }
    QCOMPARE(window->cmdConnect->contextMenuPolicy(), Qt::ActionsContextMenu);
    QCOMPARE(window->cmdListen->contextMenuPolicy(), Qt::ActionsContextMenu);
}

void tst_Tls::connectWithTlsTalksToOpensslServer()
{
    OpensslServer server;
    QVERIFY(server.start(mServer));
    WindowFixture window;
    window->txtIPConnect->setText(loopback());
    window->txtCRemotePort->setText(QString::number(server.port));
    command(window, "actConnectTls")->trigger();
    // The line number is taken right after the trigger, so the line must exist before the
    // connection is made; -1 would mean that none was taken.
    const int n = newestLine(window);
    QVERIFY(n >= 0);
    // Not TLS until the handshake has completed.
    QCOMPARE(typeCell(window, n), "Out");
    // The log puts a space between # and the number, as in "line # 1", which is what spacedDecimal
    // supplies. Only the start of the cipher's name is given, since the two sides choose the
    // suite.
    const QString head = QStringLiteral("TLS on line #") + spacedDecimal(n) +
                         QStringLiteral(" - 127.0.0.1: TLS 1.3, TLS_");
    QVERIFY2(waitLog(window, head), qPrintable(window.log().join('\n')));
    QCOMPARE(typeCell(window, n), "Out TLS");
    // The server's certificate names 127.0.0.1 but nobody vouches for it: said, and gone on.
    const QString problem = logStarting(window, QStringLiteral("TLS problem on line #"));
    QVERIFY2(problem.contains(QStringLiteral(": self-signed certificate - ")), qPrintable(problem));
    // The problem must be told before the line is announced as TLS, so that a reader of the log
    // meets the warning first.
    QVERIFY(logIndex(window, problem) < logIndex(window, logStarting(window, head)));
    const QSslCertificate cert = QSslCertificate::fromPath(mServer.certificate).first();
    // The expected entry is built from the certificate file itself, so nothing about the generated
    // pair is fixed here. The expiry is turned into UTC, as the entry says UTC.
    QVERIFY(window.logHas(
        QStringLiteral("Line #") + spacedDecimal(n) + QStringLiteral(" peer certificate: ") +
        TlsLog::distinguishedName(cert, false) + QStringLiteral("; issued by ") +
        TlsLog::distinguishedName(cert, true) + QStringLiteral("; expires ") +
        cert.expiryDate().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
        QStringLiteral(" UTC; SHA-256 ") + TlsCertificate::fingerprint(cert)));

    // Both ways, on the decrypted bytes, with the usual counts.
    sendText(window, n, QStringLiteral("hello over tls\n"));
    // The text is 15 bytes with its newline, and the log must count those 15, not the larger
    // number that encryption puts on the wire.
    QVERIFY(server.received("hello over tls"));
    QVERIFY(waitLog(window, spacedDecimal(n) +
                                QStringLiteral(" - 127.0.0.1 - Bytes Sent:  15 / Bytes Left:  0")));
    // What is written to s_server's standard input goes to the client: "from the server" and a
    // newline are 16 bytes, again counted after decryption.
    server.peer.process.write("from the server\n");
    QVERIFY(waitLog(window, spacedDecimal(n) + QStringLiteral(" - 127.0.0.1 - Recv=16 bytes")));
    QVERIFY(window->txtIn->text().contains(QStringLiteral("from the server\n")));
}

void tst_Tls::certificateProblems_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("verify");
    QTest::addColumn<bool>("trustIt");
    QTest::addColumn<QString>("kind"); // the problem logged, if any
    QTest::addColumn<int>("failure");  // 0: the line goes on
    const TestPair expired = selfSignedPair(QDir(mDir.path()), QStringLiteral("expired"),
                                            {QStringLiteral("127.0.0.1")}, 1, -3);
    QTest::newRow("expired, logged") << expired.certificate << expired.key << "127.0.0.1" << false
                                     << true << "expired certificate" << 0;
    // The same certificate as in the row before, but with verification on: the problem is still
    // logged, and now it ends the connection with 12001.
    QTest::newRow("expired, verified") << expired.certificate << expired.key << "127.0.0.1" << true
                                       << true << "expired certificate" << 12001;
    QTest::newRow("wrong name, verified")
        << mOther.certificate << mOther.key << "127.0.0.1" << true << true << "wrong name" << 12001;
    QTest::newRow("self-signed, verified") << mServer.certificate << mServer.key << "127.0.0.1"
                                           << true << false << "self-signed certificate" << 12001;
    // Both the trust and the name are right, so no problem may be logged and the line goes on even
    // with verification on.
    QTest::newRow("trusted by the CA file")
        << mServer.certificate << mServer.key << "localhost" << true << true << QString() << 0;
}

// One body serves both outcomes: a line that carries on, with or without a logged problem, and a
// line that verification closes. kind and failure are independent, as a problem can be logged
// without ending the line.
void tst_Tls::certificateProblems()
{
    QFETCH(QString, certificate);
    QFETCH(QString, key);
    QFETCH(QString, host);
    QFETCH(bool, verify);
    QFETCH(bool, trustIt);
    QFETCH(QString, kind);
    QFETCH(int, failure);
    OpensslServer server;
    QVERIFY(server.start({certificate, key, true}));
    WindowFixture window;
    TlsPreferences tls;
    // Naming the certificate itself as the CA file is enough to trust it, since it is self-signed.
    if (trustIt)
        tls.caFile = certificate;
    // Saved before the connection is made, as the settings have to be in place when the handshake
    // is prepared.
    tls.save(*window->preferences());
    if (verify)
        command(window, "actVerifyTlsPeers")->trigger();
    window->txtIPConnect->setText(host);
    window->txtCRemotePort->setText(QString::number(server.port));
    command(window, "actConnectTls")->trigger();
    const int n = newestLine(window);
    QVERIFY(n >= 0);
    const QString error = spacedDecimal(n) + QStringLiteral(" - Winsock Err #");
    const QString done = QStringLiteral("TLS on line #") + spacedDecimal(n);
    // Waits for whichever comes first, the error or the completed handshake. Waiting just for the
    // expected one would hide the other result behind a time-out.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return !logStarting(window, error).isEmpty() || !logStarting(window, done).isEmpty();
        },
        Timeout));
    const QString problem = QStringLiteral("TLS problem on line #") + spacedDecimal(n);
    // An empty kind asserts that there is no TLS problem entry for this line at all, not just none
    // of a certain sort.
    if (kind.isEmpty())
        QVERIFY2(logStarting(window, problem).isEmpty(), qPrintable(window.log().join('\n')));
    else
        QVERIFY2(!logStarting(window, problem + ": " + kind + " - ").isEmpty(),
                 qPrintable(window.log().join('\n')));
    if (failure == 0) {
        QVERIFY2(logStarting(window, error).isEmpty(), qPrintable(window.log().join('\n')));
        QCOMPARE(typeCell(window, n), "Out TLS");
    } else {
        const QString line = logStarting(window, error);
        // The entry must carry both the number and the reason, as in "12001 - TLS certificate
        // rejected: ", so a handshake that failed for another cause does not pass.
        QVERIFY2(line.startsWith(error + QString::number(failure) +
                                 QStringLiteral(" - TLS certificate rejected: ")),
                 qPrintable(line));
        // A rejected line must not be announced as TLS, and its row must be gone, which findRow
        // reports as -1.
        QVERIFY(logStarting(window, done).isEmpty());
        QCOMPARE(window->findRow(n), -1);
    }
}

void tst_Tls::listenWithTlsAnswersCurlByHand()
{
    if (!ProgramPeer::available(QStringLiteral("curl")))
        QSKIP("curl is not installed");
    WindowFixture window;
    const int listener = listenWithTls(window);
    QVERIFY(listener >= 0);
    // The pair is made beside the preferences, and its fingerprint said for pinning.
    const QString certFile = window.dir.filePath(QStringLiteral("tls-certificate.pem"));
    // value(0) gives a null certificate when the file is missing or holds none, so the next check
    // fails cleanly instead of reading past an empty list.
    const QSslCertificate cert = QSslCertificate::fromPath(certFile).value(0);
    QVERIFY(!cert.isNull());
    QVERIFY2(
        window.logHas(QStringLiteral("TLS certificate: ") + QDir::toNativeSeparators(certFile) +
                      QStringLiteral(" (made now) - SHA-256 ") + TlsCertificate::fingerprint(cert)),
        qPrintable(window.log().join('\n')));
    const int port = window->Winsock[listener]->localPort();

    ProgramPeer curl;
    // Giving curl the logged file as its only CA file shows that the file a user is told about is
    // enough to trust the listener.
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--max-time"),
                                        QStringLiteral("20"), QStringLiteral("--cacert"), certFile,
                                        QStringLiteral("https://127.0.0.1:%1/hello").arg(port)});
    QVERIFY(QTest::qWaitFor(
        [&] { return window->txtIn->text().contains(QStringLiteral("GET /hello HTTP/1.1")); },
        Timeout));
    const int n = newestLine(window);
    QCOMPARE(typeCell(window, n), "In TLS");
    // curl presented no certificate of its own, and the log must say so instead of leaving the
    // entry out.
    QVERIFY(window.logHas(QStringLiteral("Line #") + spacedDecimal(n) +
                          QStringLiteral(" peer certificate: none")));
    // Content-Length: 9 counts "by hand" and its CR LF, 7 + 2. With a larger number curl would
    // wait for more and report a failure.
    sendText(window, n,
             QStringLiteral("HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\n"
                            "by hand\r\n"));
    QVERIFY(waitLog(window, spacedDecimal(n) + QStringLiteral(" - 127.0.0.1 - Send Complete")));
    // The window must keep running while curl reads: a blocking wait would hold our side.
    QTRY_VERIFY_WITH_TIMEOUT(curl.process.state() == QProcess::NotRunning, Timeout);
    // Exit code 0 covers the certificate and the transfer: curl gives another code if it does not
    // trust the listener or the body is cut short.
    QCOMPARE(curl.process.exitCode(), 0);
    QCOMPARE(curl.process.readAllStandardOutput(), "by hand\r\n");
    // The listener goes on, and says the same certificate again on the next listen.
    QCOMPARE(window->Winsock[listener]->state(), int(SocketLine::Listening));
}

void tst_Tls::everyTlsListenerMeetsCurlWithTheLoggedFile_data()
{
    QTest::addColumn<QStringList>("listens"); // in this order, each with TLS
    QTest::addColumn<QStringList>("reach");   // where curl meets each; empty: not tried
    // Both orders of the two address families are tried, as the pair is made at the first listen
    // and has to serve the second as well.
    QTest::newRow("127.0.0.1, then ::1")
        << QStringList{"127.0.0.1", "::1"} << QStringList{"127.0.0.1", "::1"};
    QTest::newRow("::1, then 127.0.0.1")
        << QStringList{"::1", "127.0.0.1"} << QStringList{"::1", "127.0.0.1"};
    // A new address makes a new pair: the first listener must show it too.
    QTest::newRow("127.0.0.1, then another address")
        << QStringList{"127.0.0.1", "127.0.0.2"} << QStringList{"127.0.0.1", QString()};
    QTest::newRow("every address") << QStringList{"0.0.0.0"} << QStringList{"127.0.0.1"};
    QTest::newRow("127.0.0.1, then every address")
        << QStringList{"127.0.0.1", "0.0.0.0"} << QStringList{"127.0.0.1", "127.0.0.1"};
}

// curl is started only after every listener is up. By then a later listen may have replaced the
// pair, so the earlier listeners are tested against the newest file, not the one they began with.
void tst_Tls::everyTlsListenerMeetsCurlWithTheLoggedFile()
{
    QFETCH(QStringList, listens);
    QFETCH(QStringList, reach);
    if (!ProgramPeer::available(QStringLiteral("curl")))
        QSKIP("curl is not installed");
    // A colon occurs only in the IPv6 addresses of these rows, so the others still run on a
    // machine without ::1.
    if (listens.join(QString()).contains(u':') && !haveIPv6Loopback())
        QSKIP("no IPv6 loopback on this machine");
    WindowFixture window;
    QList<int> listeners;
    for (const QString &address : listens) {
        window->txtIP->setText(address);
        // Port 0 lets the system choose, so several listeners in one row do not collide even where
        // their addresses overlap.
        window->txtPort->setText(QStringLiteral("0"));
        command(window, "actListenTls")->trigger();
        const int n = newestLine(window);
        // When a listen fails, newestLine could still give an earlier listener. A number that is
        // already in the list is therefore a failure.
        QVERIFY2(n >= 0 && window->Winsock[n] && window->Winsock[n]->isListener() &&
                     !listeners.contains(n),
                 qPrintable(window.log().join('\n')));
        listeners.append(n);
    }
    const QString caFile = loggedCertificateFile(window);
    QCOMPARE(caFile, window.dir.filePath(QStringLiteral("tls-certificate.pem")));
    // listeners and reach run in parallel, so a row needs one entry in reach for each address it
    // listens on; an empty one passes over that listener.
    for (qsizetype i = 0; i < listeners.size(); ++i) {
        if (reach.at(i).isEmpty())
            continue;
        const QString problem =
            curlTrusts(window, caFile, reach.at(i), window->Winsock[listeners.at(i)]->localPort());
        QVERIFY2(problem.isEmpty(), qPrintable(problem + u'\n' + window.log().join('\n')));
    }
}

// The listener is already running when the files change, so it has to take up the new pair without
// a new listen.
void tst_Tls::listenerShowsThePairAnotherCopyMade()
{
    if (!ProgramPeer::available(QStringLiteral("curl")))
        QSKIP("curl is not installed");
    WindowFixture window;
    const int listener = listenWithTls(window);
    QVERIFY(listener >= 0);
    const QString caFile = loggedCertificateFile(window);
    const QString keyFile = window.dir.filePath(QStringLiteral("tls-key.pem"));
    // Another copy of the program, listening elsewhere, makes a new pair in the same folder.
    TlsCertificate::make(caFile, keyFile,
                         TlsCertificate::namesFor(QStringLiteral("127.0.0.2")) +
                             TlsCertificate::namesFor(QStringLiteral("127.0.0.1")));
    // Read after the new pair was written, so this fingerprint belongs to the new certificate. The
    // entry waited for next has no "(made now)", because this window did not make the pair.
    const QSslCertificate made = QSslCertificate::fromPath(caFile).value(0);
    QVERIFY(waitLog(window, QStringLiteral("TLS certificate: ") + QDir::toNativeSeparators(caFile) +
                                QStringLiteral(" - SHA-256 ") + TlsCertificate::fingerprint(made)));
    const QString problem =
        curlTrusts(window, caFile, loopback(), window->Winsock[listener]->localPort());
    QVERIFY2(problem.isEmpty(), qPrintable(problem + u'\n' + window.log().join('\n')));
}

void tst_Tls::lockedClientKeyIsAskedOncePerRun()
{
    const QString locked = mDir.filePath(QStringLiteral("client-locked-key.pem"));
    // Writes a copy of the client's key locked with a passphrase. The certificate still belongs to
    // it, so the passphrase is the one obstacle.
    QVERIFY(encryptKey(mClient.key, locked, QStringLiteral("open sesame")));
    WindowFixture window;
    TlsPreferences tls;
    tls.certificateFile = mClient.certificate;
    tls.keyFile = locked;
    tls.save(*window->preferences());
    int asked = 0;
    // Stands in for the passphrase box and counts its uses. An empty optional means cancelled,
    // which is different from an empty passphrase.
    window->tlsCommands()->passphraseHook = [&](const QString &) {
        ++asked;
        return std::optional<QString>(); // cancelled
    };
    // A server that asks for no client certificate: the box is cancelled once, and every
    // Connect with TLS goes on without one.
    for (int round = 0; round < 2; ++round) {
        // A new server for each round, since one ends after a single connection.
        OpensslServer server;
        QVERIFY(server.start(mServer));
        window->txtIPConnect->setText(loopback());
        window->txtCRemotePort->setText(QString::number(server.port));
        command(window, "actConnectTls")->trigger();
        const int n = newestLine(window);
        QVERIFY2(n >= 0, qPrintable(window.log().join('\n')));
        // The handshake completes in both rounds, so neither the cancelled box nor the remembered
        // refusal stops the connection.
        QVERIFY2(waitLog(window, QStringLiteral("TLS on line #") + spacedDecimal(n)),
                 qPrintable(window.log().join('\n')));
        window->ListView1->clearSelection();
        window.selectRow(window->findRow(n));
        window.click(window->cmdClose);
    }
    // Two connections, one question: the cancelled answer is kept for the second round, and the
    // log entry about it is not repeated either.
    QCOMPARE(asked, 1);
    QCOMPARE(window.log().filter(QStringLiteral("No passphrase given for the key ")).size(), 1);
    QVERIFY(logStarting(window, QStringLiteral("ERROR (connect)")).isEmpty());
}

void tst_Tls::listenWithTlsOffersAlpnAndReadsClientCertificate()
{
    WindowFixture window;
    TlsPreferences tls;
    // The preferences offer h2 alone while the client lists http/1.1 before it. h2 is the one
    // protocol both have, so it must be chosen despite the client's order.
    tls.alpn = QStringLiteral("h2");
    // Limited to TLS 1.2, as the client could do 1.3: getting TLSv1.2 on both sides shows that the
    // setting is in force.
    tls.versions = TlsPreferences::Versions::Tls12;
    tls.save(*window->preferences());
    const int listener = listenWithTls(window);
    QVERIFY(listener >= 0);
    PythonPeer client;
    client.start({QStringLiteral("client"), QString::number(window->Winsock[listener]->localPort()),
                  QStringLiteral("alpn=http/1.1,h2"), QStringLiteral("cert=") + mClient.certificate,
                  QStringLiteral("key=") + mClient.key, QStringLiteral("send=ping")});
    QVERIFY2(client.said("ALPN h2"), client.output.constData());
    QVERIFY(client.said("VERSION TLSv1.2"));
    QVERIFY(QTest::qWaitFor([&] { return window->txtIn->text().contains("ping\n"); }, Timeout));
    const int n = newestLine(window);
    const QString done = logStarting(window, QStringLiteral("TLS on line #") + spacedDecimal(n));
    QVERIFY2(done.startsWith(QStringLiteral("TLS on line #") + spacedDecimal(n) +
                             QStringLiteral(" - 127.0.0.1: TLS 1.2, ")) &&
                 done.endsWith(QStringLiteral(", ALPN h2")),
             qPrintable(done));
    // Asked for, not required: the client's certificate is logged.
    QVERIFY(
        !logStarting(window, QStringLiteral("Line #") + spacedDecimal(n) +
                                 QStringLiteral(" peer certificate: CN=client.test, O=Peerlane"))
             .isEmpty());
    // Close sends the TLS close, which the peer tells from a cut connection.
    window->ListView1->clearSelection();
    window.selectRow(window->findRow(n));
    window.click(window->cmdClose);
    // The peer prints "CLOSE clean" when it got the TLS closing message. A connection that was
    // merely dropped would not give it.
    QVERIFY2(client.said("CLOSE clean"), client.output.constData());
}

void tst_Tls::startTlsAsClientAfterPlaintext()
{
    PythonPeer server;
    server.start({QStringLiteral("starttls-server"), QStringLiteral("0"),
                  QStringLiteral("cert=") + mServer.certificate,
                  QStringLiteral("key=") + mServer.key});
    QVERIFY(server.said("PORT "));
    // The script prints a line such as "PORT 5000": the text after the five characters of "PORT ",
    // up to the newline, is the number.
    const QByteArray portLine = server.output.mid(server.output.indexOf("PORT ") + 5);
    const int port = portLine.left(portLine.indexOf('\n')).toInt();
    WindowFixture window;
    window->txtIPConnect->setText(loopback());
    window->txtCRemotePort->setText(QString::number(port));
    window.click(window->cmdConnect);
    const int n = newestLine(window);
    QVERIFY(waitLog(window, QStringLiteral("Connected to 127.0.0.1")));
    sendText(window, n, QStringLiteral("STARTTLS\r\n"));
    // The go-ahead must be in before TLS is started: a client that sends its hello earlier would
    // have the server's plain answer arrive in the middle of the handshake.
    QVERIFY(
        QTest::qWaitFor([&] { return window->txtIn->text().contains("220 go ahead"); }, Timeout));
    QVERIFY(server.said("PLAIN STARTTLS"));
    // Acts on line n, which sendText left selected.
    command(window, "actStartTlsClient")->trigger();
    QVERIFY2(waitLog(window, QStringLiteral("TLS on line #") + spacedDecimal(n)),
             qPrintable(window.log().join('\n')));
    QCOMPARE(typeCell(window, n), "Out TLS");
    sendText(window, n, QStringLiteral("over tls\n"));
    // The server prints GOT for what it has decrypted, so the text went through the TLS layer that
    // was started on the existing connection.
    QVERIFY(server.said("GOT over tls"));
    QVERIFY(
        QTest::qWaitFor([&] { return window->txtIn->text().contains("echo over tls"); }, Timeout));
    // What came before stays as it came.
    QVERIFY(window->txtIn->text().indexOf("220 go ahead") <
            window->txtIn->text().indexOf("echo over tls"));
}

void tst_Tls::startTlsAsServerAfterPlaintext()
{
    WindowFixture window;
    const int port = window.listenOnLoopback();
    QVERIFY(port > 0);
    PythonPeer client;
    client.start({QStringLiteral("starttls-client"), QString::number(port)});
    // The client has asked for TLS in plain text and now waits for an answer, so the line is still
    // an ordinary one when the command is chosen.
    QVERIFY(QTest::qWaitFor([&] { return window->txtIn->text().contains("STARTTLS"); }, Timeout));
    const int n = newestLine(window);
    window->ListView1->clearSelection();
    window.selectRow(window->findRow(n));
    // Chosen before the go-ahead: the go-ahead still goes out plain, and the client's hello
    // that follows it starts the handshake.
    command(window, "actStartTlsServer")->trigger();
    sendText(window, n, QStringLiteral("220 ready\r\n"));
    // The client prints what it read before its handshake. Had the answer gone out encrypted, it
    // could not have read it as plain text.
    QVERIFY2(client.said("PLAIN 220 ready"), client.output.constData());
    QVERIFY(client.said("VERSION TLSv1.3"));
    QVERIFY(
        QTest::qWaitFor([&] { return window->txtIn->text().contains("secret words\n"); }, Timeout));
    QCOMPARE(typeCell(window, n), "In TLS");
    QVERIFY(waitLog(window, QStringLiteral("TLS certificate: ")));
}

// Checks that Send Complete is held back until the data has really left. If it came when the
// socket had merely accepted the text, the close that follows could cut off what was still
// buffered.
void tst_Tls::sendCompleteMeansSentUnderTls()
{
    // More than the system buffers on loopback, to a peer that reads nothing at first: the
    // socket takes the bytes as it encrypts them long before the peer has them.
    constexpr int Size = 32 << 20;
    PythonPeer server;
    // The server is told to hold back and to count what it receives; port 0 makes the system
    // choose a port, which the script prints.
    server.start({QStringLiteral("count-server"), QStringLiteral("0"),
                  QStringLiteral("cert=") + mServer.certificate,
                  QStringLiteral("key=") + mServer.key, QStringLiteral("hold=1")});
    QVERIFY(server.said("PORT "));
    const QByteArray portLine = server.output.mid(server.output.indexOf("PORT ") + 5);
    WindowFixture window;
    window->txtIPConnect->setText(loopback());
    window->txtCRemotePort->setText(QString::fromLatin1(portLine.left(portLine.indexOf('\n'))));
    command(window, "actConnectTls")->trigger();
    const int n = newestLine(window);
    QVERIFY(waitLog(window, QStringLiteral("TLS on line #") + spacedDecimal(n)));
    // The window's own log says its side is ready; this says the server's side is too, before the
    // large send begins.
    QVERIFY(server.said("VERSION TLSv1.3"));
    window->ListView1->clearSelection();
    window.selectRow(window->findRow(n));
    window->DoSend(QString(Size, u'x'));
    // Closed as soon as the send says it is complete: nothing of it may be lost.
    const QString complete = spacedDecimal(n) + QStringLiteral(" - 127.0.0.1 - Send Complete");
    QVERIFY(waitLog(window, complete, 30000));
    window->ListView1->clearSelection();
    window.selectRow(window->findRow(n));
    window.click(window->cmdClose);
    // 32 << 20 is 33554432 bytes, and the count must be exactly that. The newline in the expected
    // text keeps a longer number with the same first digits from matching.
    QVERIFY2(server.said("COUNT " + QByteArray::number(Size) + "\n", 30000),
             server.output.constData());
    QVERIFY(server.said("CLOSE clean"));
    // Every progress line counts the text, and none is said twice.
    QStringList progress;
    for (const QString &line : window.log()) {
        if (line.contains(QStringLiteral(" - Bytes Sent: ")))
            progress.append(line);
    }
    QVERIFY(!progress.isEmpty());
    // removeDuplicates returns how many entries it took out, so 0 means that no progress line was
    // repeated.
    QCOMPARE(progress.removeDuplicates(), 0);
    // The last line must come down to nothing left, in the count of the text and not of the
    // encrypted bytes.
    QVERIFY2(progress.last().endsWith(QStringLiteral("Bytes Left:  0")),
             qPrintable(progress.last()));
}

void tst_Tls::standInForSmtpServerWithOpensslClient()
{
    WindowFixture window;
    const int port = window.listenOnLoopback();
    QVERIFY(port > 0);
    ProgramPeer client;
    // With -starttls smtp, s_client first holds the plain SMTP conversation: it waits for the
    // greeting, sends EHLO, then STARTTLS, and begins the handshake after the go-ahead. The test
    // has to answer each step. -quiet keeps the session details out of the output.
    client.start(QStringLiteral("openssl"),
                 {QStringLiteral("s_client"), QStringLiteral("-connect"),
                  QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("-starttls"),
                  QStringLiteral("smtp"), QStringLiteral("-quiet")});
    // The listener is at row 0, so a newest line with a greater number is the accepted connection.
    QVERIFY(QTest::qWaitFor([&] { return newestLine(window) > window->rowLine(0); }, Timeout));
    const int n = newestLine(window);
    // Looks through the whole data pane. That works here because each text waited for first
    // appears as the answer to the step just taken.
    const auto arrived = [&](const char *text) {
        return QTest::qWaitFor([&] { return window->txtIn->text().contains(QLatin1String(text)); },
                               Timeout);
    };
    // The conversation by hand, as the walk-through in the README has it.
    sendText(window, n, QStringLiteral("220 peerlane ESMTP\r\n"));
    QVERIFY(arrived("EHLO "));
    sendText(window, n, QStringLiteral("250-peerlane\r\n250 STARTTLS\r\n"));
    QVERIFY(arrived("STARTTLS"));
    // Chosen before the go-ahead is sent, so that the line is ready for the hello that comes right
    // after it. The go-ahead itself still goes out plain.
    command(window, "actStartTlsServer")->trigger();
    QVERIFY(window.logHas(QStringLiteral("Starting TLS as server on line #") + spacedDecimal(n)));
    sendText(window, n, QStringLiteral("220 Go ahead\r\n"));
    QVERIFY2(waitLog(window, QStringLiteral("TLS on line #") + spacedDecimal(n)),
             qPrintable(window.log().join('\n')));
    QCOMPARE(typeCell(window, n), "In TLS");
    // From here s_client passes its input through the encrypted connection, so the pane must show
    // it decrypted.
    client.process.write("MAIL FROM:<me@localhost>\n");
    QVERIFY(arrived("MAIL FROM:<me@localhost>"));
    sendText(window, n, QStringLiteral("250 OK\r\n"));
    QVERIFY(QTest::qWaitFor(
        [&] {
            // The client's errors member serves here as the buffer for its standard output,
            // gathered over several reads until the answer is complete.
            client.errors.append(client.process.readAllStandardOutput());
            return client.errors.contains("250 OK");
        },
        Timeout));
}

// The number tells when the fault shows: 12002 ends one connection during its handshake, while
// 12003 is said at Listen, before there is any connection.
void tst_Tls::plaintextPeerOrBadKeyFailsOnlyThatLine_data()
{
    QTest::addColumn<bool>("wrongKey");
    QTest::addColumn<QString>("failure");
    QTest::newRow("plaintext peer") << false << "12002 - TLS handshake failed: ";
    QTest::newRow("key of another certificate, refused at Listen") << true << "12003 - ";
}

void tst_Tls::plaintextPeerOrBadKeyFailsOnlyThatLine()
{
    QFETCH(bool, wrongKey);
    QFETCH(QString, failure);
    WindowFixture window;
    if (wrongKey) {
        TlsPreferences tls;
        // Both files are readable and valid by themselves; they just belong to different pairs,
        // which has to be noticed by comparing them.
        tls.certificateFile = mServer.certificate;
        tls.keyFile = mOther.key;
        tls.save(*window->preferences());
        // Told at once, before a line is taken, rather than by every connection after.
        QCOMPARE(listenWithTls(window), -1);
        QVERIFY2(window.logHas(QStringLiteral("ERROR (listen port):  ") + failure +
                               QStringLiteral("The key ") + QDir::toNativeSeparators(mOther.key) +
                               QStringLiteral(" does not belong to the certificate ") +
                               QDir::toNativeSeparators(mServer.certificate)),
                 qPrintable(window.log().join('\n')));
        // No row may be left behind by the refused listen.
        QCOMPARE(window->ListView1->topLevelItemCount(), 0);
        return;
    }
    const int listener = listenWithTls(window);
    QVERIFY(listener >= 0);
    const quint16 port = quint16(window->Winsock[listener]->localPort());
    Peers peers;
    QTcpSocket *plain = peers.connectTo(port);
    if (!wrongKey) {
        QVERIFY(QTest::qWaitFor([&] { return plain->state() == QAbstractSocket::ConnectedState; },
                                Timeout));
        // An HTTP request begins with G, byte 47 in hex, where a TLS connection would begin with a
        // handshake record, so the handshake fails at once.
        plain->write("GET / HTTP/1.0\r\n\r\n");
    } else {
        PythonPeer client;
        client.start({QStringLiteral("client"), QString::number(port)});
        QVERIFY(QTest::qWaitFor([&] { return client.peer.process.state() == QProcess::NotRunning; },
                                Timeout));
    }
    const QString error = QStringLiteral(" - Winsock Err #") + failure;
    // The failed line's number is not needed: the entry is searched for by the text that follows
    // it, in the whole log.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     for (const QString &line : window.log())
                         if (line.contains(error))
                             return true;
                     return false;
                 },
                 Timeout),
             qPrintable(window.log().join('\n')));
    // Only that line: the listener is there and accepts the next.
    QCOMPARE(window->Winsock[listener]->state(), int(SocketLine::Listening));
    if (!wrongKey) {
        // A proper TLS client gets through on the same listener, which shows that the failed
        // handshake cost no more than its own line.
        PythonPeer client;
        client.start(
            {QStringLiteral("client"), QString::number(port), QStringLiteral("send=after")});
        QVERIFY(
            QTest::qWaitFor([&] { return window->txtIn->text().contains("after\n"); }, Timeout));
    }
}

void tst_Tls::startTlsAsClientWaitsForTheSendsGivenBefore_data()
{
    QTest::addColumn<bool>("inProgress");
    QTest::newRow("a send queued behind another line") << false;
    QTest::newRow("a send in progress to a slow reader") << true;
}

// Starting TLS while plain text is still due would encrypt the rest of it or mix it with the
// hello. The test reads the wire itself: first all the plain bytes, then the first byte of a
// handshake.
void tst_Tls::startTlsAsClientWaitsForTheSendsGivenBefore()
{
    QFETCH(bool, inProgress);
    WindowFixture window;
    const quint16 port = quint16(window.listenOnLoopback());
    QVERIFY(port != 0);
    Peers peers;
    // A peer that reads nothing yet, sent more than the system holds.
    QTcpSocket *slow = peers.connectSlowReader(port);
    const int slowLine = window.acceptedLine(slow, Timeout);
    QVERIFY(slowLine > 0);
    window->ListView1->clearSelection();
    window.selectRow(window->findRow(slowLine));
    window->DoSend(sendPattern(Stuck));
    int n = slowLine;
    // plain is what must come before the hello on the tested line: the whole pattern when the slow
    // line itself is tested, or the 10 bytes of STARTTLS and CR LF when the second line is.
    QByteArray plain = sendPattern(Stuck).toLatin1();
    if (!inProgress) {
        // The go-ahead asked of the server waits behind the other line's send.
        n = acceptPeer(window, peers, port);
        QVERIFY(n > 0);
        plain = "STARTTLS\r\n";
        sendText(window, n, QString::fromLatin1(plain));
        // The entry is missing because the send has not begun. It has to be still queued here, or
        // the row would not test waiting at all.
        QVERIFY(!window.logHas(QStringLiteral("Sent msg to winsock #") + spacedDecimal(n) +
                               QStringLiteral(" - 127.0.0.1")));
    }
    window->ListView1->clearSelection();
    window.selectRow(window->findRow(n));
    command(window, "actStartTlsClient")->trigger();

    QByteArray &slowGot = peers.received.front();
    // The reader is connected before the limit is lifted. The direct readAll() after it fetches
    // bytes that are already buffered, for which no new signal need come; without it the peer
    // could stay stalled.
    QObject::connect(slow, &QTcpSocket::readyRead, slow, [&] { slowGot += slow->readAll(); });
    slow->setReadBufferSize(0);
    slowGot += slow->readAll();
    // Bound by reference, so the wait sees the buffer grow. No peer may be added from here on,
    // since back() would then mean another one.
    const QByteArray &wire = inProgress ? slowGot : peers.received.back();
    // What was given before goes out whole and plain, and the client's hello after it.
    QVERIFY(QTest::qWaitFor([&] { return wire.size() > plain.size() + 5; }, 30000));
    QVERIFY(wire.startsWith(plain));
    // 16 hex is the content type of a TLS handshake record, its first byte. The wait before asked
    // for more than the 5 bytes of the record's header, so this position is certain to be filled.
    QCOMPARE(wire.at(plain.size()), char(0x16));
    const QStringList log = window.log();
    const qsizetype waits = log.indexOf(QStringLiteral("Start TLS on line #") + spacedDecimal(n) +
                                        QStringLiteral(" waits for the sends before it"));
    QVERIFY(waits >= 0);
    // The start must be logged after the notice of waiting. A missing entry has index -1, which is
    // not greater than waits, so this check covers that as well.
    QVERIFY(log.indexOf(QStringLiteral("Starting TLS as client on line #") + spacedDecimal(n)) >
            waits);
}

// The server's side differs from the client's in that the peer may go on speaking plain text while
// the line waits. Those bytes must reach the data pane and not be taken for a failed handshake.
void tst_Tls::startTlsAsServerWaitsForTheSendsGivenBefore()
{
    WindowFixture window;
    const quint16 port = quint16(window.listenOnLoopback());
    QVERIFY(port != 0);
    QSslSocket peer;
    // Until startClientEncryption() a QSslSocket acts as a plain one. The small read buffer, left
    // unread, stalls the window's send so that it is still in progress when the command comes.
    peer.setReadBufferSize(4096);
    peer.connectToHost(QHostAddress::LocalHost, port);
    const int n = window.acceptedLine(&peer, Timeout);
    QVERIFY(n > 0);
    window->ListView1->clearSelection();
    window.selectRow(window->findRow(n));
    window->DoSend(sendPattern(Stuck));
    // The pattern is still going out at this point, so the command can only be noted for later.
    command(window, "actStartTlsServer")->trigger();
    // The client speaks while the send goes on: data, not the hello of a handshake.
    peer.write("NOOP\r\n");
    QVERIFY(QTest::qWaitFor([&] { return window->txtIn->text().contains("NOOP\r\n"); }, Timeout));

    QByteArray got;
    QObject::connect(&peer, &QTcpSocket::readyRead, &peer, [&] {
        // Collects plain bytes alone. Once the socket is encrypted, its data would no longer
        // belong to the send that is compared with the pattern.
        if (!peer.isEncrypted())
            got += peer.readAll();
    });
    peer.setReadBufferSize(0);
    got += peer.readAll();
    QVERIFY(QTest::qWaitFor([&] { return got.size() >= Stuck; }, 30000));
    // Exact equality shows that the send stayed whole and plain, and that the window put nothing
    // of its own after it: as server it waits for the client's hello.
    QVERIFY(got == sendPattern(Stuck).toLatin1());
    // The client may begin its handshake only after this entry. A hello that came earlier would be
    // read as data, as NOOP was.
    QVERIFY(waitLog(window, QStringLiteral("Starting TLS as server on line #") + spacedDecimal(n)));
    // The window's certificate is not signed by anyone this socket trusts, so checking it would
    // end the handshake on the client's side.
    peer.setPeerVerifyMode(QSslSocket::VerifyNone);
    peer.startClientEncryption();
    QVERIFY2(waitLog(window, QStringLiteral("TLS on line #") + spacedDecimal(n)),
             qPrintable(window.log().join('\n')));
    // The window's log entry speaks for its own side; the client's end completes on its own and is
    // waited for separately.
    QVERIFY(QTest::qWaitFor([&] { return peer.isEncrypted(); }, Timeout));
    QVERIFY(window.logHas(QStringLiteral("Start TLS on line #") + spacedDecimal(n) +
                          QStringLiteral(" waits for the sends before it")));
}

QTEST_MAIN(tst_Tls)
#include "tst_tls.moc"
