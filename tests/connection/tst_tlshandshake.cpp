#include "connectionfixture.h"
#include "support/tlstools.h"
#include "tlswindow.h"

#include "base/numbers.h"
#include "settings/preferences.h"
#include "settings/tlspreferences.h"

#include <QAction>
#include <QHeaderView>
#include <QStyle>
#include <QTcpServer>

// The handshake as a server line does it, against real clients on loopback: verifying the
// client's certificate, the ALPN protocol agreed, a STARTTLS command sent with its hello,
// the time a handshake may take; and what the log and the table say of it.
class tst_TlsHandshake : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void verifyJudgesTheClientCertificate_data();
    void verifyJudgesTheClientCertificate();
    void verifyRefusingAServerSendsTheAlert();
    void alpnAgreesOnAProtocolBothOffered_data();
    void alpnAgreesOnAProtocolBothOffered();
    void commandSentWithTheHelloArrivesAsPlaintext();
    void handshakeThatNeverCompletesTimesOut_data();
    void handshakeThatNeverCompletesTimesOut();
    void startTlsOnATlsLineIsRefusedBeforeAnyCertificate();
    void typeCellsReadWholeAndSayTls();
    void peerCloseSaysWhetherTlsEnded_data();
    void peerCloseSaysWhetherTlsEnded();

private:
    QTemporaryDir mDir;
    TestPair mServer, mClient, mExpired;
};

using namespace tlswindow;

namespace {

void select(WindowFixture &window, int n)
{
    window->ListView1->clearSelection();
    window.selectRow(window->findRow(n));
}

QString errorHead(int n)
{
    return spacedDecimal(n) + QStringLiteral(" - Winsock Err #");
}

// tlspeer.py, its standard output and error in one.
struct PythonPeer
{
    void start(const QStringList &arguments)
    {
        peer.process.setProcessChannelMode(QProcess::MergedChannels);
        peer.start(QStringLiteral("python3"),
                   QStringList{QStringLiteral(PEERLANE_TLS_PEER)} + arguments);
    }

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

void tst_TlsHandshake::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    const QDir dir(mDir.path());
    mServer = selfSignedPair(dir, QStringLiteral("server"),
                             {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")});
    mClient = selfSignedPair(dir, QStringLiteral("client"), {QStringLiteral("client.test")});
    mExpired =
        selfSignedPair(dir, QStringLiteral("expired"), {QStringLiteral("client.test")}, 1, -3);
    QVERIFY(mServer.ok && mClient.ok && mExpired.ok);
}

void tst_TlsHandshake::verifyJudgesTheClientCertificate_data()
{
    QTest::addColumn<bool>("verify");
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("problem"); // logged, if any
    QTest::addColumn<bool>("refused");
    QTest::newRow("self-signed, verified")
        << true << mClient.certificate << mClient.key << "self-signed certificate" << true;
    QTest::newRow("expired, verified")
        << true << mExpired.certificate << mExpired.key << "expired certificate" << true;
    QTest::newRow("none sent, verified") << true << QString() << QString() << QString() << false;
    QTest::newRow("self-signed, not verified")
        << false << mClient.certificate << mClient.key << "self-signed certificate" << false;
}

void tst_TlsHandshake::verifyJudgesTheClientCertificate()
{
    QFETCH(bool, verify);
    QFETCH(QString, certificate);
    QFETCH(QString, key);
    QFETCH(QString, problem);
    QFETCH(bool, refused);
    WindowFixture window;
    if (verify)
        command(window, "actVerifyTlsPeers")->trigger();
    const int listener = listenWithTls(window);
    QVERIFY(listener >= 0);
    QStringList arguments{QStringLiteral("client"),
                          QString::number(window->Winsock[listener]->localPort())};
    if (!certificate.isEmpty())
        arguments << QStringLiteral("cert=") + certificate << QStringLiteral("key=") + key;
    PythonPeer client;
    client.start(arguments);
    QVERIFY(QTest::qWaitFor([&] { return newestLine(window) != listener; }, Timeout));
    const int n = newestLine(window);
    if (refused) {
        QVERIFY2(
            waitLog(window, errorHead(n) + QStringLiteral("12001 - TLS certificate rejected: ")),
            qPrintable(window.log().join('\n')));
        // The client is told why by the library's alert, not by a cut connection.
        QVERIFY2(client.said("ALERT"), client.output.constData());
        QVERIFY(logStarting(window, QStringLiteral("TLS on line #") + spacedDecimal(n)).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(window->findRow(n), -1, Timeout);
    } else {
        QVERIFY2(QTest::qWaitFor([&] { return window->txtIn->text().contains("ping\n"); }, Timeout),
                 qPrintable(window.log().join('\n')));
        QVERIFY(logStarting(window, errorHead(n)).isEmpty());
    }
    const QString logged = QStringLiteral("TLS problem on line #") + spacedDecimal(n) +
                           QStringLiteral(": ") + problem + QStringLiteral(" - ");
    if (problem.isEmpty())
        QVERIFY(logStarting(window, QStringLiteral("TLS problem on line #")).isEmpty());
    else
        QVERIFY2(!logStarting(window, logged).isEmpty(), qPrintable(window.log().join('\n')));
    QCOMPARE(window->Winsock[listener]->state(), int(SocketLine::Listening));
}

void tst_TlsHandshake::verifyRefusingAServerSendsTheAlert()
{
    ProgramPeer server;
    server.process.setProcessChannelMode(QProcess::MergedChannels);
    const quint16 port = freePort();
    server.start(QStringLiteral("openssl"),
                 {QStringLiteral("s_server"), QStringLiteral("-accept"),
                  QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("-cert"),
                  mServer.certificate, QStringLiteral("-key"), mServer.key,
                  QStringLiteral("-naccept"), QStringLiteral("1")});
    QByteArray output;
    const auto said = [&](const char *text) {
        return QTest::qWaitFor(
            [&] {
                output.append(server.process.readAllStandardOutput());
                return output.contains(text);
            },
            Timeout);
    };
    QVERIFY(said("ACCEPT"));
    WindowFixture window;
    command(window, "actVerifyTlsPeers")->trigger();
    window->txtIPConnect->setText(loopback());
    window->txtCRemotePort->setText(QString::number(port));
    command(window, "actConnectTls")->trigger();
    const int n = newestLine(window);
    QVERIFY(waitLog(window, errorHead(n) + QStringLiteral("12001 - TLS certificate rejected: ")));
    // Nobody vouches for the server's certificate: the alert says so.
    QVERIFY2(said("alert unknown ca"), output.constData());
}

void tst_TlsHandshake::alpnAgreesOnAProtocolBothOffered_data()
{
    QTest::addColumn<QString>("offered");
    QTest::addColumn<QString>("agreed"); // as the client says it; None for none
    QTest::newRow("none in common") << "mqtt"
                                    << "None";
    QTest::newRow("ours first, whatever the client's order") << "http/1.1,h2"
                                                             << "h2";
    QTest::newRow("the one in common") << "mqtt,http/1.1"
                                       << "http/1.1";
    QTest::newRow("client offers none") << QString() << "None";
}

void tst_TlsHandshake::alpnAgreesOnAProtocolBothOffered()
{
    QFETCH(QString, offered);
    QFETCH(QString, agreed);
    WindowFixture window;
    TlsPreferences tls;
    tls.alpn = QStringLiteral("h2,http/1.1");
    tls.save(*window->preferences());
    const int listener = listenWithTls(window);
    QVERIFY(listener >= 0);
    QStringList arguments{QStringLiteral("client"),
                          QString::number(window->Winsock[listener]->localPort())};
    if (!offered.isEmpty())
        arguments << QStringLiteral("alpn=") + offered;
    PythonPeer client;
    client.start(arguments);
    QVERIFY2(client.said("ALPN " + agreed.toLatin1() + '\n'), client.output.constData());
    QVERIFY(QTest::qWaitFor([&] { return window->txtIn->text().contains("ping\n"); }, Timeout));
    const int n = newestLine(window);
    const QString done = logStarting(window, QStringLiteral("TLS on line #") + spacedDecimal(n));
    if (agreed == QLatin1String("None"))
        QVERIFY2(!done.contains(QStringLiteral("ALPN")), qPrintable(done));
    else
        QVERIFY2(done.endsWith(QStringLiteral(", ALPN ") + agreed), qPrintable(done));
}

void tst_TlsHandshake::commandSentWithTheHelloArrivesAsPlaintext()
{
    WindowFixture window;
    const int port = window.listenOnLoopback();
    QVERIFY(port > 0);
    PythonPeer client;
    client.start({QStringLiteral("starttls-pipelined"), QString::number(port),
                  QStringLiteral("before=NOOP\\r\\n")});
    QVERIFY(QTest::qWaitFor([&] { return window->txtIn->text().contains("STARTTLS"); }, Timeout));
    const int n = newestLine(window);
    select(window, n);
    command(window, "actStartTlsServer")->trigger();
    select(window, n);
    window->txtOut->setText(QStringLiteral("220 go ahead\r\n"));
    window.click(window->cmdSend);
    QVERIFY2(client.said("VERSION TLSv1.3"),
             qPrintable(client.output + window.log().join('\n') + window->txtIn->text()));
    QVERIFY2(
        QTest::qWaitFor([&] { return window->txtIn->text().contains("secret words\n"); }, Timeout),
        qPrintable(window.log().join('\n')));
    const QString in = window->txtIn->text();
    QVERIFY2(in.contains(QStringLiteral("NOOP\r\n")) &&
                 in.indexOf(QStringLiteral("NOOP\r\n")) < in.indexOf(QStringLiteral("secret")),
             qPrintable(in));
    QVERIFY(logStarting(window, errorHead(n)).isEmpty());
}

void tst_TlsHandshake::handshakeThatNeverCompletesTimesOut_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QByteArray>("sent"); // by the client, plain
    QTest::addColumn<bool>("timesOut");
    QTest::newRow("TLS listener, client silent") << "listen" << QByteArray() << true;
    QTest::newRow("TLS listener, half a hello")
        << "listen" << QByteArray("\x16\x03\x01\x02\x00\x01", 6) << true;
    QTest::newRow("Start TLS as Server, half a hello")
        << "starttls" << QByteArray("\x16\x03\x01\x02\x00\x01", 6) << true;
    // The limit starts with the hello's first byte: before it the line may still talk.
    QTest::newRow("Start TLS as Server, no hello yet") << "starttls" << QByteArray() << false;
    QTest::newRow("Connect with TLS, server silent") << "connect" << QByteArray() << true;
}

void tst_TlsHandshake::handshakeThatNeverCompletesTimesOut()
{
    QFETCH(QString, how);
    QFETCH(QByteArray, sent);
    QFETCH(bool, timesOut);
    WindowFixture window;
    TlsPreferences tls;
    tls.handshakeLimit = 1;
    tls.save(*window->preferences());
    Peers peers;
    QTcpServer silent;
    QTcpSocket *client = nullptr;
    if (how == QLatin1String("connect")) {
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        window->txtIPConnect->setText(loopback());
        window->txtCRemotePort->setText(QString::number(silent.serverPort()));
        command(window, "actConnectTls")->trigger();
    } else {
        int port = 0;
        if (how == QLatin1String("listen")) {
            const int listener = listenWithTls(window);
            QVERIFY(listener >= 0);
            port = window->Winsock[listener]->localPort();
        } else {
            port = window.listenOnLoopback();
        }
        QVERIFY(port > 0);
        const int before = window->ListView1->topLevelItemCount();
        client = peers.connectTo(quint16(port));
        QVERIFY(QTest::qWaitFor(
            [&] { return window->ListView1->topLevelItemCount() == before + 1; }, Timeout));
        if (how == QLatin1String("starttls")) {
            select(window, newestLine(window));
            command(window, "actStartTlsServer")->trigger();
        }
        client->write(sent);
        if (how == QLatin1String("listen")) {
            // Nothing of a TLS listener's connection goes out plain, even before the hello.
            select(window, newestLine(window));
            window->txtOut->setText(QStringLiteral("220 too early\r\n"));
            window.click(window->cmdSend);
            QVERIFY2(window.logHas(QStringLiteral(
                         "Error: Not connected: the client's TLS hello has not come yet")),
                     qPrintable(window.log().join('\n')));
        }
    }
    const int n = newestLine(window);
    const QString timedOut =
        errorHead(n) + QStringLiteral("12002 - TLS handshake failed: handshake timed out");
    if (!timesOut) {
        QTest::qWait(2500);
        QVERIFY(logStarting(window, errorHead(n)).isEmpty());
        QCOMPARE(window->Winsock[n]->state(), int(SocketLine::Connected));
        return;
    }
    QElapsedTimer clock;
    clock.start();
    QVERIFY2(waitLog(window, timedOut), qPrintable(window.log().join('\n')));
    QVERIFY2(clock.elapsed() >= 700, qPrintable(QString::number(clock.elapsed())));
    QTRY_COMPARE_WITH_TIMEOUT(window->findRow(n), -1, Timeout);
    // The peer learns it too, and never got a plain byte.
    if (client) {
        QTRY_COMPARE_WITH_TIMEOUT(client->state(), QAbstractSocket::UnconnectedState, Timeout);
        QVERIFY(!client->readAll().contains("too early"));
    }
}

void tst_TlsHandshake::startTlsOnATlsLineIsRefusedBeforeAnyCertificate()
{
    WindowFixture window;
    const int listener = listenWithTls(window);
    QVERIFY(listener >= 0);
    PythonPeer client;
    client.start(
        {QStringLiteral("client"), QString::number(window->Winsock[listener]->localPort())});
    QVERIFY(QTest::qWaitFor([&] { return window->txtIn->text().contains("ping\n"); }, Timeout));
    const int n = newestLine(window);
    for (const char *name : {"actStartTlsServer", "actStartTlsClient"}) {
        const qsizetype certificates =
            window.log().filter(QStringLiteral("TLS certificate: ")).size();
        const qsizetype lines = window.log().size();
        select(window, n);
        command(window, name)->trigger();
        const QStringList added = window.log().mid(lines);
        QCOMPARE(added,
                 QStringList{QStringLiteral("Cannot start TLS on line #") + spacedDecimal(n) +
                             QStringLiteral(": TLS has already started on the line")});
        QCOMPARE(window.log().filter(QStringLiteral("TLS certificate: ")).size(), certificates);
    }
}

void tst_TlsHandshake::typeCellsReadWholeAndSayTls()
{
    WindowFixture window;
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.window.get()));
    const int listener = listenWithTls(window);
    QVERIFY(listener >= 0);
    // The window connects to itself: an Out TLS and an In TLS row.
    window->txtIPConnect->setText(loopback());
    window->txtCRemotePort->setText(QString::number(window->Winsock[listener]->localPort()));
    command(window, "actConnectTls")->trigger();
    QVERIFY(QTest::qWaitFor(
        [&] { return window.log().filter(QStringLiteral("TLS on line #")).size() == 2; }, Timeout));
    // A plain listener given Start TLS as Server reads as one too.
    window->txtIP->setText(loopback());
    window->txtPort->setText(QStringLiteral("0"));
    window.click(window->cmdListen);
    const int plain = newestLine(window);
    QCOMPARE(rowForLine(window, plain)->text(4), QStringLiteral("Listen"));
    select(window, plain);
    command(window, "actStartTlsServer")->trigger();

    const QTreeWidget *table = window->ListView1;
    const int margin =
        2 * (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1);
    QStringList types;
    for (int row = 0; row < table->topLevelItemCount(); ++row) {
        const QString text = table->topLevelItem(row)->text(4);
        types.append(text);
        const int room = table->header()->sectionSize(4) - margin;
        QCOMPARE(table->fontMetrics().elidedText(text, Qt::ElideRight, room), text);
    }
    types.sort();
    QCOMPARE(types, (QStringList{"In TLS", "Listen TLS", "Listen TLS", "Out TLS"}));
    // Every column still shows within the table at the window's size.
    QVERIFY2(table->header()->length() <= table->viewport()->width(),
             qPrintable(QStringLiteral("%1 > %2")
                            .arg(table->header()->length())
                            .arg(table->viewport()->width())));
}

void tst_TlsHandshake::peerCloseSaysWhetherTlsEnded_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("logged");
    QTest::newRow("close_notify") << "notify"
                                  << ": closed connection.";
    QTest::newRow("cut short") << "cut"
                               << ": closed connection without TLS close_notify (truncated).";
}

void tst_TlsHandshake::peerCloseSaysWhetherTlsEnded()
{
    QFETCH(QString, end);
    QFETCH(QString, logged);
    WindowFixture window;
    const int listener = listenWithTls(window);
    QVERIFY(listener >= 0);
    PythonPeer client;
    client.start({QStringLiteral("client"), QString::number(window->Winsock[listener]->localPort()),
                  QStringLiteral("end=") + end});
    QVERIFY(QTest::qWaitFor([&] { return newestLine(window) != listener; }, Timeout));
    const int n = newestLine(window);
    const QString head =
        QStringLiteral("Line #") + plainDecimal(n) + QStringLiteral(" - 127.0.0.1");
    QVERIFY2(waitLog(window, head), qPrintable(window.log().join('\n')));
    QCOMPARE(logStarting(window, head), head + logged);
    QVERIFY(window->txtIn->text().contains("ping\n"));
}

QTEST_MAIN(tst_TlsHandshake)
#include "tst_tlshandshake.moc"
