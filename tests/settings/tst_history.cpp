/*
 * Drives the history list and the two address boxes through real clicks and key presses, and
 * checks the state they share. Selecting an entry makes both boxes read-only and grey, and from
 * then on the entry is the address in use; a click in either box ends the selection and opens both
 * again. Each test gets a fresh window with the same five entries, so row numbers in the tests
 * refer to that list. The lock and the selection are separate states: removing or clearing entries
 * ends the selection but leaves the boxes locked.
 */
#include "support/windowfixture.h"

namespace {

const QColor Grey(192, 192, 192);

// Both signs must be present. A false answer only says that one of them is missing, so the tests
// for unlocking check the read-only flag and the colour one by one.
bool locked(const QLineEdit *box)
{
    return box->isReadOnly() && box->palette().color(QPalette::Base) == Grey;
}

} // namespace

class tst_History : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void findIsExactAndCaseSensitive_data();
    void findIsExactAndCaseSensitive();
    void selectingAnEntryLocksBothBoxes_data();
    void selectingAnEntryLocksBothBoxes();
    void clickInEitherBoxUnlocksBoth_data();
    void clickInEitherBoxUnlocksBoth();
    void clickInUnlockedBoxChangesNothing();
    void removeTakesTheSelectedEntryAndKeepsTheLock();
    void removeWithNothingSelectedDoesNothing();
    void clearAllEmptiesTheList();
    void addressIsTheSelectionElseTheBox();
    void selectionOutlastsTheListsOwnWaysOfEndingIt_data();
    void selectionOutlastsTheListsOwnWaysOfEndingIt();

private:
    void selectByClick(int row);

    // The fixture wraps the window: **w is the frmMain, (*w)-> reaches its members, and w-> calls
    // helpers of the fixture such as click().
    std::unique_ptr<WindowFixture> w;
    // Base colour of an open box, taken from the running style before anything is selected.
    QColor mOpenColour;
};

void tst_History::init()
{
    w = std::make_unique<WindowFixture>();
    frmMain &window = **w;
    window.List1->clear();
    window.List1->addItems({QStringLiteral("10.0.0.9"), QStringLiteral("host"),
                            QStringLiteral("Host"), QStringLiteral("10.0.0.9 "),
                            QStringLiteral("host")});
    window.txtIP->setText(QStringLiteral("192.168.1.1"));
    window.txtIPConnect->setText(QStringLiteral("example.invalid"));
    window.show();
    // Clicks are aimed at item rectangles, so the window has to be laid out and on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    mOpenColour = window.txtIP->palette().color(QPalette::Base);
    // If the style's own colour were this grey, locked and open boxes could not be told apart.
    QVERIFY(mOpenColour != Grey);
}

void tst_History::cleanup()
{
    // Each test thus ends without a window, and no selection or lock carries over.
    w.reset();
}

void tst_History::selectByClick(int row)
{
    QListWidget *list = (*w)->List1;
    const QRect rect = list->visualItemRect(list->item(row));
    // Item rectangles are in viewport coordinates, and the viewport is the widget that receives an
    // item view's mouse events. A real click also makes the list send its own signals, which
    // setting the row under blocked signals would not.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
}

void tst_History::findIsExactAndCaseSensitive_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("index");
    QTest::newRow("first entry") << QStringLiteral("10.0.0.9") << 0;
    // "host" stands at rows 1 and 4, and the lower one is the answer.
    QTest::newRow("first of two equal entries") << QStringLiteral("host") << 1;
    QTest::newRow("case matters") << QStringLiteral("Host") << 2;
    QTest::newRow("no entry in capitals") << QStringLiteral("HOST") << -1;
    QTest::newRow("trailing blank is its own entry") << QStringLiteral("10.0.0.9 ") << 3;
    QTest::newRow("prefix is no match") << QStringLiteral("10.0.0") << -1;
    QTest::newRow("empty") << QString() << -1;
}

void tst_History::findIsExactAndCaseSensitive()
{
    QFETCH(QString, text);
    QFETCH(int, index);
    QCOMPARE((*w)->FindHistoryEntry(text), index);
}

void tst_History::selectingAnEntryLocksBothBoxes_data()
{
    QTest::addColumn<bool>("byKeyboard");
    QTest::newRow("mouse") << false;
    QTest::newRow("keyboard") << true;
}

void tst_History::selectingAnEntryLocksBothBoxes()
{
    QFETCH(bool, byKeyboard);
    frmMain &window = **w;
    QVERIFY(!locked(window.txtIP));
    QVERIFY(!locked(window.txtIPConnect));

    if (byKeyboard) {
        window.List1->setFocus();
        QTest::keyClick(window.List1, Qt::Key_Down);
        QTest::keyClick(window.List1, Qt::Key_Down);
    } else {
        selectByClick(2);
    }
    QVERIFY(window.historyIndex() >= 0);
    // Where two Down presses end depends on whether the list made an entry current on getting the
    // focus, so the keyboard row only asks for some selection.
    if (!byKeyboard)
        QCOMPARE(window.historyIndex(), 2);
    QVERIFY(locked(window.txtIP));
    QVERIFY(locked(window.txtIPConnect));
    // Locking leaves the typed texts in place, ready for use once the selection ends.
    QCOMPARE(window.txtIP->text(), QStringLiteral("192.168.1.1"));
    QCOMPARE(window.txtIPConnect->text(), QStringLiteral("example.invalid"));

    // Typing into a locked box changes nothing.
    QTest::keyClicks(window.txtIPConnect, QStringLiteral("zz"));
    QCOMPARE(window.txtIPConnect->text(), QStringLiteral("example.invalid"));
}

void tst_History::clickInEitherBoxUnlocksBoth_data()
{
    QTest::addColumn<QString>("box");
    QTest::newRow("server address") << QStringLiteral("txtIP");
    QTest::newRow("client address") << QStringLiteral("txtIPConnect");
}

void tst_History::clickInEitherBoxUnlocksBoth()
{
    QFETCH(QString, box);
    frmMain &window = **w;
    selectByClick(1);
    QVERIFY(locked(window.txtIP));

    w->clickWidget(window.findChild<QLineEdit *>(box));
    // One click, in whichever box the row names, has to open both.
    for (QLineEdit *edit : {window.txtIP, window.txtIPConnect}) {
        QVERIFY(!edit->isReadOnly());
        QCOMPARE(edit->palette().color(QPalette::Base), mOpenColour);
    }
    QCOMPARE(window.historyIndex(), -1);
    QCOMPARE(window.List1->currentRow(), -1);
    QVERIFY(window.List1->selectedItems().isEmpty());
    // Only the selection ended; the entries are all still there.
    QCOMPARE(window.List1->count(), 5);

    // The box can be typed into again.
    QTest::keyClicks(window.txtIP, QStringLiteral("9"));
    QVERIFY(window.txtIP->text().contains(u'9'));
}

void tst_History::clickInUnlockedBoxChangesNothing()
{
    frmMain &window = **w;
    // A selection made without a lock (as the settings load might) is kept.
    window.List1->blockSignals(true);
    // With signals blocked no slot hears of the new row, so row 3 is current while both boxes stay
    // open.
    window.List1->setCurrentRow(3);
    window.List1->blockSignals(false);
    w->clickWidget(window.txtIPConnect);
    // A click ends a selection only through a locked box; here the boxes were open, so row 3
    // stays.
    QCOMPARE(window.historyIndex(), 3);
    QVERIFY(!window.txtIPConnect->isReadOnly());
    QCOMPARE(window.txtIPConnect->palette().color(QPalette::Base), mOpenColour);
}

void tst_History::removeTakesTheSelectedEntryAndKeepsTheLock()
{
    frmMain &window = **w;
    selectByClick(2);
    w->click(window.cmdRemove);
    QCOMPARE(window.List1->count(), 4);
    QCOMPARE(window.FindHistoryEntry(QStringLiteral("Host")), -1);
    QCOMPARE(window.FindHistoryEntry(QStringLiteral("host")), 1);
    QCOMPARE(window.FindHistoryEntry(QStringLiteral("10.0.0.9 ")), 2);
    QCOMPARE(window.historyIndex(), -1);
    // No neighbour takes the place of the removed entry. Otherwise a second Remove would delete an
    // entry that nobody chose.
    QCOMPARE(window.List1->currentRow(), -1);
    QVERIFY(locked(window.txtIP));
    QVERIFY(locked(window.txtIPConnect));
    // With no selection the box text counts again, even though the box is still locked.
    QCOMPARE(window.chosenAddress(window.txtIPConnect->text()), QStringLiteral("example.invalid"));

    // A second Remove has nothing selected to take.
    w->click(window.cmdRemove);
    QCOMPARE(window.List1->count(), 4);
}

void tst_History::removeWithNothingSelectedDoesNothing()
{
    frmMain &window = **w;
    w->click(window.cmdRemove);
    QCOMPARE(window.List1->count(), 5);
    QCOMPARE(window.historyIndex(), -1);
    QVERIFY(!window.txtIP->isReadOnly());
    QCOMPARE(window.txtIP->palette().color(QPalette::Base), mOpenColour);
}

void tst_History::clearAllEmptiesTheList()
{
    frmMain &window = **w;
    selectByClick(0);
    w->click(window.Command1);
    QCOMPARE(window.List1->count(), 0);
    QCOMPARE(window.historyIndex(), -1);
    QCOMPARE(window.FindHistoryEntry(QStringLiteral("10.0.0.9")), -1);
    // The lock stays until a box is clicked.
    QVERIFY(locked(window.txtIP));
    QVERIFY(locked(window.txtIPConnect));
    w->clickWidget(window.txtIP);
    QVERIFY(!window.txtIP->isReadOnly());
    QVERIFY(!window.txtIPConnect->isReadOnly());
}

void tst_History::addressIsTheSelectionElseTheBox()
{
    frmMain &window = **w;
    QCOMPARE(window.chosenAddress(QStringLiteral("typed")), QStringLiteral("typed"));
    QCOMPARE(window.chosenAddress(QString()), QString());
    selectByClick(3);
    // The entry wins over the typed text and comes back with its trailing blank, not trimmed.
    QCOMPARE(window.chosenAddress(QStringLiteral("typed")), QStringLiteral("10.0.0.9 "));
    w->clickWidget(window.txtIPConnect);
    QCOMPARE(window.chosenAddress(QStringLiteral("typed")), QStringLiteral("typed"));
}

void tst_History::selectionOutlastsTheListsOwnWaysOfEndingIt_data()
{
    QTest::addColumn<QString>("gesture");
    QTest::newRow("click on empty space") << QStringLiteral("empty");
    QTest::newRow("ctrl+click on the selected entry") << QStringLiteral("ctrl+click");
    QTest::newRow("ctrl+space on the selected entry") << QStringLiteral("ctrl+space");
}

void tst_History::selectionOutlastsTheListsOwnWaysOfEndingIt()
{
    QFETCH(QString, gesture);
    frmMain &window = **w;
    QListWidget *list = window.List1;
    selectByClick(2);
    QCOMPARE(window.historyIndex(), 2);

    if (gesture == QLatin1String("empty")) {
        const QPoint below(list->viewport()->width() / 2, list->viewport()->height() - 3);
        // The five rows must leave room at the bottom of the list; if the point hit an entry, the
        // click would select it and test something else.
        QVERIFY(!list->indexAt(below).isValid());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, below);
    } else if (gesture == QLatin1String("ctrl+click")) {
        // In an item view Ctrl+click normally toggles the entry, so on the selected row it would
        // clear the selection. Ctrl+Space does the same for the current entry from the keyboard.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          list->visualItemRect(list->item(2)).center());
    } else {
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Space, Qt::ControlModifier);
    }

    // The locked boxes and the address in use must agree.
    QCOMPARE(window.historyIndex(), 2);
    QVERIFY(locked(window.txtIP));
    QVERIFY(locked(window.txtIPConnect));
    // The answer is row 2 and not "example.invalid", the text that still stands in the box.
    QCOMPARE(window.chosenAddress(window.txtIPConnect->text()), QStringLiteral("Host"));

    // Another entry can still be chosen, and a box click still ends the selection.
    selectByClick(0);
    QCOMPARE(window.historyIndex(), 0);
    w->clickWidget(window.txtIPConnect);
    QCOMPARE(window.historyIndex(), -1);
    QVERIFY(!window.txtIPConnect->isReadOnly());
}

QTEST_MAIN(tst_History)
#include "tst_history.moc"
