/*
 * Checks the settings file format in both directions, comparing the split, parsed and written
 * forms with exact expected values. The table-driven tests pair a _data function, which fills
 * rows, with a test function that Qt Test runs once per row. Splitting is tested alone first, then
 * parsing, which takes the first five lines as fields and the non-empty rest as history. The last
 * tests send written bytes back through the parser, so an encoding or line-end change on one side
 * alone shows up.
 */
#include "settings/settingsformat.h"

#include <QTest>

using namespace SettingsFormat;

class tst_SettingsFormat : public QObject
{
    Q_OBJECT

private slots:
    void splitLines_data();
    void splitLines();
    void parse_data();
    void parse();
    void formatWritesCrLf();
    void everyByteRoundTrips();
    void formatThenParseGivesBackFieldsAndHistory();
};

void tst_SettingsFormat::splitLines_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("empty file") << QByteArray() << QStringList();
    QTest::newRow("CR LF ends a line") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"};
    QTest::newRow("lone CR ends a line") << QByteArray("a\rb\r") << QStringList{"a", "b"};
    // Only CR or CR LF ends a line, so "a\nb\r\nc" gives two lines, the first holding the LF.
    QTest::newRow("lone LF stays inside")
        << QByteArray("a\nb\r\nc") << QStringList{QStringLiteral("a\nb"), "c"};
    QTest::newRow("LF first in a line stays")
        << QByteArray("a\r\n\nb\r\n") << QStringList{"a", QStringLiteral("\nb")};
    QTest::newRow("last line without end") << QByteArray("a\r\nb") << QStringList{"a", "b"};
    // Reads as CR LF, CR, CR LF: three ends, hence three empty lines and no fourth after the last
    // end.
    QTest::newRow("empty lines count") << QByteArray("\r\n\r\r\n") << QStringList{"", "", ""};
    QTest::newRow("CR CR LF is two ends") << QByteArray("a\r\r\nb") << QStringList{"a", "", "b"};
    QTest::newRow("LF CR: the LF is text") << QByteArray("a\n\rb") << QStringList{"a\n", "b"};
    QTest::newRow("file ends in a lone CR") << QByteArray("a\r") << QStringList{"a"};
    QTest::newRow("file of one LF") << QByteArray("\n") << QStringList{"\n"};
    // The explicit size 6 is needed because a QByteArray built from a plain literal stops at the
    // first NUL.
    QTest::newRow("NUL bytes stay in the line")
        << QByteArray("a\0b\r\n\0", 6)
        << QStringList{QString::fromLatin1("a\0b", 3), QString(QChar(u'\0'))};
}

void tst_SettingsFormat::splitLines()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    // The qualifier is required: inside this class the plain name finds the test slot, which hides
    // the namespace function.
    QCOMPARE(SettingsFormat::splitLines(bytes), lines);
}

void tst_SettingsFormat::parse_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QStringList>("history");

    QTest::newRow("empty file") << QByteArray() << QStringList() << QStringList();
    QTest::newRow("five fields, no history")
        << QByteArray("1.2.3.4\r\n5.6.7.8\r\n0\r\n80\r\n8080\r\n")
        << QStringList{"1.2.3.4", "5.6.7.8", "0", "80", "8080"} << QStringList();
    // Position gives a field its meaning, so blanks among the first five lines must stay; dropping
    // them would move "h" into the fields.
    QTest::newRow("empty fields are kept") << QByteArray("\r\n\r\n\r\n\r\n\r\nh\r\n")
                                           << QStringList{"", "", "", "", ""} << QStringList{"h"};
    QTest::newRow("fewer than five lines")
        << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"} << QStringList();
    QTest::newRow("fewer than five, last without end")
        << QByteArray("a\r\nb\r\nc") << QStringList{"a", "b", "c"} << QStringList();
    QTest::newRow("blank history lines skipped")
        << QByteArray("a\r\nb\r\nc\r\nd\r\ne\r\n\r\nh1\r\n\r\n\r\nh2\r\n\r\n")
        << QStringList{"a", "b", "c", "d", "e"} << QStringList{"h1", "h2"};
    QTest::newRow("duplicates kept")
        << QByteArray("a\r\nb\r\nc\r\nd\r\ne\r\nh\r\nh\r\nh\r\n")
        << QStringList{"a", "b", "c", "d", "e"} << QStringList{"h", "h", "h"};
    // Only a zero-length history line is skipped; a single space is an entry, so nothing is
    // trimmed.
    QTest::newRow("history with blanks is not blank")
        << QByteArray("a\r\nb\r\nc\r\nd\r\ne\r\n \r\n") << QStringList{"a", "b", "c", "d", "e"}
        << QStringList{" "};
    QTest::newRow("lone-CR file") << QByteArray("a\rb\rc\rd\re\rh1\rh2\r")
                                  << QStringList{"a", "b", "c", "d", "e"}
                                  << QStringList{"h1", "h2"};
    QTest::newRow("lone LF inside a field and an entry")
        << QByteArray("a\nb\r\n\r\n\r\n\r\n\r\nx\ny\r\n")
        << QStringList{QStringLiteral("a\nb"), "", "", "", ""}
        << QStringList{QStringLiteral("x\ny")};
    QTest::newRow("history entry of one LF is kept")
        << QByteArray("\r\n\r\n\r\n\r\n\r\n\n\r\n") << QStringList{"", "", "", "", ""}
        << QStringList{"\n"};
}

void tst_SettingsFormat::parse()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, fields);
    QFETCH(QStringList, history);
    const Contents contents = SettingsFormat::parse(bytes);
    QCOMPARE(contents.fields, fields);
    QCOMPARE(contents.history, history);
}

void tst_SettingsFormat::formatWritesCrLf()
{
    // The empty history entry is written as a bare CR LF, though parse skips such a line; an empty
    // entry therefore does not survive a round trip.
    QCOMPARE(format({"1.2.3.4", "", "0", "80", "80"}, {"h1", "", "h1"}),
             QByteArray("1.2.3.4\r\n\r\n0\r\n80\r\n80\r\nh1\r\n\r\nh1\r\n"));
    QCOMPARE(format({"", "", "", "", ""}, {}), QByteArray("\r\n\r\n\r\n\r\n\r\n"));
    // A lone LF is written as it stands, not turned into a line end.
    QCOMPARE(format({"a\nb", "", "", "", ""}, {}), QByteArray("a\nb\r\n\r\n\r\n\r\n\r\n"));
}

void tst_SettingsFormat::everyByteRoundTrips()
{
    // One byte a character: 0x80..0xFF and NUL come back unchanged.
    QString high;
    for (int b = 0x80; b <= 0xFF; ++b)
        high.append(QChar(b));
    const QString withNul = QString::fromLatin1("x\0y", 3);
    const QStringList fields{high, withNul, "0", "80", "80"};
    const QStringList history{high, withNul};

    const QByteArray bytes = format(fields, history);
    // One byte a character means U+0080 is written as 80; UTF-8 would begin with C2 80.
    QVERIFY(bytes.startsWith(QByteArray::fromHex("808182")));
    // Each string costs its length plus 2 for CR LF: 260 for high twice, 10 for withNul twice,
    // then 3, 4 and 4, so 281.
    QCOMPARE(bytes.size(), (128 + 2) * 2 + (3 + 2) * 2 + 3 + 4 + 4);

    const Contents contents = SettingsFormat::parse(bytes);
    QCOMPARE(contents.fields, fields);
    QCOMPARE(contents.history, history);
}

void tst_SettingsFormat::formatThenParseGivesBackFieldsAndHistory()
{
    const QStringList fields{"10.0.0.2", "example-host", "1024", "443", "8080"};
    // The trailing space and the repeated address would be lost if either side trimmed or removed
    // duplicates.
    const QStringList history{"10.0.0.9", "10.0.0.9 ", "10.0.0.9", "::1"};
    const Contents contents = SettingsFormat::parse(format(fields, history));
    QCOMPARE(contents.fields, fields);
    QCOMPARE(contents.history, history);
}

// The tests need no application object, so this main creates none.
QTEST_APPLESS_MAIN(tst_SettingsFormat)
#include "tst_settingsformat.moc"
