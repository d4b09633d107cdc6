/*
 * Checks that the three text panes keep an exact text, CR LF and all, beside a view that shows
 * each line end as one break. Text enters through AddLog(), AddData(), setText() or key presses;
 * text() and length() report the exact form, while syncView() brings the widget's own document
 * level with it. PaneText::display() gives the view to expect, except where an edit leaves old
 * soft breaks in place. Tests that send keys first show and activate the window. View positions
 * and text positions drift apart by one for each CR LF, so a caret is set in the view only after
 * syncView().
 */
#include "support/windowfixture.h"

#include "window/panetext.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>

// The log, data-arrival and send panes: the 65000-character rule counted on the
// exact text (CR LF is two), the PURGED marks, the clear buttons and typing.
class tst_Panes : public QObject
{
    Q_OBJECT

private slots:
    void logPurgePoint_data();
    void logPurgePoint();
    void dataPurgePoint_data();
    void dataPurgePoint();
    void clearButtons_data();
    void clearButtons();
    void typingChangesTheExactText_data();
    void typingChangesTheExactText();
    void typingAfterAppendsKeepsBoth();
    void receivedBytesKeepTheirPlace();
    void editsKeepTextAndViewInStep_data();
    void editsKeepTextAndViewInStep();
    void viewShowsLineEndsAsBreaks_data();
    void viewShowsLineEndsAsBreaks();
    void viewCatchesUpWithoutBeingAsked();
    void informationBoxGoesThroughHook();
    void failureBoxesWarnOthersInform_data();
    void failureBoxesWarnOthersInform();
};

namespace {

QPushButton *clearButton(WindowFixture &window, int index)
{
    return window->findChild<QPushButton *>(QStringLiteral("cmdClear%1").arg(index));
}

// Focus and shortcuts need an active window, and activation may arrive only later through the
// event loop, so the helper waits for it instead of assuming it.
void showAndWait(WindowFixture &window)
{
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window.window.get());
    QVERIFY(QTest::qWaitForWindowActive(window.window.get()));
}

} // namespace

// The sizes sit on either side of the limit: 64998 characters and CR LF make 65000, which stays,
// and one more makes 65001, which the next line purges.
void tst_Panes::logPurgePoint_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("purged");
    // Each row's text is one AddLog line, so the pane holds it plus CR LF.
    QTest::newRow("65000 is kept") << QString(64998, u'a') << false;
    QTest::newRow("65001 is purged") << QString(64999, u'a') << true;
    // 16249 repeats of 4 are 64996, plus ab is 64998, plus AddLog's CR LF is 65000. Counted as one
    // each, the CR LF pairs would put even the next row far below the limit.
    QTest::newRow("65000 counting every CR LF as two")
        << QStringLiteral("ab\r\n").repeated(16249) + QStringLiteral("ab") << false;
    QTest::newRow("65001 counting every CR LF as two")
        << QStringLiteral("ab\r\n").repeated(16249) + QStringLiteral("abc") << true;
    QTest::newRow("one line over the limit is purged") << QString(70000, u'a') << true;
    QTest::newRow("empty line") << QString() << false;
}

// It takes two AddLog() calls to see a purge: the first leaves the pane at the size under test,
// the second either empties it first or adds to it.
void tst_Panes::logPurgePoint()
{
    QFETCH(QString, before);
    QFETCH(bool, purged);
    WindowFixture window;
    window->AddLog(before);
    // The check looks at the pane before the line goes in, so a long line goes in whole.
    QCOMPARE(window->txtLog->text(), before + QStringLiteral("\r\n"));
    QCOMPARE(window->txtLog->length(), before.size() + 2);
    QVERIFY(window->lblLogWindowPurged->isHidden());

    window->AddLog(QStringLiteral("next"));
    if (purged)
        QCOMPARE(window->txtLog->text(), QStringLiteral("next\r\n"));
    else
        QCOMPARE(window->txtLog->text(), before + QStringLiteral("\r\nnext\r\n"));
    QCOMPARE(window->lblLogWindowPurged->isHidden(), !purged);

    if (purged) {
        // Once shown, the mark stays until the pane is cleared.
        window->AddLog(QStringLiteral("later"));
        QVERIFY(!window->lblLogWindowPurged->isHidden());
    }
}

// Here the limit applies to the sum of old and new text, unlike the log, so each row gives both
// parts; emptied means the old part is gone before the new one goes in.
void tst_Panes::dataPurgePoint_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("emptied");
    QTest::newRow("64990 + 10 is kept") << QString(64990, u'a') << QString(10, u'b') << false;
    QTest::newRow("64990 + 11 is emptied first")
        << QString(64990, u'a') << QString(11, u'b') << true;
    // 32495 pairs are 64990 characters and abcdefgh with its CR LF is 10, which makes 65000; the
    // next row has one letter more.
    QTest::newRow("CR LF counts two: 65000 kept")
        << QStringLiteral("\r\n").repeated(32495) << QStringLiteral("abcdefgh\r\n") << false;
    QTest::newRow("CR LF counts two: 65001 emptied")
        << QStringLiteral("\r\n").repeated(32495) << QStringLiteral("abcdefghi\r\n") << true;
    QTest::newRow("one text over the limit goes in whole")
        << QString() << QString(65001, u'c') << true;
    QTest::newRow("long text on a filled pane goes in whole")
        << QString(100, u'a') << QString(70000, u'c') << true;
    QTest::newRow("empty text on a full pane") << QString(65000, u'a') << QString() << false;
    // The length 2 is given explicitly because the text starts with a NUL, at which a plain C
    // string would end.
    QTest::newRow("NUL and high bytes count one each")
        << QString(64998, u'a') << QString::fromLatin1("\0\xff", 2) << false;
}

void tst_Panes::dataPurgePoint()
{
    QFETCH(QString, before);
    QFETCH(QString, text);
    QFETCH(bool, emptied);
    // Text, and received bytes, which the pane keeps as bytes until the text is read.
    for (const bool bytes : {false, true}) {
        WindowFixture window;
        // Both routes must give the same result. toLatin1() loses nothing because every character
        // in the rows is at most U+00FF.
        const auto add = [&](const QString &piece) {
            if (bytes)
                window->AddData(piece.toLatin1(), PaneMark{});
            else
                window->AddData(piece);
        };
        add(before);
        // length() is asked before text(), so for bytes it is checked while they are still waiting
        // to be made text.
        QCOMPARE(window->txtIn->length(), before.size());
        QCOMPARE(window->txtIn->text(), before);

        add(text);
        QCOMPARE(window->txtIn->length(), emptied ? text.size() : before.size() + text.size());
        QCOMPARE(window->txtIn->text(), emptied ? text : before + text);
        // This path never marks the pane.
        QVERIFY(window->lblDataArrivalPurged->isHidden());
        QVERIFY(window.informationBoxes.isEmpty());
    }
}

void tst_Panes::clearButtons_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("inCleared");
    QTest::addColumn<bool>("outCleared");
    QTest::addColumn<bool>("logCleared");
    QTest::newRow("cmdClear0: data arrival and its mark") << 0 << true << false << false;
    QTest::newRow("cmdClear1: send pane only") << 1 << false << true << false;
    QTest::newRow("cmdClear2: log and its mark") << 2 << false << false << true;
}

// Each pane and mark is checked for being kept as well as for being cleared, so a button that
// reaches too far fails too.
void tst_Panes::clearButtons()
{
    QFETCH(int, index);
    QFETCH(bool, inCleared);
    QFETCH(bool, outCleared);
    QFETCH(bool, logCleared);
    WindowFixture window;
    showAndWait(window);

    // 65001 - 2 letters and CR LF make 65001, so the next AddLog() purges the pane and shows the
    // mark.
    window->AddLog(QString(65001 - 2, u'l'));
    window->AddLog(QStringLiteral("after purge"));
    QVERIFY(!window->lblLogWindowPurged->isHidden());
    window->AddData(QStringLiteral("in\r\n"));
    // Only running out of memory marks the data pane; stand in for it.
    window->lblDataArrivalPurged->show();
    window->txtOut->setText(QStringLiteral("out\r\n"));

    QPushButton *button = clearButton(window, index);
    QVERIFY(button);
    window.click(button);

    QCOMPARE(window->txtIn->text().isEmpty(), inCleared);
    QCOMPARE(window->lblDataArrivalPurged->isHidden(), inCleared);
    QCOMPARE(window->txtOut->text().isEmpty(), outCleared);
    QCOMPARE(window->txtLog->text().isEmpty(), logCleared);
    QCOMPARE(window->lblLogWindowPurged->isHidden(), logCleared);

    // The view follows the cleared text.
    for (TextPane *pane : {window->txtIn, window->txtOut, window->txtLog}) {
        pane->syncView();
        QCOMPARE(pane->toPlainText(), PaneText::display(pane->text()));
    }
}

// Rows give keys pressed at the end of the text; the expected text shows that one Backspace takes
// a CR LF pair whole but a lone CR or LF by itself.
void tst_Panes::typingChangesTheExactText_data()
{
    QTest::addColumn<QString>("pane");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("keys"); // '\n' is Enter, '\b' is Backspace
    QTest::addColumn<QString>("after");
    QTest::newRow("Enter adds CR LF") << "txtIn"
                                      << ""
                                      << "ab\nc"
                                      << "ab\r\nc";
    QTest::newRow("Backspace over a typed line end removes two") << "txtIn"
                                                                 << ""
                                                                 << "ab\n\b"
                                                                 << "ab";
    QTest::newRow("Backspace over a received CR LF removes two") << "txtIn"
                                                                 << "xy\r\n"
                                                                 << "\b"
                                                                 << "xy";
    QTest::newRow("Backspace over a lone CR removes one") << "txtIn"
                                                          << "x\r"
                                                          << "\b"
                                                          << "x";
    QTest::newRow("Backspace over a lone LF removes one") << "txtIn"
                                                          << "x\n"
                                                          << "\b"
                                                          << "x";
    // Enter adds its own CR LF behind the received CR, so the text ends in two CRs and an LF and
    // is not folded into one pair.
    QTest::newRow("Enter after a received CR") << "txtIn"
                                               << "x\r"
                                               << "\n"
                                               << "x\r\r\n";
    QTest::newRow("Backspace back into the text") << "txtIn"
                                                  << "a\r\nb"
                                                  << "\b\b"
                                                  << "a";
    QTest::newRow("send pane Enter adds CR LF") << "txtOut"
                                                << ""
                                                << "GET\n\n"
                                                << "GET\r\n\r\n";
    QTest::newRow("send pane Backspace") << "txtOut"
                                         << "a\r\n"
                                         << "\bb"
                                         << "ab";
    // setText() still fills a read-only pane; only the keys have no effect.
    QTest::newRow("log pane is read-only") << "txtLog"
                                           << "x\r\n"
                                           << "ab\n\b"
                                           << "x\r\n";
}

void tst_Panes::typingChangesTheExactText()
{
    QFETCH(QString, pane);
    QFETCH(QString, before);
    QFETCH(QString, keys);
    QFETCH(QString, after);
    WindowFixture window;
    showAndWait(window);
    auto *target = window->findChild<TextPane *>(pane);
    QVERIFY(target);
    target->setText(before);
    target->setFocus();
    // The cursor moves within the view, so the text must be shown before End can mean its end.
    target->syncView();
    target->moveCursor(QTextCursor::End);

    for (QChar c : keys) {
        if (c == u'\n')
            QTest::keyClick(target, Qt::Key_Return);
        else if (c == u'\b')
            QTest::keyClick(target, Qt::Key_Backspace);
        else
            QTest::keyClicks(target, QString(c));
    }
    QCOMPARE(target->text(), after);
    QCOMPARE(target->length(), after.size());
    target->syncView();
    QCOMPARE(target->toPlainText(), PaneText::display(after));
}

// Alternates arrivals and typing in one pane, so an edit made in the view must land correctly in a
// text that has grown since the view was last brought up to date.
void tst_Panes::typingAfterAppendsKeepsBoth()
{
    WindowFixture window;
    showAndWait(window);
    window->AddData(QStringLiteral("first\r\n"));
    window->txtIn->setFocus();
    window->txtIn->syncView();
    window->txtIn->moveCursor(QTextCursor::End);
    QTest::keyClicks(window->txtIn, QStringLiteral("typed"));
    QTest::keyClick(window->txtIn, Qt::Key_Return);
    // Arrivals after typing go at the end of the exact text, unseen by the view yet.
    window->AddData(QStringLiteral("second\r"));
    window->AddData(QStringLiteral("\nthird"));
    QCOMPARE(window->txtIn->text(), QStringLiteral("first\r\ntyped\r\nsecond\r\nthird"));
    // first, typed and second each with CR LF, then third: 27 characters, though the view may not
    // have the last 13 yet.
    QCOMPARE(window->txtIn->length(), 7 + 7 + 8 + 5);

    // Typing first brings the view up to date, so the key lands on what the text holds.
    window->txtIn->moveCursor(QTextCursor::End);
    // Nothing here calls syncView() after the two arrivals, so handling the key has to do it: the
    // d of third goes, not the line end after typed.
    QTest::keyClick(window->txtIn, Qt::Key_Backspace);
    QCOMPARE(window->txtIn->text(), QStringLiteral("first\r\ntyped\r\nsecond\r\nthir"));
    window->txtIn->syncView();
    QCOMPARE(window->txtIn->toPlainText(), QStringLiteral("first\ntyped\nsecond\nthir"));
}

// Marks are kept by position in the exact text, so a line end split between two arrivals must
// count as two characters there while the view shows one break.
void tst_Panes::receivedBytesKeepTheirPlace()
{
    WindowFixture window;
    showAndWait(window);
    TextPane *pane = window->txtIn;
    const PaneMark first{PaneMark::Arrival, 1, QStringLiteral("127.0.0.1"), 5000};
    const PaneMark header{PaneMark::Header, 2, QStringLiteral("127.0.0.1"), 5001};
    const PaneMark second{PaneMark::Arrival, 2, QStringLiteral("127.0.0.1"), 5001};
    window->AddData(QStringLiteral("typed "));
    // A CR at the end of one arrival and an LF at the start of the next are one line end.
    window->AddData(QByteArray("one\r", 4), first);
    window->AddData(QStringLiteral("\n-->head\r\n"), header);
    window->AddData(QByteArray("\0\xe9\xff\r", 4), second);
    window->AddData(QByteArray("\nend", 4), second);
    const QString exact =
        QStringLiteral("typed one\r\n-->head\r\n") + QString::fromLatin1("\0\xe9\xff\r\nend", 8);
    QCOMPARE(pane->length(), exact.size());
    // Marks by position in the exact text, before any of it was made text.
    QList<std::pair<qsizetype, qsizetype>> ranges;
    for (const PaneMarks::Range &range : pane->marks().ranges())
        ranges.append({range.start, range.length});
    const QList<std::pair<qsizetype, qsizetype>> expected{{6, 4}, {10, 10}, {20, 4}, {24, 4}};
    QCOMPARE(ranges, expected);
    QCOMPARE(pane->text(), exact);
    pane->syncView();
    QCOMPARE(pane->toPlainText(), PaneText::display(exact));

    // Shown, then more bytes: the view takes only what is new.
    window->AddData(QByteArray("\r\nmore"), second);
    pane->syncView();
    QCOMPARE(pane->text(), exact + QStringLiteral("\r\nmore"));
    QCOMPARE(pane->toPlainText(), PaneText::display(pane->text()));
}

namespace {

// 80-character lines, CR LF ended: no soft breaks, so the view is display() of the text.
QString lines(int count)
{
    QString text;
    // Eight digits and a space, 69 letters and CR LF make 80, so line i starts at exact position i
    // * 80 and the numbers tell lines apart.
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("%1 ").arg(i, 8, 10, QLatin1Char('0')) +
                QString(69, QChar(char16_t(u'a' + i % 26))) + QStringLiteral("\r\n");
    return text;
}

// Where the view shows exact text position e, while the view is display() of the text.
int shownAt(const QString &exact, qsizetype e)
{
    return int(PaneText::display(QStringView(exact).left(e)).size());
}

} // namespace

// Each edit changes the exact text where the caret is and nowhere else, and leaves the
// view what the new text shows (or, given, the view that keeps the old soft breaks).
void tst_Panes::editsKeepTextAndViewInStep_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("caret"); // in the view
    // What Enter types in this row; the rows with a bare CR or LF let Enter complete a pair with a
    // character already there.
    QTest::addColumn<QString>("lineEnd");
    QTest::addColumn<QString>("keys"); // '\n' Enter, '\b' Backspace, '\x7f' Delete, '>' Shift+Right
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("view"); // empty: display(after)

    const QString big = lines(4000);
    const qsizetype mid = 2000 * 80;
    QTest::newRow("typing amid 320 000 characters")
        << big << shownAt(big, mid + 5) << "\r\n"
        << "xy" << QString(big).insert(mid + 5, QStringLiteral("xy")) << "";
    QTest::newRow("Enter amid a large text")
        << big << shownAt(big, mid + 5) << "\r\n"
        << "\n"
        << QString(big).insert(mid + 5, QStringLiteral("\r\n")) << "";
    QTest::newRow("Backspace over a CR LF amid a large text")
        << big << shownAt(big, mid) << "\r\n"
        << "\b" << QString(big).remove(mid - 2, 2) << "";
    QTest::newRow("Delete over a CR LF amid a large text")
        << big << shownAt(big, mid - 2) << "\r\n"
        << "\x7f\x7f" << QString(big).remove(mid - 2, 3) << "";
    // Three steps in the view cover a letter, the break and a digit, which are 1 + 2 + 1 = 4 exact
    // characters.
    QTest::newRow("deleting a selection across a CR LF")
        << big << shownAt(big, mid - 3) << "\r\n"
        << ">>>\b" << QString(big).remove(mid - 3, 4) << "";
    QTest::newRow("typing over a selection across a CR LF") << "ab\r\ncd" << 1 << "\r\n"
                                                            << ">>>z"
                                                            << "azd"
                                                            << "";
    // The view starts as three lines. Removing b makes the CR and the LF neighbours, so two breaks
    // must become one even though only b was deleted.
    QTest::newRow("Backspace brings a CR and an LF together: one break") << "a\rb\nc" << 3 << "\r\n"
                                                                         << "\b"
                                                                         << "a\r\nc"
                                                                         << "";
    QTest::newRow("Delete brings a CR and an LF together: one break") << "a\rb\nc" << 2 << "\r\n"
                                                                      << "\x7f"
                                                                      << "a\r\nc"
                                                                      << "";
    // The typed CR lands before an LF already there, so the text gains a character while the view
    // keeps its single break.
    QTest::newRow("Enter typing CR before an LF: one break") << "a\nb" << 1 << "\r"
                                                             << "\n"
                                                             << "a\r\nb"
                                                             << "";
    QTest::newRow("Enter typing LF after a CR: one break") << "a\rb" << 2 << "\n"
                                                           << "\n"
                                                           << "a\r\nb"
                                                           << "";
    // The caret stands between the two pairs. The first Backspace takes the typed x, the second
    // the whole first CR LF, and y then stands before the remaining pair.
    QTest::newRow("typing beside CR LF pairs keeps them") << "\r\n\r\n"
                                                          << 1 << "\r\n"
                                                          << "x\b\by"
                                                          << "y\r\n"
                                                          << "";
    QTest::newRow("NULs and high bytes beside the edit")
        << QString::fromLatin1("\0\xff\r\n\0", 5) << 2 << "\r\n"
        << "x" << QString::fromLatin1("\0\xffx\r\n\0", 6) << "";
    // Empty keys tell the test to press Shift+Enter instead.
    QTest::newRow("Shift+Enter types the line end too") << "ab" << 1 << "\r\n"
                                                        << ""
                                                        << "a\r\nb"
                                                        << "";

    // What the widget would take as paragraph or frame marks stays what it was.
    for (const QChar c : {QChar(0x2029), QChar(0xfdd0), QChar(0xfdd1)}) {
        const QString code = QString::number(c.unicode(), 16);
        QTest::addRow("U+%s: typing after it", qPrintable(code))
            << QString(u'a') + c + u'b' << 2 << "\r\n"
            << "x" << QString(u'a') + c + QStringLiteral("xb") << "";
        QTest::addRow("U+%s: typing before it", qPrintable(code))
            << QString(u'a') + c + u'b' << 1 << "\r\n"
            << "x" << QStringLiteral("ax") + c + u'b' << "";
        // Enter and the first Backspace cancel out; the second Backspace takes the special
        // character itself, so y ends up before the CR LF.
        QTest::addRow("U+%s: Enter and Backspace beside it", qPrintable(code))
            << QString(c) + QStringLiteral("\r\n") + c << 1 << "\r\n"
            << "\n\b\by" << QStringLiteral("y\r\n") + c << "";
        QTest::addRow("U+%s: Delete before it", qPrintable(code))
            << QStringLiteral("ab") + c << 1 << "\r\n"
            << "\x7f" << QString(u'a') + c << "";
    }

    // Soft breaks stay where they are; one typed past stands for nothing still.
    const int w = int(PaneText::SoftWidth);
    // w + 100 characters without a line end: the view shows w of them, a soft break that is not in
    // the text, then 100 more.
    const QString run(w + 100, u'r');
    // The first visible line grows to w + 1 characters; the view is not wrapped anew after the
    // edit.
    QTest::newRow("typing amid a long run")
        << run << 10 << "\r\n"
        << "x" << QString(run).insert(10, u'x')
        << QString(10, u'r') + u'x' + QString(w - 10, u'r') + u'\n' + QString(100, u'r');
    // View position w + 1 lies just behind the soft break. The break stands for nothing in the
    // text, so the w-th character goes and the first line shrinks to w - 1.
    QTest::newRow("Backspace after a soft break takes the character before it")
        << run << w + 1 << "\r\n"
        << "\b" << QString(w + 99, u'r') << QString(w - 1, u'r') + u'\n' + QString(100, u'r');
    QTest::newRow("Delete before a soft break takes the character after it")
        << run << w << "\r\n"
        << "\x7f" << QString(w + 99, u'r') << QString(w, u'r') + u'\n' + QString(99, u'r');
    // 100 Deletes use up everything between the soft break and the CR LF. Left alone, the soft
    // break would show an empty line that the text does not have.
    QTest::newRow("emptying the run after a soft break takes the break")
        << run + QStringLiteral("\r\nz") << w + 1 << "\r\n"
        << QString(100, u'\x7f') << QString(w, u'r') + QStringLiteral("\r\nz")
        << QString(w, u'r') + QStringLiteral("\nz");
    // View position w + 11 is exact position w + 10, because the soft break counts only in the
    // view.
    QTest::newRow("Enter amid a long run")
        << run << w + 11 << "\r\n"
        << "\n"
        << QString(run).insert(w + 10, QStringLiteral("\r\n"))
        << QString(w, u'r') + u'\n' + QString(10, u'r') + u'\n' + QString(90, u'r');
}

void tst_Panes::editsKeepTextAndViewInStep()
{
    QFETCH(QString, before);
    QFETCH(int, caret);
    QFETCH(QString, lineEnd);
    QFETCH(QString, keys);
    QFETCH(QString, after);
    QFETCH(QString, view);
    WindowFixture window;
    showAndWait(window);
    TextPane *pane = window->txtOut;
    pane->setText(before);
    pane->setTypedLineEnd(lineEnd);
    pane->setFocus();
    pane->syncView();
    QTextCursor cursor = pane->textCursor();
    cursor.setPosition(caret);
    pane->setTextCursor(cursor);

    if (keys.isEmpty())
        QTest::keyClick(pane, Qt::Key_Return, Qt::ShiftModifier);
    for (const QChar c : keys) {
        if (c == u'\n')
            QTest::keyClick(pane, Qt::Key_Return);
        else if (c == u'\b')
            QTest::keyClick(pane, Qt::Key_Backspace);
        else if (c == u'\x7f')
            QTest::keyClick(pane, Qt::Key_Delete);
        else if (c == u'>')
            QTest::keyClick(pane, Qt::Key_Right, Qt::ShiftModifier);
        else
            QTest::keyClicks(pane, QString(c));
    }
    QCOMPARE(pane->text(), after);
    // No row expects an empty view, which leaves the empty string free to mean display(after).
    QCOMPARE(pane->toPlainText(), view.isEmpty() ? PaneText::display(after) : view);

    // The caret still maps to the exact text: one more key lands where it shows.
    const qsizetype caretAfter = pane->textCursor().position();
    QTest::keyClicks(pane, QStringLiteral("#"));
    const QString shown = pane->toPlainText();
    // (after a soft break, when the caret ends a full run)
    QVERIFY2(shown.at(caretAfter) == u'#' || QStringView(shown).mid(caretAfter, 2) == u"\n#",
             qPrintable(shown.mid(caretAfter - 2, 5)));
    // Exactly one # was added to the exact text, so the probe key was neither lost nor doubled.
    QCOMPARE(pane->text().count(u'#'), after.count(u'#') + 1);
    pane->selectAll();
    QTest::keyClick(pane, Qt::Key_C, Qt::ControlModifier);
    // Copying takes the exact text: CR LF pairs come out whole and soft breaks are left out.
    QCOMPARE(QGuiApplication::clipboard()->text(), pane->text());
}

void tst_Panes::viewShowsLineEndsAsBreaks_data()
{
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<bool>("syncEach");
    QTest::addColumn<QString>("view");
    QTest::newRow("CR LF lines") << QStringList{"one\r\n", "two\r\n"} << true << "one\ntwo\n";
    // With a sync between the pieces, the view already shows a break for the CR when the LF
    // arrives, and must not add another.
    QTest::newRow("CR LF split over two arrivals, view between")
        << QStringList{"a\r", "\nb"} << true << "a\nb";
    QTest::newRow("CR LF split over two arrivals, one frame")
        << QStringList{"a\r", "\nb"} << false << "a\nb";
    QTest::newRow("lone CR and lone LF") << QStringList{"a\rb\nc"} << true << "a\nb\nc";
    // Only CR followed by LF is a pair, so LF then CR shows as two breaks.
    QTest::newRow("LF CR is two breaks") << QStringList{"a\n", "\rb"} << true << "a\n\nb";
    QTest::newRow("no line ends") << QStringList{"abc", "def"} << true << "abcdef";
}

void tst_Panes::viewShowsLineEndsAsBreaks()
{
    QFETCH(QStringList, pieces);
    QFETCH(bool, syncEach);
    QFETCH(QString, view);
    WindowFixture window;
    for (const QString &piece : pieces) {
        window->AddData(piece);
        if (syncEach)
            window->txtIn->syncView();
    }
    window->txtIn->syncView();
    QCOMPARE(window->txtIn->text(), pieces.join(QString()));
    QCOMPARE(window->txtIn->toPlainText(), view);
}

void tst_Panes::viewCatchesUpWithoutBeingAsked()
{
    WindowFixture window;
    showAndWait(window);
    window->AddLog(QStringLiteral("one"));
    window->AddLog(QStringLiteral("two"));
    // QTRY_COMPARE runs the event loop while it polls, so the view gets the chance to update by
    // its own means; nothing here calls syncView().
    QTRY_COMPARE(window->txtLog->toPlainText(), QStringLiteral("one\ntwo\n"));

    // A purge and refill between frames leaves only the new text in view.
    window->AddLog(QString(65001 - 2, u'x'));
    // The long line goes over the limit and this one purges it. The test lets no events run
    // between the two calls, so the view has to replace its old two lines directly.
    window->AddLog(QStringLiteral("three"));
    QTRY_COMPARE(window->txtLog->toPlainText(), QStringLiteral("three\n"));
}

void tst_Panes::informationBoxGoesThroughHook()
{
    WindowFixture window;
    showAndWait(window);
    window->showInformation(QStringLiteral("hello"));
    QCOMPARE(window.informationBoxes, QStringList{QStringLiteral("hello")});

    // A real handler's box: Send with no row selected.
    window.click(window->cmdSend);
    QCOMPARE(window.informationBoxes.size(), 2);
    QCOMPARE(window.informationBoxes.last(),
             QStringLiteral("No connections selected from the Active Connections windows"));
    // A box opened for real would be modal; none may be left once the hook has taken the text.
    QVERIFY(!QApplication::activeModalWidget());
}

void tst_Panes::failureBoxesWarnOthersInform_data()
{
    using Icon = frmMain::BoxIcon;
    QTest::addColumn<QString>("command");
    QTest::addColumn<Icon>("icon");
    QTest::addColumn<QString>("text");
    QTest::newRow("Send with nothing selected")
        << "send" << Icon::Information
        << "No connections selected from the Active Connections windows";
    QTest::newRow("Send File with nothing selected")
        << "actSendFile" << Icon::Information
        << "No connections selected from the Active Connections windows";
    // The empty text matches any message, as only its start is compared; this row checks the icon.
    QTest::newRow("Send as Hex of text that is not hex") << "hex" << Icon::Warning << "";
    QTest::newRow("Send File of a file that is not there")
        << "missing file" << Icon::Warning << "Cannot send %1: No such file or directory";
    // The text stops before the reason, which the row leaves open.
    QTest::newRow("Save As into a folder that is not there")
        << "actDataSaveAs" << Icon::Warning << "Could not save the data to %1: ";
}

void tst_Panes::failureBoxesWarnOthersInform()
{
    QFETCH(QString, command);
    QFETCH(frmMain::BoxIcon, icon);
    QFETCH(QString, text);
    WindowFixture window;
    QList<frmMain::BoxIcon> icons;
    QStringList texts;
    window->messageBoxHook = [&](frmMain::BoxIcon shown, const QString &boxText) {
        icons.append(shown);
        texts.append(boxText);
    };
    // The folder named missing is not created by the test, so both reading the file and writing it
    // fail.
    const QString missing = QDir::toNativeSeparators(window.dir.filePath("missing/file.bin"));
    window->fileDialogHook = [&](const QString &, bool) { return missing; };
    const auto trigger = [&](QWidget *owner, const QString &name) {
        QAction *action = owner->findChild<QAction *>(name);
        QVERIFY(action);
        action->trigger();
    };
    if (command == "send") {
        window.click(window->cmdSend);
    } else if (command == "hex") {
        trigger(window->txtOut, "actSendHex");
        // G is not a hex digit, so with the hex action triggered the send must fail.
        window->txtOut->setText("4G");
        window.click(window->cmdSend);
    } else if (command == "missing file") {
        // Send File needs a selected row before it gets to the file, so a listening socket
        // provides one.
        QVERIFY(window.listenOnLoopback() != 0);
        window.selectRow(0);
        trigger(window->ListView1, "actSendFile");
    } else if (command == "actSendFile") {
        trigger(window->ListView1, command);
    } else {
        trigger(window->txtIn, command);
    }
    QCOMPARE(icons, QList<frmMain::BoxIcon>{icon});
    // Each row gives the start of the message; arg() puts the path in where the text has %1.
    QVERIFY2(texts.first().startsWith(text.arg(missing)), qPrintable(texts.first()));
    // The hook that takes every box's text sees the same box.
    QCOMPARE(window.informationBoxes, texts);
}

QTEST_MAIN(tst_Panes)
#include "tst_panes.moc"
