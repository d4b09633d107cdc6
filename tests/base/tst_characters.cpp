#include "base/characters.h"

#include <QTest>

// Text as one byte a character, the way Text mode sends it and Save As writes it.
class tst_Characters : public QObject
{
    Q_OBJECT

private slots:
    void oneByteACharacter_data();
    void oneByteACharacter();
    void cutAnywhereGivesTheSameBytes_data();
    void cutAnywhereGivesTheSameBytes();
};

namespace {

const QChar High(0xd83d); // the first half of U+1F600
const QChar Low(0xde00);  // its second half

} // namespace

void tst_Characters::oneByteACharacter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QString() << QByteArray();
    QTest::newRow("Latin-1 as its own bytes")
        << QStringLiteral("a\u00e9\u00ff") + QChar(0) << QByteArray("a\xe9\xff\0", 4);
    QTest::newRow("beyond Latin-1") << QStringLiteral("\u20ac!") << QByteArray("?!");
    QTest::newRow("beyond the BMP") << QStringLiteral("a\U0001F600b") << QByteArray("a?b");
    QTest::newRow("two pairs in a row")
        << QStringLiteral("\U0001F600\U00010348x") << QByteArray("??x");
    QTest::newRow("the bytes after a pair move back")
        << QStringLiteral("\U0001F600\u00e9\u20ac\u00ff") << QByteArray("?\xe9?\xff");
    QTest::newRow("lone first half") << QString(u'a') + High + u'b' << QByteArray("a?b");
    QTest::newRow("lone second half") << QString(u'a') + Low + u'b' << QByteArray("a?b");
    QTest::newRow("halves the wrong way round")
        << QString(u'a') + Low + High + u'b' << QByteArray("a??b");
    QTest::newRow("first half at the end") << QString(u'a') + High << QByteArray("a?");
    QTest::newRow("first half before a pair") << QString(High) + High + Low << QByteArray("??");
    // The text is searched four characters at a time: a pair in every place of a step.
    for (int at = 0; at < 9; ++at) {
        const QString before(at, u'x');
        QTest::addRow("pair after %d characters among more", at)
            << before + QStringLiteral("\U0001F600?yyyyyyyy")
            << QByteArray(before.toLatin1() + "??yyyyyyyy");
    }
}

void tst_Characters::oneByteACharacter()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(toLatin1Bytes(text), bytes);
    QCOMPARE(latin1Size(text), bytes.size());
}

void tst_Characters::cutAnywhereGivesTheSameBytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("pairs among text") << QStringLiteral("ab\U0001F600c\U0001F600\U0001F600d\u00e9");
    QTest::newRow("lone halves") << QString(High) + Low + Low + u'x' + High + High;
}

// A long send is made into bytes a piece at a time; a piece must not end inside a pair.
void tst_Characters::cutAnywhereGivesTheSameBytes()
{
    QFETCH(QString, text);
    const QByteArray whole = toLatin1Bytes(text);
    for (qsizetype cut = 0; cut <= text.size(); ++cut) {
        qsizetype at = cut;
        if (splitsPair(text, at))
            ++at;
        const QByteArray pieces = toLatin1Bytes(QStringView(text).first(at)) +
                                  toLatin1Bytes(QStringView(text).sliced(at));
        QVERIFY2(pieces == whole, qPrintable(QStringLiteral("cut at %1").arg(cut)));
    }
    QVERIFY(!splitsPair(text, 0));
    QVERIFY(!splitsPair(text, text.size()));
}

QTEST_APPLESS_MAIN(tst_Characters)
#include "tst_characters.moc"
