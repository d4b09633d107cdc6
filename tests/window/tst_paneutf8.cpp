#include "window/paneutf8.h"

#include <QTest>

// The data pane as UTF-8 View shows it: each line's arrivals decoded as one stream among
// headers, typed text and other lines' arrivals, then cut into rows to draw.
class tst_PaneUtf8 : public QObject
{
    Q_OBJECT

private slots:
    void decodesPerLine_data();
    void decodesPerLine();
    void rows_data();
    void rows();
};

namespace {

// A pane built from pieces: "a1:" an arrival from line 1, "h1:" its header, "t:" typed
// text; arrival bytes are written one a character, as the pane keeps them. "a1@B:" comes
// from another peer (address B) on line 1; "d1:" is a datagram (an arrival that keeps its
// bounds) on line 1.
struct Pane
{
    QString text;
    PaneMarks marks;
};

Pane build(const QStringList &pieces)
{
    Pane pane;
    for (const QString &piece : pieces) {
        const qsizetype colon = piece.indexOf(u':');
        const QString tag = piece.left(colon);
        const QString body = piece.mid(colon + 1);
        PaneMark mark;
        if (tag != u"t") {
            mark.kind = tag.startsWith(u'h') ? PaneMark::Header : PaneMark::Arrival;
            mark.bounded = tag.startsWith(u'd');
            mark.line = tag.mid(1, 1).toInt();
            mark.address = tag.contains(u'@') ? tag.section(u'@', 1) : QStringLiteral("A");
            mark.port = 7;
        }
        pane.marks.append(pane.text.size(), body.size(), mark);
        pane.text += body;
    }
    return pane;
}

QString latin1(const char *bytes)
{
    return QString::fromLatin1(bytes);
}

} // namespace

void tst_PaneUtf8::decodesPerLine_data()
{
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QString>("shown");
    QTest::newRow("arrival decoded")
        << QStringList{"a1:" + latin1("\xC3\xA9t\xC3\xA9")} << QStringLiteral("\u00e9t\u00e9");
    QTest::newRow("header and typed text stand as they are")
        << QStringList{QStringLiteral("t:caf\u00e9 "), "h1:\r\n-->A - 2 bytes: \r\n\r\n",
                       "a1:" + latin1("\xC3\xA9")}
        << QStringLiteral("caf\u00e9 \r\n-->A - 2 bytes: \r\n\r\n\u00e9");
    QTest::newRow("cut between arrivals of a line, header between")
        << QStringList{"a1:" + latin1("x\xE2\x82"), "h1:[h]", "a1:" + latin1("\xAC!")}
        << QStringLiteral("x[h]\u20ac!");
    QTest::newRow("two lines interleave cut characters")
        << QStringList{"a1:" + latin1("x\xE2"), "a2:" + latin1("\xF0\x9F"),
                       "a1:" + latin1("\x82\xAC"), "a2:" + latin1("\x98\x80")}
        << QStringLiteral("x\u20ac\U0001F600");
    QTest::newRow("cut at the end shows one replacement where it stands")
        << QStringList{"a1:" + latin1("ab\xE2\x82"), "a2:cd"} << QStringLiteral("ab\ufffdcd");
    QTest::newRow("bytes that are not UTF-8 keep the text after them")
        << QStringList{"a1:" + latin1("\xFFok\xC0\xAF!")}
        << QStringLiteral("\ufffdok\ufffd\ufffd!");
    QTest::newRow("another peer on the line does not finish the character")
        << QStringList{"a1:" + latin1("\xE2\x82"), "a1@B:" + latin1("\xAC")}
        << QStringLiteral("\ufffd\ufffd");
    QTest::newRow("a datagram's cut character is not finished by the next from its sender")
        << QStringList{"d1:" + latin1("x\xE2\x82"), "d1:" + latin1("\xAC!")}
        << QStringLiteral("x\ufffd\ufffd!");
    QTest::newRow("a datagram's cut character shows where the datagram ends")
        << QStringList{"d1:" + latin1("\xC3"), "a2:ok"} << QStringLiteral("\ufffdok");
    QTest::newRow("a datagram does not finish a stream's character")
        << QStringList{"a1:" + latin1("\xE2\x82"), "d1:" + latin1("\xAC")}
        << QStringLiteral("\ufffd\ufffd");
}

void tst_PaneUtf8::decodesPerLine()
{
    QFETCH(QStringList, pieces);
    QFETCH(QString, shown);
    const Pane pane = build(pieces);
    QCOMPARE(PaneUtf8::decode(pane.text, pane.marks.ranges()), shown);
}

void tst_PaneUtf8::rows_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("empty") << "" << 8 << QStringList{};
    QTest::newRow("every line end")
        << "ab\r\ncd\ref\ngh" << 8 << QStringList{"ab", "cd", "ef", "gh"};
    QTest::newRow("empty rows") << "\n\r\n" << 8 << QStringList{"", ""};
    QTest::newRow("long run broken") << "abcdefghij" << 4 << QStringList{"abcd", "efgh", "ij"};
    QTest::newRow("line end after a full row") << "abc\r\nd" << 3 << QStringList{"abc", "d"};
    QTest::newRow("surrogate pair kept whole") << QStringLiteral("abc\U0001F600d") << 4
                                               << QStringList{"abc", QStringLiteral("\U0001F600d")};
}

void tst_PaneUtf8::rows()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(QStringList, rows);
    const QList<qsizetype> starts = PaneUtf8::rowStarts(text, width);
    QStringList shown;
    for (qsizetype row = 0; row + 1 < starts.size(); ++row)
        shown.append(PaneUtf8::rowText(text, starts, row).toString());
    QCOMPARE(shown, rows);
    // Rows cover the text, so a copy of rows from..to is the text between their starts.
    if (!text.isEmpty()) {
        QCOMPARE(starts.first(), 0);
        QCOMPARE(starts.last(), text.size());
    }
}

QTEST_APPLESS_MAIN(tst_PaneUtf8)
#include "tst_paneutf8.moc"
