/*
 * Drives the connections table's menu commands in a real window that talks to peers over loopback
 * sockets. A test usually builds a Table, accepts peers, selects lines, queues the paths the file
 * chooser shall answer with and triggers an action by its object name. It then lets the event loop
 * run until the log, the table row or the peer shows the result, and compares files and received
 * bytes with what was sent. The window's log is the main witness: received bytes are counted from
 * it, and the order of its lines proves the order of events. Selection and answers must be set
 * before the trigger, since the command reads them while it runs.
 */
#include "connection/connectionfixture.h"

#include "base/numbers.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <csignal>

// The connections table's commands against real peers: recording what a line
// receives to a file, and sending a file through the normal send path.
class tst_TableCommands : public QObject
{
    Q_OBJECT

private slots:
    void commandsAreInTheTableMenuWithShortcuts();
    void recordingKeepsEveryByteOfAPurgedFlood();
    void recordingEndsWithItsByteCount_data();
    void recordingEndsWithItsByteCount();
    void recordingOfLineZeroEndsWhenItsPeerCloses();
    void recordingEachSelectedLineToItsOwnFile();
    void recordingAgainMovesToTheNewFile();
    void failedWriteEndsRecordingButNotTheLine();
    void sendFileArrivesExactly_data();
    void sendFileArrivesExactly();
    void fileWithoutSizeIsSentToItsEnd_data();
    void fileWithoutSizeIsSentToItsEnd();
    void sendFileGoesToSelectedLinesOneAfterTheOther();
    void sendFileWithNothingSelectedAsksNothing();
    void unreadableFileSendsNothing_data();
    void unreadableFileSendsNothing();
    void fileShrinkingWhileSentTakesFailurePath();
};

namespace {

// Every byte value, in an order that does not repeat every 256 bytes.
QByteArray allBytes(qsizetype size)
{
    // Each block of 256 bytes starts 7 higher than the one before: byte 255 is 255, byte 256 is
    // 256 + 7 = 263, kept as 7. The pattern comes round again after 65536 bytes, so bytes lost or
    // moved by one block change the result.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i + i / 256 * 7) & 0xff);
    return bytes;
}

// A file that cannot be opened gives a marker text instead of an empty array, so it cannot pass
// for a file that is rightly empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The file is flushed and closed when it goes out of scope on return, so callers can hand the path
// to the window straight away.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A window listening on line 0 with peers accepted on the lines after it, and a file
// chooser that answers from a list.
struct Table
{
    // The hook keeps a pointer to this object, so a Table has to stay where it was built. It notes
    // the caption of each chooser and hands out the queued answers in order; with none left it
    // returns an empty path, which the window takes as a cancelled chooser.
    Table()
    {
        port = quint16(window.listenOnLoopback());
        window->fileDialogHook = [this](const QString &caption, bool save) {
            captions.append(caption + (save ? QStringLiteral(" (save)") : QString()));
            return answers.isEmpty() ? QString() : answers.takeFirst();
        };
    }

    int accept() { return acceptPeer(window, peers, port); }

    // Takes line numbers, not rows, and looks up the row of each one. The old selection is cleared
    // first because selecting a row adds to it.
    void selectOnly(std::initializer_list<int> lines)
    {
        window->ListView1->clearSelection();
        for (int n : lines)
            window.selectRow(window->findRow(n));
    }

    // Finds the action by object name among the table's children; the name must exist, as the
    // result is used directly.
    void trigger(const char *action)
    {
        window->ListView1->findChild<QAction *>(QLatin1String(action))->trigger();
    }

    // Until the window has logged this many bytes received on line n in all.
    bool received(int n, qint64 total)
    {
        // One write by a peer may arrive in several reads, each with its own log line, so the
        // sizes are added up. The total runs from the start of the log: after 5 bytes and then
        // 70000, a caller waits for 70005. The sum must match exactly, so too many bytes also end
        // in a timeout.
        return QTest::qWaitFor(
            [&] {
                qint64 sum = 0;
                const QString prefix = spacedDecimal(n) + QStringLiteral(" - 127.0.0.1 - Recv=");
                for (const QString &line : window.log()) {
                    if (line.startsWith(prefix)) {
                        QString digits = line.mid(prefix.size());
                        // Drops whatever groups or surrounds the digits, so that the rest can be
                        // read as a number.
                        digits.remove(QRegularExpression(QStringLiteral("[^0-9]")));
                        sum += digits.toLongLong();
                    }
                }
                return sum == total;
            },
            Timeout);
    }

    QString path(const char *name) const { return files.filePath(QLatin1String(name)); }

    WindowFixture window;
    Peers peers;
    quint16 port = 0;
    QTemporaryDir files;
    QStringList answers;
    QStringList captions;
};

// The log text expected at the end of a recording, with the byte count grouped as the window
// writes it.
QString ended(int n, qint64 bytes)
{
    return QStringLiteral("Recording of line #") + spacedDecimal(n) + QStringLiteral(" ended: ") +
           groupedCount(bytes) + QStringLiteral(" bytes");
}

} // namespace

void tst_TableCommands::commandsAreInTheTableMenuWithShortcuts()
{
    WindowFixture window;
    QStringList menu;
    for (QAction *action : window->ListView1->actions())
        menu.append(action->text() + QLatin1Char('|') + action->shortcut().toString());
    // The order counts as well as the names. A separator has neither text nor shortcut, so it
    // leaves just the "|" that joins the two.
    QCOMPARE(menu, (QStringList{"Record to File...|Ctrl+R", "Stop Recording|Ctrl+Shift+R",
                                "Capture to File...|Ctrl+Shift+W", "Stop Capture|Ctrl+Alt+W",
                                "Send File...|Ctrl+Shift+F", "Auto Reply|Ctrl+Shift+A",
                                "Auto Reply Rules...|Ctrl+Alt+A", "Repeat Send...|Ctrl+Shift+P",
                                "Stop Repeating|Ctrl+Alt+P", "|", "Start TLS as Client|Ctrl+T",
                                "Start TLS as Server|Ctrl+Shift+T", "Verify TLS Peers|Ctrl+Shift+V",
                                "TLS Settings...|Ctrl+Shift+K", "|", "Send To...|Ctrl+Shift+D",
                                "Join Multicast Group...|Ctrl+Shift+J",
                                "Leave Multicast Group|Ctrl+Alt+J"}));
    // With this context a shortcut acts while the focus is in the table or a child of it, so the
    // same keys stay free in the rest of the window.
    for (QAction *action : window->ListView1->actions())
        QCOMPARE(action->shortcutContext(), Qt::WidgetWithChildrenShortcut);

    // The shortcut works while the table has focus.
    window->show();
    // A key press reaches the shortcut only in an active window, so this wait comes before the
    // focus is set and the key is sent.
    QVERIFY(QTest::qWaitForWindowActive(&*window));
    window->ListView1->setFocus();
    QTest::keyClick(window->ListView1, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    // Nothing is selected, so the command's complaint is enough to show that the key reached it,
    // and no chooser opens.
    QCOMPARE(window.informationBoxes,
             QStringList{"No connections selected from the Active Connections windows"});
}

void tst_TableCommands::recordingKeepsEveryByteOfAPurgedFlood()
{
    Table t;
    QCOMPARE(t.accept(), 1);
    t.selectOnly({1});
    const QString file = t.path("flood.bin");
    t.answers = {file};
    t.trigger("actRecordToFile");
    QCOMPARE(t.captions, QStringList{"Record Line # 1 to File (save)"});
    QCOMPARE(t.window.log().constLast(), QStringLiteral("Recording line # 1 to ") + file);

    // Far more than the pane keeps, so the file can be complete only if recording does not depend
    // on the pane's text.
    const QByteArray flood = allBytes(3 * 1024 * 1024 + 5);
    t.peers.sockets.at(0)->write(flood);
    QVERIFY(t.received(1, flood.size()));
    // The pane kept only the newest part; the file has all of it.
    QVERIFY(t.window->txtIn->length() < flood.size() / 2);
    // The size is compared first because a failure then prints two numbers; the contents are
    // checked with QVERIFY, which does not try to print megabytes.
    QCOMPARE(readFile(file).size(), flood.size());
    QVERIFY(readFile(file) == flood);
    // The pane holds one character for each byte, so the tail of the flood read as Latin-1 must be
    // the tail of the pane.
    QVERIFY(t.window->txtIn->text().endsWith(QString::fromLatin1(flood.right(1000))));
}

void tst_TableCommands::recordingEndsWithItsByteCount_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("before"); // the log line just before the end, if any
    QTest::newRow("user stops it") << "stop" << QString();
    QTest::newRow("peer closes") << "peer"
                                 << "Line #1 - 127.0.0.1: closed connection.";
    QTest::newRow("user closes the line") << "close"
                                          << "User Closed Line # 1 - 127.0.0.1";
}

void tst_TableCommands::recordingEndsWithItsByteCount()
{
    QFETCH(QString, how);
    QFETCH(QString, before);
    Table t;
    QCOMPARE(t.accept(), 1);
    QTcpSocket *peer = t.peers.sockets.at(0).get();
    // What arrived before the recording started is not in it.
    peer->write("early");
    // Waits until the early bytes are in, or they could arrive after the recording starts and end
    // up in the file.
    QVERIFY(t.received(1, 5));

    t.selectOnly({1});
    const QString file = t.path("rec.bin");
    t.answers = {file};
    t.window->ListView1->setFocus();
    t.trigger("actRecordToFile");
    const QByteArray data = allBytes(70000);
    peer->write(data);
    QVERIFY(t.received(1, 5 + data.size()));

    if (how == QLatin1String("stop")) {
        t.trigger("actStopRecording");
        // Later bytes go to the pane only.
        peer->write("late");
        // The late bytes must have arrived before the file is read below, or their absence from it
        // would prove nothing. The total is 5 + 70000 + 4 = 70009.
        QVERIFY(t.received(1, 5 + data.size() + 4));
    } else if (how == QLatin1String("peer")) {
        // Bytes sent just before the close are still recorded.
        peer->write("last");
        peer->disconnectFromHost();
    } else {
        t.window.click(t.window->cmdClose);
    }
    // The count covers what was recorded, not what the line received: the 5 early bytes are left
    // out, and 4 are added just for the row where the peer sends "last" before it closes.
    const qint64 count = data.size() + (how == QLatin1String("peer") ? 4 : 0);
    QTRY_VERIFY_WITH_TIMEOUT(t.window.logHas(ended(1, count)), Timeout);
    // The end must be logged once, even where closing the line and ending the recording happen
    // together.
    QCOMPARE(t.window.log().count(ended(1, count)), 1);
    if (!before.isEmpty()) {
        const QStringList log = t.window.log();
        // The reason for the end stands directly above the byte count in the log.
        QCOMPARE(log.at(log.indexOf(ended(1, count)) - 1), before);
    }
    QCOMPARE(readFile(file), how == QLatin1String("peer") ? data + "last" : data);

    // Stopping again says there is nothing to stop.
    if (how == QLatin1String("stop")) {
        t.trigger("actStopRecording");
        QCOMPARE(t.window.log().constLast(), QStringLiteral("Line # 1 is not recording"));
    }
}

void tst_TableCommands::recordingOfLineZeroEndsWhenItsPeerCloses()
{
    // Line 0 is not closed when its peer leaves, so the close itself must end the recording.
    WindowFixture window;
    QTemporaryDir files;
    const QString file = files.filePath(QStringLiteral("zero.bin"));
    window->fileDialogHook = [&](const QString &, bool) { return file; };
    QTcpServer server;
    QTcpSocket *peer = connectToServer(window, server);
    QVERIFY(peer);
    // The server may have the connection before the window has noticed it, so the test waits for
    // the window's side before it starts to record.
    QTRY_COMPARE_WITH_TIMEOUT(window->Winsock[0]->state(), int(SocketLine::Connected), Timeout);
    window.selectRow(window->findRow(0));
    window->ListView1->findChild<QAction *>(QStringLiteral("actRecordToFile"))->trigger();

    const QByteArray data = allBytes(5000);
    peer->write(data);
    peer->disconnectFromHost();
    // Data and close are sent back to back, so the full count shows that what was still unread at
    // the close was recorded first.
    QTRY_VERIFY_WITH_TIMEOUT(window.logHas(ended(0, data.size())), Timeout);
    const QStringList log = window.log();
    QCOMPARE(log.at(log.indexOf(ended(0, data.size())) - 1),
             QStringLiteral("Line #0 - 127.0.0.1: closed connection."));
    QCOMPARE(readFile(file), data);
    QVERIFY(!window->Winsock[0]->isRecording());
}

void tst_TableCommands::recordingEachSelectedLineToItsOwnFile()
{
    Table t;
    QCOMPARE(t.accept(), 1);
    QCOMPARE(t.accept(), 2);
    t.selectOnly({0, 1, 2});
    t.answers = {t.path("one.bin"), t.path("two.bin")};
    t.trigger("actRecordToFile");
    // The listening line is named and skipped without a chooser; each other line gets one.
    QCOMPARE(t.captions,
             (QStringList{"Record Line # 1 to File (save)", "Record Line # 2 to File (save)"}));
    QVERIFY(t.window.logHas(
        QStringLiteral("Cannot record line # 0: a listening line receives no data")));

    t.peers.sockets.at(0)->write("first peer");
    t.peers.sockets.at(1)->write("second peer");
    QVERIFY(t.received(1, 10));
    QVERIFY(t.received(2, 11));
    QCOMPARE(readFile(t.path("one.bin")), QByteArray("first peer"));
    QCOMPARE(readFile(t.path("two.bin")), QByteArray("second peer"));

    // A cancelled chooser ends the command: no line after it is asked about.
    t.captions.clear();
    t.selectOnly({1, 2});
    t.trigger("actStopRecording");
    // Taken after the stop, which logs the end of both recordings; from here the log must not
    // grow.
    const qsizetype logSize = t.window.log().size();
    t.trigger("actRecordToFile");
    QCOMPARE(t.captions, QStringList{"Record Line # 1 to File (save)"});
    QCOMPARE(t.window.log().size(), logSize);
}

void tst_TableCommands::recordingAgainMovesToTheNewFile()
{
    Table t;
    QCOMPARE(t.accept(), 1);
    QTcpSocket *peer = t.peers.sockets.at(0).get();
    t.selectOnly({1});
    t.answers = {t.path("a.bin"), t.path("b.bin")};
    t.trigger("actRecordToFile");
    peer->write("to a");
    QVERIFY(t.received(1, 4));
    const qsizetype before = t.window.log().size();
    t.trigger("actRecordToFile");
    // The old recording is closed with its own count of 4 before the new one is announced, so the
    // two files never share bytes.
    QCOMPARE(
        t.window.log().mid(before),
        (QStringList{ended(1, 4), QStringLiteral("Recording line # 1 to ") + t.path("b.bin")}));
    peer->write("to b");
    // The wait counts all bytes the line has received, 4 for the first file and 4 for the second,
    // although each file holds just its own.
    QVERIFY(t.received(1, 8));
    QCOMPARE(readFile(t.path("a.bin")), QByteArray("to a"));
    QCOMPARE(readFile(t.path("b.bin")), QByteArray("to b"));

    // A file that cannot be opened leaves the running recording alone.
    t.answers = {t.path("no/such/dir/c.bin")};
    // The folder does not exist, so opening fails. The new file has to be opened before the old
    // recording is given up, or the next byte would be lost.
    t.trigger("actRecordToFile");
    QVERIFY2(t.window.log().constLast().startsWith(QStringLiteral("Cannot record line # 1 to ") +
                                                   t.path("no/such/dir/c.bin") + ": "),
             qPrintable(t.window.log().constLast()));
    peer->write("!");
    QVERIFY(t.received(1, 9));
    QCOMPARE(readFile(t.path("b.bin")), QByteArray("to b!"));
}

void tst_TableCommands::failedWriteEndsRecordingButNotTheLine()
{
    Table t;
    QCOMPARE(t.accept(), 1);
    QTcpSocket *peer = t.peers.sockets.at(0).get();
    t.selectOnly({1});
    const QString file = t.path("full.bin");
    t.answers = {file};
    t.trigger("actRecordToFile");

    // Writes past 1000 bytes fail, as on a full disk.
    rlimit saved{};
    // The limit belongs to the whole process, so the old value is kept to be put back.
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &saved) == 0);
    rlimit small = saved;
    small.rlim_cur = 1000;
    // Going past the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write fails with an error that the window can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Puts limit and handler back in its destructor, because a failed QVERIFY returns from the
    // function at once and later tests would otherwise run with the small limit.
    struct Restore
    {
        rlimit limit;
        void (*handler)(int);
        ~Restore()
        {
            ::setrlimit(RLIMIT_FSIZE, &limit);
            std::signal(SIGXFSZ, handler);
        }
    } restore{saved, oldHandler};
    // Lowered after the recording has started and after the restorer exists, so that any return
    // from here on undoes it.
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);

    const QByteArray data = allBytes(3000);
    peer->write(data);
    QVERIFY(t.received(1, data.size()));
    // Of the 3000 bytes, 1000 fit below the limit, and the count names those that reached the
    // file, not those received.
    const QString prefix =
        ended(1, 1000) + QStringLiteral(" - writing to ") + file + QStringLiteral(" failed: ");
    const QStringList endings = t.window.log().filter(QStringLiteral("Recording of line"));
    QCOMPARE(endings.size(), 1);
    // The text after the prefix is the system's own reason, so it is required to be there but its
    // wording is left open.
    QVERIFY2(endings.first().startsWith(prefix) && endings.first().size() > prefix.size(),
             qPrintable(endings.first()));
    // The pane shows every byte and the line goes on.
    QVERIFY(t.window->txtIn->text().endsWith(QString::fromLatin1(data)));
    QCOMPARE(t.window->Winsock[1]->state(), int(SocketLine::Connected));
    peer->write("more");
    QVERIFY(t.received(1, data.size() + 4));
    QVERIFY(t.window->txtIn->text().endsWith(QStringLiteral("more")));
    // The file keeps the part written before the failure, and "more", received later, is not added
    // to it.
    QCOMPARE(readFile(file), data.left(1000));
    QVERIFY(!t.window->Winsock[1]->isRecording());
}

void tst_TableCommands::sendFileArrivesExactly_data()
{
    QTest::addColumn<qsizetype>("size");
    // More than two of the chunks the file is read in, and not a whole number of them.
    QTest::newRow("every byte value, several chunks") << qsizetype(3 * 1024 * 1024 + 17);
    QTest::newRow("one byte") << qsizetype(1);
    // Completes like an empty typed send, or every later send would wait for it.
    QTest::newRow("empty file") << qsizetype(0);
}

void tst_TableCommands::sendFileArrivesExactly()
{
    QFETCH(qsizetype, size);
    Table t;
    QCOMPARE(t.accept(), 1);
    const QByteArray bytes = allBytes(size);
    const QString file = t.path("payload.bin");
    QVERIFY(writeFile(file, bytes));
    t.selectOnly({1});
    t.answers = {file};
    // Marks where this send starts in the log, so that lines from accepting the peer are not
    // counted.
    const qsizetype before = t.window.log().size();
    t.trigger("actSendFile");
    QCOMPARE(t.captions, QStringList{"Send File"});
    // Nothing but the start is logged when the trigger returns; progress and completion come
    // later, from the event loop.
    QCOMPARE(t.window.log().mid(before), QStringList{"Sent msg to winsock # 1 - 127.0.0.1"});
    // The entry for a line is -1 while a send is under way and 0 once it has ended, which is what
    // a following send waits for.
    QCOMPARE(t.window->mSending[1], qint16(-1));

    QTRY_VERIFY_WITH_TIMEOUT(t.window.logHas(QStringLiteral(" 1 - 127.0.0.1 - Send Complete")),
                             Timeout);
    const QStringList log = t.window.log().mid(before);
    // Send Complete is the last line, so the one before it is the final progress line, with the
    // full size sent and nothing left.
    QCOMPARE(log.at(log.size() - 2), QStringLiteral(" 1 - 127.0.0.1 - Bytes Sent: ") +
                                         spacedDecimal(size) + QStringLiteral(" / Bytes Left:  0"));
    // Apart from the first line, Sent msg, and the last, Send Complete, all lines must be
    // progress. This also asks for one progress line from the empty file, whose log then has 3
    // lines.
    QCOMPARE(log.filter(QStringLiteral("Bytes Sent:")).size(), log.size() - 2);
    QTreeWidgetItem *row = rowForLine(t.window, 1);
    QCOMPARE(row->text(5), QStringLiteral("All"));
    QCOMPARE(row->text(6), QStringLiteral("None"));
    QCOMPARE(t.window->mSending[1], qint16(0));
    // Completion means the bytes were handed over on this side; the peer may still be reading
    // them, so its count needs a wait of its own.
    QTRY_COMPARE_WITH_TIMEOUT(t.peers.received.at(0).size(), size, Timeout);
    QVERIFY(t.peers.received.at(0) == bytes);
    QVERIFY(t.window.informationBoxes.isEmpty());
}

void tst_TableCommands::fileWithoutSizeIsSentToItsEnd_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("stable");
    // The system gives these a size of 0, yet they have text.
    QTest::newRow("kernel version") << "/proc/version" << true;
    // This text can change from one read to the next, so it is marked as not stable and only its
    // beginning is compared.
    QTest::newRow("own status") << "/proc/self/status" << false;
}

void tst_TableCommands::fileWithoutSizeIsSentToItsEnd()
{
    QFETCH(QString, path);
    QFETCH(bool, stable);
    if (!QFile::exists(path))
        QSKIP("no procfs here");
    // Confirms what the test rests on: a sender that trusted this size would stop before the first
    // byte.
    QCOMPARE(QFileInfo(path).size(), 0);
    Table t;
    QCOMPARE(t.accept(), 1);
    t.selectOnly({1});
    t.answers = {path};
    const qsizetype before = t.window.log().size();
    t.trigger("actSendFile");

    QTRY_VERIFY_WITH_TIMEOUT(t.window.logHas(QStringLiteral(" 1 - 127.0.0.1 - Send Complete")),
                             Timeout);
    const QStringList log = t.window.log().mid(before);
    const QString last = log.at(log.size() - 2);
    const QString prefix = QStringLiteral(" 1 - 127.0.0.1 - Bytes Sent: ");
    QVERIFY2(last.startsWith(prefix) && last.endsWith(QStringLiteral(" / Bytes Left:  0")),
             qPrintable(log.join(u'\n')));
    // Takes the number between the prefix and the slash. The size is not known beforehand, so the
    // log's own figure becomes the one the peer's bytes must match.
    const qint64 sent = last.mid(prefix.size()).section(u'/', 0, 0).trimmed().toLongLong();
    QVERIFY(sent > 0);
    QTRY_COMPARE_WITH_TIMEOUT(qint64(t.peers.received.at(0).size()), sent, Timeout);
    if (stable)
        QCOMPARE(t.peers.received.at(0), readFile(path));
    else
        QVERIFY(t.peers.received.at(0).startsWith("Name:"));
    QCOMPARE(rowForLine(t.window, 1)->text(6), QStringLiteral("None"));
}

void tst_TableCommands::sendFileGoesToSelectedLinesOneAfterTheOther()
{
    // Both lines get the same file from a single chooser answer, and each peer must receive all of
    // it from the first byte.
    Table t;
    QCOMPARE(t.accept(), 1);
    QCOMPARE(t.accept(), 2);
    const QByteArray bytes = allBytes(2 * 1024 * 1024 + 3);
    const QString file = t.path("payload.bin");
    QVERIFY(writeFile(file, bytes));
    t.selectOnly({1, 2});
    t.answers = {file};
    t.trigger("actSendFile");

    // Line 2's send waited for line 1's to complete.
    QTRY_VERIFY_WITH_TIMEOUT(t.window.logHas(QStringLiteral("Sent msg to winsock # 2 - 127.0.0.1")),
                             Timeout);
    const QStringList log = t.window.log();
    const qsizetype sent1 = log.indexOf(QStringLiteral("Sent msg to winsock # 1 - 127.0.0.1"));
    const qsizetype done1 = log.indexOf(QStringLiteral(" 1 - 127.0.0.1 - Send Complete"));
    const qsizetype sent2 = log.indexOf(QStringLiteral("Sent msg to winsock # 2 - 127.0.0.1"));
    QVERIFY2(sent1 >= 0 && done1 > sent1 && sent2 > done1, qPrintable(log.join(u'\n')));
    QTRY_COMPARE_WITH_TIMEOUT(t.peers.received.at(1).size(), bytes.size(), Timeout);
    QVERIFY(t.peers.received.at(0) == bytes);
    QVERIFY(t.peers.received.at(1) == bytes);
    QTRY_COMPARE_WITH_TIMEOUT(rowForLine(t.window, 2)->text(5), QStringLiteral("All"), Timeout);
}

void tst_TableCommands::sendFileWithNothingSelectedAsksNothing()
{
    Table t;
    QCOMPARE(t.accept(), 1);
    const QStringList log = t.window.log();
    t.trigger("actSendFile");
    t.trigger("actRecordToFile");
    t.trigger("actStopRecording");
    // One box for each of the three commands, so the selection is checked before any chooser opens
    // or anything is logged.
    QCOMPARE(t.window.informationBoxes,
             QStringList(3, "No connections selected from the Active Connections windows"));
    QVERIFY(t.captions.isEmpty());
    QCOMPARE(t.window.log(), log);
}

void tst_TableCommands::unreadableFileSendsNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("problem");
    QTest::newRow("missing") << "missing.bin"
                             << "No such file or directory";
    QTest::newRow("a directory") << "folder"
                                 << "not a regular file";
}

// The folder is made for both rows but used by one; the other names a file that was never written.
// Both must be refused before the line is marked as sending, or later sends would wait for a send
// that never began.
void tst_TableCommands::unreadableFileSendsNothing()
{
    QFETCH(QString, name);
    QFETCH(QString, problem);
    Table t;
    QCOMPARE(t.accept(), 1);
    QVERIFY(QDir(t.files.path()).mkdir(QStringLiteral("folder")));
    const QString file = t.files.filePath(name);
    t.selectOnly({1});
    t.answers = {file};
    const QStringList log = t.window.log();
    t.trigger("actSendFile");
    QCOMPARE(t.window.informationBoxes,
             QStringList{QStringLiteral("Cannot send ") + file + QStringLiteral(": ") + problem});
    QCOMPARE(t.window.log(), log);
    QCOMPARE(t.window->mSending[1], qint16(0));
    // Gives stray bytes time to arrive, since an empty result read at once would prove little.
    QTest::qWait(50);
    QCOMPARE(t.peers.received.at(0), QByteArray());
}

void tst_TableCommands::fileShrinkingWhileSentTakesFailurePath()
{
    Table t;
    // This peer holds back its reading, so 64 MiB cannot all leave at once and the send is still
    // under way when the file is cut.
    QTcpSocket *slow = t.peers.connectSlowReader(t.port);
    QCOMPARE(t.window.acceptedLine(slow), 1);
    QCOMPARE(t.accept(), 2);
    const QByteArray bytes = allBytes(64 * 1024 * 1024);
    const QString file = t.path("shrinks.bin");
    QVERIFY(writeFile(file, bytes));
    t.selectOnly({1});
    t.answers = {file};
    t.trigger("actSendFile");
    // Makes sure the send has not ended yet; otherwise cutting the file would test nothing.
    QCOMPARE(t.window->mSending[1], qint16(-1));

    // Only what was read before the file was cut goes out; the send ends with the
    // failure lines, not Send Complete, and the next send does not wait for it.
    QVERIFY(QFile::resize(file, 0));
    QByteArray got;
    // The handler is connected before the limit is lifted, so no later arrival is missed.
    QObject::connect(slow, &QTcpSocket::readyRead, slow, [&] { got += slow->readAll(); });
    // A size of 0 means no limit, which lets the peer take in the rest and the window go on
    // sending until it meets the missing part of the file.
    slow->setReadBufferSize(0);
    // Fetches what was already buffered, for which readyRead may not come again.
    got += slow->readAll();
    QTRY_COMPARE_WITH_TIMEOUT(t.window->mSending[1], qint16(0), Timeout);
    const QStringList log = t.window.log();
    const qsizetype error =
        log.indexOf(QStringLiteral("Error sending msg to winsock # 1 - 127.0.0.1"));
    QVERIFY2(error >= 0, qPrintable(log.join(u'\n')));
    // The reason follows directly on the error line, so the two are read as a pair and the search
    // for later lines starts at error + 2.
    QCOMPARE(log.at(error + 1), QStringLiteral("Error: Cannot read ") + file +
                                    QStringLiteral(": the file became shorter while it was sent"));
    QVERIFY(!t.window.logHas(QStringLiteral(" 1 - 127.0.0.1 - Send Complete")));
    // The row says what was handed over, which all reaches the peer, and that it failed.
    QTreeWidgetItem *row = rowForLine(t.window, 1);
    QCOMPARE(row->text(6), QStringLiteral("Failed"));
    const qint64 handed = row->text(5).trimmed().toLongLong();
    // Both bounds matter: more than 0 shows that sending had begun, less than the whole that the
    // cut came in time.
    QVERIFY2(handed > 0 && handed < bytes.size(), qPrintable(row->text(5)));
    QTRY_COMPARE_WITH_TIMEOUT(qint64(got.size()), handed, Timeout);
    // After the count is reached, a further wait shows that nothing more arrives, such as filler
    // for the missing part.
    QTest::qWait(200);
    QCOMPARE(qint64(got.size()), handed);
    // What did arrive must be an unbroken beginning of the file, with nothing skipped or replaced
    // at the cut.
    QVERIFY(got == bytes.left(got.size()));
    // Nothing after the failure lines reads as progress or completion.
    const QStringList after = t.window.log().mid(error + 2);
    QVERIFY2(after.filter(QStringLiteral(" 1 - 127.0.0.1 - ")).isEmpty(),
             qPrintable(after.join(u'\n')));
    // Read again after the waits, because a late progress report could have overwritten the
    // failure in the row.
    QCOMPARE(row->text(6), QStringLiteral("Failed"));
    QCOMPARE(row->text(5), spacedDecimal(handed));

    t.selectOnly({2});
    t.window->DoSend(QStringLiteral("next"));
    QTRY_COMPARE_WITH_TIMEOUT(t.peers.received.at(1), QByteArray("next"), Timeout);
}

// Unlike tests on plain strings, these need a widget application with an event loop for the
// window, the sockets and the waits.
QTEST_MAIN(tst_TableCommands)
#include "tst_tablecommands.moc"
