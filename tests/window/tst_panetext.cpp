/*
 * Compares expected strings and positions with what the PaneText functions return, in tables of
 * rows that each feed one check. The first three tests take the functions one at a time: exact
 * text to shown text, shown position to exact index, and typed text to exact text. The later ones
 * check them against each other: typed text must survive the round trip, the recorded breaks must
 * give the same positions as walking the text, and breaks changed by an edit must equal those of a
 * text shown afresh. Soft breaks, put in after SoftWidth characters without a line end, exist in
 * the shown text only.
 */
#include "window/panetext.h"

#include <QTest>

// The exact text of a pane against what its widget shows: CR LF counts two
// characters in the pane but is one break on screen.
class tst_PaneText : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the one of the same name plus _data: the data slot fills the
    // table, then the test runs once for each row.
    void display_data();
    void display();
    void exactIndex_data();
    void exactIndex();
    void fromTyped_data();
    void fromTyped();
    void typedTextShowsAsTyped_data();
    void typedTextShowsAsTyped();
    void breaksMapBothWays_data();
    void breaksMapBothWays();
    void breaksFollowAnEdit_data();
    void breaksFollowAnEdit();
};

void tst_PaneText::display_data()
{
    QTest::addColumn<QString>("exact");
    QTest::addColumn<QString>("shown");
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("no line ends") << "abc"
                                  << "abc";
    QTest::newRow("CR LF is one break") << "a\r\nb\r\n"
                                        << "a\nb\n";
    QTest::newRow("lone CR is a break") << "a\rb"
                                        << "a\nb";
    QTest::newRow("lone LF is a break") << "a\nb"
                                        << "a\nb";
    QTest::newRow("LF CR is two breaks") << "a\n\rb"
                                         << "a\n\nb";
    // The first CR has no LF right after it, so it is a break alone; the second CR and the LF make
    // the other break.
    QTest::newRow("CR CR LF is two breaks") << "a\r\r\nb"
                                            << "a\n\nb";
    QTest::newRow("CR at the very end") << "a\r"
                                        << "a\n";
    // The length is given because the NUL would otherwise end the C string at once and leave an
    // empty row.
    QTest::newRow("NUL and high bytes kept")
        << QString::fromLatin1("\0\xff", 2) << QString::fromLatin1("\0\xff", 2);
    const QString full(PaneText::SoftWidth, u'a');
    QTest::newRow("a run of the soft width is shown whole") << full << full;
    QTest::newRow("a longer run is broken for the view")
        << full + QStringLiteral("a") << full + QStringLiteral("\na");
    // A soft break goes in when a further character follows on the same line, not as soon as the
    // width is reached. Breaking at once would show an empty line here, "\n\n" instead of "\n".
    QTest::newRow("a line end after a full run takes no soft break")
        << full + QStringLiteral("\r\nb") << full + QStringLiteral("\nb");
    QTest::newRow("the count starts again after a line end")
        << QStringLiteral("x\r") + full + QStringLiteral("b")
        << QStringLiteral("x\n") + full + QStringLiteral("\nb");
    // The widget would take these as paragraph or frame marks.
    QTest::newRow("paragraph separator shows as a stand-in")
        << QStringLiteral("a\u2029b\r\n") << QStringLiteral("a\ufffdb\n");
    QTest::newRow("frame marks show as stand-ins")
        << QStringLiteral("\ufdd0\ufdd1\ufdd2") << QStringLiteral("\ufffd\ufffd\ufdd2");
    QTest::newRow("line separator kept")
        << QStringLiteral("a\u2028b") << QStringLiteral("a\u2028b");
    // Two full widths and one NUL more need two soft breaks, one before each further run.
    const QString nuls(PaneText::SoftWidth, QChar(0));
    QTest::newRow("NULs are broken like any run")
        << nuls + nuls + QChar(0) << nuls + u'\n' + nuls + u'\n' + QChar(0);
}

void tst_PaneText::display()
{
    QFETCH(QString, exact);
    QFETCH(QString, shown);
    QCOMPARE(PaneText::display(exact), shown);
}

void tst_PaneText::exactIndex_data()
{
    QTest::addColumn<QString>("exact");
    QTest::addColumn<int>("displayPos");
    QTest::addColumn<int>("index");
    QTest::newRow("start") << "a\r\nb" << 0 << 0;
    QTest::newRow("on the CR LF") << "a\r\nb" << 1 << 1;
    // Shown as "a\nb", the b stands at position 2, but in the exact text it has a, CR and LF
    // before it, so its index is 3.
    QTest::newRow("after CR LF skips both") << "a\r\nb" << 2 << 3;
    QTest::newRow("end of text") << "a\r\nb" << 3 << 4;
    QTest::newRow("past the end stops at the end") << "a\r\nb" << 10 << 4;
    QTest::newRow("lone CR counts one") << "a\rb" << 2 << 2;
    QTest::newRow("lone LF counts one") << "a\nb" << 2 << 2;
    QTest::newRow("two CR LF") << "\r\n\r\nx" << 2 << 4;
    QTest::newRow("CR CR LF") << "\r\r\nx" << 2 << 3;
    QTest::newRow("empty text") << "" << 3 << 0;
    // With w for the soft width, the run of w + 2 letters is shown as w letters, a soft break at
    // position w, two letters, the line end at w + 3 and b at w + 4. The soft break adds one to
    // shown positions and the CR LF takes one away, so after both the two counts agree again.
    const int w = int(PaneText::SoftWidth);
    const QString run = QString(w + 2, u'a') + QStringLiteral("\r\nb");
    QTest::newRow("before a soft break") << run << w << w;
    // Positions w and w + 1, before and after the soft break, both give index w, since no exact
    // character lies between them.
    QTest::newRow("a soft break stands for nothing") << run << w + 1 << w;
    QTest::newRow("after a soft break") << run << w + 2 << w + 1;
    QTest::newRow("line end after a soft break") << run << w + 3 << w + 2;
    QTest::newRow("after the line end") << run << w + 4 << w + 4;
}

void tst_PaneText::exactIndex()
{
    QFETCH(QString, exact);
    QFETCH(int, displayPos);
    QFETCH(int, index);
    QCOMPARE(PaneText::exactIndex(exact, displayPos), qsizetype(index));
}

void tst_PaneText::fromTyped_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("exact");
    QTest::newRow("plain") << "abc"
                           << "abc";
    QTest::newRow("LF") << "a\nb"
                        << "a\r\nb";
    QTest::newRow("CR LF stays one line end") << "a\r\nb"
                                              << "a\r\nb";
    QTest::newRow("lone CR") << "a\rb"
                             << "a\r\nb";
    // The LF is complete by itself and the CR after it has no LF of its own, so both grow into CR
    // LF.
    QTest::newRow("LF CR is two line ends") << "a\n\rb"
                                            << "a\r\n\r\nb";
    QTest::newRow("paragraph separator") << QStringLiteral("a\u2029b") << "a\r\nb";
    // Typed text treats this character as a line end, while display() leaves it as it is when it
    // stands in the exact text.
    QTest::newRow("line separator") << QStringLiteral("a\u2028b") << "a\r\nb";
    QTest::newRow("only line ends") << "\n\n"
                                    << "\r\n\r\n";
    QTest::newRow("trailing CR") << "a\r"
                                 << "a\r\n";
}

void tst_PaneText::fromTyped()
{
    QFETCH(QString, typed);
    QFETCH(QString, exact);
    QCOMPARE(PaneText::fromTyped(typed), exact);
}

// Whatever is typed, the exact form shows again as the widget's own text with '\n' breaks.
void tst_PaneText::typedTextShowsAsTyped_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("LF lines") << "one\ntwo\n";
    QTest::newRow("empty lines") << "\n\n\nx";
    QTest::newRow("no line end") << "x";
}

void tst_PaneText::typedTextShowsAsTyped()
{
    QFETCH(QString, typed);
    const QString exact = PaneText::fromTyped(typed);
    QCOMPARE(PaneText::display(exact), typed);
    // The end of the shown text must map to the end of the exact text, although that is longer by
    // one character for each line end.
    QCOMPARE(PaneText::exactIndex(exact, typed.size()), exact.size());
}

namespace {

// Letters without any line end, so breaks inside the run can come only from the soft width.
QString longRun(qsizetype n)
{
    QString run;
    for (qsizetype i = 0; i < n; ++i)
        run.append(QChar(char16_t(u'a' + i % 26)));
    return run;
}

} // namespace

// The breaks kept for a shown text map positions as walking the text does.
void tst_PaneText::breaksMapBothWays_data()
{
    QTest::addColumn<QString>("exact");
    QTest::addColumn<qsizetype>("column");
    QTest::newRow("empty") << "" << qsizetype(0);
    QTest::newRow("line ends of every kind") << "a\r\nb\rc\nd\n\r\r\r\n\r\n" << qsizetype(0);
    // The run is three full widths and 5 letters, which takes three soft breaks before its own
    // line end.
    QTest::newRow("soft breaks") << longRun(3 * PaneText::SoftWidth + 5) + "\r\nz" << qsizetype(0);
    QTest::newRow("soft breaks from a column")
        << QStringLiteral("ab\r\n") + longRun(PaneText::SoftWidth + 1) << qsizetype(2000);
    QTest::newRow("a column past the soft width") << QStringLiteral("xy\r\n") << qsizetype(5000);
}

void tst_PaneText::breaksMapBothWays()
{
    QFETCH(QString, exact);
    QFETCH(qsizetype, column);
    PaneText::Breaks breaks;
    const QString shown = PaneText::display(exact, &column, &breaks);
    // A piece shown from a column starts with a soft break the walk does not know of.
    const qsizetype lead = shown.size() - PaneText::display(exact).size();
    // Starts after the leading soft break, if there is one, and takes it off again for the walk,
    // which shows the same text from column 0.
    for (qsizetype d = lead; d <= shown.size(); ++d)
        QCOMPARE(breaks.exactIndex(d), PaneText::exactIndex(exact, d - lead));
    for (qsizetype e = 0; e <= exact.size(); ++e) {
        const qsizetype d = breaks.shownIndex(e);
        // Together these two say that shownIndex() gives the first shown position whose exact
        // index is not before e. In "a\r\nb", index 2 lies between CR and LF: position 1 maps to
        // 1, which is too early, and position 2 maps to 3, so the answer is 2.
        QVERIFY(breaks.exactIndex(d) >= e);
        QVERIFY(d == 0 || breaks.exactIndex(d - 1) < e);
    }
}

// Breaks moved by an edit in the middle are those of the text after it: left + middle +
// right shown, against left + right shown with the middle put in (and taken out again).
void tst_PaneText::breaksFollowAnEdit_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("middle");
    QTest::addColumn<QString>("right");
    QTest::newRow("lines into lines") << "a\r\nb\r\n"
                                      << "cd\r\n\r\n"
                                      << "e\r\nf";
    QTest::newRow("lone ends into CR LF lines") << "a\r\n"
                                                << "\r\nx\n\ry"
                                                << "\r\n";
    QTest::newRow("a long run after a line end") << "a\r\n"
                                                 << longRun(2 * PaneText::SoftWidth + 1) + "\r\n"
                                                 << "b\r\nc";
    QTest::newRow("at the start") << ""
                                  << "x\r\n"
                                  << "y\r\nz";
    QTest::newRow("at the end") << "x\r\n"
                                << "y\r\n"
                                << "";
}

void tst_PaneText::breaksFollowAnEdit()
{
    QFETCH(QString, left);
    QFETCH(QString, middle);
    QFETCH(QString, right);
    PaneText::Breaks whole;
    PaneText::display(left + middle + right, nullptr, &whole);
    PaneText::Breaks edited;
    PaneText::display(left + right, nullptr, &edited);
    PaneText::Breaks piece;
    // The place and the size are counted in shown characters, not exact ones: "a\r\nb\r\n" has 6
    // characters but is shown as 4, so the middle goes in at 4.
    const qsizetype at = PaneText::display(left).size();
    const qsizetype size = PaneText::display(middle, nullptr, &piece).size();

    // First the gap is opened, which moves the breaks after it along by the size of the middle;
    // then the middle's own breaks are put into the gap, moved to where it starts.
    edited.replace(at, 0, size);
    edited.insert(piece, at);
    QCOMPARE(edited.crLf(), whole.crLf());
    QCOMPARE(edited.soft(), whole.soft());

    PaneText::Breaks without;
    PaneText::display(left + right, nullptr, &without);
    // Taking the same stretch out must drop the breaks inside it and move the later ones back, so
    // that nothing of the edit remains.
    edited.replace(at, size, 0);
    QCOMPARE(edited.crLf(), without.crLf());
    QCOMPARE(edited.soft(), without.soft());
}

// No application object is made, as these tests work on strings alone and need no window or event
// loop.
QTEST_APPLESS_MAIN(tst_PaneText)
#include "tst_panetext.moc"
