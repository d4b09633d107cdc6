/*
 * Turns fixed byte strings into dump rows and compares the text character by character, then feeds
 * rows and near-rows to isRow to pin down where the border between them runs. Qt Test calls a
 * _data function first and then runs the slot of the same name once per table row, so each QFETCH
 * must use the name and type given to addColumn. The recogniser is tested on what dumpOf really
 * produces as well as on hand-written lines, so a change to the layout that isRow does not follow
 * shows up here.
 */
#include "base/hexdump.h"
#include "support/dumptext.h"

#include <QTest>

// The rows of the data pane's dump, at both widths, and the test that tells a row apart
// from hex typed to send.
class tst_HexDump : public QObject
{
    Q_OBJECT

private slots:
    void rows_data();
    void rows();
    void offsetsPast32Bits();
    void byteValues_data();
    void byteValues();
    void rowsAreKnown_data();
    void rowsAreKnown();
    void otherLinesAreNotRows_data();
    void otherLinesAreNotRows();
};

namespace {} // namespace

void tst_HexDump::rows_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("rowBytes");
    QTest::addColumn<QString>("dump");
    QTest::newRow("one byte keeps the character column in place")
        << QByteArray("A") << 16
        << "00000000  41                                                A\n";
    QTest::newRow("16 bytes fill one row, a gap after the eighth")
        << QByteArray::fromHex("000102030405060708090a0b0c0d0e0f") << 16
        << "00000000  00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F  ................\n";
    QTest::newRow("the 17th byte starts a row at offset 10")
        << QByteArray::fromHex("000102030405060708090a0b0c0d0e0f10") << 16
        << "00000000  00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F  ................\n"
           "00000010  10                                                .\n";
    QTest::newRow("printable is blank to tilde, nothing else")
        << QByteArray::fromHex("1f207e7f80ff") << 16
        << "00000000  1F 20 7E 7F 80 FF                                 . ~...\n";
    // The length 8 is needed to keep the NUL: built from the bare literal, the array would end
    // before it and the last byte, 00, would be lost.
    QTest::newRow("line ends and NUL are dots")
        << QByteArray("GET /\r\n\0", 8) << 16
        << "00000000  47 45 54 20 2F 0D 0A 00                           GET /...\n";
    QTest::newRow("rows of 8 have no gap, and offsets step by 8")
        << QByteArray("Hello, world!\r\n") << 8
        << "00000000  48 65 6C 6C 6F 2C 20 77  Hello, w\n"
           "00000008  6F 72 6C 64 21 0D 0A     orld!..\n";
    QTest::newRow("a short row of 8 keeps the character column in place")
        << QByteArray::fromHex("000102030405060708") << 8
        << "00000000  00 01 02 03 04 05 06 07  ........\n"
           "00000008  08                       .\n";
}

void tst_HexDump::rows()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, rowBytes);
    QFETCH(QString, dump);
    QCOMPARE(dumpOf(bytes, rowBytes), dump);
    QCOMPARE(dump.indexOf(u'\n'), std::min(HexDump::rowWidth(rowBytes), dump.indexOf(u'\n')));
    // A full row must be exactly rowWidth long: for 16 bytes 8 + 2 + 48 + 2 + 16 = 76 characters,
    // for 8 bytes 8 + 2 + 23 + 2 + 8 = 43. A short row ends at its last character without padding,
    // so it is held to the upper limit above.
    if (bytes.size() >= rowBytes)
        QCOMPARE(dump.indexOf(u'\n'), HexDump::rowWidth(rowBytes));
}

void tst_HexDump::offsetsPast32Bits()
{
    // A dump never wraps its offsets; past 32 bits they grow a digit.
    QCOMPARE(HexDump::row("A", 0xFFFFFFF0),
             "FFFFFFF0  41                                                A");
    // 2^32 needs a ninth digit; cut to 32 bits it would read 00000000 again. The columns after it
    // move right by one.
    QCOMPARE(HexDump::row("A", 0x100000000),
             "100000000  41                                                A");
    QCOMPARE(HexDump::row("A", 0x100000008, 8), "100000008  41                       A");
}

void tst_HexDump::byteValues_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("values");
    QTest::newRow("none") << QByteArray() << QString();
    QTest::newRow("one") << QByteArray("\x0a") << "0A";
    QTest::newRow("NUL and high bytes, upper case, one blank apart")
        << QByteArray("\0\x7f\x80\xff", 4) << "00 7F 80 FF";
}

void tst_HexDump::byteValues()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, values);
    QCOMPARE(HexDump::byteValues(bytes), values);
    // Plain byte values are text a user may paste as hex to send, so they must not be mistaken for
    // a row.
    QVERIFY(!HexDump::isRow(values));
}

void tst_HexDump::rowsAreKnown_data()
{
    QTest::addColumn<QString>("line");
    // Every row the dump makes, full or short, at both widths.
    const QByteArray bytes = "bcdef0123456789a\r\n\0\xff~ A";
    for (int rowBytes : {16, 8}) {
        // The dump ends in a line end, so a plain split would add an empty last piece, which isRow
        // refuses.
        const QStringList rows = dumpOf(bytes, rowBytes).split(u'\n', Qt::SkipEmptyParts);
        for (const QString &row : rows)
            QTest::addRow("%d a row: %s", rowBytes, qPrintable(row)) << row;
    }
    QTest::newRow("trailing blanks trimmed") << "00000010  65 73 0D 0A";
    QTest::newRow("lower case, indented by a tab") << "\t000000a8  ff fe 0a";
    QTest::newRow("a trailing blank") << "00000010  41 ";
}

void tst_HexDump::rowsAreKnown()
{
    QFETCH(QString, line);
    QVERIFY(HexDump::isRow(line));
}

void tst_HexDump::otherLinesAreNotRows_data()
{
    QTest::addColumn<QString>("line");
    QTest::newRow("empty") << QString();
    QTest::newRow("one blank after the offset") << "00000010 20";
    QTest::newRow("three blanks after the offset") << "00000010   20";
    QTest::newRow("only the offset and its blanks") << "00000010  ";
    QTest::newRow("a plain run of eight digits") << "00000010";
    // 0x11 is 17; the two widths step their offsets by 8 or 16, so a row's offset is a multiple of
    // 8.
    QTest::newRow("an offset not at a multiple of 8") << "00000011  20";
    QTest::newRow("seven digits") << "0000010  20";
    QTest::newRow("nine digits") << "000000010  20";
    QTest::newRow("bytes run together") << "00000010  4142";
    QTest::newRow("a lone digit") << "00000010  4";
    QTest::newRow("a byte, then a letter") << "00000010  41 X";
    QTest::newRow("seventeen bytes one blank apart")
        << "00000010  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10";
    QTest::newRow("a title") << "Line #1 - 127.0.0.1 - 5000 - 20 bytes:";
}

void tst_HexDump::otherLinesAreNotRows()
{
    QFETCH(QString, line);
    QVERIFY(!HexDump::isRow(line));
}

QTEST_APPLESS_MAIN(tst_HexDump)
#include "tst_hexdump.moc"
