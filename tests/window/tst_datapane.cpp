#include "connection/connectionfixture.h"

#include "base/hexdump.h"
#include "base/hexreader.h"
#include "base/numbers.h"
#include "support/dumptext.h"
#include "support/filesizelimit.h"
#include "window/hexview.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWindow>

#include <cerrno>

// The data pane's Hex view and Save As, against real peers on 127.0.0.1.
class tst_DataPane : public QObject
{
    Q_OBJECT

private slots:
    void hexViewShowsEveryByteValueUnderItsTitle();
    void arrivalsFromTwoLinesAreSeparateBlocks();
    void switchingViewsLosesNothing();
    void typingInTheTextViewMovesTheBlocks();
    void hexViewIsReadOnly();
    void tabWalksPastTheHexViewAsPastThePane();
    void purgeAndClearInHexView();
    void copyGivesTheSelectedRowsAsShown();
    void purgeNeverPaintsNewBytesUnderOldTitles();
    void rowsFitThePaneWidth_data();
    void rowsFitThePaneWidth();
    void verticalBarScrollsTheDump();
    void horizontalBarReachesTheWholeRow();
    void copyHexBytesSendsTheOriginalBytes();
    void saveAsWritesTheExactBytes_data();
    void saveAsWritesTheExactBytes();
    void characterBeyondTheBmpIsOneByte();
    void failedSaveSaysSoAndChangesNothing_data();
    void failedSaveSaysSoAndChangesNothing();
    void saveOnAFullDiskKeepsTheOldFile_data();
    void saveOnAFullDiskKeepsTheOldFile();
    void viewChoiceIsKeptForTheNextWindow();
};

namespace {

QByteArray everyByte()
{
    QByteArray bytes(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        bytes[i] = char(i);
    return bytes;
}

QAction *action(WindowFixture &window, const char *name)
{
    return window->txtIn->findChild<QAction *>(QLatin1String(name));
}

HexView *hexView(WindowFixture &window)
{
    return window->txtIn->findChild<HexView *>();
}

void showAndWait(WindowFixture &window)
{
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window.window.get());
    QVERIFY(QTest::qWaitForWindowActive(window.window.get()));
}

// A shown window whose data pane is in Hex View.
HexView *showInHexView(WindowFixture &window)
{
    showAndWait(window);
    action(window, "actDataHexView")->trigger();
    return hexView(window);
}

// The whole dump, as Select All and Copy give it.
QString copiedDump(HexView *view)
{
    QApplication::clipboard()->clear();
    view->selectAll();
    view->copy();
    return QApplication::clipboard()->text();
}

// Sends bytes from a new peer and waits until the pane holds them; returns the peer's port.
quint16 arrive(WindowFixture &window, Peers &peers, quint16 listenPort, const QByteArray &bytes)
{
    const int line = acceptPeer(window, peers, listenPort);
    if (line < 0)
        return 0;
    QTcpSocket *peer = peers.sockets.back().get();
    peer->write(bytes);
    const QString expected = QString::fromLatin1(bytes);
    if (!QTest::qWaitFor([&] { return window->txtIn->text().endsWith(expected); }, Timeout))
        return 0;
    return peer->localPort();
}

// Where a part of a scroll bar is drawn, in the bar's own coordinates.
QRect partOf(QScrollBar *bar, QStyle::SubControl part)
{
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.subControls = QStyle::SC_All;
    option.orientation = bar->orientation();
    if (bar->orientation() == Qt::Horizontal)
        option.state |= QStyle::State_Horizontal;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    option.upsideDown = bar->invertedAppearance();
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, part, bar);
}

// Mouse events through the window, as the platform delivers them: they reach whatever
// widget is on top at that place, as a user's clicks do.
struct WindowMouse
{
    QWidget *top;

    QPoint at(QWidget *widget, QPoint pos) const { return widget->mapTo(top, pos); }
    void click(QWidget *widget, QPoint pos) const
    {
        QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, at(widget, pos));
    }
    void drag(QWidget *widget, QPoint from, QPoint to) const
    {
        QTest::mousePress(top->windowHandle(), Qt::LeftButton, {}, at(widget, from));
        QTest::mouseMove(top->windowHandle(), at(widget, (from + to) / 2));
        QTest::mouseMove(top->windowHandle(), at(widget, to));
        QTest::mouseRelease(top->windowHandle(), Qt::LeftButton, {}, at(widget, to));
    }
    QWidget *under(QWidget *widget, QPoint pos) const { return top->childAt(at(widget, pos)); }
};

} // namespace

void tst_DataPane::hexViewShowsEveryByteValueUnderItsTitle()
{
    WindowFixture window;
    showAndWait(window);
    Peers peers;
    const quint16 port = quint16(window.listenOnLoopback());
    const quint16 peerPort = arrive(window, peers, port, everyByte());
    QVERIFY(peerPort != 0);
    QCOMPARE(window->txtIn->length(),
             256 + QStringLiteral("\r\n-->127.0.0.1 - 256 bytes: \r\n\r\n").size());

    action(window, "actDataHexView")->trigger();
    HexView *view = hexView(window);
    QVERIFY(view && view->isVisible());
    QCOMPARE(window->Label5->text(), QStringLiteral("Data (Hex):"));
    // The header is left out: the title says who sent how much, and from which port.
    // The pane is too narrow for 16 bytes a row with their characters: 8 it is.
    QCOMPARE(view->bytesPerRow(), 8);
    const QString dump = copiedDump(view);
    QCOMPARE(dump, QStringLiteral("Line #1 - 127.0.0.1 - %1 - 256 bytes:\n").arg(peerPort) +
                       dumpOf(everyByte(), 8));
    const QStringList rows = dump.split(u'\n');
    QCOMPARE(rows.size(), 1 + 32 + 1);
    QCOMPARE(rows.at(1), "00000000  00 01 02 03 04 05 06 07  ........");
    QCOMPARE(rows.at(15), "00000070  70 71 72 73 74 75 76 77  pqrstuvw");
    QCOMPARE(rows.at(16), "00000078  78 79 7A 7B 7C 7D 7E 7F  xyz{|}~.");
    QCOMPARE(rows.at(32), "000000F8  F8 F9 FA FB FC FD FE FF  ........");
}

void tst_DataPane::arrivalsFromTwoLinesAreSeparateBlocks()
{
    WindowFixture window;
    showAndWait(window);
    window->chkHide->setChecked(true); // no headers: only the view tells them apart
    Peers peers;
    const quint16 port = quint16(window.listenOnLoopback());
    const quint16 first = arrive(window, peers, port, "first line's bytes\r\n");
    const quint16 second = arrive(window, peers, port, QByteArray("\x10\x0e\0", 3));
    QVERIFY(first != 0 && second != 0);
    QCOMPARE(window->txtIn->text(), QString::fromLatin1("first line's bytes\r\n\x10\x0e\0", 23));

    action(window, "actDataHexView")->trigger();
    QCOMPARE(copiedDump(hexView(window)),
             QStringLiteral("Line #1 - 127.0.0.1 - %1 - 20 bytes:\n"
                            "00000000  66 69 72 73 74 20 6C 69  first li\n"
                            "00000008  6E 65 27 73 20 62 79 74  ne's byt\n"
                            "00000010  65 73 0D 0A              es..\n"
                            "\n"
                            "Line #2 - 127.0.0.1 - %2 - 3 bytes:\n"
                            "00000000  10 0E 00                 ...\n")
                 .arg(first)
                 .arg(second));
}

void tst_DataPane::switchingViewsLosesNothing()
{
    WindowFixture window;
    showAndWait(window);
    Peers peers;
    const quint16 port = quint16(window.listenOnLoopback());
    QVERIFY(arrive(window, peers, port, "abc\rdef\n\0ghi") != 0);
    // Typed text after the arrival is shown as a block of its own.
    window->txtIn->setFocus();
    window->txtIn->syncView();
    window->txtIn->moveCursor(QTextCursor::End);
    QTest::keyClicks(window->txtIn, QStringLiteral("hi"));
    const QString exact = window->txtIn->text();
    window->txtIn->syncView();
    const QString shown = window->txtIn->toPlainText();

    // The shortcut works while the pane, or the dump lying over it, has focus.
    QTest::keyClick(window->txtIn, Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
    HexView *view = hexView(window);
    QVERIFY(view->isVisible());
    QVERIFY(view->hasFocus());
    QVERIFY(window->txtIn->isReadOnly());
    QVERIFY(action(window, "actDataHexView")->isChecked());
    QVERIFY(copiedDump(view).endsWith("\nTyped text - 2 bytes:\n"
                                      "00000000  68 69                    hi\n"));
    QCOMPARE(window->txtIn->text(), exact);

    QTest::keyClick(view, Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(!view->isVisible());
    QVERIFY(!window->txtIn->isReadOnly());
    QVERIFY(window->txtIn->hasFocus());
    QCOMPARE(window->Label5->text(), QStringLiteral("Data Arrival:"));
    QCOMPARE(window->txtIn->text(), exact);
    window->txtIn->syncView();
    QCOMPARE(window->txtIn->toPlainText(), shown);

    // What arrived while the dump was shown is in the text view too.
    action(window, "actDataHexView")->trigger();
    window->AddData(QStringLiteral("later"));
    action(window, "actDataHexView")->trigger();
    window->txtIn->syncView();
    QCOMPARE(window->txtIn->text(), exact + "later");
    QCOMPARE(window->txtIn->toPlainText(), shown + "later");
}

void tst_DataPane::typingInTheTextViewMovesTheBlocks()
{
    WindowFixture window;
    showAndWait(window);
    window->chkHide->setChecked(true);
    Peers peers;
    const quint16 port = quint16(window.listenOnLoopback());
    const quint16 peerPort = arrive(window, peers, port, "abcdef");
    QVERIFY(peerPort != 0);
    window->txtIn->setFocus();
    window->txtIn->syncView();
    // Typed inside the arrival it joins it; typed before it, it is a block of its own.
    window->txtIn->moveCursor(QTextCursor::Start);
    QTest::keyClick(window->txtIn, Qt::Key_Right);
    QTest::keyClick(window->txtIn, Qt::Key_Right);
    QTest::keyClick(window->txtIn, Qt::Key_Right);
    QTest::keyClicks(window->txtIn, QStringLiteral("Z"));
    window->txtIn->moveCursor(QTextCursor::Start);
    QTest::keyClicks(window->txtIn, QStringLiteral("XY"));
    QCOMPARE(window->txtIn->text(), QStringLiteral("XYabcZdef"));

    action(window, "actDataHexView")->trigger();
    QCOMPARE(copiedDump(hexView(window)),
             QStringLiteral("Typed text - 2 bytes:\n"
                            "00000000  58 59                    XY\n"
                            "\n"
                            "Line #1 - 127.0.0.1 - %1 - 7 bytes:\n"
                            "00000000  61 62 63 5A 64 65 66     abcZdef\n")
                 .arg(peerPort));
}

void tst_DataPane::hexViewIsReadOnly()
{
    WindowFixture window;
    showAndWait(window);
    window->AddData(QStringLiteral("keep me"));
    action(window, "actDataHexView")->trigger();
    HexView *view = hexView(window);
    view->setFocus();
    QTest::keyClicks(view, QStringLiteral("xyz"));
    QTest::keyClick(view, Qt::Key_Backspace);
    QTest::keyClick(view, Qt::Key_Return);
    QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_X, Qt::ControlModifier);
    // Keys sent to the pane beneath type nothing either.
    QTest::keyClicks(window->txtIn, QStringLiteral("abc"));
    QCOMPARE(window->txtIn->text(), QStringLiteral("keep me"));
}

void tst_DataPane::tabWalksPastTheHexViewAsPastThePane()
{
    WindowFixture window;
    HexView *view = showInHexView(window);
    window->chkHide->setFocus();
    QTest::keyClick(window->chkHide, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), view);
    QTest::keyClick(view, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), window->cmdClear[1]);
    QTest::keyClick(window->cmdClear[1], Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), view);
    QTest::keyClick(view, Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), window->chkHide);
}

void tst_DataPane::purgeAndClearInHexView()
{
    WindowFixture window;
    HexView *view = showInHexView(window);
    Peers peers;
    const quint16 port = quint16(window.listenOnLoopback());
    QVERIFY(arrive(window, peers, port, QByteArray(40000, 'a')) != 0);
    // The next arrival takes the pane past 65000: it is emptied and holds the newest alone.
    const quint16 second = arrive(window, peers, port, QByteArray(30000, 'b'));
    QVERIFY(second != 0);
    QVERIFY(!window->txtIn->text().contains(u'a'));
    const QString dump = copiedDump(view);
    // The count is grouped as in the header (30,000 in English).
    QVERIFY2(dump.startsWith(QStringLiteral("Line #2 - 127.0.0.1 - %1 - %2 bytes:\n"
                                            "00000000  62 62 62")
                                 .arg(second)
                                 .arg(groupedCount(30000))),
             qPrintable(dump.left(200)));
    QCOMPARE(dump.count(u'\n'), 1 + 30000 / 8);
    QVERIFY(!dump.contains(QStringLiteral("Line #1")));
    // The view follows the end, as the text view does.
    QTRY_COMPARE(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
    QVERIFY(view->verticalScrollBar()->maximum() > 0);

    window.click(window->cmdClear[0]);
    view->syncView();
    QCOMPARE(view->rowCount(), 0);
    QVERIFY(!view->hasSelection());
    QCOMPARE(copiedDump(view), QString());
    QVERIFY(view->isVisible());
}

void tst_DataPane::copyGivesTheSelectedRowsAsShown()
{
    WindowFixture window;
    showAndWait(window);
    window->chkHide->setChecked(true);
    Peers peers;
    const quint16 port = quint16(window.listenOnLoopback());
    const QByteArray bytes = "0123456789abcdefXYZ";
    QVERIFY(arrive(window, peers, port, bytes) != 0);
    action(window, "actDataHexView")->trigger();
    HexView *view = hexView(window);
    const int rowHeight = view->fontMetrics().lineSpacing();
    // A click on the second row, a shift-click on the fourth: the three data rows.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(10, rowHeight + rowHeight / 2));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      QPoint(10, 3 * rowHeight + rowHeight / 2));
    QApplication::clipboard()->clear();
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(),
             QStringLiteral("00000000  30 31 32 33 34 35 36 37  01234567\n"
                            "00000008  38 39 61 62 63 64 65 66  89abcdef\n"
                            "00000010  58 59 5A                 XYZ\n"));
    // Rows as shown are no hex to send: their offsets would go out as bytes.
    QCOMPARE(int(readHexText(QApplication::clipboard()->text()).fault),
             int(HexText::Fault::DumpRow));
}

void tst_DataPane::purgeNeverPaintsNewBytesUnderOldTitles()
{
    WindowFixture window;
    HexView *view = showInHexView(window);
    window->AddData(QString(40000, u'a'), PaneMark{PaneMark::Arrival, 1, "127.0.0.1", 5000});
    view->syncView();
    const QString shown = view->rowsText(0, view->rowCount() - 1);
    QCOMPARE(shown, "Line #1 - 127.0.0.1 - 5000 - " + groupedCount(40000) + " bytes:\n" +
                        dumpOf(QByteArray(40000, 'a'), 8));
    const QImage before = view->viewport()->grab().toImage();

    // A purge: the pane holds the newest arrival alone, and no frame has passed yet.
    window->AddData(QString(30000, u'b'), PaneMark{PaneMark::Arrival, 2, "127.0.0.1", 5001});
    QVERIFY(!window->txtIn->text().contains(u'a'));
    // Until its next frame the dump shows the text it was made from, each row under its
    // own title: not the new bytes under the old title, nor empty rows past their end.
    QCOMPARE(view->rowsText(0, view->rowCount() - 1), shown);
    QCOMPARE(view->viewport()->grab().toImage(), before);

    QTRY_VERIFY(view->rowText(0).startsWith(QStringLiteral("Line #2 ")));
    QCOMPARE(view->rowsText(0, view->rowCount() - 1), "Line #2 - 127.0.0.1 - 5001 - " +
                                                          groupedCount(30000) + " bytes:\n" +
                                                          dumpOf(QByteArray(30000, 'b'), 8));
    QVERIFY(view->viewport()->grab().toImage() != before);
}

void tst_DataPane::rowsFitThePaneWidth_data()
{
    QTest::addColumn<int>("paneWidth");
    QTest::addColumn<int>("bytesPerRow");
    QTest::addColumn<QString>("secondRow");
    QTest::addColumn<QString>("secondValues");
    QTest::newRow("the pane as laid out: 8 a row")
        << 0 << 8 << "00000008  38 39 61 62 63 64 65 66  89abcdef"
        << "38 39 61 62 63 64 65 66\n";
    QTest::newRow("a pane widened to take 16")
        << 700 << 16
        << "00000010  58 59 5A 20 51 52 53 54  55 56 57 0D 0A 00 FF 2E  XYZ QRSTUVW....."
        << "58 59 5A 20 51 52 53 54 55 56 57 0D 0A 00 FF 2E\n";
}

void tst_DataPane::rowsFitThePaneWidth()
{
    QFETCH(int, paneWidth);
    QFETCH(int, bytesPerRow);
    QFETCH(QString, secondRow);
    QFETCH(QString, secondValues);
    WindowFixture window;
    HexView *view = showInHexView(window);
    const QByteArray bytes = QByteArray("0123456789abcdefXYZ QRSTUVW\r\n\0\xff.tail", 36);
    window->AddData(QString::fromLatin1(bytes), PaneMark{PaneMark::Arrival, 1, "127.0.0.1", 5000});
    view->syncView();
    QCOMPARE(view->bytesPerRow(), 8);
    // Made wider while shown, the rows follow at once.
    if (paneWidth > 0)
        window->txtIn->resize(paneWidth, window->txtIn->height());
    QCOMPARE(view->bytesPerRow(), bytesPerRow);
    QCOMPARE(view->rowText(2), secondRow);
    QCOMPARE(view->rowCount(), 1 + (bytes.size() + bytesPerRow - 1) / bytesPerRow);

    // Every row shows whole, its character column included, with the view at its left edge.
    const QFontMetricsF metrics(view->font());
    QCOMPARE(view->horizontalScrollBar()->value(), 0);
    for (qint64 row = 1; row < view->rowCount(); ++row)
        QVERIFY(metrics.horizontalAdvance(view->rowText(row)) < view->viewport()->width());

    // Copy and Copy Hex Bytes follow the rows.
    const int rowHeight = view->fontMetrics().lineSpacing();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      QPoint(10, 2 * rowHeight + rowHeight / 2));
    view->copy();
    QCOMPARE(QApplication::clipboard()->text(), secondRow + "\n");
    view->copyHexBytes();
    QCOMPARE(QApplication::clipboard()->text(), secondValues);
}

void tst_DataPane::verticalBarScrollsTheDump()
{
    WindowFixture window;
    HexView *view = showInHexView(window);
    Peers peers;
    const quint16 port = quint16(window.listenOnLoopback());
    QVERIFY(arrive(window, peers, port, QByteArray(64000, 'v')) != 0);
    view->syncView();
    QScrollBar *bar = view->verticalScrollBar();
    const WindowMouse mouse{window.window.get()};
    const auto middle = [&](QStyle::SubControl part) { return partOf(bar, part).center(); };
    const int visible = view->viewport()->height() / view->fontMetrics().lineSpacing();
    QVERIFY(bar->maximum() > 1000);
    QCOMPARE(bar->maximum(), view->rowCount() - visible);

    // The bar the user sees and clicks is the dump's, wherever on it.
    for (QStyle::SubControl part : {QStyle::SC_ScrollBarSubLine, QStyle::SC_ScrollBarAddLine,
                                    QStyle::SC_ScrollBarSlider, QStyle::SC_ScrollBarSubPage})
        QCOMPARE(mouse.under(bar, middle(part)), bar);

    // It follows the end, and its thumb is drawn at the bottom.
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(partOf(bar, QStyle::SC_ScrollBarAddPage).height(), 0);

    mouse.click(bar, middle(QStyle::SC_ScrollBarSubLine));
    QCOMPARE(bar->value(), bar->maximum() - 1);

    // The thumb dragged to the top brings the first rows into view, the thumb with it.
    const QRect groove = partOf(bar, QStyle::SC_ScrollBarGroove);
    mouse.drag(bar, middle(QStyle::SC_ScrollBarSlider), QPoint(groove.center().x(), 0));
    QCOMPARE(bar->value(), 0);
    QCOMPARE(partOf(bar, QStyle::SC_ScrollBarSubPage).height(), 0);
    QVERIFY(view->rowText(bar->value()).startsWith(QStringLiteral("Line #1 ")));

    // A click on the track below the thumb goes down a page, the arrow below one row.
    mouse.click(bar, middle(QStyle::SC_ScrollBarAddPage));
    QCOMPARE(bar->value(), bar->pageStep());
    QCOMPARE(bar->pageStep(), visible);
    mouse.click(bar, middle(QStyle::SC_ScrollBarAddLine));
    QCOMPARE(bar->value(), visible + 1);
    QCOMPARE(view->rowText(bar->value()), HexDump::row("vvvvvvvv", visible * 8, 8));

    // Emptied by its Clear button, the pane has nothing to scroll: the bar says so.
    window.click(window->cmdClear[0]);
    QTRY_COMPARE(bar->maximum(), 0);
    QCOMPARE(bar->value(), 0);
    QCOMPARE(mouse.under(bar, middle(QStyle::SC_ScrollBarSlider)), bar);
}

void tst_DataPane::horizontalBarReachesTheWholeRow()
{
    WindowFixture window;
    HexView *view = showInHexView(window);
    // Narrower than even a row of 8 with its characters.
    window->txtIn->resize(window->txtIn->width() / 2, window->txtIn->height());
    window->AddData(QStringLiteral("0123456789abcdefXYZ"),
                    PaneMark{PaneMark::Arrival, 1, "127.0.0.1", 5000});
    view->syncView();
    QCOMPARE(view->bytesPerRow(), 8);
    QScrollBar *bar = view->horizontalScrollBar();
    const WindowMouse mouse{window.window.get()};
    const auto middle = [&](QStyle::SubControl part) { return partOf(bar, part).center(); };
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(mouse.under(bar, middle(QStyle::SC_ScrollBarSlider)), bar);

    // At the left edge, the thumb is at the left; the arrow on the right moves both right.
    QCOMPARE(bar->value(), 0);
    QCOMPARE(partOf(bar, QStyle::SC_ScrollBarSubPage).width(), 0);
    const int thumbAt = partOf(bar, QStyle::SC_ScrollBarSlider).x();
    mouse.click(bar, middle(QStyle::SC_ScrollBarAddLine));
    QCOMPARE(bar->value(), bar->singleStep());
    QVERIFY(partOf(bar, QStyle::SC_ScrollBarSlider).x() > thumbAt);

    // Dragged to its end, the whole row shows: the last character of the character column.
    const QRect groove = partOf(bar, QStyle::SC_ScrollBarGroove);
    mouse.drag(bar, middle(QStyle::SC_ScrollBarSlider),
               QPoint(groove.right() + 20, groove.center().y()));
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(partOf(bar, QStyle::SC_ScrollBarAddPage).width(), 0);
    const QFontMetricsF metrics(view->font());
    const QString row = view->rowText(1);
    QCOMPARE(row, QStringLiteral("00000000  30 31 32 33 34 35 36 37  01234567"));
    QVERIFY(metrics.horizontalAdvance(row) - bar->value() <= view->viewport()->width());

    // Back with the arrow on the left.
    mouse.click(bar, middle(QStyle::SC_ScrollBarSubLine));
    QCOMPARE(bar->value(), bar->maximum() - bar->singleStep());
}

void tst_DataPane::copyHexBytesSendsTheOriginalBytes()
{
    WindowFixture window;
    showAndWait(window);
    Peers peers;
    const quint16 port = quint16(window.listenOnLoopback());
    // Bytes whose character column is all hex letters and digits, as in a pasted row.
    const QByteArray bytes = QByteArray("bcdef0123456789a\0\xff\r\nXYZ", 23);
    QVERIFY(arrive(window, peers, port, bytes) != 0);
    const int line = window->findRow(1) >= 0 ? 1 : -1;
    QCOMPARE(line, 1);
    window.selectRow(window->findRow(line));
    window->txtOut->findChild<QAction *>(QStringLiteral("actSendHex"))->trigger();

    action(window, "actDataHexView")->trigger();
    HexView *view = hexView(window);
    QAction *copyHex = view->findChild<QAction *>(QStringLiteral("actDataCopyHexBytes"));
    QVERIFY(copyHex && view->actions().contains(copyHex));
    QCOMPARE(copyHex->text(), QStringLiteral("Copy Hex Bytes"));
    QCOMPARE(copyHex->shortcutContext(), Qt::WidgetWithChildrenShortcut);
    QVERIFY(!copyHex->isEnabled()); // nothing selected yet

    // Rows copied as shown and pasted as hex: refused, naming the row and the way out.
    view->setFocus();
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    window->txtOut->setFocus();
    QTest::keyClick(window->txtOut, Qt::Key_V, Qt::ControlModifier);
    window.click(window->cmdSend);
    QCOMPARE(window.informationBoxes,
             QStringList{QStringLiteral(
                 "Not sent: line 2 of the hex text is a row of the Hex View, whose offset would "
                 "be sent as bytes; copy the rows with Copy Hex Bytes (Ctrl+Shift+C) to send "
                 "only their bytes.")});
    QVERIFY(!window.log().join(u'\n').contains(QStringLiteral("Sent msg")));

    // The byte values alone, title left out, pasted in place of the rows: the bytes go out.
    view->setFocus();
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    QVERIFY(copyHex->isEnabled());
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("62 63 64 65 66 30 31 32\n"
                                                               "33 34 35 36 37 38 39 61\n"
                                                               "00 FF 0D 0A 58 59 5A\n"));
    window->txtOut->clearText();
    window->txtOut->setFocus();
    QTest::keyClick(window->txtOut, Qt::Key_V, Qt::ControlModifier);
    window.click(window->cmdSend);
    QTRY_COMPARE_WITH_TIMEOUT(peers.received.front(), bytes, Timeout);
    QCOMPARE(window.informationBoxes.size(), 1);
}

void tst_DataPane::saveAsWritesTheExactBytes_data()
{
    QTest::addColumn<bool>("hex");
    QTest::newRow("from the text view") << false;
    QTest::newRow("from the hex view") << true;
}

void tst_DataPane::saveAsWritesTheExactBytes()
{
    QFETCH(bool, hex);
    WindowFixture window;
    showAndWait(window);
    Peers peers;
    const quint16 port = quint16(window.listenOnLoopback());
    QVERIFY(arrive(window, peers, port, everyByte()) != 0);
    if (hex)
        action(window, "actDataHexView")->trigger();
    const QString file = window.dir.filePath(QStringLiteral("data.bin"));
    QStringList captions;
    window->fileDialogHook = [&](const QString &caption, bool save) {
        captions.append(caption + (save ? " (save)" : " (open)"));
        return file;
    };
    // The shortcut works while the pane (or the dump over it) has focus.
    window->txtIn->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_S,
                    Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(captions, QStringList{QStringLiteral("Save As (save)")});
    QFile saved(file);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // Headers, NULs and bytes above 0x7F, one byte each, whatever the view.
    QCOMPARE(saved.readAll(), QByteArray("\r\n-->127.0.0.1 - 256 bytes: \r\n\r\n") + everyByte());
    QVERIFY(window.informationBoxes.isEmpty());
}

// Typed into the pane, an emoji is two halves of a pair in the text but one '?' byte,
// in the dump's count and rows as in the saved file.
void tst_DataPane::characterBeyondTheBmpIsOneByte()
{
    WindowFixture window;
    HexView *view = showInHexView(window);
    action(window, "actDataHexView")->trigger();
    window->txtIn->setFocus();
    window->txtIn->insertAtCaret(QStringLiteral("a\U0001F600b"));
    action(window, "actDataHexView")->trigger();
    QCOMPARE(copiedDump(view), QStringLiteral("Typed text - 3 bytes:\n") +
                                   HexDump::row("a?b", 0, view->bytesPerRow()) + u'\n');

    const QString file = window.dir.filePath(QStringLiteral("typed.txt"));
    window->fileDialogHook = [&](const QString &, bool) { return file; };
    action(window, "actDataSaveAs")->trigger();
    QFile saved(file);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("a?b"));
}

void tst_DataPane::failedSaveSaysSoAndChangesNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("a folder that does not exist") << QStringLiteral("missing/data.bin");
    QTest::newRow("a name that is a folder") << QStringLiteral("folder");
}

void tst_DataPane::failedSaveSaysSoAndChangesNothing()
{
    QFETCH(QString, name);
    WindowFixture window;
    QVERIFY(QDir(window.dir.path()).mkdir(QStringLiteral("folder")));
    window->AddData(QStringLiteral("kept\r\n"));
    const QString log = window->txtLog->text();
    const QString file = window.dir.filePath(name);
    window->fileDialogHook = [&](const QString &, bool) { return file; };
    action(window, "actDataSaveAs")->trigger();
    QCOMPARE(window.informationBoxes.size(), 1);
    QVERIFY2(window.informationBoxes.first().startsWith(
                 QStringLiteral("Could not save the data to %1: ").arg(file)),
             qPrintable(window.informationBoxes.first()));
    QCOMPARE(window->txtIn->text(), QStringLiteral("kept\r\n"));
    QCOMPARE(window->txtLog->text(), log);
    QVERIFY(QFileInfo(window.dir.filePath(QStringLiteral("folder"))).isDir());

    // Cancelling the chooser writes nothing and says nothing.
    window->fileDialogHook = [](const QString &, bool) { return QString(); };
    action(window, "actDataSaveAs")->trigger();
    QCOMPARE(window.informationBoxes.size(), 1);
}

void tst_DataPane::saveOnAFullDiskKeepsTheOldFile_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("size");
    // A few KiB wait in the file's buffer, so the disk says no only when it is emptied.
    QTest::newRow("a few KiB") << 1024 << 4 * 1024;
    QTest::newRow("several MiB") << 1024 * 1024 << 6 * 1024 * 1024;
}

void tst_DataPane::saveOnAFullDiskKeepsTheOldFile()
{
    QFETCH(int, limit);
    QFETCH(int, size);
    WindowFixture window;
    QList<frmMain::BoxIcon> icons;
    window->messageBoxHook = [&](frmMain::BoxIcon icon, const QString &) { icons.append(icon); };
    // One arrival of any size is kept whole, so the pane can hold several MiB.
    window->AddData(QString(size, u'd'));
    QCOMPARE(window->txtIn->text().size(), size);
    const QString file = window.dir.filePath(QStringLiteral("data.bin"));
    const QByteArray old("saved before\r\n");
    {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(old) == old.size());
    }
    window->fileDialogHook = [&](const QString &, bool) { return file; };
    {
        FileSizeLimit full{rlim_t(limit)};
        QVERIFY(full.active());
        action(window, "actDataSaveAs")->trigger();
    }
    QFile kept(file);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), old);
    QCOMPARE(window.informationBoxes.size(), 1);
    const QString prefix =
        QStringLiteral("Could not save the data to %1: ").arg(QDir::toNativeSeparators(file));
    QCOMPARE(window.informationBoxes.first(), prefix + qt_error_string(EFBIG));
    QCOMPARE(icons, QList<frmMain::BoxIcon>{frmMain::BoxIcon::Warning});
}

void tst_DataPane::viewChoiceIsKeptForTheNextWindow()
{
    WindowFixture window;
    const QString preferences = window.dir.filePath(QStringLiteral("preferences.ini"));
    // The default is the text view, and the settings file beside the program is not touched.
    QVERIFY(!action(window, "actDataHexView")->isChecked());
    QCOMPARE(window->Label5->text(), QStringLiteral("Data Arrival:"));
    action(window, "actDataHexView")->trigger();
    {
        frmMain next(window.dir.path(), nullptr, preferences);
        next.informationHook = [](const QString &) {};
        QVERIFY(next.txtIn->findChild<QAction *>(QStringLiteral("actDataHexView"))->isChecked());
        QCOMPARE(next.Label5->text(), QStringLiteral("Data (Hex):"));
        QVERIFY(next.txtIn->isReadOnly());
        QVERIFY(next.txtIn->findChild<HexView *>()->isVisibleTo(next.txtIn));
    }
    action(window, "actDataHexView")->trigger();
    frmMain last(window.dir.path(), nullptr, preferences);
    QVERIFY(!last.txtIn->findChild<QAction *>(QStringLiteral("actDataHexView"))->isChecked());
    QCOMPARE(last.Label5->text(), QStringLiteral("Data Arrival:"));
    QVERIFY(!last.txtIn->isReadOnly());
    QVERIFY(!QFile::exists(window.dir.filePath(QStringLiteral("peerlane.ini"))));
}

QTEST_MAIN(tst_DataPane)
#include "tst_datapane.moc"
