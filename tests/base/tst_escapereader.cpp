/*
 * Checks readEscapedText() and escapeFaultMessage() with tables of cases. Each function ending in
 * _data fills the rows that Qt Test feeds, one by one, to the slot of the same name without that
 * ending. The first pair covers texts that read well and the bytes they give, the second the fault
 * and place reported for those that do not, and the third the wording made from such a result.
 */
#include "base/escapereader.h"

#include <QTest>

// Send text with backslash escapes: what it spells in either encoding, where a text that
// does not read goes wrong, and how that is told to the user.
class tst_EscapeReader : public QObject
{
    Q_OBJECT

private slots:
    void reads_data();
    void reads();
    void firstBadPosition_data();
    void firstBadPosition();
    void messageNamesPlaceAndEscape_data();
    void messageNamesPlaceAndEscape();
};

using Encoding = EscapedText::Encoding;

void tst_EscapeReader::reads_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QByteArray>("bytes");
    // The column is declared as int and row values must match its type, so the encoding is stored
    // as a number and cast back in reads().
    const int latin1 = int(Encoding::Latin1);
    const int utf8 = int(Encoding::Utf8);
    QTest::newRow("empty") << "" << latin1 << QByteArray();
    QTest::newRow("no escapes") << "GET / HTTP/1.0" << latin1 << QByteArray("GET / HTTP/1.0");
    // The length is passed because the bytes hold a NUL, where the constructor would otherwise
    // stop: CR, LF, tab, NUL, backslash and "A" make 6.
    QTest::newRow("every escape") << "\\r\\n\\t\\0\\\\\\x41" << latin1
                                  << QByteArray("\r\n\t\0\\A", 6);
    QTest::newRow("escapes among text") << "a\\tb\\r\\n" << latin1 << QByteArray("a\tb\r\n");
    QTest::newRow("hex digits in either case")
        << "\\xff\\xFF\\x0a\\xA0" << latin1 << QByteArray("\xff\xff\x0a\xa0");
    QTest::newRow("a third hex digit is text") << "\\x414" << latin1 << QByteArray("A4");
    // The expected literal is in two parts because "\01" in C++ is one octal escape, a single
    // byte. Split, it is a NUL followed by the digit 1, two bytes.
    QTest::newRow("NUL then a digit, no octal") << "\\01" << latin1
                                                << QByteArray("\0"
                                                              "1",
                                                              2);
    QTest::newRow("escaped backslash before a letter") << "\\\\q" << latin1 << QByteArray("\\q");
    QTest::newRow("typed line ends go as typed")
        << "a\r\nb\nc" << latin1 << QByteArray("a\r\nb\nc");
    QTest::newRow("Latin-1 letter as one byte")
        << QStringLiteral("\u00e9\\n") << latin1 << QByteArray("\xe9\n");
    QTest::newRow("beyond Latin-1 as question mark")
        << QStringLiteral("\u20ac") << latin1 << QByteArray("?");
    // The emoji takes two UTF-16 units in the QString but must give one question mark, not two.
    QTest::newRow("beyond the BMP as one question mark")
        << QStringLiteral("a\U0001F600b\\n") << latin1 << QByteArray("a?b\n");
    QTest::newRow("UTF-8 letters") << QStringLiteral("\u00e9\u20ac\U0001F600") << utf8
                                   << QByteArray("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    // The typed letter is encoded as the two bytes c3 a9, while \xe9 stays the single byte e9,
    // although that is not valid UTF-8 by itself.
    QTest::newRow("UTF-8 with a raw byte")
        << QStringLiteral("\u00e9\\xe9\\n") << utf8 << QByteArray("\xc3\xa9\xe9\n");
}

void tst_EscapeReader::reads()
{
    QFETCH(QString, text);
    QFETCH(int, encoding);
    QFETCH(QByteArray, bytes);
    const EscapedText read = readEscapedText(text, Encoding(encoding));
    QVERIFY(read.ok());
    QCOMPARE(read.bytes, bytes);
    // A position of -1 stands for no fault.
    QCOMPARE(read.position, -1);
}

void tst_EscapeReader::firstBadPosition_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<uint>("found");
    QTest::addColumn<QString>("escape");
    const int unknown = int(EscapedText::Fault::UnknownEscape);
    const int digit = int(EscapedText::Fault::BadHexDigit);
    const int cut = int(EscapedText::Fault::CutShort);
    QTest::newRow("unknown letter") << "ab\\q" << unknown << 3 << 1 << 4 << uint(u'q') << "\\";
    QTest::newRow("upper-case escape") << "\\N" << unknown << 1 << 1 << 2 << uint(u'N') << "\\";
    QTest::newRow("one hex digit then text")
        << "\\x4g" << digit << 3 << 1 << 4 << uint(u'g') << "\\x4";
    QTest::newRow("no hex digit") << "\\xz1" << digit << 2 << 1 << 3 << uint(u'z') << "\\x";
    // At the end of the text the position equals its length: "\x4" has three characters, so 3, and
    // column 4.
    QTest::newRow("one hex digit at the end") << "\\x4" << cut << 3 << 1 << 4 << 0u << "\\x4";
    QTest::newRow("x at the end") << "a\\x" << cut << 3 << 1 << 4 << 0u << "\\x";
    QTest::newRow("lone backslash at the end") << "ok\\" << cut << 3 << 1 << 4 << 0u << "\\";
    QTest::newRow("backslash before a line end")
        << "a\\\r\nb" << unknown << 2 << 1 << 3 << uint(u'\r') << "\\";
    QTest::newRow("hex digit cut by a line end")
        << "\\x4\n0" << digit << 3 << 1 << 4 << uint(u'\n') << "\\x4";
    QTest::newRow("CR LF, lone CR and lone LF each end a line")
        << "a\r\nb\rc\nd\\x11\\e" << unknown << 13 << 4 << 7 << uint(u'e') << "\\";
    QTest::newRow("escaped line ends do not count as lines")
        << "\\r\\n\\w" << unknown << 5 << 1 << 6 << uint(u'w') << "\\";
    QTest::newRow("only the first fault counts")
        << "\\n\\y\\x" << unknown << 3 << 1 << 4 << uint(u'y') << "\\";
    // Position and column part ways here: the emoji fills units 0 and 1 but one column, so the q
    // is at position 3 and column 3.
    QTest::newRow("a character beyond the BMP is one column")
        << QStringLiteral("\U0001F600\\q") << unknown << 3 << 1 << 3 << uint(u'q') << "\\";
    // The code point found is the whole character, not the first half of its surrogate pair.
    QTest::newRow("beyond the BMP after a backslash")
        << QStringLiteral("\\\U0001F600") << unknown << 1 << 1 << 2 << 0x1F600u << "\\";
    QTest::newRow("non-Latin-1 after a backslash")
        << QStringLiteral("\\\u20ac") << unknown << 1 << 1 << 2 << 0x20acu << "\\";
}

void tst_EscapeReader::firstBadPosition()
{
    QFETCH(QString, text);
    QFETCH(int, fault);
    QFETCH(int, position);
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(uint, found);
    QFETCH(QString, escape);
    // The encoding affects the bytes made, not where an escape goes wrong, so both must report the
    // same place.
    for (Encoding encoding : {Encoding::Latin1, Encoding::Utf8}) {
        const EscapedText read = readEscapedText(text, encoding);
        QCOMPARE(int(read.fault), fault);
        QCOMPARE(read.position, position);
        QCOMPARE(read.line, line);
        QCOMPARE(read.column, column);
        QCOMPARE(uint(read.found), found);
        QCOMPARE(read.escape, escape);
        // Bytes read before the fault must not be left over: "\n\y\x" starts with a valid escape
        // and still has to give none.
        if (!read.ok())
            QVERIFY(read.bytes.isEmpty());
    }
}

void tst_EscapeReader::messageNamesPlaceAndEscape_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown escape")
        << "ok\n\\q"
        << "Not sent: line 2, column 2 of the text holds \"q\" (U+0071) after \"\\\"; an escape "
           "is \\r, \\n, \\t, \\0, \\\\ or \\x and two hex digits.";
    // A space is named by its code alone, whereas the q above is also shown in quotes. The valid
    // part "\x4" fills columns 1 to 3, which puts the space in column 4.
    QTest::newRow("bad hex digit by its code")
        << "\\x4 "
        << "Not sent: line 1, column 4 of the text holds U+0020 after \"\\x4\"; an escape is "
           "\\r, \\n, \\t, \\0, \\\\ or \\x and two hex digits.";
    // The text has four characters, so its end is reported as column 5, one past the last.
    QTest::newRow("cut short")
        << "a\\x4"
        << "Not sent: the text ends at line 1, column 5 after \"\\x4\"; an escape is \\r, \\n, "
           "\\t, \\0, \\\\ or \\x and two hex digits.";
}

void tst_EscapeReader::messageNamesPlaceAndEscape()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    // One encoding is enough here, as firstBadPosition() already checks that both report the same
    // fault.
    QCOMPARE(escapeFaultMessage(readEscapedText(text, Encoding::Latin1)), message);
}

QTEST_APPLESS_MAIN(tst_EscapeReader)
#include "tst_escapereader.moc"
