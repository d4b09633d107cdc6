/*
 * Drives the switch that puts times on log and arrival lines, and the saving of the log, through
 * menu actions and shortcuts. Each test builds its own window, then compares the panes' exact
 * text, with CR LF line ends, or the files in the fixture's directory. Time comes from a
 * replaceable clock function, so a stamp can be compared to the millisecond. One choice is shared
 * by the log and data panes, so a test may switch it in one and check it in the other.
 */
#include "connection/connectionfixture.h"

#include "window/hexview.h"
#include "window/logpanecommands.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>

// Times on the log and the arrivals, and saving the log, against a real peer on 127.0.0.1.
// The clock is the test's own, so no test waits for time to pass.
class tst_LogPane : public QObject
{
    Q_OBJECT

private slots:
    void timesAreOffUntilChosen();
    void timesGoOnWhatHappensFromThenOn_data();
    void timesGoOnWhatHappensFromThenOn();
    void timesChoiceIsKeptForTheNextWindow();
    void saveAsWritesTheLogsExactText();
};

namespace {

// Finds a menu action among the pane's descendants by its object name. The result is null when no
// action has that name, so a name used here must match the one set in the window.
QAction *action(QWidget *pane, const char *name)
{
    return pane->findChild<QAction *>(QLatin1String(name));
}

} // namespace

void tst_LogPane::timesAreOffUntilChosen()
{
    WindowFixture window;
    QVERIFY(!action(window->txtLog, "actLogShowTimes")->isChecked());
    QVERIFY(!action(window->txtIn, "actDataShowTimes")->isChecked());
    QVERIFY(window->logPaneCommands()->timeStamp().isEmpty());
    window->AddLog(QStringLiteral("plain"));
    QCOMPARE(window.log().last(), QStringLiteral("plain"));
    // Nothing is written for a choice the user never made.
    QVERIFY(!QFile::exists(window.dir.filePath(QStringLiteral("preferences.ini"))));
}

void tst_LogPane::timesGoOnWhatHappensFromThenOn_data()
{
    QTest::addColumn<QByteArray>("pane");
    QTest::addColumn<bool>("hideHeaders");
    QTest::newRow("chosen in the log's menu") << QByteArray("txtLog") << false;
    QTest::newRow("chosen in the data pane's menu, headers hidden") << QByteArray("txtIn") << true;
}

void tst_LogPane::timesGoOnWhatHappensFromThenOn()
{
    QFETCH(QByteArray, pane);
    QFETCH(bool, hideHeaders);
    WindowFixture window;
    QVERIFY(window.showActive());
    QTime now(9, 4, 5, 7);
    // The lambda holds now by reference, so assigning to now later moves the window's clock.
    window->logPaneCommands()->clock = [&] { return now; };
    window->chkHide->setChecked(hideHeaders);
    Peers peers;
    const quint16 port = quint16(window.listenOnLoopback());
    const int line = acceptPeer(window, peers, port);
    QVERIFY(line > 0);
    // Copied after the peer is accepted, so whatever connecting logged belongs to the part that
    // must stay unstamped.
    const QStringList before = window.log();

    // The shortcut works while the pane has focus.
    QWidget *target = window->findChild<QWidget *>(QLatin1String(pane));
    target->setFocus();
    QTest::keyClick(target, Qt::Key_T, Qt::ControlModifier);
    // Both actions are checked whichever pane took the key, because they show one shared choice.
    QVERIFY(action(window->txtLog, "actLogShowTimes")->isChecked());
    QVERIFY(action(window->txtIn, "actDataShowTimes")->isChecked());

    peers.sockets.back()->write("abc");
    QVERIFY(QTest::qWaitFor([&] { return window->txtIn->text().endsWith("abc"); }, Timeout));
    // Lines written before stay as they were.
    QCOMPARE(window.log().mid(0, before.size()), before);
    // The stamp pads each field: 9, 4, 5 and 7 ms become 09:04:05.007.
    QCOMPARE(window.log().last(), QStringLiteral("09:04:05.007  1 - 127.0.0.1 - Recv=3 bytes"));
    QCOMPARE(window->txtIn->text(),
             hideHeaders ? QStringLiteral("abc")
                         : QStringLiteral("\r\n09:04:05.007 -->127.0.0.1 - 3 bytes: \r\n\r\nabc"));
    // The hex view titles the arrival with its time even in the row where headers are hidden, so
    // the time does not depend on the pane's visible text.
    window->txtIn->findChild<QAction *>(QStringLiteral("actDataHexView"))->trigger();
    HexView *view = window->txtIn->findChild<HexView *>();
    view->syncView();
    QCOMPARE(view->rowText(0), QStringLiteral("09:04:05.007 Line #1 - 127.0.0.1 - %1 - 3 bytes:")
                                   .arg(peers.sockets.back()->localPort()));

    // Off again: what follows is as it always was.
    now = QTime(23, 59, 59, 999);
    action(window->txtIn, "actDataShowTimes")->trigger();
    QVERIFY(!action(window->txtLog, "actLogShowTimes")->isChecked());
    window->AddLog(QStringLiteral("after"));
    QCOMPARE(window.log().last(), QStringLiteral("after"));
}

void tst_LogPane::timesChoiceIsKeptForTheNextWindow()
{
    WindowFixture window;
    const QString preferences = window.dir.filePath(QStringLiteral("preferences.ini"));
    action(window->txtLog, "actLogShowTimes")->trigger();
    {
        // A second window on the same preferences file must start with the choice already made,
        // without any action being triggered in it.
        frmMain next(window.dir.path(), nullptr, preferences);
        next.informationHook = [](const QString &) {};
        QVERIFY(next.logPaneCommands()->showTimes());
        QVERIFY(action(next.txtIn, "actDataShowTimes")->isChecked());
        next.logPaneCommands()->clock = [] { return QTime(12, 4, 5, 123); };
        next.AddLog(QStringLiteral("x"));
        QVERIFY(next.txtLog->text().endsWith(QStringLiteral("12:04:05.123 x\r\n")));
    }
    action(window->txtLog, "actLogShowTimes")->trigger();
    frmMain last(window.dir.path(), nullptr, preferences);
    QVERIFY(!last.logPaneCommands()->showTimes());
    // The choice goes to preferences.ini; making it must not create this other file.
    QVERIFY(!QFile::exists(window.dir.filePath(QStringLiteral("peerlane.ini"))));
}

void tst_LogPane::saveAsWritesTheLogsExactText()
{
    WindowFixture window;
    QVERIFY(window.showActive());
    window->AddLog(QStringLiteral("caf\u00e9 \t end"));
    const QString file = window.dir.filePath(QStringLiteral("log.txt"));
    QStringList captions;
    window->fileDialogHook = [&](const QString &caption, bool save) {
        captions.append(caption + (save ? " (save)" : " (open)"));
        // Something is logged while the chooser is open; it is saved too.
        window->AddLog(QStringLiteral("meanwhile"));
        return file;
    };
    window->txtLog->setFocus();
    QTest::keyClick(window->txtLog, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(captions, QStringList{QStringLiteral("Save As (save)")});
    QFile saved(file);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    // One byte per character: toLatin1() turns the é into the single byte E9, and the CR LF after
    // each line is saved as it stands.
    QCOMPARE(bytes, window->txtLog->text().toLatin1());
    QVERIFY(bytes.endsWith("caf\xe9 \t end\r\nmeanwhile\r\n"));
    QVERIFY(window.informationBoxes.isEmpty());
}

QTEST_MAIN(tst_LogPane)
#include "tst_logpane.moc"
