/*
 * Puts markup through the places where outside text reaches the user and checks that it comes out
 * character for character. One test opens the real message box, which blocks its caller, so
 * catchNextBox is armed beforehand and reads and closes the box from within the box's own event
 * loop. The other sends markup as peer data and as a typed address, then inspects the panes, list,
 * table and labels of the window.
 */
#include "faultfixture.h"

#include <QLabel>
#include <QMessageBox>
#include <QStyledItemDelegate>
#include <QTimer>

// Text from outside (typed addresses, peers' data, failure descriptions) is always
// shown as plain text, never as markup.
class tst_PlainText : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void informationBoxShowsMarkupAsText_data();
    void informationBoxShowsMarkupAsText();
    void addressesAndDataShowAsText();

private:
    // The defaults differ from what the test expects, so a box or label that was never found
    // cannot pass: AutoText is not PlainText, and NoIcon is neither Information nor Warning.
    struct SeenBox
    {
        bool seen = false;
        QString title, text, labelText;
        Qt::TextFormat format = Qt::AutoText;
        Qt::TextFormat labelFormat = Qt::AutoText;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
    };
    // Watches for the next modal box, notes what it shows and closes it.
    void catchNextBox(SeenBox &seen);
};

namespace {
// Tags, a link, an entity and a line break: rendered as rich text, the tags would vanish and the
// entity would turn into a bare ampersand.
const QString Markup = QStringLiteral("<b>x</b> <a href=\"http://example.org\">y</a> &amp; <br>");
}

void tst_PlainText::initTestCase()
{
    QApplication::setQuitOnLastWindowClosed(false);
}

// Call it before the box opens. A zero timer looks for an active modal box and arms itself again
// until there is one. The result is written through a reference, so seen must outlive the wait.
void tst_PlainText::catchNextBox(SeenBox &seen)
{
    QTimer::singleShot(0, this, [this, &seen] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            catchNextBox(seen); // not up yet
            return;
        }
        seen.seen = true;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.format = box->textFormat();
        seen.icon = box->icon();
        seen.buttons = box->standardButtons();
        // Looks up the label inside the box by Qt's object name for it, to check what is drawn and
        // not just the box's properties. If it is not found, labelText stays empty and the
        // comparison fails.
        if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
            seen.labelText = label->text();
            seen.labelFormat = label->textFormat();
        }
        // Ends the box's modal loop, so that the blocked call in the test returns.
        box->accept();
    });
}

// source selects the call that opens the box; the "send" row expects a fixed message in place of
// the markup.
void tst_PlainText::informationBoxShowsMarkupAsText_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::newRow("a failure description") << "information" << QMessageBox::Information;
    QTest::newRow("Send with nothing selected") << "send" << QMessageBox::Information;
    QTest::newRow("a failure the user must see") << "warning" << QMessageBox::Warning;
}

void tst_PlainText::informationBoxShowsMarkupAsText()
{
    QFETCH(QString, source);
    QFETCH(QMessageBox::Icon, icon);
    WindowFixture window;
    window->informationHook = nullptr; // the real box, as the user sees it
    SeenBox seen;
    catchNextBox(seen);
    QString expected = Markup;
    if (source == "send") {
        expected = QStringLiteral("No connections selected from the Active Connections windows");
        // Nothing is selected in a fresh window, so Send answers with its message box.
        window.click(window->cmdSend);
    } else if (source == "warning") {
        window->showWarning(Markup);
    } else {
        window->showInformation(Markup);
    }
    // Can be checked without waiting, because the calls above return only after the box is closed.
    QVERIFY(seen.seen);
    QCOMPARE(seen.title, QStringLiteral("Peerlane"));
    QCOMPARE(seen.icon, icon);
    QCOMPARE(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(seen.text, expected);
    QCOMPARE(seen.format, Qt::PlainText);
    QCOMPARE(seen.labelText, expected);
    QCOMPARE(seen.labelFormat, Qt::PlainText);
}

void tst_PlainText::addressesAndDataShowAsText()
{
    WindowFixture window;
    Peers peers;
    const int port = window.listenOnLoopback();
    QVERIFY(port != 0);
    QTcpSocket *peer = peers.connectTo(quint16(port));
    const int n = acceptedLine(window, peer);
    QVERIFY(n > 0);

    // Data with markup, in the data pane.
    const QByteArray html("<h1>big</h1><img src=\"x.png\"><b>bold</b>&lt;");
    peer->write(html);
    QTRY_VERIFY_WITH_TIMEOUT(window->txtIn->text().endsWith(QString::fromLatin1(html)), Timeout);
    // text() and the visible document are checked separately; syncView brings the document up to
    // date before it is read.
    window->txtIn->syncView();
    QVERIFY(window->txtIn->document()->toPlainText().endsWith(QString::fromLatin1(html)));

    // A typed address with markup, in the history list, a table cell and the log.
    window->txtIPConnect->setText(Markup);
    // The port is a real one, so only the address can make this connect fail.
    window->txtCRemotePort->setText(QString::number(port));
    window.click(window->cmdConnect);
    QCOMPARE(window->List1->item(window->List1->count() - 1)->text(), Markup);
    // The new connection's row is the last one, below the listening line and the accepted peer.
    const int row = window->ListView1->topLevelItemCount() - 1;
    QCOMPARE(window->ListView1->topLevelItem(row)->text(0), Markup);
    QVERIFY(window->txtLog->text().contains(QStringLiteral("Connecting to ") + Markup));
    window->txtLog->syncView();
    QVERIFY(window->txtLog->document()->toPlainText().contains(Markup));

    // The list and the table draw their text with the plain default delegate and hold
    // no widgets of their own that could take markup.
    QCOMPARE(QByteArray(window->ListView1->itemDelegate()->metaObject()->className()),
             QByteArray("QStyledItemDelegate"));
    QCOMPARE(QByteArray(window->List1->itemDelegate()->metaObject()->className()),
             QByteArray("QStyledItemDelegate"));
    // A widget set on a cell would draw its own text, bypassing the delegate checked above.
    for (int r = 0; r < window->ListView1->topLevelItemCount(); ++r) {
        for (int c = 0; c < window->ListView1->columnCount(); ++c)
            QVERIFY(!window->ListView1->itemWidget(window->ListView1->topLevelItem(r), c));
    }
    for (int i = 0; i < window->List1->count(); ++i)
        QVERIFY(!window->List1->itemWidget(window->List1->item(i)));

    // Every label of the window is plain text, whatever is put in it later.
    const auto labels = window->findChildren<QLabel *>();
    // Without this, an empty list would let the loop below pass with nothing checked.
    QVERIFY(!labels.isEmpty());
    for (const QLabel *label : labels)
        QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->objectName()));

    // The markup is no valid host name, so the connect ends in a logged error; waiting for it
    // keeps the attempt from still running during the cleanup.
    QTRY_VERIFY_WITH_TIMEOUT(!window.log().filter(QStringLiteral("Winsock Err #")).isEmpty(),
                             Timeout);
    peers.sockets.clear();
    closeAllRows(window);
    QTRY_VERIFY_WITH_TIMEOUT(robustness::leftBehind(*window).isEmpty(), Timeout);
}

QTEST_MAIN(tst_PlainText)
#include "tst_plaintext.moc"
