/*
 * Checks the number helpers at their edges: writing a number with a leading blank, plain or with
 * group separators, reading one from loosely typed text, and narrowing a double to 16 or 32 bits.
 * Text that does not parse is no error for readNumber: it keeps the leading part that reads and
 * gives 0 when there is none. Narrowing is strict instead and throws a Failure when the value does
 * not fit. The tables fix exact column types, which is why literals are cast to qint64: Qt Test
 * aborts on a mismatch.
 */
#include "base/failure.h"
#include "base/numbers.h"

#include <QTest>

#include <cmath>

class tst_Numbers : public QObject
{
    Q_OBJECT

private slots:
    void forms_data();
    void forms();
    void groupedCountFollowsLocale_data();
    void groupedCountFollowsLocale();
    void readNumber_data();
    void readNumber();
    void wholeNumbers_data();
    void wholeNumbers();
};

void tst_Numbers::forms_data()
{
    QTest::addColumn<qint64>("n");
    QTest::addColumn<QString>("spaced");
    QTest::addColumn<QString>("plain");
    // The blank stands where a minus would, so 5 and -5 take the same width.
    QTest::newRow("zero has a leading blank") << qint64(0) << " 0"
                                              << "0";
    QTest::newRow("positive") << qint64(5) << " 5"
                              << "5";
    QTest::newRow("negative has its minus") << qint64(-5) << "-5"
                                            << "-5";
    QTest::newRow("large") << qint64(10048) << " 10048"
                           << "10048";
    QTest::newRow("16-bit low end") << qint64(-32768) << "-32768"
                                    << "-32768";
}

void tst_Numbers::forms()
{
    QFETCH(qint64, n);
    QFETCH(QString, spaced);
    QFETCH(QString, plain);
    QCOMPARE(spacedDecimal(n), spaced);
    QCOMPARE(plainDecimal(n), plain);
}

void tst_Numbers::groupedCountFollowsLocale_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<qint64>("n");
    QTest::addColumn<QString>("text");

    const QLocale english(QLocale::English, QLocale::UnitedStates);
    QTest::newRow("English") << english << qint64(1500) << "1,500";
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << qint64(1234567)
                            << "1.234.567";
    QTest::newRow("below a thousand") << english << qint64(999) << "999";
    QTest::newRow("zero") << english << qint64(0) << "0";
    // LANG=C, C.UTF-8 and POSIX all give the system locale C, which Qt would group.
    QLocale systemC(QLocale::C);
    // A QLocale made for C omits group separators by default. Clearing that option makes it group
    // like the system one, so the expected 1234567 shows groupedCount itself leaving them out.
    systemC.setNumberOptions(QLocale::DefaultNumberOptions);
    QTest::newRow("C as LANG=C gives it") << systemC << qint64(1234567) << "1234567";
    // This row is added only when the run itself has the C locale; elsewhere the expected text
    // would depend on the machine.
    if (QLocale::system().language() == QLocale::C)
        QTest::newRow("this run's C locale") << QLocale::system() << qint64(1500) << "1500";
    // Arabic and Bengali write their own digits; the count keeps 0-9 and their separator.
    QTest::newRow("Arabic digits") << QLocale(QLocale::Arabic, QLocale::Egypt) << qint64(1234567)
                                   << QStringLiteral("1\u066C234\u066C567");
    QTest::newRow("Bengali digits")
        << QLocale(QLocale::Bengali, QLocale::Bangladesh) << qint64(1500) << "1,500";
}

void tst_Numbers::groupedCountFollowsLocale()
{
    QFETCH(QLocale, locale);
    QFETCH(qint64, n);
    QFETCH(QString, text);
    QCOMPARE(groupedCount(n, locale), text);
}

void tst_Numbers::readNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    QTest::newRow("empty") << "" << 0.0;
    QTest::newRow("leading blank") << " 7" << 7.0;
    // Blanks are skipped inside a number too, so "8 0" reads as 80 and not as 8.
    QTest::newRow("blank inside") << "8 0" << 80.0;
    QTest::newRow("blanks everywhere") << " 1\t2 3 " << 123.0;
    QTest::newRow("trailing letters") << "80x" << 80.0;
    QTest::newRow("letters first") << "abc" << 0.0;
    QTest::newRow("negative") << "-1" << -1.0;
    QTest::newRow("plus sign") << "+42" << 42.0;
    QTest::newRow("decimal point") << "80.5" << 80.5;
    QTest::newRow("leading point") << ".5" << 0.5;
    QTest::newRow("exponent") << "1e10" << 1e10;
    QTest::newRow("exponent with sign") << "25E-1" << 2.5;
    QTest::newRow("D exponent") << "1d3" << 1000.0;
    QTest::newRow("exponent without digits") << "12e" << 12.0;
    QTest::newRow("hex") << "&HFFFFF" << 1048575.0;
    QTest::newRow("hex lower case") << "&hff" << 255.0;
    QTest::newRow("octal") << "&O17" << 15.0;
    QTest::newRow("octal stops at 8") << "&O178" << 15.0;
    QTest::newRow("ampersand alone") << "&" << 0.0;
    QTest::newRow("sign alone") << "-" << 0.0;
    QTest::newRow("two points") << "1.2.3" << 1.2;
    // The literal is split so that the 3 is not taken into the escape: \03 would be one octal
    // character. The length 4 carries the NUL through.
    QTest::newRow("NUL stops it") << QString::fromLatin1("12\0"
                                                         "3",
                                                         4)
                                  << 12.0;
    QTest::newRow("non-ASCII digit is no digit") << QString::fromUtf8("\xd9\xa3") << 0.0;
    QTest::newRow("exponent too large is infinite") << "1e400" << double(INFINITY);
    QTest::newRow("exponent too small is zero") << "1e-400" << 0.0;
    // QCOMPARE treats -0.0 and 0.0 as equal, so the sign of the zero is left open.
    QTest::newRow("negative exponent too small is zero") << "-1e-400" << 0.0;
    QTest::newRow("fuzz: underflow with trailing point") << "25E-327671." << 0.0;
}

void tst_Numbers::readNumber()
{
    QFETCH(QString, text);
    QFETCH(double, value);
    // The slot has the same name and hides the function inside the class; the leading :: reaches
    // the global one.
    QCOMPARE(::readNumber(text), value);
}

void tst_Numbers::wholeNumbers_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("fits16");
    QTest::addColumn<int>("as16");
    QTest::addColumn<bool>("fits32");
    QTest::addColumn<qint64>("as32");
    // Ties go to the even neighbour: 80.5 gives 80, 81.5 gives 82, and -2.5 gives -2. Rounding
    // half away from zero would give 81 and -3.
    QTest::newRow("half rounds to even, down") << 80.5 << true << 80 << true << qint64(80);
    QTest::newRow("half rounds to even, up") << 81.5 << true << 82 << true << qint64(82);
    QTest::newRow("negative half") << -2.5 << true << -2 << true << qint64(-2);
    QTest::newRow("16-bit top") << 32767.0 << true << 32767 << true << qint64(32767);
    // One past the top of 16 bits. The 0 under as16 is a filler, since the overflow branch does
    // not read it.
    QTest::newRow("16-bit overflow") << 32768.0 << false << 0 << true << qint64(32768);
    QTest::newRow("16-bit bottom") << -32768.0 << true << -32768 << true << qint64(-32768);
    QTest::newRow("port past 16 bits") << 65536.0 << false << 0 << true << qint64(65536);
    QTest::newRow("1e10 overflows both") << 1e10 << false << 0 << false << qint64(0);
    QTest::newRow("infinity overflows") << double(INFINITY) << false << 0 << false << qint64(0);
    QTest::newRow("32-bit top") << 2147483647.0 << true << 0 << true << qint64(2147483647);
}

void tst_Numbers::wholeNumbers()
{
    QFETCH(double, value);
    QFETCH(bool, fits16);
    QFETCH(int, as16);
    QFETCH(bool, fits32);
    QFETCH(qint64, as32);
    if (fits16 && value >= -32768 && value <= 32767) {
        QCOMPARE(toInt16(value), qint16(as16));
    } else {
        // The number and description are checked on the caught object; QVERIFY_THROWS_EXCEPTION,
        // used for 32 bits below, looks at the type alone. QFAIL is reached when nothing was
        // thrown, and it ends the slot.
        try {
            toInt16(value);
            QFAIL("no overflow");
        } catch (const Failure &failure) {
            QCOMPARE(failure.number(), 6);
            QCOMPARE(failure.description(), "Overflow");
        }
    }
    if (fits32) {
        QCOMPARE(qint64(toInt32(value)), as32);
    } else {
        QVERIFY_THROWS_EXCEPTION(Failure, toInt32(value));
    }
}

QTEST_APPLESS_MAIN(tst_Numbers)
#include "tst_numbers.moc"
