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
};

void tst_HexReader::reads_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << "" << QByteArray();
    QTest::newRow("only blanks and line ends") << " \t\r\n\n\r " << QByteArray();
    QTest::newRow("MQTT CONNECT") << "10 0E 00 04 4D 51 54 54 04 02 00 3C 00 02 69 64"
                                  << QByteArray::fromHex("100E00044D5154540402003C00026964");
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
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<QChar>("found");
    const int stray = int(HexText::Fault::StrayCharacter);
    const int lone = int(HexText::Fault::LoneDigit);
    QTest::newRow("stray letter") << "10 0G" << stray << 4 << 1 << 5 << QChar(u'G');
    QTest::newRow("stray first") << "x10" << stray << 0 << 1 << 1 << QChar(u'x');
    QTest::newRow("0x prefix") << "0x10" << stray << 1 << 1 << 2 << QChar(u'x');
    QTest::newRow("odd count") << "10 2" << lone << 3 << 1 << 4 << QChar(u'2');
    QTest::newRow("odd count run together") << "102" << lone << 2 << 1 << 3 << QChar(u'2');
    QTest::newRow("digit split by a blank") << "1 0" << lone << 0 << 1 << 1 << QChar(u'1');
    QTest::newRow("digit split by a line end") << "1\r\n0" << lone << 0 << 1 << 1 << QChar(u'1');
    QTest::newRow("CR LF is one line end")
        << "00\r\n11\r\n2z" << stray << 9 << 3 << 2 << QChar(u'z');
    QTest::newRow("lone CR and lone LF each end a line")
        << "00\r11\n22 , 33" << stray << 9 << 3 << 4 << QChar(u',');
    QTest::newRow("only the first fault counts")
        << "00 x y 1" << stray << 3 << 1 << 4 << QChar(u'x');
    QTest::newRow("NUL") << QString::fromLatin1("00\0", 3) << stray << 2 << 1 << 3 << QChar(0);
    QTest::newRow("no-break space")
        << QStringLiteral("00\u00a011") << stray << 2 << 1 << 3 << QChar(0xa0);
    QTest::newRow("full-width digit")
        << QStringLiteral("\uff11\uff10") << stray << 0 << 1 << 1 << QChar(0xff11);
}

void tst_HexReader::firstBadPosition()
{
    QFETCH(QString, text);
    QFETCH(int, fault);
    QFETCH(int, position);
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(QChar, found);
    const HexText read = readHexText(text);
    QVERIFY(!read.ok());
    QCOMPARE(int(read.fault), fault);
    QCOMPARE(read.position, position);
    QCOMPARE(read.line, line);
    QCOMPARE(read.column, column);
    QCOMPARE(read.found, found);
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

QTEST_APPLESS_MAIN(tst_HexReader)
#include "tst_hexreader.moc"
