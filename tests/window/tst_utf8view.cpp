#include "connection/connectionfixture.h"

#include "window/hexview.h"
#include "window/utf8view.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QFontMetricsF>
#include <QLabel>
#include <QScrollBar>

// The data pane's UTF-8 View against real peers on 127.0.0.1: arrivals decoded per line,
// the pane's bytes untouched, one view at a time, and the choice kept.
class tst_Utf8View : public QObject
{
    Q_OBJECT

private slots:
    void decodesEachLinesArrivalsAsOneStream();
    void copyGivesTheDecodedText();
    void oneViewAtATime();
    void barsAreTheViewsOwn();
    void purgeAndClearInUtf8View();
    void viewChoiceIsKeptForTheNextWindow();
};

namespace {

QAction *action(const frmMain &window, const char *name)
{
    return window.txtIn->findChild<QAction *>(QLatin1String(name));
}

Utf8View *utf8View(WindowFixture &window)
{
    return window->txtIn->findChild<Utf8View *>();
}

bool showAndWait(WindowFixture &window)
{
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window.window.get());
    return QTest::qWaitForWindowActive(window.window.get());
}

// A peer writes bytes; waits until the pane holds them, one byte a character.
bool write(WindowFixture &window, QTcpSocket *peer, const QByteArray &bytes)
{
    const QString expected = QString::fromLatin1(bytes);
    peer->write(bytes);
    return QTest::qWaitFor([&] { return window->txtIn->text().endsWith(expected); }, Timeout);
}

QString copied(Utf8View *view)
{
    QApplication::clipboard()->clear();
    view->selectAll();
    view->copy();
    return QApplication::clipboard()->text();
}

} // namespace

void tst_Utf8View::decodesEachLinesArrivalsAsOneStream()
{
    WindowFixture window;
    QVERIFY(showAndWait(window));
    window->chkHide->setChecked(true);
    Peers peers;
    const quint16 port = quint16(window.listenOnLoopback());
    QVERIFY(acceptPeer(window, peers, port) > 0);
    QVERIFY(acceptPeer(window, peers, port) > 0);
    QTcpSocket *one = peers.sockets[0].get();
    QTcpSocket *two = peers.sockets[1].get();
    // Each peer's characters are cut between its arrivals, with the other's in between.
    QVERIFY(write(window, one, "caf\xC3"));
    QVERIFY(write(window, two, "\xF0\x9F"));
    QVERIFY(write(window, one, "\xA9 \xE2\x82"));
    QVERIFY(write(window, two, "\x98\x80 x\xFFy"));
    QVERIFY(write(window, one, "\xAC!"));
    const QString exact = window->txtIn->text();

    // The shortcut works while the pane has focus.
    window->txtIn->setFocus();
    QTest::keyClick(window->txtIn, Qt::Key_U, Qt::ControlModifier | Qt::ShiftModifier);
    Utf8View *view = utf8View(window);
    QVERIFY(view->isVisible());
    QVERIFY(view->hasFocus());
    QVERIFY(action(*window, "actDataUtf8View")->isChecked());
    QCOMPARE(window->Label5->text(), QStringLiteral("Data (UTF-8):"));
    QVERIFY(window->Label5->fontMetrics().horizontalAdvance(window->Label5->text()) <=
            window->Label5->width());
    QVERIFY(window->txtIn->isReadOnly());
    view->syncView();
    // Bytes that are not UTF-8 show as U+FFFD and the text after them stays.
    QCOMPARE(view->text(), QStringLiteral("caf\u00e9 \U0001F600 x\ufffdy\u20ac!"));
    QCOMPARE(window->txtIn->text(), exact);

    // What arrives while it is shown is decoded too; the view finishes a character at its
    // line's next arrival, wherever that lands.
    QVERIFY(write(window, two, "\xE2\x82"));
    view->syncView();
    QVERIFY(view->text().endsWith(QStringLiteral("!\ufffd")));
    QVERIFY(write(window, two, "\xAC"));
    view->syncView();
    QVERIFY(view->text().endsWith(QStringLiteral("!\u20ac")));

    // Back to the text view, from the view itself: nothing was lost or changed.
    QTest::keyClick(view, Qt::Key_U, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(!view->isVisible());
    QVERIFY(window->txtIn->hasFocus());
    QVERIFY(!window->txtIn->isReadOnly());
    QCOMPARE(window->Label5->text(), QStringLiteral("Data Arrival:"));
    QCOMPARE(window->txtIn->text(), exact + QString::fromLatin1("\xE2\x82\xAC"));
}

void tst_Utf8View::copyGivesTheDecodedText()
{
    WindowFixture window;
    QVERIFY(showAndWait(window));
    window->chkHide->setChecked(true);
    Peers peers;
    const quint16 port = quint16(window.listenOnLoopback());
    QVERIFY(acceptPeer(window, peers, port) > 0);
    // Line ends stay as they arrived; a long line is several rows but copies as one.
    const QByteArray longLine = QByteArray("\xC3\xA9").repeated(500);
    QVERIFY(
        write(window, peers.sockets[0].get(), "{\"k\": \"\xE2\x82\xAC\"}\r\n" + longLine + "\n"));
    action(*window, "actDataUtf8View")->trigger();
    Utf8View *view = utf8View(window);
    view->syncView();
    QVERIFY(view->rowCount() > 2);
    const QString decoded =
        QStringLiteral("{\"k\": \"\u20ac\"}\r\n") + QString(500, QChar(0xE9)) + u'\n';
    QCOMPARE(copied(view), decoded);
    QCOMPARE(view->rowText(0), QStringLiteral("{\"k\": \"\u20ac\"}"));
}

void tst_Utf8View::oneViewAtATime()
{
    WindowFixture window;
    QVERIFY(showAndWait(window));
    window->AddData(QStringLiteral("abc"));
    QAction *utf8 = action(*window, "actDataUtf8View");
    QAction *hex = action(*window, "actDataHexView");
    utf8->trigger();
    hex->trigger();
    QVERIFY(hex->isChecked());
    QVERIFY(!utf8->isChecked());
    QVERIFY(!utf8View(window)->isVisible());
    QVERIFY(window->txtIn->findChild<HexView *>()->isVisible());
    QCOMPARE(window->Label5->text(), QStringLiteral("Data (Hex):"));
    utf8->trigger();
    QVERIFY(!hex->isChecked());
    QVERIFY(!window->txtIn->findChild<HexView *>()->isVisible());
    QVERIFY(utf8View(window)->isVisible());
    QCOMPARE(window->Label5->text(), QStringLiteral("Data (UTF-8):"));
    utf8->trigger();
    QVERIFY(!utf8View(window)->isVisible());
    QVERIFY(!window->txtIn->isReadOnly());
    QCOMPARE(window->Label5->text(), QStringLiteral("Data Arrival:"));
    QCOMPARE(window->txtIn->text(), QStringLiteral("abc"));
}

void tst_Utf8View::barsAreTheViewsOwn()
{
    WindowFixture window;
    QVERIFY(showAndWait(window));
    TextPane *pane = window->txtIn;
    const Qt::ScrollBarPolicy paneBar = pane->verticalScrollBarPolicy();
    QAction *utf8 = action(*window, "actDataUtf8View");
    QAction *hex = action(*window, "actDataHexView");
    // The pane's own bar would lie over the view's: it stays away whichever view goes.
    for (QAction *view : {utf8, hex, utf8}) {
        view->trigger();
        QCOMPARE(pane->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    }
    utf8->trigger();
    QCOMPARE(pane->verticalScrollBarPolicy(), paneBar);

    utf8->trigger();
    Utf8View *view = utf8View(window);
    window->AddData(QString(6000, u'W'), PaneMark{PaneMark::Arrival, 1, "127.0.0.1", 5000});
    view->syncView();
    QScrollBar *bar = view->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(window->childAt(bar->mapTo(window.window.get(), bar->rect().center())), bar);

    // Scrolled to its right end, the horizontal bar shows the whole of the rows on screen.
    view->viewport()->repaint();
    QScrollBar *across = view->horizontalScrollBar();
    across->setValue(across->maximum());
    const QFontMetricsF metrics(view->font());
    QVERIFY(metrics.horizontalAdvance(view->rowText(bar->value())) - across->value() <=
            view->viewport()->width());
}

void tst_Utf8View::purgeAndClearInUtf8View()
{
    WindowFixture window;
    QVERIFY(showAndWait(window));
    window->chkHide->setChecked(true);
    Peers peers;
    const quint16 port = quint16(window.listenOnLoopback());
    QVERIFY(acceptPeer(window, peers, port) > 0);
    action(*window, "actDataUtf8View")->trigger();
    Utf8View *view = utf8View(window);
    QVERIFY(write(window, peers.sockets[0].get(), QByteArray("\xE2\x82\xAC").repeated(13000)));
    // The next arrival takes the pane past 65000: emptied, it holds the newest alone.
    QVERIFY(write(window, peers.sockets[0].get(), QByteArray("\xC3\xA9").repeated(15000)));
    QCOMPARE(window->txtIn->length(), 30000);
    view->syncView();
    QCOMPARE(view->text(), QString(15000, QChar(0xE9)));
    window.click(window->cmdClear[0]);
    view->syncView();
    QCOMPARE(view->rowCount(), 0);
    QCOMPARE(copied(view), QString());
}

void tst_Utf8View::viewChoiceIsKeptForTheNextWindow()
{
    WindowFixture window;
    const QString preferences = window.dir.filePath(QStringLiteral("preferences.ini"));
    QVERIFY(!action(*window, "actDataUtf8View")->isChecked());
    action(*window, "actDataUtf8View")->trigger();
    {
        frmMain next(window.dir.path(), nullptr, preferences);
        next.informationHook = [](const QString &) {};
        QVERIFY(action(next, "actDataUtf8View")->isChecked());
        QVERIFY(!action(next, "actDataHexView")->isChecked());
        QCOMPARE(next.Label5->text(), QStringLiteral("Data (UTF-8):"));
        QVERIFY(next.txtIn->findChild<Utf8View *>()->isVisibleTo(next.txtIn));
    }
    action(*window, "actDataUtf8View")->trigger();
    frmMain last(window.dir.path(), nullptr, preferences);
    QVERIFY(!action(last, "actDataUtf8View")->isChecked());
    QCOMPARE(last.Label5->text(), QStringLiteral("Data Arrival:"));
    QVERIFY(!QFile::exists(window.dir.filePath(QStringLiteral("peerlane.ini"))));
}

QTEST_MAIN(tst_Utf8View)
#include "tst_utf8view.moc"
