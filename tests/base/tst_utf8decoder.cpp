/*
 * Feeds bytes to Utf8Decoder whole, split in two and in fixed-size pieces, and compares the text
 * with the expected UTF-16. A decoder object holds an unfinished sequence between calls of
 * decode() or decodeLatin1(); waiting() tells how many bytes it holds, and finish() turns them
 * into one replacement character. decodeAll() handles a complete input in one call, so it has to
 * agree with the piecewise calls followed by finish().
 */
#include "base/utf8decoder.h"

#include <QTest>

// Arrived bytes shown as UTF-8: every length, what is not UTF-8, and sequences cut
// between arrivals of one line or of two lines at once.
class tst_Utf8Decoder : public QObject
{
    Q_OBJECT

private slots:
    void decodes_data();
    void decodes();
    // Sharing the rows means that one added to decodes_data() is also tried at each split, so its
    // expected text must not depend on where arrivals end.
    void everySplitAcrossTwoArrivals_data() { decodes_data(); }
    void everySplitAcrossTwoArrivals();
    void cutAtTheEndOfAnArrivalWaits_data();
    void cutAtTheEndOfAnArrivalWaits();
    void linesKeepTheirOwnCutSequences();
    void everyScalarValueReadsBack();
};

namespace {

constexpr char16_t R = 0xFFFD;

// The units are UTF-16, so a character above U+FFFF is given as its surrogate pair: U+1F600 is
// 0xD83D, 0xDE00.
QString text(std::initializer_list<char16_t> units)
{
    QString s;
    for (char16_t u : units)
        s.append(QChar(u));
    return s;
}

} // namespace

void tst_Utf8Decoder::decodes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QByteArray() << QString();
    // The explicit sizes keep the NUL and what follows it; without them both literals would end
    // after the a.
    QTest::newRow("ASCII with NUL") << QByteArray("a\0b", 3) << QString::fromLatin1("a\0b", 3);
    QTest::newRow("two bytes") << QByteArray("\xC3\xA9") << text({0xE9});
    QTest::newRow("three bytes") << QByteArray("\xE2\x82\xAC") << text({0x20AC});
    QTest::newRow("four bytes") << QByteArray("\xF0\x9F\x98\x80") << text({0xD83D, 0xDE00});
    // U+007F, U+0080, U+0800 and U+10000, the last as a surrogate pair.
    QTest::newRow("lowest of each length") << QByteArray("\x7F\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80")
                                           << text({0x7F, 0x80, 0x800, 0xD800, 0xDC00});
    QTest::newRow("highest of each length") << QByteArray("\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF")
                                            << text({0x7FF, 0xFFFF, 0xDBFF, 0xDFFF});
    QTest::newRow("around the surrogates")
        << QByteArray("\xED\x9F\xBF\xEE\x80\x80") << text({0xD7FF, 0xE000});
    // C0 and C1 can only begin overlong forms, so neither is a lead byte and each of the four
    // bytes gets its own replacement.
    QTest::newRow("overlong two bytes") << QByteArray("\xC0\xAF\xC1\xBF") << text({R, R, R, R});
    // After E0 the second byte must be A0 to BF. 80 is not, so E0 is replaced alone, and the two
    // continuation bytes are then stray.
    QTest::newRow("overlong three bytes") << QByteArray("\xE0\x80\xAF") << text({R, R, R});
    QTest::newRow("overlong four bytes") << QByteArray("\xF0\x80\x80\xAF") << text({R, R, R, R});
    QTest::newRow("surrogate high") << QByteArray("\xED\xA0\x80") << text({R, R, R});
    QTest::newRow("surrogate low") << QByteArray("\xED\xBF\xBF") << text({R, R, R});
    // F4 allows 80 to 8F as its second byte; 90 would begin U+110000.
    QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << text({R, R, R, R});
    QTest::newRow("lead bytes never valid")
        << QByteArray("\xF5\xF8\xFC\xFE\xFF") << text({R, R, R, R, R});
    QTest::newRow("lone continuation bytes") << QByteArray("\x80x\xBF") << text({R, u'x', R});
    // E2 82 and F0 9F 98 are valid starts, so each gives one replacement however many bytes it
    // has. The final C3 is replaced because the input ends there.
    QTest::newRow("cut sequence is one replacement before the next text")
        << QByteArray("\xE2\x82x\xF0\x9F\x98y\xC3") << text({R, u'x', R, u'y', R});
    QTest::newRow("a cut sequence does not swallow a new lead byte")
        << QByteArray("\xE2\xC3\xA9") << text({R, 0xE9});
    QTest::newRow("maximal subparts, Unicode example")
        << QByteArray("\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64")
        << text({u'a', R, R, R, u'b', R, u'c', R, R, u'd'});
}

void tst_Utf8Decoder::decodes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(Utf8Decoder::decodeAll(bytes), text);
}

// Each split is also fed as the pane carries arrivals: one character a byte.
void tst_Utf8Decoder::everySplitAcrossTwoArrivals()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    // Both ends are included, so an empty arrival before or after the whole input must change
    // nothing.
    for (qsizetype at = 0; at <= bytes.size(); ++at) {
        Utf8Decoder decoder;
        QString shown = decoder.decode(bytes.left(at));
        shown += decoder.decode(bytes.mid(at));
        // Rows that end within a sequence, such as the one ending in C3, get their last
        // replacement only from this call.
        shown += decoder.finish();
        QVERIFY2(shown == text, qPrintable(QStringLiteral("split at %1").arg(at)));

        Utf8Decoder fromPane;
        shown = fromPane.decodeLatin1(QString::fromLatin1(bytes.left(at)));
        shown += fromPane.decodeLatin1(QString::fromLatin1(bytes.mid(at)));
        shown += fromPane.finish();
        QVERIFY2(shown == text, qPrintable(QStringLiteral("pane form, split at %1").arg(at)));
    }
}

void tst_Utf8Decoder::cutAtTheEndOfAnArrivalWaits_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("waiting");
    QTest::newRow("lead of two") << QByteArray("a\xC3") << "a" << 1;
    QTest::newRow("two of three") << QByteArray("\xE2\x82") << "" << 2;
    QTest::newRow("three of four") << QByteArray("\xF0\x9F\x98") << "" << 3;
    // A surrogate can never become valid, whatever comes next, so both bytes are replaced at once
    // instead of waiting for a third.
    QTest::newRow("surrogate start is not held") << QByteArray("\xED\xA0") << text({R, R}) << 0;
    QTest::newRow("overlong start is not held") << QByteArray("\xE0\x80") << text({R, R}) << 0;
    QTest::newRow("out of range start is not held") << QByteArray("\xF4\x90") << text({R, R}) << 0;
}

void tst_Utf8Decoder::cutAtTheEndOfAnArrivalWaits()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    QFETCH(int, waiting);
    Utf8Decoder decoder;
    QCOMPARE(decoder.decode(bytes), shown);
    QCOMPARE(decoder.waiting(), waiting);
    // The line ends with the sequence unfinished: one replacement for what waited.
    QCOMPARE(decoder.finish(), waiting ? text({R}) : QString());
    // After finish() the decoder must hold nothing and take new text as if it were fresh.
    QCOMPARE(decoder.waiting(), 0);
    QCOMPARE(decoder.decode("ok"), QStringLiteral("ok"));
}

void tst_Utf8Decoder::linesKeepTheirOwnCutSequences()
{
    Utf8Decoder line1, line2;
    QString shown1, shown2;
    // The calls alternate between the decoders while both hold a cut sequence, so any state shared
    // between them would spoil one of the texts.
    shown1 += line1.decode("\xE2");
    shown2 += line2.decode("\xF0\x9F");
    // The E2 held from decode() is completed here through decodeLatin1(): both forms must use the
    // same held bytes. C3 then waits for the A9 below.
    shown1 += line1.decodeLatin1(QString::fromLatin1("\x82\xAC\xC3"));
    shown2 += line2.decode("\x98");
    shown2 += line2.decode("\x80!");
    shown1 += line1.decode("\xA9");
    QCOMPARE(shown1, text({0x20AC, 0xE9}));
    QCOMPARE(shown2, text({0xD83D, 0xDE00, u'!'}));
}

void tst_Utf8Decoder::everyScalarValueReadsBack()
{
    QList<char32_t> all;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Surrogates are not scalar values and have no UTF-8 form, which leaves 0x110000 - 0x800 =
        // 1112064 characters.
        if (c < 0xD800 || c > 0xDFFF)
            all.append(c);
    }
    const QString expected = QString::fromUcs4(all.constData(), all.size());
    const QByteArray bytes = expected.toUtf8();
    QCOMPARE(Utf8Decoder::decodeAll(bytes), expected);
    // Arrivals of an odd size cut sequences at every offset within them.
    Utf8Decoder decoder;
    QString shown;
    // 4093 is 3 * 1364 + 1 and 4 * 1023 + 1, so among three-byte and four-byte sequences the cut
    // moves on by one byte with each arrival. qMin shortens the last piece, as sliced() must stay
    // within the bytes.
    for (qsizetype at = 0; at < bytes.size(); at += 4093)
        shown += decoder.decode(
            QByteArrayView(bytes).sliced(at, qMin<qsizetype>(4093, bytes.size() - at)));
    QCOMPARE(shown, expected);
    QCOMPARE(decoder.waiting(), 0);
}

QTEST_APPLESS_MAIN(tst_Utf8Decoder)
#include "tst_utf8decoder.moc"
