#include "faultfixture.h"
#include "support/isolatednetwork.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

// Addresses and ports a user can type that no socket can use, and Listens the system
// refuses: each ends with a clear log line and nothing left open.
class tst_InputFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void connectToUnusableAddress_data();
    void connectToUnusableAddress();
    void connectToIpv6Loopback();
    void typedPorts_data();
    void typedPorts();
    void listenRefusedBySystem_data();
    void listenRefusedBySystem();
    void listenBelow1024WithoutTheRight();

private:
    // Taken by init before every test function and data row; the number to which the descriptors
    // must return.
    int mDescriptors = 0;
};

namespace {

// The port box a row types into. The data table carries it as an int, and typedPorts casts it
// back.
enum class Box { Listen, RemotePort, LocalPort };

// What binding 127.0.0.1:80 gives this process, as the window would log it.
QString port80Outcome(const QString &prefix)
{
    // The probe is local, so a successful listen is closed again on return and port 80 is free for
    // the window. An empty result means that the bind worked and the command should go through.
    QTcpServer probe;
    if (probe.listen(QHostAddress::LocalHost, 80))
        return QString();
    if (probe.serverError() == QAbstractSocket::SocketAccessError)
        return prefix + QStringLiteral(" 10013 - Permission denied");
    // Every failure other than a missing right is taken to mean that the port is in use.
    return prefix + QStringLiteral(" 10048 - Address already in use");
}

} // namespace

void tst_InputFaults::initTestCase()
{
    // Windows come and go within this one process, and closing the last of them would otherwise
    // ask the application to quit.
    QApplication::setQuitOnLastWindowClosed(false);
    // The resolver and Qt's lookup threads open what they keep before any count.
    WindowFixture window;
    window->txtIPConnect->setText(QStringLiteral("warm up.invalid"));
    window->txtCRemotePort->setText(QStringLiteral("80"));
    window.click(window->cmdConnect);
    // The row appears with the click and goes when the attempt fails, so an empty list marks the
    // end of the lookup.
    QTRY_VERIFY_WITH_TIMEOUT(window->ListView1->topLevelItemCount() == 0, Timeout);
    WindowFixture other;
    // A Listen and its close run once as well, so anything they open for good is already there
    // when init counts.
    QVERIFY(other.listenOnLoopback() != 0);
    closeAllRows(other);
}

void tst_InputFaults::init()
{
    // Windows of earlier tests may still have deletions queued. Counted too early, their
    // descriptors would raise the number, and a later comparison for equality could never succeed.
    settle();
    mDescriptors = robustness::openDescriptors();
}

void tst_InputFaults::connectToUnusableAddress_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("ending");

    QTest::newRow("refused port") << loopback() << " 0 - Winsock Err #10061 - Connection refused";
    // The top-level name invalid is reserved and never resolves.
    QTest::newRow("name that does not resolve")
        << QStringLiteral("nowhere.invalid") << " 0 - Winsock Err #11001 - Host not found";
    // 999 does not fit an IPv4 octet, so this text is no address and ends as a host name that is
    // not found.
    QTest::newRow("999.1.1.1") << QStringLiteral("999.1.1.1")
                               << " 0 - Winsock Err #11001 - Host not found";
    // Far beyond the 253 characters a DNS name can have.
    QTest::newRow("10 000 characters")
        << QString(10000, QLatin1Char('a')) << " 0 - Winsock Err #11001 - Host not found";
}

void tst_InputFaults::connectToUnusableAddress()
{
    QFETCH(QString, host);
    QFETCH(QString, ending);
    if (host != loopback())
        REQUIRE_ISOLATED_NETWORK();

    WindowFixture window;
    quint16 port = 0;
    {
        // The system picks a free port, and the probe closes at the end of this block. Nobody
        // listens there afterwards, which is what makes the loopback row end in a refusal.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    window->txtIPConnect->setText(host);
    window->txtCRemotePort->setText(QString::number(port));
    window.click(window->cmdConnect);
    // This and the row are checked straight after the click, with no wait, because the failure to
    // come removes the row.
    QVERIFY(window.logHas(QStringLiteral("Connecting to ") + host + QStringLiteral(" - ") +
                          QString::number(port)));
    QCOMPARE(window->ListView1->topLevelItem(0)->text(0), host);

    // The message is cut to 2000 characters, since one row's host alone puts 10 000 into the log.
    QTRY_VERIFY2_WITH_TIMEOUT(window.logHas(ending), qPrintable(window.log().join('\n').left(2000)),
                              Timeout);
    // No further wait: once the error is in the log, the row must already be gone.
    QCOMPARE(window->ListView1->topLevelItemCount(), 0);
    QTRY_VERIFY2_WITH_TIMEOUT(robustness::leftBehind(*window).isEmpty(),
                              qPrintable(robustness::leftBehind(*window).join("; ")), Timeout);
    // Line 0 keeps its state after an error, as designed, but a failed socket needs no
    // descriptor.
    const bool back =
        QTest::qWaitFor([&] { return robustness::openDescriptors() == mDescriptors; }, 5000);
    QVERIFY2(back, "a descriptor stays open after the error on line 0");
}

void tst_InputFaults::connectToIpv6Loopback()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHostIPv6, 0))
        QSKIP("this machine has no IPv6 loopback");
    WindowFixture window;
    window->txtIPConnect->setText(QStringLiteral("::1"));
    window->txtCRemotePort->setText(QString::number(server.serverPort()));
    window.click(window->cmdConnect);
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), Timeout);
    // The server is also this socket's parent. As peer is declared later it is destroyed first,
    // even on an early return, so the socket is not deleted twice.
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    const QString connected = QStringLiteral("Connected to ::1 - %1").arg(server.serverPort());
    QTRY_VERIFY2_WITH_TIMEOUT(window.logHas(connected), qPrintable(window.log().join('\n')),
                              Timeout);
    QCOMPARE(window->ListView1->topLevelItem(0)->text(0), QStringLiteral("::1"));
    QCOMPARE(window->Winsock[0]->remoteHostIP(), QStringLiteral("::1"));

    // Data both ways over IPv6, then the peer closes.
    peer->write("v6");
    // Only the end is compared, because the pane puts a header in front of the data.
    QTRY_VERIFY_WITH_TIMEOUT(window->txtIn->text().endsWith(QStringLiteral("v6")), Timeout);
    window.selectRow(0);
    window->DoSend(QStringLiteral("back"));
    // The four bytes of "back" are never read, so the number available stays at 4 once they have
    // arrived.
    QTRY_COMPARE_WITH_TIMEOUT(peer->bytesAvailable(), qint64(4), Timeout);
    peer->disconnectFromHost();
    QTRY_VERIFY_WITH_TIMEOUT(window.logHas(QStringLiteral("Line #0 - ::1: closed connection.")),
                             Timeout);
    // Both ends held by the test were opened after init counted, so they must go before the
    // descriptors are compared.
    peer.reset();
    server.close();
    VERIFY_NOTHING_LEFT(window, mDescriptors);
}

void tst_InputFaults::typedPorts_data()
{
    QTest::addColumn<int>("box");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected"); // empty: the command goes through

    const QString listen = QStringLiteral("ERROR (listen port): ");
    const QString connect = QStringLiteral("ERROR (connect): ");
    // The first arg fills %1 with the number and the second fills %2 with the lowest port: 65536
    // in txtCRemotePort gives "Invalid port number 65536 (must be 1 to 65535)", in the other two
    // boxes "must be 0".
    const QString invalid = QStringLiteral(" 10022 - Invalid port number %1 (must be %2 to 65535)");
    const QString overflow = QStringLiteral(" 6 - Overflow");
    const struct
    {
        Box box;
        const char *name;
        QString prefix;
        int lowest;
    } boxes[] = {{Box::Listen, "txtPort", listen, 0},
                 {Box::RemotePort, "txtCRemotePort", connect, 1},
                 {Box::LocalPort, "txtCPort", connect, 0}};
    // Each box gets the same eight texts; only the prefix, the lowest port and the outcome for 0
    // and 80 differ.
    for (const auto &b : boxes) {
        const auto row = [&](const char *label, const QString &typed, const QString &expected) {
            QTest::addRow("%s %s", b.name, label) << int(b.box) << typed << expected;
        };
        // Text that reads as 0: the system picks a port, or the remote port is refused at once.
        const QString zero = b.lowest == 0 ? QString() : b.prefix + invalid.arg(0).arg(1);
        row("empty", QString(), zero);
        row("abc", QStringLiteral("abc"), zero);
        row("-1", QStringLiteral("-1"), b.prefix + invalid.arg(-1).arg(b.lowest));
        row("65536", QStringLiteral("65536"), b.prefix + invalid.arg(65536).arg(b.lowest));
        // 10 000 000 000 is too large for a 32-bit integer, so it is reported as an overflow,
        // whereas 65536 fits and fails only the range check.
        row("1e10", QStringLiteral("1e10"), b.prefix + overflow);
        // Read as hexadecimal: the message shows the value in decimal, 1048575.
        row("&HFFFFF", QStringLiteral("&HFFFFF"), b.prefix + invalid.arg(0xFFFFF).arg(b.lowest));
        // Blanks are ignored and 80.5 rounds to the even 80: the remote port 80 is only
        // asked for; binding 80 depends on this process's rights.
        const QString eighty = b.box == Box::RemotePort ? QString() : port80Outcome(b.prefix);
        row("blank 8 blank 0", QStringLiteral(" 8 0"), eighty);
        row("80.5", QStringLiteral("80.5"), eighty);
    }
}

void tst_InputFaults::typedPorts()
{
    QFETCH(int, box);
    QFETCH(QString, typed);
    QFETCH(QString, expected);

    WindowFixture window;
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const QString serverPort = QString::number(server.serverPort());
    QStringList before;
    if (Box(box) == Box::Listen) {
        window->txtIP->setText(loopback());
        window->txtPort->setText(typed);
        window.click(window->cmdListen);
    } else {
        window->txtIPConnect->setText(loopback());
        // Only the box under test gets the typed text; the other holds a value that works, so an
        // error can only come from what was typed.
        window->txtCRemotePort->setText(Box(box) == Box::RemotePort ? typed : serverPort);
        window->txtCPort->setText(Box(box) == Box::LocalPort ? typed : QStringLiteral("0"));
        window.click(window->cmdConnect);
    }

    if (!expected.isEmpty()) {
        // The refusal must be logged during the click itself, as no events are awaited here.
        QCOMPARE(window.log().constLast(), expected);
        QCOMPARE(window->ListView1->topLevelItemCount(), 0);
        // A failed Connect gives its line back; a failed Listen on line 0 keeps it, as designed.
        QCOMPARE(window->mLineInUse[0], qint16(Box(box) == Box::Listen ? 1 : 0));
    } else {
        QCOMPARE(window->ListView1->topLevelItemCount(), 1);
        // Of the texts that get this far only " 8 0" and "80.5" contain an 8. For the others port
        // stays empty, and the prefix check below accepts whatever port the system picked.
        const QString port = typed.contains(QLatin1Char('8')) ? QStringLiteral("80") : QString();
        const QString last = window.log().constLast();
        if (Box(box) == Box::Listen) {
            QVERIFY2(last.startsWith(QStringLiteral("Listening on 127.0.0.1 - ") + port),
                     qPrintable(last));
        } else {
            // With an empty expectation, a remote port row can only be one of the two that read as
            // 80.
            const QString remote = Box(box) == Box::RemotePort ? QStringLiteral("80") : serverPort;
            QCOMPARE(last, QStringLiteral("Connecting to 127.0.0.1 - ") + remote);
            // The local port is named in an earlier log line than the one just compared, so that
            // line is searched for.
            if (Box(box) == Box::LocalPort && !port.isEmpty())
                QVERIFY(window.log()
                            .filter(QStringLiteral("Connected on "))
                            .constFirst()
                            .endsWith(QStringLiteral(" - 80")));
        }
        // Closed before any event runs, so a refused connect cannot end the line first.
        closeAllRows(window);
    }
    server.close();
    VERIFY_NOTHING_LEFT(window, mDescriptors);
}

void tst_InputFaults::listenRefusedBySystem_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("takenPort");
    QTest::addColumn<QString>("expected");

    QTest::newRow("taken port") << loopback() << true
                                << "ERROR (listen port):  10048 - Address already in use";
    // TEST-NET: never this machine's; only a bind is tried, nothing is sent.
    QTest::newRow("address not this machine's")
        << QStringLiteral("192.0.2.123") << false
        << "ERROR (listen port):  10049 - Address not available";
}

void tst_InputFaults::listenRefusedBySystem()
{
    QFETCH(QString, address);
    QFETCH(bool, takenPort);
    QFETCH(QString, expected);

    WindowFixture window;
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::LocalHost, 0));
    // Line 0 listens first, so the failing Listen takes line 1 and must give it back.
    QVERIFY(window.listenOnLoopback() != 0);
    window->List1->setCurrentRow(-1);
    window->txtIP->setText(address);
    // The row with the foreign address uses port 0, so the port cannot be the reason for the
    // refusal.
    window->txtPort->setText(takenPort ? QString::number(other.serverPort()) : QStringLiteral("0"));
    window.click(window->cmdListen);
    QCOMPARE(window.log().constLast(), expected);
    QCOMPARE(window->ListView1->topLevelItemCount(), 1);
    QCOMPARE(window->mLineInUse[1], qint16(0));
    QVERIFY(!window->Winsock[1]);
    // The array entry is already null, but the line's object may still await its deletion. This
    // waits until the window's SocketLine children match its lines again.
    VERIFY_AGREE(window);

    other.close();
    closeAllRows(window);
    VERIFY_NOTHING_LEFT(window, mDescriptors);
}

void tst_InputFaults::listenBelow1024WithoutTheRight()
{
    int unprivilegedStart = 1024;
    {
        // Closed again before the descriptors are counted.
        QFile file(QStringLiteral("/proc/sys/net/ipv4/ip_unprivileged_port_start"));
        if (file.open(QIODevice::ReadOnly))
            unprivilegedStart = file.readAll().trimmed().toInt();
    }
    // Ports from this value upwards are open to every user. The test binds port 1, so a value of 1
    // or 0 leaves nothing to refuse, while 2 is already enough.
    if (unprivilegedStart <= 1)
        QSKIP("this system lets every user bind every port");
    if (::geteuid() == 0) {
        // Root may bind any port: run this one test again as nobody.
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setpriv.isEmpty())
            QSKIP("running as root, and setpriv is not there to drop the right");
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Starts this same program with the name of this one test. The child runs as user 65534,
        // so geteuid is not 0 there and it goes on to the real check instead of starting another
        // child.
        child.start(setpriv,
                    {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                     QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(),
                     QStringLiteral("listenBelow1024WithoutTheRight")});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 output.constData());
        // A skipped test also exits with code 0, so the exit code alone would let a child that
        // checked nothing pass.
        QVERIFY2(!output.contains("SKIP"), output.constData());
        // The child has made all the checks below, and as root the bind would succeed here.
        return;
    }

    WindowFixture window;
    window->txtIP->setText(loopback());
    window->txtPort->setText(QStringLiteral("1"));
    window.click(window->cmdListen);
    // The refusal comes from the system and not from the range check, which would have logged
    // 10022.
    QCOMPARE(window.log().constLast(),
             QStringLiteral("ERROR (listen port):  10013 - Permission denied"));
    QCOMPARE(window->ListView1->topLevelItemCount(), 0);
    VERIFY_AGREE(window);
    VERIFY_NOTHING_LEFT(window, mDescriptors);
}

QTEST_MAIN(tst_InputFaults)
#include "tst_inputfaults.moc"
