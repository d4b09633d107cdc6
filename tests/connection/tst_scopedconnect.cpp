/*
 * Types scoped IPv6 addresses into the Connect fields and the Relay To dialog, and checks that
 * data gets through to or from a QTcpServer on lo. QTEST_MAIN calls initMain before the
 * application object exists; it prepares lo and leaves in noLinkLocal the reason when the
 * link-local address cannot be had. Tests that need that address read the text and skip, while the
 * plain loopback row runs regardless.
 */
#include "connectionfixture.h"
#include "tlswindow.h"

#include "window/relaydialog.h"

#include <QCheckBox>
#include <QNetworkInterface>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sched.h>

using namespace tlswindow;

// Connect and Relay To an IPv6 address with a scope: its interface given by name or by
// number. lo gets a link-local address in a network namespace of this test's own; in the
// one the other tests share, that address would leave the resolver asking for IPv6 only,
// and "localhost" would no longer be found.
class tst_ScopedConnect : public QObject
{
    Q_OBJECT

public:
    // Before QApplication, so every thread the test starts is in the namespace.
    static void initMain();

private slots:
    void connectReachesScopedAddress_data();
    void connectReachesScopedAddress();
    void relayToReachesScopedTarget();

private:
    static QString noLinkLocal; // why lo has no fe80::1 here, or empty
};

// Static because initMain fills it before any test object exists.
QString tst_ScopedConnect::noLinkLocal;

void tst_ScopedConnect::initMain()
{
    if (::unshare(CLONE_NEWNET) != 0) {
        noLinkLocal = QStringLiteral("no network namespace of its own: %1")
                          .arg(QString::fromLocal8Bit(std::strerror(errno)));
        // Leaving here keeps the commands below from changing lo in the namespace shared with
        // other tests.
        return;
    }
    // A new namespace starts with lo down.
    if (std::system("ip link set lo up") != 0)
        qFatal("lo cannot be brought up in the test's own network namespace");
    // nodad skips duplicate address detection, so the address can be bound at once instead of
    // being tentative for a while. A failure here only skips tests, whereas lo staying down ends
    // the run.
    if (std::system("ip -6 addr add fe80::1/64 dev lo nodad") != 0)
        noLinkLocal = QStringLiteral("ip cannot give lo the address fe80::1");
}

namespace {

// Sends real key events, so validators and edit handlers act as they would for a user.
void type(QLineEdit *edit, const QString &text)
{
    edit->clear();
    QTest::keyClicks(edit, text);
}

QString linkLocalByNumber()
{
    // The index is looked up at run time, after initMain has chosen the namespace; an index of 1
    // gives a scope of "%1".
    return QStringLiteral("fe80::1%") +
           QString::number(QNetworkInterface::interfaceIndexFromName(QStringLiteral("lo")));
}

} // namespace

void tst_ScopedConnect::connectReachesScopedAddress_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("listenOn");
    QTest::newRow("link-local, interface by name") << "fe80::1%lo"
                                                   << "fe80::1%lo";
    QTest::newRow("link-local, interface by number") << linkLocalByNumber() << "fe80::1%lo";
    // The server listens without a scope here, so the scope typed by the user must not keep the
    // connection from reaching it.
    QTest::newRow("loopback with a scope") << "::1%lo"
                                           << "::1";
}

void tst_ScopedConnect::connectReachesScopedAddress()
{
    QFETCH(QString, host);
    QFETCH(QString, listenOn);
    if (listenOn.startsWith(QStringLiteral("fe80")) && !noLinkLocal.isEmpty())
        QSKIP(qPrintable(noLinkLocal));
    WindowFixture window;
    QTcpServer server;
    QVERIFY2(server.listen(QHostAddress(listenOn), 0), qPrintable(server.errorString()));
    const QString port = QString::number(server.serverPort());

    type(window->txtIPConnect, host);
    type(window->txtCRemotePort, port);
    // Local port 0 lets the system pick a free one.
    type(window->txtCPort, QStringLiteral("0"));
    window.click(window->cmdConnect);
    // Checked right after the click, so the line must be logged at once. value() gives an empty
    // string for a missing entry, which fails the comparison rather than reading out of range.
    QCOMPARE(window.log().value(1), QStringLiteral("Connecting to %1 - %2").arg(host, port));
    QTRY_COMPARE_WITH_TIMEOUT(window.log().value(2),
                              QStringLiteral("Connected to %1 - %2").arg(host, port), Timeout);
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), Timeout);
    QTcpSocket *peer = server.nextPendingConnection();
    // Matching ports prove that the accepted connection is the window's own.
    QCOMPARE(peer->peerPort(), quint16(window->Winsock[0]->localPort()));
    QCOMPARE(rowForLine(window, 0)->text(4), QStringLiteral("Out"));

    peer->write("hello");
    QTRY_VERIFY_WITH_TIMEOUT(window->txtIn->text().endsWith(QStringLiteral("hello")), Timeout);
}

void tst_ScopedConnect::relayToReachesScopedTarget()
{
    if (!noLinkLocal.isEmpty())
        QSKIP(qPrintable(noLinkLocal));
    WindowFixture window;
    QTcpServer target;
    QVERIFY2(target.listen(QHostAddress(QStringLiteral("fe80::1%lo")), 0),
             qPrintable(target.errorString()));

    // Clients come in over IPv4 while the target is IPv6, so the relay joins two address families.
    window->txtIP->setText(loopback());
    window->txtPort->setText(QStringLiteral("0"));
    command(window, "actRelayTo")->trigger();
    auto *dialog = window->findChild<RelayDialog *>();
    QVERIFY(dialog);
    dialog->findChild<QLineEdit *>(QStringLiteral("txtRelayHost"))
        ->setText(QStringLiteral("fe80::1%lo"));
    dialog->findChild<QLineEdit *>(QStringLiteral("txtRelayPort"))
        ->setText(QString::number(target.serverPort()));
    // Both ends of this test are plain sockets, so TLS is turned off on either side.
    dialog->findChild<QCheckBox *>(QStringLiteral("chkRelayTlsClients"))->setChecked(false);
    dialog->findChild<QCheckBox *>(QStringLiteral("chkRelayTlsTarget"))->setChecked(false);
    dialog->accept();
    // Read straight after accept(), so the listening line must already exist when that returns.
    const int listener = newestLine(window);
    QVERIFY(listener >= 0 && window->Winsock[listener]->isListener());

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(window->Winsock[listener]->localPort()));
    QTRY_VERIFY_WITH_TIMEOUT(target.hasPendingConnections(), Timeout);
    QTcpSocket *server = target.nextPendingConnection();
    client.write("through");
    QByteArray arrived;
    // The macro evaluates its first argument again on each try, so += gathers the bytes even if
    // they arrive in pieces.
    QTRY_COMPARE_WITH_TIMEOUT(arrived += server->readAll(), QByteArray("through"), Timeout);
}

QTEST_MAIN(tst_ScopedConnect)
#include "tst_scopedconnect.moc"
