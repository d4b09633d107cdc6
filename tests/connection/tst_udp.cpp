/*
 * Drives whole windows over loopback: a test triggers the window's own actions, lets peer sockets
 * or outside programs exchange datagrams with a line, and then reads the log, the table and the
 * data pane. UdpWindow holds the steps the tests share and UdpPeer is the other end. Arrivals come
 * in through the event loop, so tests wait for a log line or for a peer's count before checking
 * them, while the outcome of a command is often checked right after its trigger. Every test builds
 * its own window, so line numbers start afresh. Tests that need an outside program or the isolated
 * network skip themselves when it is absent.
 */
#include "connectionfixture.h"

#include "base/numbers.h"
#include "base/replyrules.h"
#include "connection/autoreplycommands.h"
#include "lines/datagramline.h"
#include "window/hexview.h"
#include "window/utf8view.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QSpinBox>
#include <QUdpSocket>

#include <algorithm>

// UDP lines in the window, against real peers on loopback: what arrives is named by its
// sender and kept apart datagram by datagram, each Send is one datagram, and the commands
// every line has work on them.
class tst_Udp : public QObject
{
    Q_OBJECT

private slots:
    void shortcutsReachTheUdpCommands();
    void arrivalNamesItsSender_data();
    void arrivalNamesItsSender();
    void datagramsStayApartInEveryView();
    void sendsGoToTheLatestSenderOrToSendTo();
    void sendToRemakesAnOverwrittenTypeCell();
    void sendWithNoDestinationIsRefused();
    void sendToAnUnknownHostFallsBackToTheLatestSender();
    void everySendModeIsOneDatagram_data();
    void everySendModeIsOneDatagram();
    void largestDatagramGoesWholeAndOneMoreIsRefused_data();
    void largestDatagramGoesWholeAndOneMoreIsRefused();
    void connectOnUdpTalksToItsPeer();
    void connectOnUdpLooksUpAName();
    void unreachablePortIsLoggedAndTheLineStays();
    void badAddressesAndPortsAreLogged_data();
    void badAddressesAndPortsAreLogged();
    void dnsmasqAnswersAHexQuery();
    void loggerReachesListenOnUdp();
    void multicastGroupIsJoinedAndLeft();
    void autoReplyAnswersEachDatagramItsSender();
    void repeatSendsOneDatagramPerTick();
    void recordingKeepsEachPayload();
    void sendFileIsRefusedForUdpLines();
    void commandsOfOneKindSaySoOnTheOther();
    void udpAndTcpLinesShareTheNumbers();
};

namespace {

// A peer the test holds: a UDP socket on loopback that keeps what it receives.
class UdpPeer
{
public:
    // Port 0 lets the system pick a free one, which port() then reports. A failed bind is only
    // recorded in bound, so tests that ask for a particular port or address check it themselves.
    explicit UdpPeer(const QHostAddress &at = QHostAddress(QHostAddress::LocalHost),
                     quint16 port = 0)
    {
        bound = socket.bind(at, port);
        QObject::connect(&socket, &QUdpSocket::readyRead, &socket, [this] {
            // Reads until nothing is pending, because QUdpSocket does not signal readyRead again
            // while a datagram is left unread. An empty datagram is appended as an empty array and
            // so counts as one.
            while (socket.hasPendingDatagrams())
                received.append(socket.receiveDatagram().data());
        });
    }

    quint16 port() const { return socket.localPort(); }
    void send(const QByteArray &bytes, quint16 to)
    {
        // Sends to the peer's own address at the given port, so it reaches lines listening on that
        // same address.
        socket.writeDatagram(bytes, socket.localAddress(), to);
    }
    bool waitFor(qsizetype count)
    {
        // Keeps the event loop turning, which is what runs the readyRead handler. It returns as
        // soon as count is reached; tests compare the whole received list afterwards to catch
        // wrong or extra datagrams.
        return QTest::qWaitFor([&] { return received.size() >= count; }, Timeout);
    }

    QUdpSocket socket;
    bool bound = false;
    QList<QByteArray> received;
};

// A Python program, run to its end, for what a peer other than ours does.
QByteArray runPython(const QString &program, const QStringList &arguments = {})
{
    // With -c, Python puts the arguments from sys.argv[1] on. The wait does not run the window's
    // event loop, so datagrams sent to a line meanwhile stay in its socket until the test waits
    // again.
    QProcess python;
    python.start(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), program} + arguments);
    // Also false when python3 could not be started, so an empty result stands for any kind of
    // failure.
    if (!python.waitForFinished(Timeout))
        return QByteArray();
    return python.readAllStandardOutput();
}

// Prints the size of each datagram it receives, one a line, until one of 3 bytes comes;
// its port first.
const QString SizesReceiver = QStringLiteral(R"(import socket, sys
s = socket.socket(socket.AF_INET6 if ':' in sys.argv[1] else socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], 0)); s.settimeout(10)
print(s.getsockname()[1], flush=True)
while True:
    n = len(s.recv(70000)); print(n, flush=True)
    if n == 3: break
)");

struct UdpWindow : WindowFixture
{
    // Finds the action by object name anywhere below the window, so it does not matter which
    // widget owns it.
    QAction *command(const char *name) const
    {
        return window->findChild<QAction *>(QLatin1String(name));
    }

    // The line a command just added a row for, or -1.
    int added(int rowsBefore) const
    {
        // New rows go to the end, so the old row count is the index of the new row: with 1 row
        // before and 2 after, row 1 is asked for its line. No new row means the command was
        // refused.
        return window->ListView1->topLevelItemCount() > rowsBefore ? window->rowLine(rowsBefore)
                                                                   : -1;
    }

    // Does not wait: the row is expected by the time trigger() returns. Port "0" takes a free
    // port, so tests running side by side do not collide; port(n) tells which it became.
    int listenUdp(const QString &address = loopback(), const QString &port = QStringLiteral("0"))
    {
        window->txtIP->setText(address);
        window->txtPort->setText(port);
        const int rows = window->ListView1->topLevelItemCount();
        command("actListenUdp")->trigger();
        return added(rows);
    }

    quint16 port(int n) const { return quint16(window->Winsock[n]->localPort()); }

    // Connect on UDP, once the line stands.
    int connectUdp(const QString &host, quint16 remote)
    {
        // The fields are those of the connect side, separate from the ones listenUdp fills. Local
        // port 0 leaves the choice to the system.
        window->txtIPConnect->setText(host);
        window->txtCPort->setText(QStringLiteral("0"));
        window->txtCRemotePort->setText(QString::number(remote));
        const int rows = window->ListView1->topLevelItemCount();
        command("actConnectUdp")->trigger();
        const int n = added(rows);
        const QString connected = QStringLiteral("Connected to %1 - %2").arg(host).arg(remote);
        // The row appears at once, but the line may still be looking up a name, so its "Connected
        // to" entry is waited for. With no row there is nothing to wait for and -1 comes back
        // immediately.
        if (n < 0 || !QTest::qWaitFor([&] { return logHas(connected); }, Timeout))
            return -1;
        return n;
    }

    void selectOnly(int n)
    {
        // The commands work on the selected rows, so an earlier selection has to go first or they
        // would reach other lines as well. findRow turns the line number into its row, as the two
        // can differ.
        window->ListView1->clearSelection();
        selectRow(window->findRow(n));
    }

    void send(int n, const QString &text)
    {
        // Line n stays selected afterwards, and some tests trigger their next command relying on
        // that.
        selectOnly(n);
        window->txtOut->setText(text);
        click(window->cmdSend);
    }

    QString type(int n) const { return rowForLine(*this, n)->text(4); }

    bool waitLog(const QString &line, int timeout = Timeout)
    {
        return QTest::qWaitFor([&] { return logHas(line); }, timeout);
    }

    bool waitLogStarting(const QString &start)
    {
        // For entries whose ending is not fixed. The log is fetched again on each try, so lines
        // added during the wait are seen.
        return QTest::qWaitFor(
            [&] {
                const QStringList lines = log();
                return std::any_of(lines.cbegin(), lines.cend(),
                                   [&](const QString &line) { return line.startsWith(start); });
            },
            Timeout);
    }

    // Fills the fields of the box a command opened and presses OK.
    bool answerBox(const char *name, const QStringList &fields)
    {
        auto *dialog = window->findChild<QDialog *>(QLatin1String(name));
        if (!dialog)
            return false;
        // Fields go into the line edits in the order Qt lists the children, and surplus edits are
        // left alone. Line edits inside combo or spin boxes are listed too, so a box's text fields
        // have to come before those.
        const QList<QLineEdit *> edits = dialog->findChildren<QLineEdit *>();
        for (qsizetype i = 0; i < fields.size() && i < edits.size(); ++i)
            edits[i]->setText(fields[i]);
        QTest::mouseClick(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok),
                          Qt::LeftButton);
        // True means the box was found and OK was clicked, not that the entries were accepted; the
        // callers read that from the log.
        return true;
    }

    // The bytes of the newest arrival in the data pane.
    QByteArray lastArrival() const
    {
        const QString text = window->txtIn->text();
        const QList<PaneMarks::Range> &ranges = window->txtIn->marks().ranges();
        // Searched from the end, skipping marks of other kinds, so the first arrival met is the
        // newest. The pane holds one character for each received byte, which is why toLatin1 gives
        // the bytes back. An empty datagram looks the same as no arrival.
        for (auto it = ranges.crbegin(); it != ranges.crend(); ++it) {
            if (it->mark.kind == PaneMark::Arrival)
                return text.mid(it->start, it->length).toLatin1();
        }
        return QByteArray();
    }

    QStringList hexTitles()
    {
        window->txtIn->findChild<QAction *>(QStringLiteral("actDataHexView"))->trigger();
        auto *view = window->txtIn->findChild<HexView *>();
        // Brings the view up to date with the pane before its rows are counted.
        view->syncView();
        QStringList titles;
        for (qint64 row = 0; row < view->rowCount(); ++row) {
            if (view->rowText(row).startsWith(QStringLiteral("Line #")))
                titles.append(view->rowText(row));
        }
        // The action is a toggle, so this second trigger returns the pane to the plain text it
        // showed before.
        window->txtIn->findChild<QAction *>(QStringLiteral("actDataHexView"))->trigger();
        return titles;
    }
};

} // namespace

void tst_Udp::shortcutsReachTheUdpCommands()
{
    UdpWindow window;
    // Shortcuts are delivered to the active window only, so the key clicks below need it shown and
    // active.
    QVERIFY(window.showActive());
    const struct
    {
        // The widget whose menu and shortcuts must offer the command: the two buttons for opening
        // lines, the table for what is done to an existing one.
        QWidget *owner;
        const char *name;
        const char *text;
        const char *keys;
    } commands[] = {
        {window->cmdListen, "actListenUdp", "Listen on UDP", "Ctrl+Alt+B"},
        {window->cmdConnect, "actConnectUdp", "Connect on UDP", "Ctrl+Alt+O"},
        {window->ListView1, "actSendTo", "Send To...", "Ctrl+Shift+D"},
        {window->ListView1, "actJoinGroup", "Join Multicast Group...", "Ctrl+Shift+J"},
        {window->ListView1, "actLeaveGroup", "Leave Multicast Group", "Ctrl+Alt+J"},
    };
    for (const auto &c : commands) {
        QAction *action = window.command(c.name);
        QVERIFY2(action && c.owner->actions().contains(action), c.name);
        QCOMPARE(action->text(), QLatin1String(c.text));
        QCOMPARE(action->shortcut(), QKeySequence(QLatin1String(c.keys)));
    }

    // The buttons' shortcuts work from anywhere in the window, a text box included.
    window->txtIP->setText(loopback());
    window->txtPort->setText(QStringLiteral("0"));
    window->txtIP->setFocus();
    QTest::keyClick(window->txtIP, Qt::Key_B, Qt::ControlModifier | Qt::AltModifier);
    // Checked without waiting: the shortcut has run the command by the time keyClick returns.
    QCOMPARE(window->ListView1->topLevelItemCount(), 1);
    QCOMPARE(window.type(0), QStringLiteral("UDP"));
    // Here just to supply a port that really exists for the connect fields.
    UdpPeer peer;
    window->txtIPConnect->setText(loopback());
    window->txtCRemotePort->setText(QString::number(peer.port()));
    window->txtLog->setFocus();
    QTest::keyClick(window->txtLog, Qt::Key_O, Qt::ControlModifier | Qt::AltModifier);
    QCOMPARE(window->ListView1->topLevelItemCount(), 2);
    QCOMPARE(window.type(1), QStringLiteral("Out UDP"));

    // The table's while it has focus.
    window.selectOnly(0);
    window->ListView1->setFocus();
    QTest::keyClick(window->ListView1, Qt::Key_J, Qt::ControlModifier | Qt::AltModifier);
    // Leaving without having joined has an answer of its own, so the shortcut can be tested
    // without any multicast.
    QCOMPARE(window.log().last(), QStringLiteral("Line # 0 is in no multicast group"));
    for (const char *box : {"dlgSendTo", "dlgJoinGroup"}) {
        QTest::keyClick(window->ListView1,
                        box == QLatin1String("dlgSendTo") ? Qt::Key_D : Qt::Key_J,
                        Qt::ControlModifier | Qt::ShiftModifier);
        auto *dialog = window->findChild<QDialog *>(QLatin1String(box));
        QVERIFY2(dialog && dialog->isVisible(), box);
        dialog->reject();
        // Closing a box can leave the focus elsewhere, and the table's shortcuts work only while
        // it has it.
        window->ListView1->setFocus();
    }
}

void tst_Udp::arrivalNamesItsSender_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("socatAddress"); // socat's own form: [::1] for IPv6
    QTest::addColumn<QString>("named");        // as the log and the header name it
    QTest::newRow("IPv4") << "127.0.0.1"
                          << "127.0.0.1"
                          << "127.0.0.1:%1";
    QTest::newRow("IPv6") << "::1"
                          << "[::1]"
                          << "[::1]:%1";
}

void tst_Udp::arrivalNamesItsSender()
{
    QFETCH(QString, address);
    QFETCH(QString, socatAddress);
    QFETCH(QString, named);
    if (!ProgramPeer::available(QStringLiteral("socat")))
        QSKIP("socat is not installed");
    UdpWindow window;
    QVERIFY(window.showActive());
    const int n = window.listenUdp(address);
    QVERIFY(n >= 0);
    const quint16 port = window.port(n);
    // The entry has to show the port the system gave, not the 0 that was typed.
    QVERIFY(window.logHas(QStringLiteral("Listening on UDP %1 - %2").arg(address).arg(port)));
    QCOMPARE(window.type(n), QStringLiteral("UDP"));
    QCOMPARE(rowForLine(window, n)->text(0), address);

    // socat sends from a port of our choosing, so the test knows whom to expect.
    const quint16 from = freePort();
    ProgramPeer socat;
    // With -u data flows one way, from standard input to UDP, and bind fixes the source port.
    // Closing the write channel below ends the input, so socat sends its 5 bytes and exits.
    socat.start(
        QStringLiteral("socat"),
        {QStringLiteral("-u"), QStringLiteral("-"),
         QStringLiteral("UDP-SENDTO:%1:%2,bind=%1:%3").arg(socatAddress).arg(port).arg(from)});
    socat.process.write("hello");
    socat.process.closeWriteChannel();
    const QString sender = named.arg(from);
    QVERIFY(window.waitLog(QStringLiteral(" %1 - %2 - Recv=5 bytes").arg(n).arg(sender)));
    QVERIFY(window->txtIn->text().endsWith(
        QStringLiteral("\r\n-->%1 - 5 bytes: \r\n\r\nhello").arg(sender)));
    // The title gives the address and the port as separate parts, so an IPv6 address stands here
    // without the brackets that the log and the pane header use.
    QCOMPARE(
        window.hexTitles(),
        QStringList{QStringLiteral("Line #%1 - %2 - %3 - 5 bytes:").arg(n).arg(address).arg(from)});
}

void tst_Udp::datagramsStayApartInEveryView()
{
    UdpWindow window;
    QVERIFY(window.showActive());
    const int n = window.listenUdp();
    QVERIFY(n >= 0);
    UdpPeer a, b;
    // The same sender twice, an empty datagram, and a character cut by a datagram's end.
    a.send("ab", window.port(n));
    a.send("ab", window.port(n));
    b.send(QByteArray(), window.port(n));
    b.send("x\xE2\x82", window.port(n));
    // The euro sign is E2 82 AC in UTF-8: its first two bytes end the previous datagram (3 bytes
    // with the x) and the last one begins this (2 bytes with the !). Joining the two would show a
    // euro sign; kept apart, both halves are invalid.
    b.send("\xAC!", window.port(n));
    const QString fromB = QStringLiteral("127.0.0.1:%1").arg(b.port());
    // This datagram was sent last, so once it is logged the four before it are in the log too.
    QVERIFY(window.waitLog(QStringLiteral(" %1 - %2 - Recv=2 bytes").arg(n).arg(fromB)));
    const QStringList log = window.log();
    const QString fromA = QStringLiteral(" %1 - 127.0.0.1:%2 - Recv=2 bytes").arg(n).arg(a.port());
    QCOMPARE(log.count(fromA), 2);
    QVERIFY(log.contains(QStringLiteral(" %1 - %2 - Recv=0 bytes").arg(n).arg(fromB)));
    // The empty datagram still gets its header and the blank line after it, with nothing between
    // that and the next header.
    QVERIFY(window->txtIn->text().contains(
        QStringLiteral("-->%1 - 0 bytes: \r\n\r\n\r\n-->%1 - 3 bytes: ").arg(fromB)));

    // The first arg() fills %1 and leaves %2 and %3 for later, so title works as a template to
    // which port and size are added for each datagram.
    const QString title = QStringLiteral("Line #%1 - 127.0.0.1 - %2 - %3 bytes:").arg(n);
    const QStringList titles{title.arg(a.port()).arg(2), title.arg(a.port()).arg(2),
                             title.arg(b.port()).arg(0), title.arg(b.port()).arg(3),
                             title.arg(b.port()).arg(2)};
    QCOMPARE(window.hexTitles(), titles);
    // Without headers, the datagrams lie side by side in the text and stay apart in the views.
    window->chkHide->setChecked(true);
    // The empty one goes first, so that waiting for the datagram from a covers both.
    b.send(QByteArray(), window.port(n));
    a.send("ab", window.port(n));
    // The same entry is already there twice, so its count has to be waited for; looking for the
    // line itself would succeed at once.
    QTRY_COMPARE_WITH_TIMEOUT(window.log().count(fromA), 3, Timeout);
    const QStringList more{title.arg(b.port()).arg(0), title.arg(a.port()).arg(2)};
    QCOMPARE(window.hexTitles(), titles + more);

    window->txtIn->findChild<QAction *>(QStringLiteral("actDataUtf8View"))->trigger();
    auto *utf8 = window->txtIn->findChild<Utf8View *>();
    utf8->syncView();
    // Each half of the cut character becomes a replacement character on its own side of the
    // header.
    QVERIFY2(utf8->text().contains(
                 QStringLiteral("x\ufffd\r\n-->%1 - 2 bytes: \r\n\r\n\ufffd!").arg(fromB)),
             qPrintable(utf8->text()));
    // With headers hidden, the empty datagram adds nothing visible and "ab" follows the earlier
    // text directly.
    QVERIFY(utf8->text().endsWith(QStringLiteral("\ufffd!ab")));
}

void tst_Udp::sendsGoToTheLatestSenderOrToSendTo()
{
    UdpWindow window;
    const int n = window.listenUdp();
    QVERIFY(n >= 0);
    UdpPeer a, b, c;
    a.send("1", window.port(n));
    b.send("2", window.port(n));
    // b wrote after a, so once its datagram is logged the latest sender is b, and the plain send
    // below must go there.
    QVERIFY(
        window.waitLog(QStringLiteral(" %1 - 127.0.0.1:%2 - Recv=1 bytes").arg(n).arg(b.port())));
    window.send(n, QStringLiteral("to b"));
    QVERIFY(b.waitFor(1));
    QCOMPARE(b.received, QList<QByteArray>{"to b"});
    QVERIFY(window.logHas(QStringLiteral("Sent msg to winsock # %1 - 127.0.0.1").arg(n)));

    // Line n is still selected from the send above.
    window.command("actSendTo")->trigger();
    QVERIFY(window.answerBox("dlgSendTo", {loopback(), QString::number(c.port())}));
    QVERIFY(
        window.logHas(QStringLiteral("Line # %1 sends to 127.0.0.1 - %2").arg(n).arg(c.port())));
    QCOMPARE(window.type(n), QStringLiteral("UDP to 127.0.0.1:%1").arg(c.port()));
    // Makes a the latest sender while a fixed destination is set. The next send must still go to
    // c.
    a.send("3", window.port(n));
    QTRY_COMPARE_WITH_TIMEOUT(
        window.log().count(
            QStringLiteral(" %1 - 127.0.0.1:%2 - Recv=1 bytes").arg(n).arg(a.port())),
        2, Timeout);
    window.send(n, QStringLiteral("to c"));
    QVERIFY(c.waitFor(1));
    QCOMPARE(c.received, QList<QByteArray>{"to c"});

    // An empty host gives the replies back to the latest sender.
    window.command("actSendTo")->trigger();
    // Clears the fixed destination. The latest sender was tracked all along, so the send below
    // reaches a although a has not written since.
    QVERIFY(window.answerBox("dlgSendTo", {QString(), QString()}));
    QVERIFY(window.logHas(QStringLiteral("Line # %1 sends to the latest sender").arg(n)));
    QCOMPARE(window.type(n), QStringLiteral("UDP"));
    window.send(n, QStringLiteral("to a"));
    QVERIFY(a.waitFor(1));
    QCOMPARE(a.received, QList<QByteArray>{"to a"});
    // b and c still have one datagram each, so none of the sends went to more than one place.
    QCOMPARE(b.received.size(), 1);
    QCOMPARE(c.received.size(), 1);
}

void tst_Udp::sendToRemakesAnOverwrittenTypeCell()
{
    UdpWindow window;
    const int n = window.listenUdp();
    QVERIFY(n >= 0);
    UdpPeer peer;
    // A misleading text is put in the cell. Code that edited what it found there would keep the
    // "Out UDP" part; the cell must be written anew from what the line is.
    rowForLine(window, n)->setText(TypeColumn, QStringLiteral("Out UDP to [::1]:9"));
    window.selectOnly(n);
    window.command("actSendTo")->trigger();
    QVERIFY(window.answerBox("dlgSendTo", {loopback(), QString::number(peer.port())}));
    QCOMPARE(window.type(n), QStringLiteral("UDP to 127.0.0.1:%1").arg(peer.port()));

    // The same in the other direction: clearing the destination must give "UDP" whatever the cell
    // says now.
    rowForLine(window, n)->setText(TypeColumn, QStringLiteral("Listen"));
    window.command("actSendTo")->trigger();
    QVERIFY(window.answerBox("dlgSendTo", {QString(), QString()}));
    QCOMPARE(window.type(n), QStringLiteral("UDP"));
}

void tst_Udp::sendWithNoDestinationIsRefused()
{
    UdpWindow window;
    const int n = window.listenUdp();
    QVERIFY(n >= 0);
    window.send(n, QStringLiteral("nowhere"));
    QVERIFY(window.waitLog(QStringLiteral("Error sending msg to winsock # %1").arg(n)));
    const QStringList log = window.log();
    // The reason follows as a separate entry after the one that names the line, so it is the last
    // in the log.
    QVERIFY2(log.last().startsWith(QStringLiteral("Error: no destination yet")),
             qPrintable(log.last()));
    // The line stays and the next send, once someone has written, goes out.
    UdpPeer peer;
    peer.send("hi", window.port(n));
    QVERIFY(window.waitLog(
        QStringLiteral(" %1 - 127.0.0.1:%2 - Recv=2 bytes").arg(n).arg(peer.port())));
    // The refused text must not have been kept for later: the peer gets "back" alone.
    window.send(n, QStringLiteral("back"));
    QVERIFY(peer.waitFor(1));
    QCOMPARE(peer.received, QList<QByteArray>{"back"});
}

void tst_Udp::sendToAnUnknownHostFallsBackToTheLatestSender()
{
    if (qEnvironmentVariable("PEERLANE_ISOLATED_NET") != u"1")
        QSKIP("names are looked up only inside the isolated network namespace");
    UdpWindow window;
    const int n = window.listenUdp();
    QVERIFY(n >= 0);
    window.selectOnly(n);
    window.command("actSendTo")->trigger();
    // The name ends in .invalid, a domain reserved so that it does not resolve, so the lookup is
    // bound to fail.
    QVERIFY(
        window.answerBox("dlgSendTo", {QStringLiteral("nowhere.invalid"), QStringLiteral("53")}));
    // The choice is logged and shown in the table at once, before the lookup has an answer.
    QVERIFY(window.logHas(QStringLiteral("Line # %1 sends to nowhere.invalid - 53").arg(n)));
    QCOMPARE(window.type(n), QStringLiteral("UDP to nowhere.invalid:53"));
    QVERIFY(
        window.waitLog(QStringLiteral(" %1 - Winsock Err #11001 - Send To nowhere.invalid: Host "
                                      "not found; sends go to the latest sender")
                           .arg(n)));
    // The failed name is dropped from the cell again, and the line itself lives on.
    QCOMPARE(window.type(n), QStringLiteral("UDP"));
    QVERIFY(window->Winsock[n]);
}

void tst_Udp::everySendModeIsOneDatagram_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("escapes");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("text") << "actSendText" << false << "a\r\nb" << QByteArray("a\r\nb");
    // The typed line break only separates the pairs and is not sent: four pairs give the bytes 00
    // FF 0D 0A. The length is passed because the array starts with a zero byte, where a plain
    // string would end.
    QTest::newRow("hex") << "actSendHex" << false << "00 FF\r\n0d 0a"
                         << QByteArray("\0\xFF\r\n", 4);
    // Two characters become five bytes: C3 A9 for the first and E2 82 AC for the second.
    QTest::newRow("utf-8") << "actSendUtf8" << false << QStringLiteral("\u00e9\u20ac")
                           << QByteArray("\xC3\xA9\xE2\x82\xAC");
    // The typed text holds real backslashes, which the escapes option turns into a zero byte, a CR
    // and an LF.
    QTest::newRow("escapes") << "actSendText" << true << "a\\x00\\r\\n" << QByteArray("a\0\r\n", 4);
    // Sending nothing is still a send: the peer must receive a datagram of 0 bytes.
    QTest::newRow("empty") << "actSendText" << false << "" << QByteArray();
}

void tst_Udp::everySendModeIsOneDatagram()
{
    QFETCH(QString, mode);
    QFETCH(bool, escapes);
    QFETCH(QString, typed);
    QFETCH(QByteArray, sent);
    UdpWindow window;
    UdpPeer peer;
    const int n = window.connectUdp(loopback(), peer.port());
    QVERIFY(n >= 0);
    window->txtOut->findChild<QAction *>(mode)->trigger();
    QAction *escapesAction = window->txtOut->findChild<QAction *>(QStringLiteral("actSendEscapes"));
    // Triggering flips the option, so it is done only when the current state differs from the
    // row's.
    if (escapesAction->isChecked() != escapes)
        escapesAction->trigger();
    window.send(n, typed);
    // One more datagram shows nothing was split off or held back.
    window->txtOut->findChild<QAction *>(QStringLiteral("actSendText"))->trigger();
    window.send(n, QStringLiteral("end"));
    QVERIFY2(peer.waitFor(2), qPrintable(window.log().join(u'\n')));
    QCOMPARE(peer.received, (QList<QByteArray>{sent, "end"}));
}

void tst_Udp::largestDatagramGoesWholeAndOneMoreIsRefused_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("largest");
    QTest::newRow("IPv4") << "127.0.0.1" << int(DatagramLine::MaxPayloadIPv4);
    QTest::newRow("IPv6") << "::1" << int(DatagramLine::MaxPayloadIPv6);
}

void tst_Udp::largestDatagramGoesWholeAndOneMoreIsRefused()
{
    QFETCH(QString, address);
    QFETCH(int, largest);
    if (!ProgramPeer::available(QStringLiteral("python3")))
        QSKIP("python3 is not installed");
    ProgramPeer receiver;
    receiver.start(QStringLiteral("python3"), {QStringLiteral("-c"), SizesReceiver, address});
    // The receiver prints its port once it is bound, so reading that line also shows it is ready
    // to receive.
    QVERIFY(QTest::qWaitFor([&] { return receiver.process.canReadLine(); }, Timeout));
    const quint16 port = quint16(receiver.process.readLine().trimmed().toUInt());
    QVERIFY(port != 0);
    UdpWindow window;
    const int n = window.connectUdp(address, port);
    QVERIFY(n >= 0);
    window.send(n, QString(largest, u'x'));
    // Confirms the send before the next one is tried, so that the error checked below belongs to
    // the larger datagram.
    QVERIFY(window.waitLog(QStringLiteral(" %1 - %2 - Send Complete").arg(n).arg(address)));
    window.send(n, QString(largest + 1, u'y'));
    QVERIFY(window.waitLog(
        QStringLiteral("Error sending msg to winsock # %1 - %2").arg(n).arg(address)));
    QVERIFY2(window.log().last().startsWith(QStringLiteral("Error: a datagram carries at most ")),
             qPrintable(window.log().last()));
    // Three bytes are the receiver's signal to stop; without them it would sit until its own
    // timeout.
    window.send(n, QStringLiteral("end"));
    QVERIFY(receiver.process.waitForFinished(Timeout));
    // The port line was read earlier, so just the sizes remain. The refused datagram has no size
    // here, neither whole nor cut short.
    QCOMPARE(receiver.process.readAllStandardOutput(), QByteArray::number(largest) + "\n3\n");
}

void tst_Udp::connectOnUdpTalksToItsPeer()
{
    UdpWindow window;
    UdpPeer peer;
    const int n = window.connectUdp(loopback(), peer.port());
    QVERIFY(n >= 0);
    const quint16 local = window.port(n);
    QVERIFY(local != 0);
    const QStringList log = window.log();
    const qsizetype connecting =
        log.indexOf(QStringLiteral("Connecting on UDP to 127.0.0.1 - %1").arg(peer.port()));
    QVERIFY(connecting >= 0);
    // The next two entries have to follow directly: first the peer with its port, then the line
    // with its own local port.
    QCOMPARE(log.mid(connecting + 1, 2),
             (QStringList{QStringLiteral("Connected to 127.0.0.1 - %1").arg(peer.port()),
                          QStringLiteral("Connected on UDP 127.0.0.1 - %1").arg(local)}));
    QTreeWidgetItem *row = rowForLine(window, n);
    QCOMPARE(row->text(4), QStringLiteral("Out UDP"));
    // Column 2 shows the port the system chose, not the 0 that was typed; column 3 is the peer's.
    QCOMPARE(row->text(2), QString::number(local));
    QCOMPARE(row->text(3), QString::number(peer.port()));
    QCOMPARE(window->List1->findItems(loopback(), Qt::MatchExactly).size(), 1);

    window.send(n, QStringLiteral("hi"));
    QVERIFY(peer.waitFor(1));
    // Sent to the line's own port, to show that a connected line receives as well as sends.
    peer.send("back", local);
    QVERIFY(window.waitLog(
        QStringLiteral(" %1 - 127.0.0.1:%2 - Recv=4 bytes").arg(n).arg(peer.port())));

    window.selectOnly(n);
    window.click(window->cmdClose);
    QVERIFY(window.logHas(QStringLiteral("User Closed Line # %1 - 127.0.0.1").arg(n)));
    QCOMPARE(window->findRow(n), -1);
}

void tst_Udp::connectOnUdpLooksUpAName()
{
    if (qEnvironmentVariable("PEERLANE_ISOLATED_NET") != u"1")
        QSKIP("names are looked up only inside the isolated network namespace");
    UdpWindow window;
    // On every address of both families: localhost may be either.
    UdpPeer peer{QHostAddress(QHostAddress::Any)};
    QVERIFY(peer.bound);
    const int n = window.connectUdp(QStringLiteral("localhost"), peer.port());
    QVERIFY2(n >= 0, qPrintable(window.log().join(u'\n')));
    QVERIFY(window.logHas(QStringLiteral("Connecting on UDP to localhost - %1").arg(peer.port())));
    // The table keeps the name as typed and does not show the address it resolved to.
    QCOMPARE(rowForLine(window, n)->text(0), QStringLiteral("localhost"));
    window.send(n, QStringLiteral("by name"));
    QVERIFY(peer.waitFor(1));
    QCOMPARE(peer.received, QList<QByteArray>{"by name"});
}

void tst_Udp::unreachablePortIsLoggedAndTheLineStays()
{
    UdpWindow window;
    quint16 closed = 0;
    {
        // Bound just long enough to learn a port; leaving the block closes the socket, so nothing
        // listens there any more.
        UdpPeer gone;
        closed = gone.port();
    }
    const int n = window.connectUdp(loopback(), closed);
    // Connecting succeeds with nobody there, since a UDP connect only fixes the destination and
    // sends nothing.
    QVERIFY(n >= 0);
    window.send(n, QStringLiteral("anyone?"));
    // 10061 is the Winsock number for a refused connection. It can come only after a send, when
    // the system reports the closed port back to the line; the text behind the number is left
    // open.
    const QString error = QStringLiteral(" %1 - Winsock Err #10061 - ").arg(n);
    QVERIFY(window.waitLogStarting(error));
    QVERIFY(window->Winsock[n]);
    QVERIFY(window->findRow(n) >= 0);
    // Someone listens there now: the same line reaches it.
    UdpPeer late(QHostAddress(QHostAddress::LocalHost), closed);
    // Another program could have taken the port in the meantime, so the bind is checked before
    // anything relies on it.
    QVERIFY(late.bound);
    window.send(n, QStringLiteral("now"));
    QVERIFY(late.waitFor(1));
    // The first text was lost for good: it is neither kept nor sent again.
    QCOMPARE(late.received, QList<QByteArray>{"now"});
}

void tst_Udp::badAddressesAndPortsAreLogged_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("logged");
    // "taken" is not a port: the test replaces it with one that a peer holds at that moment. 10048
    // is the Winsock number for an address already in use.
    QTest::newRow("listen: port taken") << "actListenUdp"
                                        << "127.0.0.1"
                                        << "taken"
                                        << "ERROR (listen port):  10048 - ";
    QTest::newRow("listen: not this machine's address") << "actListenUdp"
                                                        << "192.0.2.1"
                                                        << "0"
                                                        << "ERROR (listen port):  10049 - ";
    // 70000 fits in 32 bits but is above 65535, so it is refused as an invalid argument. The row
    // below does not even fit in 32 bits and gives the overflow error instead.
    QTest::newRow("listen: port too large") << "actListenUdp"
                                            << "127.0.0.1"
                                            << "70000"
                                            << "ERROR (listen port):  10022 - ";
    QTest::newRow("listen: port beyond 32 bits") << "actListenUdp"
                                                 << "127.0.0.1"
                                                 << "99999999999"
                                                 << "ERROR (listen port):  6 - Overflow";
    // Port 0 is refused as a destination, although for listening it is a valid way to ask for a
    // free port.
    QTest::newRow("connect: remote port 0") << "actConnectUdp"
                                            << "127.0.0.1"
                                            << "0"
                                            << "ERROR (connect):  10022 - ";
    QTest::newRow("connect: no address") << "actConnectUdp"
                                         << ""
                                         << "53"
                                         << "ERROR (connect):  10049 - ";
    QTest::newRow("connect: port beyond 32 bits") << "actConnectUdp"
                                                  << "127.0.0.1"
                                                  << "99999999999"
                                                  << "ERROR (connect):  6 - Overflow";
}

void tst_Udp::badAddressesAndPortsAreLogged()
{
    QFETCH(QString, command);
    QFETCH(QString, address);
    QFETCH(QString, port);
    QFETCH(QString, logged);
    UdpWindow window;
    // Lives until the end of the test, so its port stays taken while the command runs.
    UdpPeer taker;
    if (port == u"taken")
        port = QString::number(taker.port());
    // Line 0 is taken, so a failure must give its own number back.
    QVERIFY(window.listenUdp() == 0);
    // Both sets of fields are filled, whichever command the row names, so that one test body
    // serves listening and connecting.
    window->txtIP->setText(address);
    window->txtPort->setText(port);
    window->txtIPConnect->setText(address);
    window->txtCRemotePort->setText(port);
    const int rows = window->ListView1->topLevelItemCount();
    window.command(command.toLatin1().constData())->trigger();
    QVERIFY2(window.log().last().startsWith(logged), qPrintable(window.log().last()));
    QCOMPARE(window->ListView1->topLevelItemCount(), rows);
    QCOMPARE(window->mLineInUse[1], qint16(0));
    QVERIFY(!window->Winsock[1]);
}

void tst_Udp::dnsmasqAnswersAHexQuery()
{
    if (!ProgramPeer::available(QStringLiteral("dnsmasq")))
        QSKIP("dnsmasq is not installed (apt-get install dnsmasq-base)");
    DnsServer dns;
    QVERIFY2(dns.start(), dns.peer.errors.constData());
    const quint16 port = dns.port;
    const QString query = DnsServer::query();
    UdpWindow window;
    const int n = window.connectUdp(loopback(), port);
    QVERIFY(n >= 0);
    window->txtOut->findChild<QAction *>(QStringLiteral("actSendHex"))->trigger();
    window.send(n, query);
    QVERIFY(window.waitLog(QStringLiteral(" %1 - 127.0.0.1:%2 - Recv=47 bytes").arg(n).arg(port)));
    const QByteArray answer = window.lastArrival();
    // The header says: the same id, an authoritative answer to a recursive query, no error,
    // one question and one answer; the answer ends in 192.0.2.7.
    QCOMPARE(answer.left(12).toHex(' '), QByteArray("12 34 85 80 00 01 00 01 00 00 00 00"));
    // 0004 is the length of the address and c0 00 02 07 is 192.0.2.7.
    QVERIFY(answer.endsWith(QByteArray::fromHex("0004c0000207")));

    // Puts the same query to the same server with a plain socket. Comparing the whole answers
    // shows that the window neither dropped nor altered a byte on the way to the pane.
    const QByteArray python = runPython(
        QStringLiteral("import socket, sys\n"
                       "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.settimeout(10)\n"
                       "s.sendto(bytes.fromhex(sys.argv[1]), ('127.0.0.1', int(sys.argv[2])))\n"
                       "print(s.recv(65535).hex())\n"),
        {QString(query).remove(u' ').remove(u'\n'), QString::number(port)});
    QCOMPARE(answer.toHex(), python.trimmed());
}

void tst_Udp::loggerReachesListenOnUdp()
{
    if (!ProgramPeer::available(QStringLiteral("logger")))
        QSKIP("logger is not installed (util-linux)");
    UdpWindow window;
    const int n = window.listenUdp();
    QVERIFY(n >= 0);
    QProcess logger;
    // -d selects UDP, and -n and -P give the line's address and port.
    logger.start(QStringLiteral("logger"),
                 {QStringLiteral("-d"), QStringLiteral("-n"), loopback(), QStringLiteral("-P"),
                  QString::number(window.port(n)), QStringLiteral("--tag"),
                  QStringLiteral("peerlane-test"), QStringLiteral("hello")});
    QVERIFY(logger.waitForFinished(Timeout));
    // Waited for separately: logger has finished by now, but the line reads its datagram only when
    // the event loop runs.
    QVERIFY(QTest::qWaitFor([&] { return window.lastArrival().endsWith("hello"); }, Timeout));
    // RFC 5424 by default: priority user.notice, version 1, then the tag.
    const QByteArray line = window.lastArrival();
    // 13 is facility 1 (user) times 8 plus severity 5 (notice).
    QVERIFY2(line.startsWith("<13>1 ") && line.contains(" peerlane-test "), line.constData());
}

void tst_Udp::multicastGroupIsJoinedAndLeft()
{
    if (qEnvironmentVariable("PEERLANE_ISOLATED_NET") != u"1")
        QSKIP("multicast is tried only inside the isolated network namespace");
    if (!(QNetworkInterface::interfaceFromName(QStringLiteral("lo")).flags() &
          QNetworkInterface::CanMulticast))
        QSKIP("loopback has no multicast here (ip link set lo multicast on)");
    UdpWindow window;
    const int n = window.listenUdp(QStringLiteral("0.0.0.0"));
    QVERIFY(n >= 0);
    window.selectOnly(n);
    window.command("actJoinGroup")->trigger();
    auto *dialog = window->findChild<QDialog *>(QStringLiteral("dlgJoinGroup"));
    QVERIFY(dialog);
    // Set before answerBox, which fills the text field and presses OK straight away.
    dialog->findChild<QComboBox *>(QStringLiteral("cboGroupInterface"))
        ->setCurrentText(QStringLiteral("lo"));
    QVERIFY(window.answerBox("dlgJoinGroup", {QStringLiteral("239.255.80.1")}));
    QVERIFY2(window.logHas(QStringLiteral("Line # %1 joined 239.255.80.1 on lo").arg(n)),
             qPrintable(window.log().last()));

    // IP_MULTICAST_IF sends through loopback, where the line joined, and IP_MULTICAST_LOOP lets
    // members on the same machine receive a copy.
    const QString sender = QStringLiteral(R"(import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton('127.0.0.1'))
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
s.sendto(b'to the group', ('239.255.80.1', int(sys.argv[1])))
)");
    runPython(sender, {QString::number(window.port(n))});
    QVERIFY(QTest::qWaitFor([&] { return window.lastArrival() == "to the group"; }, Timeout));

    window.selectOnly(n);
    window.command("actLeaveGroup")->trigger();
    QVERIFY(window.logHas(QStringLiteral("Line # %1 left 239.255.80.1").arg(n)));
    window.command("actLeaveGroup")->trigger();
    // The second leave finds nothing, so the first one really took the group off the line's list.
    QCOMPARE(window.log().last(), QStringLiteral("Line # %1 is in no multicast group").arg(n));
}

void tst_Udp::autoReplyAnswersEachDatagramItsSender()
{
    UdpWindow window;
    ReplyRule rule;
    rule.name = QStringLiteral("PING");
    rule.match = QStringLiteral("ping");
    rule.reply = QStringLiteral("pong");
    // Rules belong to the window; triggering the command below turns replying on for the selected
    // line.
    window->autoReplyCommands()->setRules({rule});
    const int n = window.listenUdp();
    QVERIFY(n >= 0);
    window.selectOnly(n);
    window.command("actAutoReply")->trigger();
    UdpPeer a, b;
    // A pattern split between two datagrams is two messages, neither of which matches.
    a.send("pi", window.port(n));
    a.send("ng", window.port(n));
    b.send("ping", window.port(n));
    // Two matches in one datagram give two replies, so a is due 2 and b is due 1.
    a.send("ping ping", window.port(n));
    QVERIFY(b.waitFor(1));
    QVERIFY(a.waitFor(2));
    QCOMPARE(b.received, QList<QByteArray>{"pong"});
    // Had "pi" and "ng" been joined, a would have a third reply. Each answer goes to the sender of
    // the datagram that matched, so none of b's ends up here.
    QCOMPARE(a.received, (QList<QByteArray>{"pong", "pong"}));
    QCOMPARE(window.log().count(QStringLiteral("Auto reply on line # %1: rule \"PING\"").arg(n)),
             3);
}

void tst_Udp::repeatSendsOneDatagramPerTick()
{
    UdpWindow window;
    UdpPeer peer;
    const int n = window.connectUdp(loopback(), peer.port());
    QVERIFY(n >= 0);
    window.selectOnly(n);
    // Set before the command is triggered, as this is the text each tick sends.
    window->txtOut->setText(QStringLiteral("tick"));
    window.command("actRepeatSend")->trigger();
    auto *dialog = window->findChild<QDialog *>(QStringLiteral("dlgRepeatSend"));
    QVERIFY(dialog);
    dialog->findChild<QSpinBox *>(QStringLiteral("spnRepeatInterval"))->setValue(20);
    dialog->findChild<QSpinBox *>(QStringLiteral("spnRepeatCount"))->setValue(3);
    QTest::mouseClick(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok),
                      Qt::LeftButton);
    // Compared by its beginning, since the entry may go on after the count.
    const QString ended = QStringLiteral("Repeat Send to line # %1 ended: 3 sends").arg(n);
    QVERIFY(window.waitLogStarting(ended));
    QVERIFY(peer.waitFor(3));
    // Three separate entries: the ticks are not merged into one datagram, and none follows the set
    // count.
    QCOMPARE(peer.received, (QList<QByteArray>{"tick", "tick", "tick"}));
}

void tst_Udp::recordingKeepsEachPayload()
{
    UdpWindow window;
    const int n = window.listenUdp();
    QVERIFY(n >= 0);
    const QString file = window.dir.filePath(QStringLiteral("datagrams.bin"));
    // Stands in for the save dialog, which would otherwise block the test.
    window->fileDialogHook = [&](const QString &, bool) { return file; };
    window.selectOnly(n);
    window.command("actRecordToFile")->trigger();
    QVERIFY(window.logHas(QStringLiteral("Recording line # %1 to %2").arg(n).arg(file)));
    UdpPeer a, b;
    a.send("ab", window.port(n));
    b.send(QByteArray(), window.port(n));
    b.send(QByteArray("\0\xFF", 2), window.port(n));
    // This is the last datagram sent, so the recording is stopped only after all three have been
    // received.
    QVERIFY(
        window.waitLog(QStringLiteral(" %1 - 127.0.0.1:%2 - Recv=2 bytes").arg(n).arg(b.port())));
    window.command("actStopRecording")->trigger();
    // 2 + 0 + 2 bytes: the empty datagram adds nothing to the count.
    QCOMPARE(window.log().last(), QStringLiteral("Recording of line # %1 ended: 4 bytes").arg(n));
    QFile recorded(file);
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    // The payloads lie end to end with no header or separator. The length is given because the
    // third byte is zero.
    QCOMPARE(recorded.readAll(), QByteArray("ab\0\xFF", 4));
}

void tst_Udp::sendFileIsRefusedForUdpLines()
{
    UdpWindow window;
    const int udp = window.listenUdp();
    QVERIFY(udp >= 0);
    QList<frmMain::BoxIcon> icons;
    window->messageBoxHook = [&](frmMain::BoxIcon icon, const QString &) { icons.append(icon); };
    int choosers = 0;
    // Counts how often a file is asked for; the empty answer acts as a cancelled chooser, so
    // nothing is sent.
    window->fileDialogHook = [&](const QString &, bool) {
        ++choosers;
        return QString();
    };
    window.selectOnly(udp);
    window.command("actSendFile")->trigger();
    QCOMPARE(icons, QList<frmMain::BoxIcon>{frmMain::BoxIcon::Warning});
    QCOMPARE(window.informationBoxes.last(),
             QStringLiteral("Send File does not apply to UDP lines (line # %1): each send is one "
                            "datagram, and a file is not one. Send its bytes with Send instead.")
                 .arg(udp));
    // The refusal comes before the chooser, so the user does not pick a file in vain.
    QCOMPARE(choosers, 0);

    // A TCP line beside it is still asked for.
    QVERIFY(window.listenOnLoopback() != 0);
    window->ListView1->selectAll();
    window.command("actSendFile")->trigger();
    // With both lines selected, the UDP one brings a second warning and the TCP one the first
    // chooser: a refused line does not stop the others.
    QCOMPARE(icons.size(), 2);
    QCOMPARE(choosers, 1);
}

void tst_Udp::commandsOfOneKindSaySoOnTheOther()
{
    UdpWindow window;
    const int udp = window.listenUdp();
    QVERIFY(udp >= 0);
    window.selectOnly(udp);
    window.command("actStartTlsServer")->trigger();
    QCOMPARE(
        window.log().last(),
        QStringLiteral("Cannot start TLS on line # %1: TLS does not apply to a UDP line").arg(udp));

    QVERIFY(window.listenOnLoopback() != 0);
    // The newest row is the last one, and it is asked for its line number, since row and number
    // need not agree.
    const int tcp = window->rowLine(window->ListView1->topLevelItemCount() - 1);
    window.selectOnly(tcp);
    window.command("actSendTo")->trigger();
    // The box opens for a TCP line too; the refusal comes once OK is pressed and names the
    // destination that was typed.
    QVERIFY(window.answerBox("dlgSendTo", {loopback(), QStringLiteral("53")}));
    QCOMPARE(
        window.log().last(),
        QStringLiteral("Cannot set line # %1 to send to 127.0.0.1 - 53: applies to UDP lines only")
            .arg(tcp));
    window.command("actJoinGroup")->trigger();
    QVERIFY(window.answerBox("dlgJoinGroup", {QStringLiteral("239.255.80.1")}));
    QCOMPARE(window.log().last(),
             QStringLiteral("Cannot join 239.255.80.1 on line # %1: applies to UDP lines only")
                 .arg(tcp));
    // The refused commands must leave the cell alone, with no destination added to it.
    QCOMPARE(window.type(tcp), QStringLiteral("Listen"));
}

void tst_Udp::udpAndTcpLinesShareTheNumbers()
{
    UdpWindow window;
    // Line 0 lives with the window as a TCP line, and becomes a UDP one when UDP takes it.
    QPointer<Line> first = window->Winsock[0];
    QVERIFY(qobject_cast<SocketLine *>(first));
    QCOMPARE(window.listenUdp(), 0);
    // The number stays 0, but the object behind it is now of the other class, so code that holds a
    // line by number must not assume its kind.
    QVERIFY(qobject_cast<DatagramLine *>(window->Winsock[0]));
    QVERIFY(window.listenOnLoopback() != 0);
    QCOMPARE(window->rowLine(1), 1);
    QVERIFY(qobject_cast<SocketLine *>(window->Winsock[1]));

    window.selectOnly(0);
    window.click(window->cmdClose);
    QVERIFY(window.logHas(QStringLiteral("User Closed Line # 0 - UDP 127.0.0.1")));
    QCOMPARE(window->mLineInUse[0], qint16(0));
    QVERIFY(window.listenOnLoopback() != 0);
    // The change works both ways: once closed, number 0 is free for a TCP line.
    QVERIFY(qobject_cast<SocketLine *>(window->Winsock[0]));
    QCOMPARE(window.type(0), QStringLiteral("Listen"));

    // The rest of the numbers, then none: the same words as for TCP.
    for (int n = 2; n < frmMain::LineCount; ++n)
        QCOMPARE(window.listenUdp(), n);
    // Every number up to LineCount is now taken, so no row is added and listenUdp gives -1.
    QCOMPARE(window.listenUdp(), -1);
    QCOMPARE(window.log().last(), QStringLiteral("No Free Lines..."));
    QCOMPARE(window.connectUdp(loopback(), 9), -1);
    QCOMPARE(window.log().last(), QStringLiteral("No Free Lines to call..."));
    // Any line in the middle would do. Once it is closed, 57 is the only free number, so the
    // connect below has to get it even though its row is added at the end of the table.
    window.selectOnly(57);
    window.click(window->cmdClose);
    QVERIFY(!window->Winsock[57]);
    UdpPeer peer;
    QCOMPARE(window.connectUdp(loopback(), peer.port()), 57);
}

QTEST_MAIN(tst_Udp)
#include "tst_udp.moc"
