/*
 * Checks how PaneMarks shifts, shrinks, grows and drops its ranges when the text beneath them
 * changes. The edit tests follow one path: append() lays down ranges by start and length, one
 * replace(from, removed, added) describes the edit, and describe() turns the ranges left into a
 * string to compare. Only positions and lengths are given, never the text. Empty ranges follow
 * rules of their own, so they have a separate table.
 */
#include "window/panemarks.h"

#include <QTest>

// What the data pane knows of its text (which stretch arrived from which line) must
// follow the user's edits, or the hex view would show the wrong bytes under a title.
class tst_PaneMarks : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the _data slot first and then calls the slot of the same name once for each
    // row.
    void edits_data();
    void edits();
    void unmarkedAndEmptyTextAddNothing();
    void emptyDatagramKeepsItsPlace_data();
    void emptyDatagramKeepsItsPlace();
};

namespace {

// "a1:0+10" is an arrival from line 1 at 0, 10 long; "h" a header.
QString describe(const PaneMarks &marks)
{
    QStringList parts;
    // The ranges are listed in stored order, so a comparison also catches a wrong order; with no
    // ranges the result is an empty string.
    for (const PaneMarks::Range &r : marks.ranges())
        parts.append(QStringLiteral("%1%2:%3+%4")
                         .arg(QChar(r.mark.kind == PaneMark::Arrival ? u'a' : u'h'))
                         .arg(r.mark.line)
                         .arg(r.start)
                         .arg(r.length));
    return parts.join(u' ');
}

} // namespace

void tst_PaneMarks::edits_data()
{
    QTest::addColumn<qsizetype>("from");
    QTest::addColumn<qsizetype>("removed");
    QTest::addColumn<qsizetype>("added");
    QTest::addColumn<QString>("after");
    // Before every edit: a1:0+10 h2:10+5 a2:15+10
    QTest::newRow("typing before everything moves all")
        << qsizetype(0) << qsizetype(0) << qsizetype(3) << "a1:3+10 h2:13+5 a2:18+10";
    // An insertion exactly at 10 belongs to neither neighbour: a1 ends there and keeps its length,
    // h2 starts there and moves to 12.
    QTest::newRow("typing at an arrival's end stays outside it")
        << qsizetype(10) << qsizetype(0) << qsizetype(2) << "a1:0+10 h2:12+5 a2:17+10";
    QTest::newRow("typing inside an arrival joins it")
        << qsizetype(5) << qsizetype(0) << qsizetype(2) << "a1:0+12 h2:12+5 a2:17+10";
    QTest::newRow("deleting inside an arrival shrinks it")
        << qsizetype(2) << qsizetype(3) << qsizetype(0) << "a1:0+7 h2:7+5 a2:12+10";
    QTest::newRow("deleting a whole arrival drops it")
        << qsizetype(0) << qsizetype(10) << qsizetype(0) << "h2:0+5 a2:5+10";
    // Two of a2's ten characters go, leaving 8, and the one typed character stands before them, so
    // the range starts at 16.
    QTest::newRow("typing over an arrival's start leaves the typing outside")
        << qsizetype(15) << qsizetype(2) << qsizetype(1) << "a1:0+10 h2:10+5 a2:16+8";
    // The removed stretch is 8 to 18: a1 loses its last 2, h2 lies wholly inside and goes, a2
    // loses its first 3 and closes up to 8.
    QTest::newRow("deleting from one arrival into the next")
        << qsizetype(8) << qsizetype(10) << qsizetype(0) << "a1:0+8 a2:8+7";
    QTest::newRow("typing after the end changes nothing")
        << qsizetype(25) << qsizetype(0) << qsizetype(4) << "a1:0+10 h2:10+5 a2:15+10";
    QTest::newRow("replacing everything drops every mark")
        << qsizetype(0) << qsizetype(25) << qsizetype(4) << "";
}

void tst_PaneMarks::edits()
{
    QFETCH(qsizetype, from);
    QFETCH(qsizetype, removed);
    QFETCH(qsizetype, added);
    QFETCH(QString, after);
    PaneMarks marks;
    marks.append(0, 10, {PaneMark::Arrival, 1, QStringLiteral("127.0.0.1"), 5000});
    marks.append(10, 5, {PaneMark::Header, 2, QStringLiteral("::1"), 5001});
    marks.append(15, 10, {PaneMark::Arrival, 2, QStringLiteral("::1"), 5001});
    marks.replace(from, removed, added);
    QCOMPARE(describe(marks), after);
}

// Neither a default mark nor an empty stretch leaves a range here. The empty one would be kept if
// its mark were bounded, as the datagram marks below are.
void tst_PaneMarks::unmarkedAndEmptyTextAddNothing()
{
    PaneMarks marks;
    marks.append(0, 5, PaneMark{});
    marks.append(5, 0, {PaneMark::Arrival, 1, QStringLiteral("127.0.0.1"), 5000});
    QVERIFY(marks.ranges().isEmpty());
}

void tst_PaneMarks::emptyDatagramKeepsItsPlace_data()
{
    QTest::addColumn<qsizetype>("from");
    QTest::addColumn<qsizetype>("removed");
    QTest::addColumn<qsizetype>("added");
    QTest::addColumn<QString>("after");
    // Before every edit: a1:0+10 a1:10+0 a1:10+5 (an empty datagram between two)
    QTest::newRow("typing before it moves it")
        << qsizetype(2) << qsizetype(0) << qsizetype(3) << "a1:0+13 a1:13+0 a1:13+5";
    QTest::newRow("typing at its place leaves it where it was")
        << qsizetype(10) << qsizetype(0) << qsizetype(2) << "a1:0+10 a1:10+0 a1:12+5";
    QTest::newRow("deleting up to its place keeps it")
        << qsizetype(8) << qsizetype(2) << qsizetype(0) << "a1:0+8 a1:8+0 a1:8+5";
    // The empty range survives a removal that only touches its place, here 10 to 12; one running
    // past it on both sides, as 8 to 12 below, takes it.
    QTest::newRow("deleting from its place keeps it")
        << qsizetype(10) << qsizetype(2) << qsizetype(0) << "a1:0+10 a1:10+0 a1:10+3";
    QTest::newRow("deleting across its place drops it")
        << qsizetype(8) << qsizetype(4) << qsizetype(0) << "a1:0+8 a1:8+3";
    QTest::newRow("typing after everything changes nothing")
        << qsizetype(15) << qsizetype(0) << qsizetype(1) << "a1:0+10 a1:10+0 a1:10+5";
}

void tst_PaneMarks::emptyDatagramKeepsItsPlace()
{
    QFETCH(qsizetype, from);
    QFETCH(qsizetype, removed);
    QFETCH(qsizetype, added);
    QFETCH(QString, after);
    PaneMark datagram{PaneMark::Arrival, 1, QStringLiteral("127.0.0.1"), 5000};
    // bounded is what lets append() keep a range of length 0.
    datagram.bounded = true;
    PaneMarks marks;
    marks.append(0, 10, datagram);
    marks.append(10, 0, datagram);
    marks.append(10, 5, datagram);
    marks.replace(from, removed, added);
    QCOMPARE(describe(marks), after);
}

QTEST_APPLESS_MAIN(tst_PaneMarks)
#include "tst_panemarks.moc"
