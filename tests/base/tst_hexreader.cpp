/*
 * Feeds hex text to readHexText and checks the HexText it returns: either bytes with position -1,
 * or a fault with its place and no bytes. hexFaultMessage turns that result into the sentence
 * shown to the user, so its tests run the reader first and cover both steps. A row copied from the
 * dump has its own fault, because its offset is made of hex digits and could otherwise be sent
 * along. The last two pairs of tests guard that rule from both sides: rows must be refused, and
 * ordinary hex that resembles one must still read.
 */
#include "base/hexreader.h"

#include <QTest>

// Hex text to bytes: what reads, where a text that does not read goes wrong, and how
// that is told to the user.
class tst_HexReader : public QObject
{
    Q_OBJECT

private slots:
    void reads_data();
    void reads();
    void firstBadPosition_data();
    void firstBadPosition();
    void messageNamesPlaceAndCharacter_data();
    void messageNamesPlaceAndCharacter();
    void everyByteValueReadsBack();
    void dumpRowsAreRefused_data();
    void dumpRowsAreRefused();
    void ordinaryHexIsNotTakenForARow_data();
    void ordinaryHexIsNotTakenForARow();
};

void tst_HexReader::reads_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << "" << QByteArray();
    QTest::newRow("only blanks and line ends") << " \t\r\n\n\r " << QByteArray();
    QTest::newRow("MQTT CONNECT") << "10 0E 00 04 4D 51 54 54 04 02 00 3C 00 02 69 64"
                                  << QByteArray::fromHex("100E00044D5154540402003C00026964");
    // The length is given because the expected bytes hold a NUL, at which a bare literal would be
    // cut.
    QTest::newRow("digits run together") << "200200ff" << QByteArray("\x20\x02\x00\xff", 4);
    QTest::newRow("upper and lower case") << "aB Cd eF" << QByteArray("\xab\xcd\xef");
    QTest::newRow("tabs and every line end")
        << "\t01\r\n02\r03\n04\t" << QByteArray("\x01\x02\x03\x04");
    QTest::newRow("leading and trailing blanks") << "  7f  " << QByteArray("\x7f");
}

void tst_HexReader::reads()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    const HexText read = readHexText(text);
    QVERIFY(read.ok());
    QCOMPARE(read.bytes, bytes);
    QCOMPARE(read.position, -1);
}

void tst_HexReader::firstBadPosition_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("fault");
    // Position counts UTF-16 units from 0 across the whole text, while line and column count from
    // 1. In "10 0G" the G is unit 4, hence column 5.
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<uint>("found");
    const int stray = int(HexText::Fault::StrayCharacter);
    const int lone = int(HexText::Fault::LoneDigit);
    // The digit before the G has no partner either, but the stray character is the fault reported,
    // not a lone digit at 3.
    QTest::newRow("stray letter") << "10 0G" << stray << 4 << 1 << 5 << uint(u'G');
    QTest::newRow("stray first") << "x10" << stray << 0 << 1 << 1 << uint(u'x');
    QTest::newRow("0x prefix") << "0x10" << stray << 1 << 1 << 2 << uint(u'x');
    QTest::newRow("odd count") << "10 2" << lone << 3 << 1 << 4 << uint(u'2');
    QTest::newRow("odd count run together") << "102" << lone << 2 << 1 << 3 << uint(u'2');
    // A byte's two digits must touch. The blank ends the pair, so the 1 at position 0 is the lone
    // digit, not the 0 after it.
    QTest::newRow("digit split by a blank") << "1 0" << lone << 0 << 1 << 1 << uint(u'1');
    QTest::newRow("digit split by a line end") << "1\r\n0" << lone << 0 << 1 << 1 << uint(u'1');
    QTest::newRow("CR LF is one line end")
        << "00\r\n11\r\n2z" << stray << 9 << 3 << 2 << uint(u'z');
    QTest::newRow("lone CR and lone LF each end a line")
        << "00\r11\n22 , 33" << stray << 9 << 3 << 4 << uint(u',');
    QTest::newRow("only the first fault counts")
        << "00 x y 1" << stray << 3 << 1 << 4 << uint(u'x');
    QTest::newRow("NUL") << QString::fromLatin1("00\0", 3) << stray << 2 << 1 << 3 << uint(0);
    QTest::newRow("no-break space")
        << QStringLiteral("00\u00a011") << stray << 2 << 1 << 3 << uint(0xa0);
    // Unicode counts these as digits, yet the reader must refuse them, so a Unicode-wide digit
    // test in it would fail here.
    QTest::newRow("full-width digit")
        << QStringLiteral("\uff11\uff10") << stray << 0 << 1 << 1 << uint(0xff11);
    // Beyond the BMP a character is two UTF-16 units: it is named whole, and counts one column.
    QTest::newRow("emoji named whole")
        << QStringLiteral("00 \U0001F600") << stray << 3 << 1 << 4 << uint(0x1F600);
    QTest::newRow("emoji on a later line")
        << QStringLiteral("00\r\n11 \U0001F600") << stray << 7 << 2 << 4 << uint(0x1F600);
    // With no low half after it, the high surrogate cannot be joined into a character, so found
    // holds the bare unit 0xD83D.
    QTest::newRow("a lone half is named as it is")
        << QStringLiteral("00 ") + QChar(0xd83d) + QStringLiteral(" 11") << stray << 3 << 1 << 4
        << uint(0xd83d);
}

void tst_HexReader::firstBadPosition()
{
    QFETCH(QString, text);
    QFETCH(int, fault);
    QFETCH(int, position);
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(uint, found);
    const HexText read = readHexText(text);
    QVERIFY(!read.ok());
    QCOMPARE(int(read.fault), fault);
    QCOMPARE(read.position, position);
    QCOMPARE(read.line, line);
    QCOMPARE(read.column, column);
    QCOMPARE(uint(read.found), found);
    // A failed read gives back nothing, not even the good bytes before the fault, so a caller
    // cannot send half a text by mistake.
    QVERIFY(read.bytes.isEmpty());
}

void tst_HexReader::messageNamesPlaceAndCharacter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("printable") << "00\n4G"
                               << "Not sent: line 2, column 2 of the hex text holds \"G\" "
                                  "(U+0047), which is not a hex digit.";
    QTest::newRow("control character by its code")
        << QString::fromLatin1("\x1b")
        << "Not sent: line 1, column 1 of the hex text holds U+001B, which is not a hex digit.";
    QTest::newRow("Latin-1 letter")
        << QStringLiteral("\u00e9")
        << "Not sent: line 1, column 1 of the hex text holds \"\u00e9\" "
           "(U+00E9), which is not a hex digit.";
    QTest::newRow("emoji") << QStringLiteral("41 \U0001F600 42")
                           << "Not sent: line 1, column 4 of the hex text holds \"\U0001F600\" "
                              "(U+1F600), which is not a hex digit.";
    QTest::newRow("emoji on a later line")
        << QStringLiteral("00\r\n11 \U0001F600\U0001F600")
        << "Not sent: line 2, column 4 of the hex text holds \"\U0001F600\" "
           "(U+1F600), which is not a hex digit.";
    // The row fault names its line but no column, since the whole line is at fault.
    QTest::newRow("dump row")
        << "01 02\n00000010  62 63 64 65 66 30 31 32  33 34 35 36 37 38 39 61  bcdef0123456789a"
        << "Not sent: line 2 of the hex text is a row of the Hex View, whose offset would be sent "
           "as bytes; copy the rows with Copy Hex Bytes (Ctrl+Shift+C) to send only their bytes.";
    QTest::newRow("lone digit")
        << "0A b"
        << "Not sent: line 1, column 4 of the hex text holds the lone digit \"b\"; a byte is two "
           "hex digits with nothing between them.";
}

void tst_HexReader::messageNamesPlaceAndCharacter()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    QCOMPARE(hexFaultMessage(readHexText(text)), message);
}

void tst_HexReader::everyByteValueReadsBack()
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    QCOMPARE(readHexText(QString::fromLatin1(all.toHex(' '))).bytes, all);
    QCOMPARE(readHexText(QString::fromLatin1(all.toHex().toUpper())).bytes, all);
}

void tst_HexReader::dumpRowsAreRefused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("position");
    const QString wide =
        "00000010  62 63 64 65 66 30 31 32  33 34 35 36 37 38 39 61  bcdef0123456789a";
    // Each character here is a hex digit or a blank, so without the row check this would read
    // without a fault as 28 bytes: 4 from the offset, 16 real ones and 8 from the character
    // column.
    QTest::newRow("a row of 16 whose characters are all hex") << wide << 1 << 0;
    QTest::newRow("a row of 16 with other characters")
        << "00000000  48 65 6C 6C 6F 0D 0A 00  FF 20 41 42 43 44 45 46  Hello.... ABCDEF" << 1 << 0;
    QTest::newRow("a row of 8") << "00000008  61 62 63 64 65 66 30 31  abcdef01" << 1 << 0;
    QTest::newRow("a row of 8 whose characters look like bytes")
        << "00000008  41 42 20 43 44 45 46 47  AB CDEFG" << 1 << 0;
    QTest::newRow("a short last row of 16")
        << "00000010  65 73 0D 0A                                       es.." << 1 << 0;
    QTest::newRow("a short last row of 8") << "00000018  30 31 32              012" << 1 << 0;
    QTest::newRow("a last row of one byte, its blanks trimmed") << "000000F0  41" << 1 << 0;
    QTest::newRow("lower-case digits, indented") << "  000000a0  ff fe  .." << 1 << 0;
    // The first line takes 5 units and CR LF two more, so the row starts at 7.
    QTest::newRow("the second line, after CR LF") << "0A 0B\r\n" + wide << 2 << 7;
    // Pasted with its title, the rows are still the reason given, not the title's "L".
    QTest::newRow("a whole copied block")
        << "Line #1 - 127.0.0.1 - 5000 - 20 bytes:\n" + wide + "\n"
        << 2 << 39;
}

void tst_HexReader::dumpRowsAreRefused()
{
    QFETCH(QString, text);
    QFETCH(int, line);
    QFETCH(int, position);
    const HexText read = readHexText(text);
    QCOMPARE(int(read.fault), int(HexText::Fault::DumpRow));
    QCOMPARE(read.line, line);
    QCOMPARE(read.position, position);
    // The fault belongs to the line, so its place is the line's start even when the offset is
    // indented: "  000000a0" gives position 0 and column 1, not 2 and 3.
    QCOMPARE(read.column, 1);
    QVERIFY(read.bytes.isEmpty());
}

void tst_HexReader::ordinaryHexIsNotTakenForARow_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("one blank after eight digits")
        << "00000010 20" << QByteArray::fromHex("0000001020");
    QTest::newRow("a plain run of eight digits") << "00000010" << QByteArray::fromHex("00000010");
    QTest::newRow("a run of bytes")
        << "0102030405060708" << QByteArray::fromHex("0102030405060708");
    // 0x00112233 ends in 3 and so is no multiple of 8. Eight digits and two blanks are not enough
    // to make a row; the offset has to be a possible one.
    QTest::newRow("eight digits that are no offset, two blanks")
        << "00112233  44 55" << QByteArray::fromHex("001122334455");
    QTest::newRow("a long run, then two blanks")
        << "0000001000  41" << QByteArray::fromHex("000000100041");
    QTest::newRow("bytes run together after the blanks")
        << "00000010  4142" << QByteArray::fromHex("000000104142");
    QTest::newRow("what Copy Hex Bytes gives")
        << "62 63 64 65 66 30 31 32 33 34 35 36 37 38 39 61\n41 42\n"
        << QByteArray("bcdef0123456789aAB");
}

void tst_HexReader::ordinaryHexIsNotTakenForARow()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    const HexText read = readHexText(text);
    // On failure the log shows the reader's own reason, which a bare QVERIFY would hide.
    QVERIFY2(read.ok(), qPrintable(hexFaultMessage(read)));
    QCOMPARE(read.bytes, bytes);
}

QTEST_APPLESS_MAIN(tst_HexReader)
#include "tst_hexreader.moc"
