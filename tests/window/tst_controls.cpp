/*
 * Checks the main window as built, before any connection is made. Data-driven tests take a
 * control's object name as the row tag, find that child in a fresh WindowFixture and compare its
 * class, parent, geometry, texts or accessible name with the table. Other tests sweep over the
 * children for fonts, caption widths, buttons and focus, using counts such as 36 named controls
 * and 10 buttons to notice additions. Tests of real focus or laid-out widths must first show the
 * window and wait until the platform has activated or exposed it. The last ones cover start-up
 * values, the application path and the title.
 */
#include "support/windowfixture.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>

// The window as it opens: its controls, their places and texts, focus and caption.
class tst_Controls : public QObject
{
    Q_OBJECT

private slots:
    void controlTable_data();
    void controlTable();
    void accessibleNames_data();
    void accessibleNames();
    void everyControlHasAccessibleName();
    void windowIsFixedWithoutMaximize();
    void purgedLabelsAreBoldAndHidden();
    void captionsFitTheirBoxes();
    void tableShowsItsWordsWhole();
    void panesWrapWithVerticalBarOnly();
    void noDefaultButtonAndEverythingEnabled();
    void focusOrder();
    void tabWalksTheFocusOrder();
    void opensWithFocusInClientAddress();
    void startUpState();
    void appPathEndsInOneSeparator_data();
    void appPathEndsInOneSeparator();
    void captionHasTwoSpacesBeforeAddress();
};

namespace {

// Gives the text of a control whatever its class. QAbstractButton covers both push buttons and the
// check box; lists, tables and other classes fall through to an empty string, which is what their
// rows in controlTable_data() expect.
QString caption(QWidget *w)
{
    if (auto *label = qobject_cast<QLabel *>(w))
        return label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        return button->text();
    if (auto *edit = qobject_cast<QLineEdit *>(w))
        return edit->text();
    if (auto *box = qobject_cast<QGroupBox *>(w))
        return box->title();
    if (auto *pane = qobject_cast<TextPane *>(w))
        return pane->text();
    return QString();
}

// The expected Tab order as a ring starting at txtIPConnect, 22 names in all. focusOrder()
// compares it with Qt's focus chain and tabWalksTheFocusOrder() with real key presses, so a new
// control that takes Tab must be entered here at its place.
const QStringList focusNames{
    "txtIPConnect", "txtCPort",  "txtCRemotePort", "cmdConnect", "txtIP",     "txtPort",
    "cmdListen",    "List1",     "Command1",       "cmdRemove",  "cmdClear0", "chkHide",
    "txtIn",        "cmdClear1", "cmdGET",         "txtOut",     "cmdClear2", "txtLog",
    "cmdClose",     "cmdSend",   "ListView1",      "txtURL"};

} // namespace

// One row per named control, 36 in all, with positions relative to the parent given.
// everyControlHasAccessibleName() expects the same number, so adding a control means changing
// both.
void tst_Controls::controlTable_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("twips");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("toolTip");

    const QString none;
    // The tag doubles as the object name that controlTable() looks up, so it must match exactly.
    auto row = [&](const char *name, const char *kind, const char *parent, int l, int t, int w,
                   int h, const char *text, const char *tip = "") {
        QTest::newRow(name) << QString::fromLatin1(kind) << QString::fromLatin1(parent)
                            << QRect(l, t, w, h) << QString::fromLatin1(text)
                            << QString::fromLatin1(tip);
    };
    row("Label5", "QLabel", "frmMain", 390, 45, 1035, 210, "Data Arrival:");
    row("chkHide", "QCheckBox", "frmMain", 1440, 45, 2010, 210, "Hide System Messages");
    row("lblDataArrivalPurged", "QLabel", "frmMain", 4350, 60, 765, 195, "PURGED");
    row("cmdClear0", "QPushButton", "frmMain", 75, 15, 255, 255, "x", "Clear");
    row("txtIn", "TextPane", "frmMain", 60, 300, 5325, 1845, "");
    row("Label6", "QLabel", "frmMain", 375, 2220, 870, 195, "Send Data:");
    row("cmdClear1", "QPushButton", "frmMain", 60, 2190, 255, 255, "x", "Clear");
    row("txtURL", "QLineEdit", "frmMain", 1530, 2190, 2715, 285, "");
    row("cmdGET", "QPushButton", "frmMain", 4290, 2190, 1095, 300, "HTTP GET",
        "Generate an HTTP GET Request");
    row("txtOut", "TextPane", "frmMain", 45, 2490, 5340, 1935, "");
    row("Label1", "QLabel", "frmMain", 5805, 30, 990, 255, "Log Window:");
    row("lblLogWindowPurged", "QLabel", "frmMain", 9210, 60, 795, 195, "PURGED");
    row("cmdClear2", "QPushButton", "frmMain", 5460, 0, 255, 255, "x", "Clear");
    row("txtLog", "TextPane", "frmMain", 5445, 285, 4830, 4140, "");
    row("Frame4", "QGroupBox", "frmMain", 15, 4500, 7260, 1980, "Active Connections");
    row("cmdClose", "QPushButton", "Frame4", 75, 225, 750, 300, "Close");
    row("cmdSend", "QPushButton", "Frame4", 855, 225, 750, 300, "Send");
    row("ListView1", "QTreeWidget", "Frame4", 45, 525, 7155, 1395, "");
    row("Frame3", "QGroupBox", "frmMain", 7335, 4485, 2925, 3465, "IP History");
    row("List1", "QListWidget", "Frame3", 105, 270, 2700, 2595, "");
    row("Command1", "QPushButton", "Frame3", 105, 3045, 750, 300, "Clear All");
    row("cmdRemove", "QPushButton", "Frame3", 900, 3045, 750, 300, "Remove");
    row("Frame1", "QGroupBox", "frmMain", 30, 6495, 3645, 1455, "Client Connection");
    row("Label2", "QLabel", "Frame1", 225, 360, 780, 240, "IP Address");
    row("txtIPConnect", "QLineEdit", "Frame1", 1050, 330, 2175, 285, "");
    row("Label8", "QLabel", "Frame1", 270, 750, 735, 195, "Local Port");
    row("txtCPort", "QLineEdit", "Frame1", 1050, 690, 555, 285, "0");
    row("Label9", "QLabel", "Frame1", 1710, 750, 915, 195, "Remote Port");
    row("txtCRemotePort", "QLineEdit", "Frame1", 2670, 690, 555, 285, "80");
    row("cmdConnect", "QPushButton", "Frame1", 2490, 1035, 750, 300, "Connect");
    row("Frame2", "QGroupBox", "frmMain", 3705, 6495, 3585, 1455, "Server Connection");
    row("Label4", "QLabel", "Frame2", 285, 345, 780, 240, "IP Address");
    row("txtIP", "QLineEdit", "Frame2", 1110, 330, 2235, 285, "");
    row("Label3", "QLabel", "Frame2", 330, 750, 735, 195, "Local Port");
    row("txtPort", "QLineEdit", "Frame2", 1110, 690, 555, 285, "80");
    row("cmdListen", "QPushButton", "Frame2", 2580, 1035, 750, 300, "Listen");
}

void tst_Controls::controlTable()
{
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QRect, twips);
    QFETCH(QString, text);
    QFETCH(QString, toolTip);

    WindowFixture window;
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    // All matches are collected, rather than the first, so that a duplicate object name fails too.
    const QList<QWidget *> found = window->findChildren<QWidget *>(name);
    QCOMPARE(found.size(), 1);
    QWidget *w = found.first();
    // Compares the exact class; a subclass of the expected kind would fail.
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), kind);
    QCOMPARE(w->parentWidget()->objectName(), parent);
    // 15 twips make one pixel at 96 dpi: Label5's 390, 45, 1035, 210 becomes x 26, y 3, 69 wide
    // and 14 high.
    auto px = [](int twips) { return qRound(twips / 15.0); };
    // geometry() is relative to the parent, like the table: cmdClose at 75, 225 must stand at 5,
    // 15 inside Frame4.
    QCOMPARE(w->geometry(),
             QRect(px(twips.x()), px(twips.y()), px(twips.width()), px(twips.height())));
    QCOMPARE(caption(w), text);
    QCOMPARE(w->toolTip(), toolTip);
}

// The three clear buttons all read "x" and the edit fields have no caption of their own, so their
// accessible names must say which pane or connection they belong to. A selection of the controls
// is listed; the sweep in everyControlHasAccessibleName() covers the rest.
void tst_Controls::accessibleNames_data()
{
    QTest::addColumn<QString>("accessibleName");
    auto row = [](const char *name, const char *accessible) {
        QTest::newRow(name) << QString::fromLatin1(accessible);
    };
    row("txtIPConnect", "Client IP Address");
    row("txtCPort", "Client Local Port");
    row("txtCRemotePort", "Client Remote Port");
    row("cmdConnect", "Connect");
    row("txtIP", "Server IP Address");
    row("txtPort", "Server Local Port");
    row("cmdListen", "Listen");
    row("List1", "IP History");
    row("Command1", "Clear All");
    row("cmdRemove", "Remove");
    row("cmdClear0", "Clear Data Arrival");
    row("chkHide", "Hide System Messages");
    row("txtIn", "Data Arrival");
    row("cmdClear1", "Clear Send Data");
    row("cmdGET", "HTTP GET");
    row("txtURL", "HTTP GET path");
    row("txtOut", "Send Data");
    row("cmdClear2", "Clear Log Window");
    row("txtLog", "Log Window");
    row("cmdClose", "Close");
    row("cmdSend", "Send");
    row("ListView1", "Active Connections");
    row("lblDataArrivalPurged", "Data Arrival purged");
    row("lblLogWindowPurged", "Log Window purged");
    row("Label2", "IP Address");
    row("Frame1", "Client Connection");
    row("Frame2", "Server Connection");
    row("Frame3", "IP History");
    row("Frame4", "Active Connections");
}

void tst_Controls::accessibleNames()
{
    QFETCH(QString, accessibleName);
    WindowFixture window;
    auto *w = window->findChild<QWidget *>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(w);
    // The property is checked first because the interface below may be absent, and then its check
    // is passed over.
    QCOMPARE(w->accessibleName(), accessibleName);
    // What a screen reader is told, not only the property.
    if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w))
        QCOMPARE(iface->text(QAccessible::Name), accessibleName);
}

void tst_Controls::everyControlHasAccessibleName()
{
    WindowFixture window;
    int named = 0;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        // Qt's own inner widgets (viewports, scroll bars, headers) are not ours to name.
        if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_")))
            continue;
        QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
        ++named;
    }
    // A control that lost its object name would be skipped above; the total makes that fail as
    // well.
    QCOMPARE(named, 36);
}

void tst_Controls::windowIsFixedWithoutMaximize()
{
    WindowFixture window;
    QCOMPARE(window->size(), QSize(687, 532));
    // Equal minimum and maximum sizes are what keep the window from being resized.
    QCOMPARE(window->minimumSize(), QSize(687, 532));
    QCOMPARE(window->maximumSize(), QSize(687, 532));
    const Qt::WindowFlags flags = window->windowFlags();
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(window->isWindow());

    const QList<QSize> sizes = window->windowIcon().availableSizes();
    QVERIFY(sizes.contains(QSize(16, 16)));
    QVERIFY(sizes.contains(QSize(32, 32)));

    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.window.get()));
    // Measured again once exposed, since the window system may have changed the size on showing.
    QCOMPARE(window->size(), QSize(687, 532));
    const QRect screen = window->screen()->availableGeometry();
    // A screen smaller than the window says nothing about centring, so the position is then left
    // unchecked.
    if (screen.width() >= 687 && screen.height() >= 532)
        // Within a few pixels: platforms round the centre their own way.
        QVERIFY((window->frameGeometry().center() - screen.center()).manhattanLength() <= 8);
}

void tst_Controls::purgedLabelsAreBoldAndHidden()
{
    WindowFixture window;
    for (QLabel *label : {window->lblDataArrivalPurged, window->lblLogWindowPurged}) {
        // isHidden() asks about the label's own state. isVisible() would be false for every child
        // here, because the window has not been shown.
        QVERIFY2(label->isHidden(), qPrintable(label->objectName()));
        QVERIFY(label->font().bold());
        QCOMPARE(label->font().pointSizeF(), 8.25);
    }
    // Only the two marks have a font of their own.
    for (QWidget *w : window->findChildren<QWidget *>()) {
        // Bold set on a parent would be inherited by its children, and this sweep would find it
        // there too.
        if (w != window->lblDataArrivalPurged && w != window->lblLogWindowPurged)
            QVERIFY2(!w->font().bold(), qPrintable(w->objectName()));
    }
}

void tst_Controls::captionsFitTheirBoxes()
{
    WindowFixture window;
    for (QLabel *label : window->findChildren<QLabel *>()) {
        // Uses each label's own font, so the two purged marks are measured in bold.
        const int needed = QFontMetrics(label->font()).horizontalAdvance(label->text());
        QVERIFY2(needed <= label->width(), qPrintable(QStringLiteral("%1 needs %2 of %3")
                                                          .arg(label->objectName())
                                                          .arg(needed)
                                                          .arg(label->width())));
    }
    const QCheckBox *box = window->chkHide;
    // A check box also needs room for its indicator and the gap before the text, as wide as the
    // current style draws them.
    const int needed = QFontMetrics(box->font()).horizontalAdvance(box->text()) +
                       box->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
                       box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box);
    QVERIFY(needed <= box->width());
}

void tst_Controls::tableShowsItsWordsWhole()
{
    WindowFixture window;
    // Column and viewport widths are read after showing, when the layout has settled.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.window.get()));
    const QTreeWidget *table = window->ListView1;
    const QHeaderView *header = table->header();
    const QStyle *style = table->style();
    const int headerMargin = 2 * style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    // Each side of a cell takes the style's focus frame margin plus one pixel: a margin of 2 would
    // give 2 * (2 + 1) = 6.
    const int cellMargin =
        2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1);
    // A failed QVERIFY2 returns from the lambda alone, so the loops below go on with the remaining
    // columns.
    const auto check = [](const QString &text, int needed, int room) {
        QVERIFY2(
            needed <= room,
            qPrintable(QStringLiteral("\"%1\" needs %2 of %3").arg(text).arg(needed).arg(room)));
    };
    const QFontMetrics headerMetrics(header->font());
    for (int i = 0; i < table->columnCount(); ++i) {
        const QString text = table->headerItem()->text(i);
        check(text, headerMetrics.horizontalAdvance(text) + headerMargin, header->sectionSize(i));
    }
    // The widest cells the rows hold: a port, a listening row's type.
    const QFontMetrics cellMetrics(table->font());
    // 65535 is the highest port number. Column 0 has no entry, so its cells are not measured here.
    const std::pair<int, QString> cells[] = {{1, "100"},    {2, "65535"}, {3, "65535"},
                                             {4, "Listen"}, {5, "None"},  {6, "None"}};
    for (const auto &[column, text] : cells)
        check(text, cellMetrics.horizontalAdvance(text) + cellMargin, table->columnWidth(column));
    // Keeps the words from being made to fit by shrinking the font too far.
    QVERIFY(table->font().pointSizeF() >= 7.0);
    // Every column still shows in the table, without scrolling sideways.
    QVERIFY(header->length() <= table->viewport()->width());
}

void tst_Controls::panesWrapWithVerticalBarOnly()
{
    WindowFixture window;
    for (TextPane *pane : {window->txtIn, window->txtOut, window->txtLog}) {
        QCOMPARE(pane->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QVERIFY(pane->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff);
        QCOMPARE(pane->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    }
    QVERIFY(window->txtLog->isReadOnly());
    QVERIFY(!window->txtIn->isReadOnly());
    QVERIFY(!window->txtOut->isReadOnly());
    QVERIFY(!window->chkHide->isChecked());
}

void tst_Controls::noDefaultButtonAndEverythingEnabled()
{
    WindowFixture window;
    const QList<QPushButton *> buttons = window->findChildren<QPushButton *>();
    QCOMPARE(buttons.size(), 10);
    for (QPushButton *button : buttons) {
        QVERIFY2(!button->isDefault(), qPrintable(button->objectName()));
        // In a dialog, an auto-default button becomes the default once it has focus, so
        // isDefault() alone would not rule that out.
        QVERIFY2(!button->autoDefault(), qPrintable(button->objectName()));
        // No access keys: an '&' would turn the next letter into one.
        QVERIFY2(!button->text().contains(u'&'), qPrintable(button->objectName()));
    }
    for (QWidget *w : window->findChildren<QWidget *>())
        QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
}

// Follows nextInFocusChain() from txtIPConnect round to itself. The chain also holds widgets that
// Tab passes over, such as labels, so those without the TabFocus policy are left out.
void tst_Controls::focusOrder()
{
    WindowFixture window;
    QStringList order;
    QWidget *w = window->txtIPConnect;
    // The condition comes at the end because start and finish are the same widget. The size limit
    // ends the walk after 23 names, one more than expected, which is enough to fail.
    do {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled())
            order.append(w->objectName());
        w = w->nextInFocusChain();
    } while (w != window->txtIPConnect && order.size() <= focusNames.size());
    QCOMPARE(order, focusNames);
}

// Shows the window and makes it the active one, as a user's click would.
static bool showActive(WindowFixture &window)
{
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window.window.get());
    // QApplication::focusWidget() gives a widget only while a window of the program is active, so
    // callers verify this result before they test focus.
    return QTest::qWaitForWindowActive(window.window.get());
}

void tst_Controls::tabWalksTheFocusOrder()
{
    WindowFixture window;
    QVERIFY(showActive(window));
    window->txtIPConnect->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), window->txtIPConnect);

    // Tab leaves the multi-line panes too, so the keyboard reaches every control.
    QStringList walked{QApplication::focusWidget()->objectName()};
    // 22 presses give 23 names: the full ring and the first control again.
    for (qsizetype i = 1; i <= focusNames.size(); ++i) {
        // The key goes to whatever holds focus now, so a control that swallows Tab repeats in the
        // list and fails the comparison.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        walked.append(QApplication::focusWidget()->objectName());
    }
    QCOMPARE(walked, focusNames + QStringList{focusNames.first()});
    // A pane that took Tab as input would now hold a tab character.
    QVERIFY(window->txtIn->text().isEmpty());
    QVERIFY(window->txtOut->text().isEmpty());
}

void tst_Controls::opensWithFocusInClientAddress()
{
    WindowFixture window;
    QVERIFY(showActive(window));
    // There is no setFocus() call here, unlike the test above: the focus must come from the window
    // itself.
    QTRY_COMPARE(QApplication::focusWidget(), window->txtIPConnect);
}

void tst_Controls::startUpState()
{
    WindowFixture window;
    QCOMPARE(window->mVer, QStringLiteral("0.0.6"));
    QVERIFY(window->MyIP.isEmpty());

    QCOMPARE(window->txtCPort->text(), QStringLiteral("0"));
    QCOMPARE(window->txtCRemotePort->text(), QStringLiteral("80"));
    QCOMPARE(window->txtPort->text(), QStringLiteral("80"));
    QVERIFY(window->txtIPConnect->text().isEmpty());
    QVERIFY(window->txtIP->text().isEmpty());
    QVERIFY(window->txtURL->text().isEmpty());
    QVERIFY(window->txtIn->text().isEmpty());
    QVERIFY(window->txtOut->text().isEmpty());
    QVERIFY(window->txtLog->text().isEmpty());
    QCOMPARE(window->List1->count(), 0);
    QCOMPARE(window->ListView1->topLevelItemCount(), 0);
    QCOMPARE(window->ListView1->columnCount(), 7);

    // Line 0 exists from the start; the others only on demand.
    QVERIFY(window->Winsock[0]);
    for (int n = 1; n < frmMain::LineCount; ++n)
        QVERIFY(!window->Winsock[n]);
    for (int n = 0; n < frmMain::LineCount; ++n) {
        QCOMPARE(window->mLineInUse[n], qint16(0));
        QCOMPARE(window->mSending[n], qint16(0));
    }

    // The address depends on the machine, so the expected title is built at run time.
    const QString expected = QStringLiteral("Peerlane v0.0.6  [") + SocketLine::machineAddress() +
                             QStringLiteral("] - ") + QStringLiteral(PEERLANE_PUBLISHER_URL);
    QCOMPARE(window->windowTitle(), expected);
    QCOMPARE(window->Winsock[0]->localIP(), SocketLine::machineAddress());
}

void tst_Controls::appPathEndsInOneSeparator_data()
{
    // Both columns are suffixes to a temporary directory, except in the root row, where they are
    // whole paths.
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("appPath");
    const QString sep = QDir::separator();
    QTest::newRow("root keeps its one separator") << sep << sep;
    QTest::newRow("other directory gets one") << "" << sep;
    QTest::newRow("one already there is kept") << sep << sep;
}

void tst_Controls::appPathEndsInOneSeparator()
{
    QFETCH(QString, dir);
    QFETCH(QString, appPath);
    // Set before the window is built, so that any standard location it asks for is a test one.
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir temp;
    // Rows other than the root are relative to a directory of the test's own.
    if (QByteArray(QTest::currentDataTag()) != "root keeps its one separator") {
        // The condition goes by the row's tag. If the root row were renamed alone, both values
        // would get the prefix, and the test would still pass without trying the root.
        dir.prepend(temp.path());
        appPath.prepend(temp.path());
    }
    // Never closed, so nothing is saved in these directories.
    frmMain window(dir);
    // With a temporary directory /tmp/t and a slash as separator, the second row passes in
    // "/tmp/t" and the third "/tmp/t/"; both must give "/tmp/t/".
    QCOMPARE(window.mAppPath, appPath);
}

void tst_Controls::captionHasTwoSpacesBeforeAddress()
{
    WindowFixture window;
    window->SetTitle(QStringLiteral("10.0.0.2"));
    QCOMPARE(window->windowTitle(), QStringLiteral("Peerlane v0.0.6  [10.0.0.2] - ") +
                                        QStringLiteral(PEERLANE_PUBLISHER_URL));
    QVERIFY(window->windowTitle().contains(QStringLiteral("0.6  [10.0.0.2]")));
    // An empty address still leaves its brackets in the title.
    window->SetTitle(QString());
    QCOMPARE(window->windowTitle(),
             QStringLiteral("Peerlane v0.0.6  [] - ") + QStringLiteral(PEERLANE_PUBLISHER_URL));
}

QTEST_MAIN(tst_Controls)
#include "tst_controls.moc"
