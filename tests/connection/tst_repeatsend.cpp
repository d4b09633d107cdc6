/*
 * Drives the window's Repeat Send and Stop Repeating actions as a user would, with loopback
 * sockets as peers, and judges the outcome by the bytes a peer received, the exact text of the log
 * and the state kept by RepeatCommands. A test builds its own WindowFixture, opens a listening
 * line, connects a peer, fills txtOut and selects rows. These steps must come before askRepeat,
 * which acts on the current selection and text. endLine then finds how a repeat finished, and most
 * waits poll the log, a counter or the peer's buffer while the event loop runs.
 */
#include "connection/connectionfixture.h"

#include "connection/repeatcommands.h"
#include "support/procstatus.h"
#include "window/sendpanecommands.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSpinBox>

// Repeat Send against real peers on 127.0.0.1: counted sends, a peer that stops reading,
// and a line that closes under a repeat.
class tst_RepeatSend : public QObject
{
    Q_OBJECT

private slots:
    void sendsTheCountAskedFor();
    void slowPeerMakesTicksSkippedNotMemory();
    void closingTheLineEndsItsRepeat_data();
    void closingTheLineEndsItsRepeat();
    void stopRepeatingEndsOnlyTheSelectedLines();
    void ticksMissedWhileTheLoopWasBusyAreSkipped();
    void newRepeatReplacesTheOldOne();
    void rowsThatCannotRepeatAreToldBeforeTheBox_data();
    void rowsThatCannotRepeatAreToldBeforeTheBox();
};

namespace {

// The action must sit below ListView1 under exactly this object name, since callers trigger the
// result without testing it for null.
QAction *command(WindowFixture &window, const char *name)
{
    return window->ListView1->findChild<QAction *>(QLatin1String(name));
}

// Repeat Send... as the user gives it, on the selected rows.
void askRepeat(WindowFixture &window, int interval, int count)
{
    // trigger() has to return with the dialog still open, because the next lines look it up and
    // fill it in.
    command(window, "actRepeatSend")->trigger();
    auto *dialog = window->findChild<QDialog *>(QStringLiteral("dlgRepeatSend"));
    // A failed QVERIFY returns from this helper only; the calling test goes on with no repeat
    // started.
    QVERIFY(dialog);
    dialog->findChild<QSpinBox *>(QStringLiteral("spnRepeatInterval"))->setValue(interval);
    // A count of 0 means no limit: the repeat then runs until it is stopped, replaced or loses its
    // line.
    dialog->findChild<QSpinBox *>(QStringLiteral("spnRepeatCount"))->setValue(count);
    QTest::mouseClick(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok),
                      Qt::LeftButton);
}

// The log line that ends line n's repeat, or an empty text.
QString endLine(const WindowFixture &window, int n)
{
    const QString start = QStringLiteral("Repeat Send to line #%1 ended: ").arg(n, 2);
    // The earliest match wins, so after a replaced repeat this gives the end of the old one.
    for (const QString &line : window.log()) {
        if (line.startsWith(start))
            return line;
    }
    return QString();
}

} // namespace

void tst_RepeatSend::sendsTheCountAskedFor()
{
    WindowFixture window;
    const quint16 port = quint16(window.listenOnLoopback());
    Peers peers;
    const int line = acceptPeer(window, peers, port);
    QVERIFY(line > 0);
    window->txtOut->setText(QStringLiteral("ping\r\n"));
    window.selectRow(window->findRow(line));
    askRepeat(window, 1, 5);
    // What the pane holds after the command does not change what is repeated.
    window->txtOut->setText(QStringLiteral("changed"));
    // Waiting here also runs the event loop, without which neither the ticks nor the peer's reads
    // would happen.
    QVERIFY(QTest::qWaitFor([&] { return !endLine(window, line).isEmpty(); }, Timeout));
    // A tick that comes before the last send completed is skipped, not queued.
    QVERIFY2(endLine(window, line)
                 .startsWith(QStringLiteral("Repeat Send to line # 1 ended: 5 sends, ")),
             qPrintable(endLine(window, line)));
    QVERIFY(window.logHas(QStringLiteral("Repeat Send to line # 1: every 1 ms, 5 times")));
    // Five sends of the six bytes "ping\r\n" make 30. The peer may read later than the window logs
    // the end, so its buffer gets a wait of its own.
    QVERIFY(QTest::qWaitFor([&] { return peers.received.back().size() >= 30; }, Timeout));
    QCOMPARE(peers.received.back(), QByteArray("ping\r\n").repeated(5));
    const QStringList log = window.log();
    // QStringList::count compares whole entries, so a line with any extra text would not be
    // counted.
    QCOMPARE(log.count(QStringLiteral("Sent msg to winsock # 1 - 127.0.0.1")), 5);
    // It ends once its last send has: after that send's own lines.
    QCOMPARE(log.count(QStringLiteral(" 1 - 127.0.0.1 - Send Complete")), 5);
    QVERIFY(log.indexOf(endLine(window, line)) >
            log.lastIndexOf(QStringLiteral(" 1 - 127.0.0.1 - Send Complete")));
}

void tst_RepeatSend::slowPeerMakesTicksSkippedNotMemory()
{
    WindowFixture window;
    const quint16 port = quint16(window.listenOnLoopback());
    Peers peers;
    const int line = window.acceptedLine(peers.connectSlowReader(port), Timeout);
    QVERIFY(line > 0);
    // Each send is larger than the socket buffers, so the peer soon holds them all up.
    window->txtOut->setText(sendPattern(4 * 1024 * 1024));
    window.selectRow(window->findRow(line));
    askRepeat(window, 1, 0);
    QVERIFY(window.logHas(QStringLiteral("Repeat Send to line # 1: every 1 ms, until stopped")));
    RepeatCommands *repeats = window->findChild<RepeatCommands *>();
    // The baseline is taken only after 200 skipped ticks, when the first send is already held up,
    // so the memory for that one payload does not count as growth.
    QVERIFY(QTest::qWaitFor([&] { return repeats->skipped(line) >= 200; }, Timeout));
    const qint64 before = procStatusKb("VmRSS");
    // Some 1800 more ticks must pass, nearly two seconds at 1 ms each even at best, hence the
    // longer limit.
    QVERIFY(QTest::qWaitFor([&] { return repeats->skipped(line) >= 2000; }, 4 * Timeout));
    const qint64 growth = procStatusKb("VmRSS") - before;
    // 10 MiB is less than three payloads of 4 MiB, so queueing even a few of the skipped ticks
    // would break the limit.
    QVERIFY2(growth < 10 * 1024, qPrintable(QStringLiteral("grew %1 kB").arg(growth)));
    command(window, "actStopRepeating")->trigger();
    const QString ended = endLine(window, line);
    // The single send counts although the peer is holding it up; every later tick went to the
    // skipped total.
    QVERIFY2(ended.startsWith(QStringLiteral("Repeat Send to line # 1 ended: 1 sends, ")) &&
                 ended.endsWith(QStringLiteral(" ticks skipped - stopped")),
             qPrintable(ended));
    QVERIFY(!repeats->isRepeating(line));
}

void tst_RepeatSend::closingTheLineEndsItsRepeat_data()
{
    QTest::addColumn<bool>("byUser");
    QTest::newRow("the peer closes") << false;
    QTest::newRow("the user closes") << true;
}

void tst_RepeatSend::closingTheLineEndsItsRepeat()
{
    QFETCH(bool, byUser);
    WindowFixture window;
    const quint16 port = quint16(window.listenOnLoopback());
    Peers peers;
    const int line = acceptPeer(window, peers, port);
    QVERIFY(line > 0);
    window->txtOut->setText(QStringLiteral("tick"));
    window.selectRow(window->findRow(line));
    askRepeat(window, 5, 0);
    // Twelve bytes are three sends of "tick", which shows the repeat is under way before the line
    // is closed.
    QVERIFY(QTest::qWaitFor([&] { return peers.received.back().size() >= 12; }, Timeout));
    if (byUser)
        window.click(window->cmdClose);
    else
        peers.sockets.back()->close();
    QVERIFY(QTest::qWaitFor([&] { return !endLine(window, line).isEmpty(); }, Timeout));
    // Both rows expect the same reason: the log does not tell which side closed.
    QVERIFY2(endLine(window, line).endsWith(QStringLiteral(" - the line closed")),
             qPrintable(endLine(window, line)));
    QVERIFY(!window->findChild<RepeatCommands *>()->isRepeating(line));
}

void tst_RepeatSend::stopRepeatingEndsOnlyTheSelectedLines()
{
    WindowFixture window;
    const quint16 port = quint16(window.listenOnLoopback());
    Peers peers;
    const int first = acceptPeer(window, peers, port);
    const int second = acceptPeer(window, peers, port);
    QVERIFY(first > 0 && second > 0);
    window->txtOut->setText(QStringLiteral("x"));
    window.selectRow(window->findRow(first));
    window.selectRow(window->findRow(second));
    // Selecting the second row kept the first, so one dialog starts a repeat on both lines.
    askRepeat(window, 2, 0);
    // With the first row deselected, the stop applies to the second line alone.
    window.selectRow(window->findRow(first), false);
    command(window, "actStopRepeating")->trigger();
    RepeatCommands *repeats = window->findChild<RepeatCommands *>();
    QVERIFY(repeats->isRepeating(first));
    QVERIFY(!repeats->isRepeating(second));
    // The second line is still selected but no longer repeating, so this stop only logs a message.
    command(window, "actStopRepeating")->trigger();
    QVERIFY(window.logHas(QStringLiteral("Line # 2 is not repeating")));
    // Nothing selected: the usual box.
    window.selectRow(window->findRow(second), false);
    command(window, "actRepeatSend")->trigger();
    // Comparing the whole list also shows that the stop on an idle line opened no box.
    QCOMPARE(window.informationBoxes,
             QStringList{"No connections selected from the Active Connections windows"});
}

void tst_RepeatSend::ticksMissedWhileTheLoopWasBusyAreSkipped()
{
    WindowFixture window;
    const quint16 port = quint16(window.listenOnLoopback());
    Peers peers;
    const int line = acceptPeer(window, peers, port);
    QVERIFY(line > 0);
    window->txtOut->setText(QStringLiteral("t"));
    window.selectRow(window->findRow(line));
    askRepeat(window, 20, 0);
    QVERIFY(QTest::qWaitFor([&] { return peers.received.back().size() >= 2; }, Timeout));
    RepeatCommands *repeats = window->findChild<RepeatCommands *>();
    // Read before the sleep, so that the ticks missed during it show up as the difference.
    const qint64 skippedBefore = repeats->skipped(line);
    // The event loop is held for fifteen intervals: those ticks could not go on time.
    QTest::qSleep(300);
    const QString sent = QStringLiteral("Sent msg to winsock # 1 - 127.0.0.1");
    // Counted after the sleep but before events run again, so any burst of late sends would fall
    // after this point.
    const qsizetype sentBefore = window.log().count(sent);
    QElapsedTimer after;
    after.start();
    QTest::qWait(50);
    // 300 ms at 20 ms an interval is 15 ticks; asking for 12 leaves room for timer jitter.
    QVERIFY2(repeats->skipped(line) - skippedBefore >= 12,
             qPrintable(QString::number(repeats->skipped(line) - skippedBefore)));
    // And they are not made up for in a burst: one tick an interval from then on.
    QVERIFY(window.log().count(sent) - sentBefore <= after.elapsed() / 20 + 2);
    command(window, "actStopRepeating")->trigger();
}

void tst_RepeatSend::newRepeatReplacesTheOldOne()
{
    WindowFixture window;
    const quint16 port = quint16(window.listenOnLoopback());
    Peers peers;
    const int line = acceptPeer(window, peers, port);
    QVERIFY(line > 0);
    window->txtOut->setText(QStringLiteral("x"));
    window.selectRow(window->findRow(line));
    // With a minute between ticks no second one falls within the test, so the counts in the end
    // line are exact.
    askRepeat(window, 60000, 0);
    askRepeat(window, 60000, 3);
    // One send is already counted, as the first goes out at the start and not after an interval.
    // The end line is read without waiting, so replacing must log it at once.
    QCOMPARE(endLine(window, line),
             QStringLiteral("Repeat Send to line # 1 ended: 1 sends, 0 ticks skipped - replaced"));
    // The new repeat has two of its three sends left, a minute apart, so it must still be active.
    QVERIFY(window->findChild<RepeatCommands *>()->isRepeating(line));
}

void tst_RepeatSend::rowsThatCannotRepeatAreToldBeforeTheBox_data()
{
    QTest::addColumn<bool>("withConnection");
    QTest::newRow("only the listening row") << false;
    QTest::newRow("the listening row and a connection") << true;
}

void tst_RepeatSend::rowsThatCannotRepeatAreToldBeforeTheBox()
{
    QFETCH(bool, withConnection);
    WindowFixture window;
    const quint16 port = quint16(window.listenOnLoopback());
    Peers peers;
    const int line = acceptPeer(window, peers, port);
    QVERIFY(line > 0);
    window.selectRow(window->findRow(0));
    if (withConnection)
        window.selectRow(window->findRow(line));
    command(window, "actRepeatSend")->trigger();
    QVERIFY(
        window.logHas(QStringLiteral("Cannot repeat to line # 0: a listening line sends no data")));
    auto *dialog = window->findChild<QDialog *>(QStringLiteral("dlgRepeatSend"));
    // The dialog opens only if at least one selected row can repeat; the refused row is logged in
    // both cases.
    QCOMPARE(dialog != nullptr, withConnection);
    // Rejecting closes the dialog without starting a repeat.
    if (dialog)
        dialog->reject();
    // Even with the listening row alone the refusal stays in the log, unlike an empty selection,
    // which brings up a box.
    QVERIFY(window.informationBoxes.isEmpty());
}

QTEST_MAIN(tst_RepeatSend)
#include "tst_repeatsend.moc"
