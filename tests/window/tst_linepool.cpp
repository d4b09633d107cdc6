/*
 * Exercises the main window's pool of numbered socket lines together with the table that lists
 * them. Each test gets its own window; it typically reserves a number with AllocateLine, puts a
 * listening socket and a row on it through listenOn, then releases the line or reports progress on
 * it. The results are read back from mLineInUse, Winsock and the table's cells. The sockets are
 * real and use loopback, so whatever arrives through the event loop is waited for rather than
 * checked at once.
 */
#include "support/windowfixture.h"

#include <QHeaderView>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

// Milliseconds. It is an upper bound: the waits end as soon as their condition holds, so only a
// failing test takes this long.
constexpr int Timeout = 10000;

QStringList rowTexts(const QTreeWidgetItem *item)
{
    QStringList texts;
    for (int column = 0; column < item->columnCount(); ++column)
        texts.append(item->text(column));
    return texts;
}

// Copies the shown text of every row, so comparing two snapshots catches a changed cell, a missing
// row or a new order. The tag kept under Qt::UserRole is not part of it.
QList<QStringList> tableTexts(const QTreeWidget *table)
{
    QList<QStringList> rows;
    for (int row = 0; row < table->topLevelItemCount(); ++row)
        rows.append(rowTexts(table->topLevelItem(row)));
    return rows;
}

// The point is in viewport coordinates, so mouse events must be sent to the table's viewport and
// not to the table. The row must exist, because topLevelItem returns null outside the range.
QPoint rowCentre(QTreeWidget *table, int row)
{
    return table->visualItemRect(table->topLevelItem(row)).center();
}

} // namespace

class tst_LinePool : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void lowestFreeNumberIsTaken();
    void allNumbersTakenGivesMinusOne();
    void releaseOfLineZeroKeepsItsSocket();
    void releaseWithoutRowStillDestroysTheLine();
    void releaseRemovesOnlyItsOwnRowAndClearsSendFlag();

    void columns_data();
    void columns();
    void rowsFilledFromRealLines();
    void progressAndCompleteCells();
    void reportForGoneRowChangesNothing();
    void rowTagIsReadAsANumber_data();
    void rowTagIsReadAsANumber();
    void severalRowsSelectableNoneEditable();

private:
    // Adds a Listen row for line n listening on 127.0.0.1.
    void listenOn(int n);

    // One dereference gives the fixture with its helpers, such as click; a second one gives the
    // frmMain window under test.
    std::unique_ptr<WindowFixture> w;
};

// Qt Test calls this before every test function and again for each data row, so no reserved number
// or table row carries over.
void tst_LinePool::init()
{
    w = std::make_unique<WindowFixture>();
}

// Dropping the window here keeps two from existing at once: the assignment in init would build the
// new one before destroying the old.
void tst_LinePool::cleanup()
{
    w.reset();
}

// Does not call AllocateLine, so tests that depend on the number being reserved do that first.
// Calling it for 0, 1, 2 in turn makes row index and line number agree.
void tst_LinePool::listenOn(int n)
{
    SocketLine *line = (*w)->createLine(n);
    // Port 0 lets the system pick a free port, so several lines can listen side by side.
    line->bind(0, QStringLiteral("127.0.0.1"));
    line->listen();
    (*w)->addRow(frmMain::RowKind::Listen, n);
}

void tst_LinePool::lowestFreeNumberIsTaken()
{
    frmMain &window = **w;
    QCOMPARE(window.AllocateLine(), 0);
    QCOMPARE(window.AllocateLine(), 1);
    QCOMPARE(window.AllocateLine(), 2);
    QCOMPARE(window.mLineInUse[2], qint16(1));

    window.createLine(1);
    window.ReleaseLine(1);
    QCOMPARE(window.mLineInUse[1], qint16(0));
    QCOMPARE(window.AllocateLine(), 1);
    // With 1 taken again, 0 to 3 has only 3 left, so the search passes over the numbers in use.
    QCOMPARE(window.AllocateLine(), 3);

    window.ReleaseLine(0);
    window.ReleaseLine(2);
    QCOMPARE(window.AllocateLine(), 0);
    QCOMPARE(window.AllocateLine(), 2);
}

void tst_LinePool::allNumbersTakenGivesMinusOne()
{
    frmMain &window = **w;
    for (int n = 0; n < frmMain::LineCount; ++n)
        QCOMPARE(window.AllocateLine(), n);
    // A failed allocation must leave the flags as they were.
    const auto before = window.mLineInUse;
    QCOMPARE(window.AllocateLine(), -1);
    QCOMPARE(window.AllocateLine(), -1);
    QVERIFY(window.mLineInUse == before);

    // 100 is now the only free number, so the full pool has to find exactly that one.
    window.ReleaseLine(100);
    QCOMPARE(window.AllocateLine(), 100);
}

void tst_LinePool::releaseOfLineZeroKeepsItsSocket()
{
    frmMain &window = **w;
    QCOMPARE(window.AllocateLine(), 0);
    listenOn(0);
    Line *zero = window.Winsock[0];
    const int port = zero->localPort();
    QCOMPARE(window.ListView1->topLevelItemCount(), 1);

    window.ReleaseLine(0);
    QCOMPARE(window.mLineInUse[0], qint16(0));
    QCOMPARE(window.ListView1->topLevelItemCount(), 0);
    // Runs any pending deleteLater now. Without this, a socket already scheduled for deletion
    // would still look alive in the checks below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(window.Winsock[0].data(), zero);
    QCOMPARE(zero->state(), int(SocketLine::Listening));
    QCOMPARE(zero->localPort(), port);

    // Still listening: a peer still gets through to it.
    QSignalSpy requests(zero, &SocketLine::connectionRequest);
    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, quint16(port));
    QVERIFY(requests.wait(Timeout));
}

void tst_LinePool::releaseWithoutRowStillDestroysTheLine()
{
    frmMain &window = **w;
    QCOMPARE(window.AllocateLine(), 0);
    listenOn(0);
    QCOMPARE(window.AllocateLine(), 1);
    // Follows the object itself, since Winsock[1] no longer leads to it after the release.
    QPointer<SocketLine> one = window.createLine(1);
    one->bind(0, QStringLiteral("127.0.0.1"));
    const QList<QStringList> rows = tableTexts(window.ListView1);

    window.ReleaseLine(1);
    QCOMPARE(window.mLineInUse[1], qint16(0));
    QVERIFY(window.Winsock[1].isNull());
    QCOMPARE(tableTexts(window.ListView1), rows);
    // The slot is emptied at once, but the object may go only when the event loop runs, hence the
    // wait.
    QTRY_VERIFY_WITH_TIMEOUT(one.isNull(), Timeout);
}

void tst_LinePool::releaseRemovesOnlyItsOwnRowAndClearsSendFlag()
{
    frmMain &window = **w;
    for (int n = 0; n < 3; ++n) {
        QCOMPARE(window.AllocateLine(), n);
        listenOn(n);
    }
    window.mSending[1] = 1;
    QPointer<Line> one = window.Winsock[1].data();

    window.ReleaseLine(1);
    QCOMPARE(window.mSending[1], qint16(0));
    QCOMPARE(window.ListView1->topLevelItemCount(), 2);
    QCOMPARE(window.rowLine(0), 0);
    QCOMPARE(window.rowLine(1), 2);
    QCOMPARE(window.findRow(1), -1);
    QTRY_VERIFY_WITH_TIMEOUT(one.isNull(), Timeout);
    QCOMPARE(window.Winsock[2]->state(), int(SocketLine::Listening));
}

void tst_LinePool::columns_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("header");
    QTest::addColumn<int>("width");
    // Widths in twips over 15, rounded; a column may be wider where its words need it.
    QTest::newRow("IP Address") << 0 << QStringLiteral("IP Address") << 100;
    QTest::newRow("Line #") << 1 << QStringLiteral("Line #") << 23;
    QTest::newRow("Local") << 2 << QStringLiteral("Local") << 33;
    QTest::newRow("Remote") << 3 << QStringLiteral("Remote") << 33;
    QTest::newRow("Type") << 4 << QStringLiteral("Type") << 23;
    QTest::newRow("Bytes Sent") << 5 << QStringLiteral("Bytes Sent") << 53;
    QTest::newRow("Bytes Left") << 6 << QStringLiteral("Bytes Left") << 53;
}

void tst_LinePool::columns()
{
    QFETCH(int, column);
    QFETCH(QString, header);
    QFETCH(int, width);
    QTreeWidget *table = (*w)->ListView1;
    QCOMPARE(table->columnCount(), 7);
    QVERIFY(!table->isHeaderHidden());
    QCOMPARE(table->headerItem()->text(column), header);
    // The width is a lower bound, and the actual value is printed on failure.
    QVERIFY2(table->columnWidth(column) >= width,
             qPrintable(QString::number(table->columnWidth(column))));
    QCOMPARE(table->topLevelItemCount(), 0);
}

void tst_LinePool::rowsFilledFromRealLines()
{
    frmMain &window = **w;
    const int listenPort = w->listenOnLoopback();
    QVERIFY(listenPort > 0);

    // In: a peer of our own reaches the window's listener.
    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, quint16(listenPort));
    QTRY_COMPARE_WITH_TIMEOUT(window.ListView1->topLevelItemCount(), 2, Timeout);

    // Out: to a server of the test's own, named as the user typed it, from a chosen port.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QTcpServer portProbe;
    QVERIFY(portProbe.listen(QHostAddress::LocalHost, 0));
    const int localPort = portProbe.serverPort();
    // The probe only finds a free port number; it must let go of the port before the window binds
    // to it.
    portProbe.close();
    window.txtIPConnect->setText(QStringLiteral("127.0.0.1"));
    window.txtCPort->setText(QString::number(localPort));
    window.txtCRemotePort->setText(QString::number(server.serverPort()));
    w->click(window.cmdConnect);
    // The row is expected straight after the click, before the connection is known to have reached
    // the server.
    QCOMPARE(window.ListView1->topLevelItemCount(), 3);
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), Timeout);

    const QString na = QStringLiteral("N/A");
    QCOMPARE(rowTexts(window.ListView1->topLevelItem(0)),
             (QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("0"),
                          QString::number(listenPort), na, QStringLiteral("Listen"), na, na}));
    // For an incoming line, Local is the listener's port and Remote is the port the peer connected
    // from.
    QCOMPARE(
        rowTexts(window.ListView1->topLevelItem(1)),
        (QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("1"), QString::number(listenPort),
                     QString::number(peer.localPort()), QStringLiteral("In"), na, na}));
    QCOMPARE(
        rowTexts(window.ListView1->topLevelItem(2)),
        (QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("2"), QString::number(localPort),
                     QString::number(server.serverPort()), QStringLiteral("Out"), na, na}));
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(window.rowLine(row), row);
        QCOMPARE(window.findRow(row), row);
    }
}

void tst_LinePool::progressAndCompleteCells()
{
    frmMain &window = **w;
    listenOn(0);
    listenOn(1);
    // The arguments are line number, bytes sent and bytes left; the numbers are shown with a
    // leading blank, so 100 becomes " 100".
    window.setRowProgress(1, 100, 20);
    QCOMPARE(window.ListView1->topLevelItem(1)->text(5), QStringLiteral(" 100"));
    QCOMPARE(window.ListView1->topLevelItem(1)->text(6), QStringLiteral(" 20"));
    window.setRowProgress(1, 0, 0);
    QCOMPARE(window.ListView1->topLevelItem(1)->text(5), QStringLiteral(" 0"));
    QCOMPARE(window.ListView1->topLevelItem(1)->text(6), QStringLiteral(" 0"));
    window.setRowComplete(1);
    QCOMPARE(window.ListView1->topLevelItem(1)->text(5), QStringLiteral("All"));
    QCOMPARE(window.ListView1->topLevelItem(1)->text(6), QStringLiteral("None"));
    // The other row is untouched.
    QCOMPARE(window.ListView1->topLevelItem(0)->text(5), QStringLiteral("N/A"));
    QCOMPARE(window.ListView1->topLevelItem(0)->text(6), QStringLiteral("N/A"));
}

void tst_LinePool::reportForGoneRowChangesNothing()
{
    frmMain &window = **w;
    for (int n = 0; n < 3; ++n) {
        QCOMPARE(window.AllocateLine(), n);
        listenOn(n);
    }
    window.ReleaseLine(1);
    const QList<QStringList> before = tableTexts(window.ListView1);
    window.setRowProgress(1, 100, 20);
    window.setRowComplete(1);
    window.setRowProgress(50, 1, 1);
    window.setRowComplete(50);
    QCOMPARE(tableTexts(window.ListView1), before);
}

void tst_LinePool::rowTagIsReadAsANumber_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<int>("line");
    QTest::newRow("plain") << QStringLiteral("7") << 7;
    QTest::newRow("leading blank") << QStringLiteral(" 7") << 7;
    // Blanks are skipped even between digits, so "1 2" reads as 12, while "9x" stops at the x and
    // gives 9.
    QTest::newRow("blank inside") << QStringLiteral("1 2") << 12;
    QTest::newRow("trailing text") << QStringLiteral("9x") << 9;
}

void tst_LinePool::rowTagIsReadAsANumber()
{
    QFETCH(QString, tag);
    QFETCH(int, line);
    frmMain &window = **w;
    listenOn(0);
    listenOn(1);
    // The tag is not what is shown: column 1 keeps its text.
    QTreeWidgetItem *item = window.ListView1->topLevelItem(1);
    item->setData(0, Qt::UserRole, tag);
    QCOMPARE(window.rowLine(1), line);
    // The lookup goes by the same tag: with "1 2" on row 1, findRow(12) gives 1.
    QCOMPARE(window.findRow(line), 1);
    QCOMPARE(item->text(1), QStringLiteral("1"));
}

void tst_LinePool::severalRowsSelectableNoneEditable()
{
    frmMain &window = **w;
    for (int n = 0; n < 4; ++n)
        listenOn(n);
    window.show();
    // The clicks are aimed at item positions, so the window has to be on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QWidget *viewport = window.ListView1->viewport();

    QTest::mouseClick(viewport, Qt::LeftButton, {}, rowCentre(window.ListView1, 0));
    QCOMPARE(window.selectedRows(), QList<int>{0});
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ControlModifier,
                      rowCentre(window.ListView1, 2));
    QCOMPARE(window.selectedRows(), (QList<int>{0, 2}));
    // The plain click drops rows 0 and 2 and sets the anchor at 1, from which the shift-click on 3
    // selects 1 to 3.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, rowCentre(window.ListView1, 1));
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, rowCentre(window.ListView1, 3));
    QCOMPARE(window.selectedRows(), (QList<int>{1, 2, 3}));

    // Neither a double click nor F2 opens an editor.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, rowCentre(window.ListView1, 1));
    QTest::keyClick(window.ListView1, Qt::Key_F2);
    // An open cell editor would be a QLineEdit somewhere below the table, and findChild searches
    // all levels.
    QVERIFY(!window.ListView1->findChild<QLineEdit *>());
    for (int row = 0; row < 4; ++row)
        QVERIFY(!(window.ListView1->topLevelItem(row)->flags() & Qt::ItemIsEditable));
    QCOMPARE(window.ListView1->topLevelItem(1)->text(0), QStringLiteral("127.0.0.1"));
}

// Supplies main with a QApplication, which widgets need. The moc file is included because the
// Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(tst_LinePool)
#include "tst_linepool.moc"
