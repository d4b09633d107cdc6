#include "base/hexdump.h"

#include <QTest>

class tst_HexDump : public QObject
{
    Q_OBJECT

private slots:
    void write_data();
    void write();
    void offsetsPast32Bits();
    void readRejects_data();
    void readRejects();
};

void tst_HexDump::write_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("dump");
    QTest::newRow("empty input gives no rows") << QByteArray() << QString();
    QTest::newRow("one byte keeps the character column in place")
        << QByteArray("A") << "00000000  41                                                A\n";
    QTest::newRow("16 bytes fill one row, a gap after the eighth")
        << QByteArray::fromHex("000102030405060708090a0b0c0d0e0f")
        << "00000000  00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F  ................\n";
    QTest::newRow("the 17th byte starts a row at offset 10")
        << QByteArray::fromHex("000102030405060708090a0b0c0d0e0f10")
        << "00000000  00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F  ................\n"
           "00000010  10                                                .\n";
    QTest::newRow("printable is blank to tilde, nothing else")
        << QByteArray::fromHex("1f207e7f80ff")
        << "00000000  1F 20 7E 7F 80 FF                                 . ~...\n";
    QTest::newRow("line ends and NUL are dots")
        << QByteArray("GET /\r\n\0", 8)
        << "00000000  47 45 54 20 2F 0D 0A 00                           GET /...\n";
}

void tst_HexDump::write()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, dump);
    QCOMPARE(HexDump::write(bytes), dump);
    QCOMPARE(HexDump::read(dump), std::optional<QByteArray>(bytes));
}

void tst_HexDump::offsetsPast32Bits()
{
    // A dump never wraps its offsets; past 32 bits they grow a digit.
    QCOMPARE(HexDump::row("A", 0xFFFFFFF0),
             "FFFFFFF0  41                                                A");
    QCOMPARE(HexDump::row("A", 0x100000000),
             "100000000  41                                                A");
    QByteArray big(0x20, 'x');
    QCOMPARE(HexDump::read(HexDump::write(big)), std::optional<QByteArray>(big));
}

void tst_HexDump::readRejects_data()
{
    const QString good =
        "00000000  00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F  ................\n"
        "00000010  41 42                                             AB\n";
    QTest::addColumn<QString>("dump");
    QTest::newRow("last row without its line end") << good.chopped(1);
    QTest::newRow("lower-case digits") << QString(good).replace("0A 0B", "0a 0B");
    QTest::newRow("an offset that is not where the bytes are")
        << QString(good).replace("00000010", "00000011");
    QTest::newRow("characters that do not match the bytes") << QString(good).replace("AB", "AC");
    QTest::newRow("a short row before the last")
        << "00000000  41" + QString(48, u' ') + "A\n00000001  42" + QString(48, u' ') + "B\n";
    QTest::newRow("a blank line") << good + "\n";
    QTest::newRow("not hex at all") << QStringLiteral("hello\n");
    QTest::newRow("a byte missing its second digit") << "00000000  4" + QString(49, u' ') + "A\n";
}

void tst_HexDump::readRejects()
{
    QFETCH(QString, dump);
    QCOMPARE(HexDump::read(dump), std::nullopt);
}

QTEST_APPLESS_MAIN(tst_HexDump)
#include "tst_hexdump.moc"
