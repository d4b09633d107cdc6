#include "connectionfixture.h"
#include "robustness/lineinvariants.h"
#include "support/isolatednetwork.h"
#include "support/tlstools.h"
#include "tlswindow.h"

#include "base/numbers.h"
#include "base/replyrules.h"
#include "connection/autoreplycommands.h"
#include "connection/repeatcommands.h"
#include "lines/selectedline.h"
#include "settings/preferences.h"
#include "settings/relaypreferences.h"
#include "window/hexview.h"
#include "window/relaydialog.h"
#include "window/utf8view.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSslSocket>

#include <cerrno>

#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tlswindow;

namespace {

const QString Pairs = QStringLiteral(" \u2194 ");

QString peerScript()
{
    return QStringLiteral(PEERLANE_TLS_PEER);
}

// Relay To... answered with a target; the dialog, still open when the answer was refused.
QPointer<RelayDialog> answerRelayTo(WindowFixture &window, const QString &host, const QString &port,
                                    bool tlsClients = false, bool tlsTarget = false)
{
    window->txtIP->setText(loopback());
    window->txtPort->setText(QStringLiteral("0"));
    command(window, "actRelayTo")->trigger();
    QPointer<RelayDialog> dialog = window->findChild<RelayDialog *>();
    if (!dialog)
        return dialog;
    dialog->findChild<QLineEdit *>(QStringLiteral("txtRelayHost"))->setText(host);
    dialog->findChild<QLineEdit *>(QStringLiteral("txtRelayPort"))->setText(port);
    dialog->findChild<QCheckBox *>(QStringLiteral("chkRelayTlsClients"))->setChecked(tlsClients);
    dialog->findChild<QCheckBox *>(QStringLiteral("chkRelayTlsTarget"))->setChecked(tlsTarget);
    dialog->accept();
    return dialog;
}

// A relay on 127.0.0.1 to the target; the listening line, or -1.
int startRelay(WindowFixture &window, quint16 targetPort, bool tlsClients = false,
               bool tlsTarget = false, const QString &host = loopback())
{
    const int rows = window->ListView1->topLevelItemCount();
    answerRelayTo(window, host, QString::number(targetPort), tlsClients, tlsTarget);
    if (window->ListView1->topLevelItemCount() != rows + 1)
        return -1;
    const int n = newestLine(window);
    return window->Winsock[n] && window->Winsock[n]->isListener() ? n : -1;
}

quint16 portOf(const WindowFixture &window, int n)
{
    return quint16(window->Winsock[n]->localPort());
}

// A client accepted by the relay and its target's end: the two lines, the test's sockets.
struct RelayedConnection
{
    // A target of the test's own, a relay to it and a client through it.
    bool start(WindowFixture &window)
    {
        if (!target.listen(QHostAddress::LocalHost, 0))
            return false;
        listener = startRelay(window, target.serverPort());
        return listener >= 0 && open(window, portOf(window, listener));
    }

    bool open(WindowFixture &window, quint16 relayPort)
    {
        client = peers.connectTo(relayPort);
        clientLine = window.acceptedLine(client, Timeout);
        if (clientLine < 0 ||
            !QTest::qWaitFor([&] { return target.hasPendingConnections(); }, Timeout))
            return false;
        server.reset(target.nextPendingConnection());
        connect(server.get());
        targetLine = newestLine(window);
        return targetLine >= 0 && targetLine != clientLine;
    }

    void connect(QTcpSocket *socket)
    {
        QObject::connect(socket, &QTcpSocket::readyRead, socket,
                         [this, socket] { atTarget.append(socket->readAll()); });
    }

    QByteArray &atClient() { return peers.received.front(); }

    QTcpServer target;
    Peers peers;
    QTcpSocket *client = nullptr;
    std::unique_ptr<QTcpSocket> server;
    QByteArray atTarget;
    int listener = -1;
    int clientLine = -1;
    int targetLine = -1;
};

// Each Hex View block: its title, a line end, and its rows' characters run together.
QStringList hexBlocks(WindowFixture &window)
{
    QAction *hex = window->txtIn->findChild<QAction *>(QStringLiteral("actDataHexView"));
    hex->trigger();
    QStringList blocks;
    auto *view = window->txtIn->findChild<HexView *>();
    if (view)
        view->syncView();
    for (qint64 row = 0; view && row < view->rowCount(); ++row) {
        const QString text = view->rowText(row);
        if (text.startsWith(QStringLiteral("Line #")))
            blocks.append(text + u'\n');
        else if (!blocks.isEmpty() && !text.isEmpty())
            blocks.last() += text.section(QStringLiteral("  "), -1);
    }
    hex->trigger();
    return blocks;
}

// The target's end of a relayed connection as a bare descriptor, since a Qt socket closes
// itself at a peer's FIN and names a reset only vaguely.
class BareEnd
{
public:
    explicit BareEnd(QTcpSocket *socket) : mFd(::dup(int(socket->socketDescriptor())))
    {
        socket->abort();
    }
    ~BareEnd() { close(); }

    bool valid() const { return mFd >= 0; }
    void close()
    {
        if (mFd >= 0)
            ::close(mFd);
        mFd = -1;
    }
    // Reads what is there; true once the peer's FIN (0) or reset (ECONNRESET) has come.
    bool ended()
    {
        char buffer[4096];
        ssize_t got = 0;
        while ((got = ::recv(mFd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            received.append(buffer, got);
        if (got == 0)
            end = QStringLiteral("FIN");
        else if (errno == ECONNRESET)
            end = QStringLiteral("reset");
        return !end.isEmpty();
    }

    QByteArray received;
    QString end;

private:
    int mFd = -1;
};

// The test's TLS peer script in one of its modes, on a port of its own choosing.
struct ScriptPeer
{
    bool start(const QStringList &arguments)
    {
        program.start(QStringLiteral("python3"), QStringList{peerScript()} + arguments);
        if (!said("PORT "))
            return false;
        port = output.mid(output.indexOf("PORT ") + 5).trimmed().toUShort();
        return port != 0;
    }
    // Waits until what it has printed contains text.
    bool said(const QByteArray &text)
    {
        return QTest::qWaitFor(
            [&] {
                output.append(program.process.readAllStandardOutput());
                return output.contains(text);
            },
            Timeout);
    }

    ProgramPeer program;
    QByteArray output;
    quint16 port = 0;
};

bool waitFinished(ProgramPeer &program, int timeout = Timeout)
{
    return QTest::qWaitFor([&] { return program.process.state() == QProcess::NotRunning; },
                           timeout);
}

} // namespace

class TestRelay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void commandIsInListenMenuWithItsOwnShortcut();
    void badTargetIsRefusedAndNothingMade_data();
    void badTargetIsRefusedAndNothingMade();
    void choicesAreKeptInPreferencesOnly();
    void listenerRowSaysWhereItRelays_data();
    void listenerRowSaysWhereItRelays();
    void pairedRowsNameEachOther();
    void closeOnEitherRowClosesBoth_data();
    void closeOnEitherRowClosesBoth();
    void closeDuringFloodResetsTheTarget();
    void peerCloseLeavesTheOtherRowWithoutPartner();
    void rowOverwrittenByHandIsRemadeFromThePair();
    void resetIsPassedOn();
    void tlsChurnLeavesNoPairBehind();
    void halfCloseTowardsTlsTarget_data();
    void halfCloseTowardsTlsTarget();
    void targetThatCannotBeReachedClosesTheClient_data();
    void targetThatCannotBeReachedClosesTheClient();
    void noFreeLineForTargetClosesTheClient();
    void commandsWorkOnEitherLine();
    void curlGetsPageThroughRelay();
    void mqttThroughRelay_data();
    void mqttThroughRelay();
    void starttlsUpgradedInTheMiddle_data();
    void starttlsUpgradedInTheMiddle();

private:
    QTemporaryDir mDir;
    TestPair mTarget;
};

void TestRelay::initTestCase()
{
    QVERIFY(mDir.isValid());
    mTarget = selfSignedPair(QDir(mDir.path()), QStringLiteral("target"),
                             {QStringLiteral("localhost"), QStringLiteral("127.0.0.1")});
    QVERIFY(mTarget.ok);
}

void TestRelay::commandIsInListenMenuWithItsOwnShortcut()
{
    WindowFixture window;
    QAction *relay = command(window, "actRelayTo");
    QVERIFY(relay);
    QCOMPARE(relay->text(), QStringLiteral("Relay To..."));
    QVERIFY(window->cmdListen->actions().contains(relay));
    QCOMPARE(relay->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R));
    for (const QAction *other : window->findChildren<QAction *>()) {
        if (other != relay)
            QVERIFY2(other->shortcut() != relay->shortcut(), qPrintable(other->objectName()));
    }

    QVERIFY(window.showActive());
    QTest::keyClick(window.window.get(), Qt::Key_R, Qt::ControlModifier | Qt::AltModifier);
    QTRY_VERIFY(window->findChild<RelayDialog *>());
    QVERIFY(window->findChild<RelayDialog *>()->isVisible());
}

void TestRelay::badTargetIsRefusedAndNothingMade_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("box");

    const QString badHost = QStringLiteral("\"%1\" is not a host name or address to relay to.");
    const QString badPort =
        QStringLiteral("The target port must be a whole number from 1 to 65535, not \"%1\".");
    QTest::newRow("no host") << ""
                             << "80"
                             << "Relay To needs the target's host: a name or an address.";
    QTest::newRow("blank inside the host") << "local host"
                                           << "80" << badHost.arg("local host");
    QTest::newRow("port 0") << "127.0.0.1"
                            << "0" << badPort.arg("0");
    QTest::newRow("port past 65535") << "127.0.0.1"
                                     << "65536" << badPort.arg("65536");
    QTest::newRow("port not a number") << "127.0.0.1"
                                       << "http" << badPort.arg("http");
    QTest::newRow("port with a fraction") << "127.0.0.1"
                                          << "80.5" << badPort.arg("80.5");
}

void TestRelay::badTargetIsRefusedAndNothingMade()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, box);
    WindowFixture window;
    QList<frmMain::BoxIcon> icons;
    window->messageBoxHook = [&](frmMain::BoxIcon icon, const QString &) { icons.append(icon); };
    const QPointer<RelayDialog> dialog = answerRelayTo(window, host, port);
    QVERIFY(dialog);
    QCOMPARE(window.informationBoxes, QStringList{box});
    QCOMPARE(icons, QList<frmMain::BoxIcon>{frmMain::BoxIcon::Warning});
    // Still open to be put right, and nothing was begun.
    QVERIFY(dialog->isVisible());
    QCOMPARE(window->ListView1->topLevelItemCount(), 0);
    QVERIFY(window.log().isEmpty());
    QCOMPARE(window->mLineInUse[0], qint16(0));
    QVERIFY(RelayPreferences::load(*window->preferences()).host.isEmpty());

    dialog->findChild<QLineEdit *>(QStringLiteral("txtRelayHost"))->setText(loopback());
    dialog->findChild<QLineEdit *>(QStringLiteral("txtRelayPort"))->setText(QStringLiteral("8080"));
    dialog->accept();
    QCOMPARE(window.informationBoxes.size(), 1);
    QCOMPARE(window->ListView1->topLevelItemCount(), 1);
}

void TestRelay::choicesAreKeptInPreferencesOnly()
{
    WindowFixture window;
    QVERIFY(answerRelayTo(window, QStringLiteral(" ::1 "), QStringLiteral(" 8 443"), false, true));
    window->close();

    // The box offers the last answer; the settings file holds only its own lines.
    frmMain later(window.dir.path(), nullptr,
                  window.dir.filePath(QStringLiteral("preferences.ini")));
    later.findChild<QAction *>(QStringLiteral("actRelayTo"))->trigger();
    auto *dialog = later.findChild<RelayDialog *>();
    QVERIFY(dialog);
    QCOMPARE(dialog->findChild<QLineEdit *>(QStringLiteral("txtRelayHost"))->text(),
             QStringLiteral("::1"));
    QCOMPARE(dialog->findChild<QLineEdit *>(QStringLiteral("txtRelayPort"))->text(),
             QStringLiteral("8 443"));
    QVERIFY(!dialog->findChild<QCheckBox *>(QStringLiteral("chkRelayTlsClients"))->isChecked());
    QVERIFY(dialog->findChild<QCheckBox *>(QStringLiteral("chkRelayTlsTarget"))->isChecked());

    QFile settings(window.dir.filePath(QStringLiteral("peerlane.ini")));
    QVERIFY(settings.open(QIODevice::ReadOnly));
    const QByteArray kept = settings.readAll();
    QVERIFY(!kept.contains("8 443"));
    QVERIFY(!kept.contains("relay"));
    QSettings preferences(window.dir.filePath(QStringLiteral("preferences.ini")),
                          QSettings::IniFormat);
    QCOMPARE(preferences.value(QStringLiteral("relay/host")).toString(), QStringLiteral("::1"));
}

void TestRelay::listenerRowSaysWhereItRelays_data()
{
    QTest::addColumn<bool>("tlsClients");
    QTest::addColumn<bool>("tlsTarget");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("logged");

    QTest::newRow("plain") << false << false << "Listen, relay to 127.0.0.1:8080"
                           << "Line # 0 relays to 127.0.0.1 - 8080";
    QTest::newRow("TLS towards clients")
        << true << false << "Listen TLS, relay to 127.0.0.1:8080"
        << "Line # 0 relays to 127.0.0.1 - 8080 with TLS towards clients";
    QTest::newRow("TLS towards the target")
        << false << true << "Listen, relay to 127.0.0.1:8080 (TLS)"
        << "Line # 0 relays to 127.0.0.1 - 8080 with TLS towards the target";
    QTest::newRow("TLS both ways")
        << true << true << "Listen TLS, relay to 127.0.0.1:8080 (TLS)"
        << "Line # 0 relays to 127.0.0.1 - 8080 with TLS towards clients and the target";
}

void TestRelay::listenerRowSaysWhereItRelays()
{
    QFETCH(bool, tlsClients);
    QFETCH(bool, tlsTarget);
    QFETCH(QString, type);
    QFETCH(QString, logged);
    WindowFixture window;
    const int n = startRelay(window, 8080, tlsClients, tlsTarget);
    QCOMPARE(n, 0);
    QCOMPARE(typeCell(window, n), type);
    // Listen's own lines first, as Listen (with TLS) gives them.
    const qsizetype listening =
        logIndex(window, QStringLiteral("Listening on 127.0.0.1 - %1").arg(portOf(window, n)));
    QVERIFY(listening >= 0);
    QCOMPARE(window.log().constLast(), logged);
}

void TestRelay::pairedRowsNameEachOther()
{
    WindowFixture window;
    RelayedConnection relayed;
    QVERIFY(relayed.target.listen(QHostAddress::LocalHost, 0));
    const int n = startRelay(window, relayed.target.serverPort());
    const qsizetype before = window.log().size();
    QVERIFY(relayed.open(window, portOf(window, n)));
    QCOMPARE(relayed.clientLine, 1);
    QCOMPARE(relayed.targetLine, 2);
    const QString port = QString::number(relayed.target.serverPort());
    QVERIFY(waitLog(window, QStringLiteral("Connected to 127.0.0.1 - ") + port));
    QCOMPARE(
        window.log().mid(before, 5),
        (QStringList{QStringLiteral("Connection Request on Winsock # 0"),
                     QStringLiteral("Accepted on 127.0.0.1 - %1").arg(portOf(window, n)),
                     QStringLiteral("Accepted to 127.0.0.1 - %1").arg(relayed.client->localPort()),
                     QStringLiteral("Relaying line # 1 to 127.0.0.1 - %1 on line # 2").arg(port),
                     QStringLiteral("Connected to 127.0.0.1 - %1").arg(port)}));
    QCOMPARE(typeCell(window, 1), QStringLiteral("In") + Pairs + u'2');
    QCOMPARE(typeCell(window, 2), QStringLiteral("Out") + Pairs + u'1');
    QCOMPARE(rowForLine(window, 2)->text(0), loopback());
    QCOMPARE(rowForLine(window, 2)->text(3), port);

    // The relay carries bytes both ways, and each side's arrivals say which way they go.
    relayed.client->write("hello target");
    QTRY_COMPARE_WITH_TIMEOUT(relayed.atTarget, QByteArray("hello target"), Timeout);
    relayed.server->write("hello client");
    QTRY_COMPARE_WITH_TIMEOUT(relayed.atClient(), QByteArray("hello client"), Timeout);
    const QString pane = window->txtIn->text();
    QVERIFY2(pane.contains(QStringLiteral("\r\n-->127.0.0.1 - client to target - 12 bytes: "
                                          "\r\n\r\nhello target")),
             qPrintable(pane));
    QVERIFY(pane.contains(QStringLiteral("\r\n-->127.0.0.1 - target to client - 12 bytes: "
                                         "\r\n\r\nhello client")));
    QVERIFY(window.logHas(QStringLiteral(" 1 - 127.0.0.1 - Recv=12 bytes")));
    QVERIFY(window.logHas(QStringLiteral(" 2 - 127.0.0.1 - Recv=12 bytes")));
    QAction *utf8 = window->txtIn->findChild<QAction *>(QStringLiteral("actDataUtf8View"));
    utf8->trigger();
    auto *decoded = window->txtIn->findChild<Utf8View *>();
    QVERIFY(decoded);
    decoded->syncView();
    QVERIFY(decoded->text().contains(
        QStringLiteral("-->127.0.0.1 - target to client - 12 bytes: \r\n\r\nhello client")));
    utf8->trigger();
    const QStringList blocks = hexBlocks(window);
    QCOMPARE(blocks.size(), 2);
    QCOMPARE(blocks[0], QStringLiteral("Line #1 - 127.0.0.1 - %1 - client to target - 12 bytes:\n"
                                       "hello target")
                            .arg(relayed.client->localPort()));
    QCOMPARE(blocks[1].section(u'\n', 0, 0),
             QStringLiteral("Line #2 - 127.0.0.1 - %1 - target to client - 12 bytes:").arg(port));
}

void TestRelay::closeOnEitherRowClosesBoth_data()
{
    QTest::addColumn<bool>("targetRow");
    QTest::newRow("client's row") << false;
    QTest::newRow("target's row") << true;
}

void TestRelay::closeOnEitherRowClosesBoth()
{
    QFETCH(bool, targetRow);
    WindowFixture window;
    RelayedConnection relayed;
    QVERIFY(relayed.start(window));
    const int n = relayed.listener;
    QTRY_VERIFY_WITH_TIMEOUT(
        window.logHas(
            QStringLiteral("Connected to 127.0.0.1 - %1").arg(relayed.target.serverPort())),
        Timeout);
    QSignalSpy clientGone(relayed.client, &QTcpSocket::disconnected);
    QSignalSpy targetGone(relayed.server.get(), &QTcpSocket::disconnected);

    const int first = targetRow ? relayed.targetLine : relayed.clientLine;
    const int second = targetRow ? relayed.clientLine : relayed.targetLine;
    window.selectRow(window->findRow(first));
    const qsizetype before = window.log().size();
    window.click(window->cmdClose);
    QCOMPARE(window.log().mid(before),
             (QStringList{QStringLiteral("User Closed Line #") + spacedDecimal(first) +
                              QStringLiteral(" - 127.0.0.1"),
                          QStringLiteral("User Closed Line #") + spacedDecimal(second) +
                              QStringLiteral(" - 127.0.0.1")}));
    QCOMPARE(window->ListView1->topLevelItemCount(), 1);
    QVERIFY(window->Winsock[n]->isListener());
    QTRY_COMPARE_WITH_TIMEOUT(clientGone.count(), 1, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(targetGone.count(), 1, Timeout);

    // Both selected: each closes once.
    RelayedConnection again;
    QVERIFY(again.start(window));
    window.selectRow(window->findRow(again.clientLine));
    window.selectRow(window->findRow(again.targetLine));
    const qsizetype later = window.log().size();
    window.click(window->cmdClose);
    QCOMPARE(window.log().mid(later).filter(QStringLiteral("User Closed")).size(), 2);
    QCOMPARE(window->ListView1->topLevelItemCount(), 2);
}

void TestRelay::closeDuringFloodResetsTheTarget()
{
    WindowFixture window;
    RelayedConnection relayed;
    QVERIFY(relayed.start(window));
    // The target reads nothing until the pair is closed.
    BareEnd target(relayed.server.get());
    QVERIFY(target.valid());
    const QByteArray flood(16 << 20, 'f');
    relayed.client->write(flood);
    QTest::qWait(500);
    const int client = relayed.clientLine;
    const int out = relayed.targetLine;
    window.selectRow(window->findRow(client));
    const qsizetype before = window.log().size();
    window.click(window->cmdClose);
    const QStringList log = window.log().mid(before);
    QCOMPARE(log.size(), 3);
    QCOMPARE(log.at(1), QStringLiteral("User Closed Line #") + spacedDecimal(out) +
                            QStringLiteral(" - 127.0.0.1"));
    const QString dropped =
        QStringLiteral("Line #") + spacedDecimal(out) + QStringLiteral(" reset: ");
    QVERIFY2(log.at(2).startsWith(dropped) &&
                 log.at(2).endsWith(QStringLiteral(" bytes not yet sent were dropped")),
             qPrintable(log.join(u'\n')));
    // A cut stream never ends as a finished one.
    QVERIFY(QTest::qWaitFor([&] { return target.ended(); }, Timeout));
    QCOMPARE(target.end, QStringLiteral("reset"));
    QVERIFY(target.received.size() < flood.size());
}

void TestRelay::peerCloseLeavesTheOtherRowWithoutPartner()
{
    WindowFixture window;
    RelayedConnection relayed;
    QVERIFY(relayed.start(window));
    const int n = relayed.listener;
    BareEnd target(relayed.server.get());
    QVERIFY(target.valid());

    relayed.client->write("last words");
    relayed.client->disconnectFromHost();
    QTRY_VERIFY_WITH_TIMEOUT(
        window.logHas(QStringLiteral("Line #1 - 127.0.0.1: closed connection.")), Timeout);
    // Its bytes, then its FIN, reach the target; the target's line stays.
    QVERIFY(QTest::qWaitFor([&] { return target.ended(); }, Timeout));
    QCOMPARE(target.received, QByteArray("last words"));
    QCOMPARE(target.end, QStringLiteral("FIN"));
    QVERIFY(!rowForLine(window, 1));
    QCOMPARE(typeCell(window, 2), QStringLiteral("Out") + Pairs + QStringLiteral("closed"));

    // Number 1 now names another connection, which is no partner of line 2.
    Peers other;
    QCOMPARE(acceptPeer(window, other, portOf(window, n)), 1);
    QCOMPARE(typeCell(window, 2), QStringLiteral("Out") + Pairs + QStringLiteral("closed"));
    target.close();
    QTRY_VERIFY_WITH_TIMEOUT(!rowForLine(window, 2), Timeout);
}

void TestRelay::rowOverwrittenByHandIsRemadeFromThePair()
{
    WindowFixture window;
    RelayedConnection relayed;
    QVERIFY(relayed.start(window));
    BareEnd target(relayed.server.get());
    QVERIFY(target.valid());
    rowForLine(window, 2)->setText(TypeColumn, QStringLiteral("In TLS, relay to ::1"));

    relayed.client->disconnectFromHost();
    QTRY_VERIFY_WITH_TIMEOUT(!rowForLine(window, 1), Timeout);
    QCOMPARE(typeCell(window, 2), QStringLiteral("Out") + Pairs + QStringLiteral("closed"));
}

void TestRelay::resetIsPassedOn()
{
    WindowFixture window;
    RelayedConnection relayed;
    QVERIFY(relayed.start(window));
    BareEnd target(relayed.server.get());
    QVERIFY(target.valid());
    // No lingering: the close is a reset.
    const linger none{1, 0};
    QCOMPARE(::setsockopt(int(relayed.client->socketDescriptor()), SOL_SOCKET, SO_LINGER, &none,
                          sizeof none),
             0);
    relayed.client->abort();
    QVERIFY(QTest::qWaitFor([&] { return target.ended(); }, Timeout));
    QCOMPARE(target.end, QStringLiteral("reset"));
    QVERIFY2(window.logHas(QStringLiteral(
                 "Line # 2 reset: relay partner line # 1 was reset - Connection reset by peer")),
             qPrintable(window.log().join(u'\n')));
    QTRY_COMPARE_WITH_TIMEOUT(window->ListView1->topLevelItemCount(), 1, Timeout);
}

void TestRelay::tlsChurnLeavesNoPairBehind()
{
    // Clients that go at every stage of a TLS relay's life: none may leave its pair behind.
    QTcpServer target;
    QVERIFY(target.listen(QHostAddress::LocalHost, 0));
    std::vector<std::unique_ptr<QTcpSocket>> targetEnds;
    connect(&target, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *end = target.nextPendingConnection())
            targetEnds.emplace_back(end);
    });
    WindowFixture window;
    const int n = startRelay(window, target.serverPort(), true, false);
    QVERIFY(n >= 0);
    for (int round = 0; round < 24; ++round) {
        auto client = std::make_unique<QSslSocket>();
        client->setPeerVerifyMode(QSslSocket::VerifyNone);
        QSslSocket *raw = client.get();
        bool encrypted = false;
        connect(raw, &QSslSocket::encrypted, raw, [&] { encrypted = true; });
        raw->connectToHostEncrypted(QStringLiteral("127.0.0.1"), portOf(window, n));
        switch (round % 4) {
        case 0: // before the accept
            break;
        case 1: // inside the handshake
            QTRY_VERIFY_WITH_TIMEOUT(raw->state() == QAbstractSocket::ConnectedState, Timeout);
            break;
        case 2: // once encrypted
            QTRY_VERIFY_WITH_TIMEOUT(encrypted, Timeout);
            break;
        case 3: // after sending through
            QTRY_VERIFY_WITH_TIMEOUT(encrypted, Timeout);
            raw->write("through\n");
            QTest::qWait(5);
            break;
        }
        if (round % 2)
            robustness::resetConnection(raw);
        else
            raw->abort();
    }
    // Every target end the relay made is closed with its client, and only the listener
    // stays.
    QTRY_COMPARE_WITH_TIMEOUT(window->ListView1->topLevelItemCount(), 1, 20000);
    QVERIFY(window->Winsock[n] && window->Winsock[n]->isListener());
    for (const auto &end : targetEnds)
        QTRY_VERIFY_WITH_TIMEOUT(end->state() == QAbstractSocket::UnconnectedState, Timeout);
}

void TestRelay::halfCloseTowardsTlsTarget_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<QString>("targetEnd");

    // Qt's TLS sockets cannot end one way only: the relay ends the session and says so,
    // rather than blaming the target for a close it did not make.
    const QString ours = QStringLiteral(
        ": connection closed by this side (its relay partner closed, and TLS here cannot end "
        "one way only: close_notify sent).");
    QTest::newRow("TLS 1.3") << "1.3" << false << ours;
    QTest::newRow("TLS 1.2") << "1.2" << false << ours;
}

void TestRelay::halfCloseTowardsTlsTarget()
{
    QFETCH(QString, version);
    QFETCH(bool, answered);
    QFETCH(QString, targetEnd);
    ScriptPeer server;
    QVERIFY(server.start({QStringLiteral("halfclose-server"), QStringLiteral("0"),
                          QStringLiteral("cert=") + mTarget.certificate,
                          QStringLiteral("key=") + mTarget.key,
                          QStringLiteral("version=") + version, QStringLiteral("delay=0.3")}));
    const quint16 serverPort = server.port;
    const auto serverSaid = [&](const QByteArray &text) { return server.said(text); };

    WindowFixture window;
    const int n = startRelay(window, serverPort, false, true);
    QVERIFY(n >= 0);
    Peers peers;
    QTcpSocket *client = peers.connectTo(portOf(window, n));
    QVERIFY(window.acceptedLine(client, Timeout) >= 0);
    QVERIFY(serverSaid("VERSION TLSv" + version.toLatin1()));
    client->write("request\n");
    QVERIFY(client->flush());
    QTRY_VERIFY_WITH_TIMEOUT(window->txtIn->text().contains(QStringLiteral("request")), Timeout);
    QSignalSpy clientGone(client, &QTcpSocket::disconnected);
    // The client has said all it will; it still waits for the answer.
    QCOMPARE(::shutdown(int(client->socketDescriptor()), SHUT_WR), 0);
    QVERIFY(serverSaid("GOT request"));
    QVERIFY2(server.output.contains("END clean"), server.output.constData());
    QTRY_COMPARE_WITH_TIMEOUT(clientGone.count(), 1, Timeout);
    QCOMPARE(peers.received.front(), answered ? QByteArray("reply to request\n") : QByteArray());
    const QString targetLine = QStringLiteral("Line #2 - 127.0.0.1") + targetEnd;
    QTRY_VERIFY2_WITH_TIMEOUT(window.logHas(targetLine), qPrintable(window.log().join(u'\n')),
                              Timeout);
    QVERIFY(window.log().filter(QStringLiteral("truncated")).isEmpty());
}

void TestRelay::targetThatCannotBeReachedClosesTheClient_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("lookup");
    QTest::addColumn<QString>("failure");
    QTest::newRow("refused") << loopback() << false << "Winsock Err #10061";
    QTest::newRow("name that does not resolve")
        << "no-such-host.invalid" << true << "Winsock Err #11001";
}

void TestRelay::targetThatCannotBeReachedClosesTheClient()
{
    QFETCH(QString, host);
    QFETCH(bool, lookup);
    QFETCH(QString, failure);
    if (lookup)
        REQUIRE_ISOLATED_NETWORK();
    WindowFixture window;
    const int n = startRelay(window, freePort(), false, false, host);
    QCOMPARE(n, 0);
    Peers peers;
    QTcpSocket *client = peers.connectTo(portOf(window, n));
    QSignalSpy gone(client, &QTcpSocket::disconnected);
    QTRY_COMPARE_WITH_TIMEOUT(gone.count(), 1, Timeout);
    const QString error = logStarting(window, QStringLiteral(" 2 - "));
    QVERIFY2(error.contains(failure), qPrintable(window.log().join(u'\n')));
    const QString why =
        logStarting(window, QStringLiteral("Line # 1 closed: relay partner line # 2 failed - "));
    QVERIFY2(!why.isEmpty(), qPrintable(window.log().join(u'\n')));
    QVERIFY(window.log().indexOf(why) > window.log().indexOf(error));
    // The listener stays and relays the next client too.
    QTRY_COMPARE_WITH_TIMEOUT(window->ListView1->topLevelItemCount(), 1, Timeout);
    QVERIFY(window->Winsock[n]->isListener());
    QTcpSocket *next = peers.connectTo(portOf(window, n));
    QSignalSpy nextGone(next, &QTcpSocket::disconnected);
    QTRY_COMPARE_WITH_TIMEOUT(nextGone.count(), 1, Timeout);
}

void TestRelay::noFreeLineForTargetClosesTheClient()
{
    WindowFixture window;
    QTcpServer target;
    QVERIFY(target.listen(QHostAddress::LocalHost, 0));
    const int n = startRelay(window, target.serverPort());
    // Lines 1 to 99 listen elsewhere: the client takes 100, the last one.
    window->txtPort->setText(QStringLiteral("0"));
    for (int i = 1; i < frmMain::LineCount - 1; ++i)
        window.click(window->cmdListen);
    QCOMPARE(window->ListView1->topLevelItemCount(), frmMain::LineCount - 1);
    Peers peers;
    QTcpSocket *client = peers.connectTo(portOf(window, n));
    QSignalSpy gone(client, &QTcpSocket::disconnected);
    QTRY_COMPARE_WITH_TIMEOUT(gone.count(), 1, Timeout);
    QCOMPARE(window.log().constLast(),
             QStringLiteral("No free lines to relay line # 100 to 127.0.0.1 - %1: line # 100 "
                            "closed.")
                 .arg(target.serverPort()));
    QVERIFY(!target.hasPendingConnections());
    QCOMPARE(window->ListView1->topLevelItemCount(), frmMain::LineCount - 1);
    QCOMPARE(window->mLineInUse[100], qint16(0));
}

void TestRelay::commandsWorkOnEitherLine()
{
    WindowFixture window;
    RelayedConnection relayed;
    QVERIFY(relayed.start(window));
    command(window, "actDataShowTimes")->trigger();
    const auto select = [&](int line) {
        window->ListView1->clearSelection();
        window.selectRow(window->findRow(line));
    };

    // Recorded, and shown with its time, as any arrival.
    const QString recording = window.dir.filePath(QStringLiteral("client.bin"));
    window->fileDialogHook = [&](const QString &, bool) { return recording; };
    select(relayed.clientLine);
    command(window, "actRecordToFile")->trigger();
    relayed.client->write("PING 1\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(relayed.atTarget, QByteArray("PING 1\r\n"), Timeout);
    QTRY_VERIFY_WITH_TIMEOUT(window->txtIn->text().contains(QStringLiteral("PING 1")), Timeout);
    static const QRegularExpression timed(
        QStringLiteral("\r\n\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d -->127\\.0\\.0\\.1 - client to "
                       "target - 8 bytes: \r\n"));
    QVERIFY2(timed.match(window->txtIn->text()).hasMatch(), qPrintable(window->txtIn->text()));

    // Typed sends go to the line's own peer, between the relayed bytes.
    select(relayed.clientLine);
    window->txtOut->setText(QStringLiteral("to the client\r\n"));
    window.click(window->cmdSend);
    QTRY_COMPARE_WITH_TIMEOUT(relayed.atClient(), QByteArray("to the client\r\n"), Timeout);
    select(relayed.targetLine);
    window->txtOut->setText(QStringLiteral("to the target\r\n"));
    window.click(window->cmdSend);
    QTRY_COMPARE_WITH_TIMEOUT(relayed.atTarget, QByteArray("PING 1\r\nto the target\r\n"), Timeout);

    // A file, a repeat and automatic replies on the target's line.
    const QString file = window.dir.filePath(QStringLiteral("send.bin"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(QByteArray("\x00\x01\xff file", 8));
    out.close();
    window->fileDialogHook = [&](const QString &, bool) { return file; };
    select(relayed.targetLine);
    command(window, "actSendFile")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(relayed.atTarget.endsWith(QByteArray("\x00\x01\xff file", 8)),
                             Timeout);
    relayed.atTarget.clear();
    const SelectedLine targetLine = window->selectedLines().constFirst();
    window->repeatCommands()->start({targetLine}, QStringLiteral("tick;"), 5, 3);
    QTRY_COMPARE_WITH_TIMEOUT(relayed.atTarget, QByteArray("tick;tick;tick;"), Timeout);
    relayed.atTarget.clear();
    window->autoReplyCommands()->setRules(
        {ReplyRule{QStringLiteral("ping"), ReplyRule::Match::Text, QStringLiteral("PING"),
                   ReplyRule::Form::Text, QStringLiteral("PONG\r\n")}});
    window->autoReplyCommands()->setOn(relayed.targetLine, true);
    relayed.atClient().clear();
    relayed.server->write("PING 2\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(relayed.atTarget, QByteArray("PONG\r\n"), Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(relayed.atClient(), QByteArray("PING 2\r\n"), Timeout);

    select(relayed.clientLine);
    command(window, "actStopRecording")->trigger();
    QFile recorded(recording);
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    QCOMPARE(recorded.readAll(), QByteArray("PING 1\r\n"));
}

void TestRelay::curlGetsPageThroughRelay()
{
    if (!ProgramPeer::available(QStringLiteral("curl")))
        QSKIP("needs curl");
    QTemporaryDir site;
    QByteArray page(40000, Qt::Uninitialized);
    for (qsizetype i = 0; i < page.size(); ++i)
        page[i] = char((i * 7 + i / 256) & 0xff);
    QFile file(site.filePath(QStringLiteral("page.bin")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(page) == page.size());
    file.close();
    const quint16 webPort = freePort();
    ProgramPeer web;
    web.start(QStringLiteral("python3"),
              {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
               QString::number(webPort), QStringLiteral("--bind"), loopback(),
               QStringLiteral("--directory"), site.path()});
    QVERIFY(QTest::qWaitFor(
        [&] {
            web.errors.append(web.process.readAllStandardOutput());
            return web.errors.contains("Serving HTTP");
        },
        Timeout));

    WindowFixture window;
    const int n = startRelay(window, webPort);
    const QString saved = site.filePath(QStringLiteral("got.bin"));
    ProgramPeer curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("20"),
                QStringLiteral("-o"), saved,
                QStringLiteral("http://127.0.0.1:%1/page.bin").arg(portOf(window, n))});
    QVERIFY(waitFinished(curl, 2 * Timeout));
    QCOMPARE(curl.process.exitCode(), 0);
    QFile got(saved);
    QVERIFY(got.open(QIODevice::ReadOnly));
    QVERIFY(got.readAll() == page);

    const QString pane = window->txtIn->text();
    QVERIFY(pane.contains(QStringLiteral("-->127.0.0.1 - client to target - ")));
    QVERIFY(pane.contains(QStringLiteral("\r\n\r\nGET /page.bin HTTP/1.1\r\n")));
    QVERIFY(pane.contains(QStringLiteral("-->127.0.0.1 - target to client - ")));
    QVERIFY(pane.contains(QStringLiteral("HTTP/1.0 200 OK\r\n")));
    QVERIFY(pane.contains(QString::fromLatin1(page.right(100))));
    // Both ends closed: the pair's rows are gone, the listener stays.
    QTRY_COMPARE_WITH_TIMEOUT(window->ListView1->topLevelItemCount(), 1, Timeout);
}

void TestRelay::mqttThroughRelay_data()
{
    QTest::addColumn<bool>("tls");
    QTest::newRow("plain") << false;
    QTest::newRow("TLS on both sides") << true;
}

void TestRelay::mqttThroughRelay()
{
    QFETCH(bool, tls);
    MqttBroker broker;
    if (!broker.available() || !ProgramPeer::available(QStringLiteral("mosquitto_sub")))
        QSKIP("needs mosquitto and its clients");
    const quint16 brokerPort = freePort();
    // Run by root, the broker would read its key as another user, who may not.
    const passwd *user = getpwuid(geteuid());
    QVERIFY(user);
    QVERIFY2(broker.start(brokerPort, tls ? QStringLiteral("certfile %1\nkeyfile %2\nuser %3\n")
                                                .arg(mTarget.certificate, mTarget.key,
                                                     QString::fromLocal8Bit(user->pw_name))
                                          : QString()),
             broker.peer.errors.constData());
    WindowFixture window;
    const int n = startRelay(window, brokerPort, tls, tls);
    QVERIFY(n >= 0);
    QStringList common{QStringLiteral("-h"), loopback(),
                       QStringLiteral("-p"), QString::number(portOf(window, n)),
                       QStringLiteral("-t"), QStringLiteral("relay/test")};
    if (tls)
        common << QStringLiteral("--cafile") << loggedCertificateFile(window);

    ProgramPeer sub;
    sub.start(QStringLiteral("mosquitto_sub"),
              common + QStringList{QStringLiteral("-C"), QStringLiteral("1"), QStringLiteral("-i"),
                                   QStringLiteral("relay-sub")});
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     broker.peer.errors.append(broker.peer.process.readAllStandardError());
                     return broker.peer.errors.contains("Received SUBSCRIBE from relay-sub");
                 },
                 Timeout),
             broker.peer.errors.constData());
    ProgramPeer pub;
    pub.start(QStringLiteral("mosquitto_pub"),
              common + QStringList{QStringLiteral("-m"), QStringLiteral("through the relay"),
                                   QStringLiteral("-i"), QStringLiteral("relay-pub")});
    QVERIFY(waitFinished(pub));
    QCOMPARE(pub.process.exitCode(), 0);
    QVERIFY(waitFinished(sub));
    QCOMPARE(sub.process.readAllStandardOutput(), QByteArray("through the relay\n"));

    // Each CONNECT shows in the Hex View as it left its client, decrypted when TLS carried it.
    int connects = 0;
    for (const QString &block : hexBlocks(window)) {
        if (block.contains(QStringLiteral(" - client to target - ")) &&
            block.section(u'\n', 1).contains(QStringLiteral("MQTT")))
            ++connects;
    }
    QCOMPARE(connects, 2);
    if (tls)
        QCOMPARE(window.log().filter(QStringLiteral("TLS on line #")).size(), 4);
    // Each client's close reaches the broker, whose close ends the pair: no row is left over.
    QTRY_COMPARE_WITH_TIMEOUT(window->ListView1->topLevelItemCount(), 1, Timeout);
}

void TestRelay::starttlsUpgradedInTheMiddle_data()
{
    QTest::addColumn<bool>("serverSideFirst");
    QTest::newRow("server side chosen once STARTTLS passed") << false;
    QTest::newRow("server side chosen as the rows appear") << true;
}

void TestRelay::starttlsUpgradedInTheMiddle()
{
    QFETCH(bool, serverSideFirst);
    ScriptPeer server;
    QVERIFY(server.start({QStringLiteral("smtp-server"), QStringLiteral("0"),
                          QStringLiteral("cert=") + mTarget.certificate,
                          QStringLiteral("key=") + mTarget.key}));
    const quint16 serverPort = server.port;
    const auto serverSaid = [&](const QByteArray &text) { return server.said(text); };

    WindowFixture window;
    const int n = startRelay(window, serverPort);
    ProgramPeer client;
    client.start(QStringLiteral("openssl"),
                 {QStringLiteral("s_client"), QStringLiteral("-connect"),
                  QStringLiteral("127.0.0.1:%1").arg(portOf(window, n)),
                  QStringLiteral("-starttls"), QStringLiteral("smtp"), QStringLiteral("-quiet")});
    // The relay's client side awaits the hello before the go-ahead passes (what comes before
    // the hello passes as plaintext); its target side starts the handshake after it has.
    const auto startServerSide = [&] {
        window->ListView1->clearSelection();
        window.selectRow(window->findRow(1));
        command(window, "actStartTlsServer")->trigger();
        return waitLog(window, QStringLiteral("Starting TLS as server on line # 1"));
    };
    if (serverSideFirst) {
        QTRY_VERIFY_WITH_TIMEOUT(rowForLine(window, 2), Timeout);
        QVERIFY(startServerSide());
    }
    QVERIFY(serverSaid("PLAIN STARTTLS"));
    QVERIFY(window->txtIn->text().contains(QStringLiteral("250 STARTTLS")));
    if (!serverSideFirst)
        QVERIFY(startServerSide());
    server.program.process.write("go\n");
    QTRY_VERIFY_WITH_TIMEOUT(window->txtIn->text().contains(QStringLiteral("220 go ahead")),
                             Timeout);
    window->ListView1->clearSelection();
    window.selectRow(window->findRow(2));
    command(window, "actStartTlsClient")->trigger();
    QVERIFY(waitLog(window, QStringLiteral("TLS on line # 1 - 127.0.0.1: ")));
    QVERIFY(waitLog(window, QStringLiteral("TLS on line # 2 - 127.0.0.1: ")));
    QVERIFY(serverSaid("VERSION TLS"));
    QCOMPARE(typeCell(window, 1), QStringLiteral("In TLS") + Pairs + u'2');
    QCOMPARE(typeCell(window, 2), QStringLiteral("Out TLS") + Pairs + u'1');

    // Encrypted on both wires, plain in the middle.
    client.process.write("MAIL FROM:<me@localhost>\r\n");
    QVERIFY(serverSaid("GOT MAIL FROM:<me@localhost>"));
    QByteArray answer;
    QVERIFY(QTest::qWaitFor(
        [&] {
            answer.append(client.process.readAllStandardOutput());
            return answer.contains("250 got MAIL FROM:<me@localhost>");
        },
        Timeout));
    const QString pane = window->txtIn->text();
    QVERIFY(pane.contains(QStringLiteral("client to target - 26 bytes: \r\n\r\n"
                                         "MAIL FROM:<me@localhost>\r\n")));
    QVERIFY(pane.contains(QStringLiteral("target to client - 34 bytes: \r\n\r\n"
                                         "250 got MAIL FROM:<me@localhost>\r\n")));
}

QTEST_MAIN(TestRelay)
#include "tst_relay.moc"
