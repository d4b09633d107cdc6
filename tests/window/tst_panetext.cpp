#include "window/panetext.h"

#include <QTest>

// The exact text of a pane against what its widget shows: CR LF counts two
// characters in the pane but is one break on screen.
class tst_PaneText : public QObject
{
    Q_OBJECT

private slots:
    void display_data();
    void display();
    void exactIndex_data();
    void exactIndex();
    void fromTyped_data();
    void fromTyped();
    void typedTextShowsAsTyped_data();
    void typedTextShowsAsTyped();
};

void tst_PaneText::display_data()
{
    QTest::addColumn<QString>("exact");
    QTest::addColumn<QString>("shown");
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("no line ends") << "abc"
                                  << "abc";
    QTest::newRow("CR LF is one break") << "a\r\nb\r\n"
                                        << "a\nb\n";
    QTest::newRow("lone CR is a break") << "a\rb"
                                        << "a\nb";
    QTest::newRow("lone LF is a break") << "a\nb"
                                        << "a\nb";
    QTest::newRow("LF CR is two breaks") << "a\n\rb"
                                         << "a\n\nb";
    QTest::newRow("CR CR LF is two breaks") << "a\r\r\nb"
                                            << "a\n\nb";
    QTest::newRow("CR at the very end") << "a\r"
                                        << "a\n";
    QTest::newRow("NUL and high bytes kept")
        << QString::fromLatin1("\0\xff", 2) << QString::fromLatin1("\0\xff", 2);
    const QString full(PaneText::SoftWidth, u'a');
    QTest::newRow("a run of the soft width is shown whole") << full << full;
    QTest::newRow("a longer run is broken for the view")
        << full + QStringLiteral("a") << full + QStringLiteral("\na");
    QTest::newRow("a line end after a full run takes no soft break")
        << full + QStringLiteral("\r\nb") << full + QStringLiteral("\nb");
    QTest::newRow("the count starts again after a line end")
        << QStringLiteral("x\r") + full + QStringLiteral("b")
        << QStringLiteral("x\n") + full + QStringLiteral("\nb");
    const QString nuls(PaneText::SoftWidth, QChar(0));
    QTest::newRow("NULs are broken like any run")
        << nuls + nuls + QChar(0) << nuls + u'\n' + nuls + u'\n' + QChar(0);
}

void tst_PaneText::display()
{
    QFETCH(QString, exact);
    QFETCH(QString, shown);
    QCOMPARE(PaneText::display(exact), shown);
}

void tst_PaneText::exactIndex_data()
{
    QTest::addColumn<QString>("exact");
    QTest::addColumn<int>("displayPos");
    QTest::addColumn<int>("index");
    QTest::newRow("start") << "a\r\nb" << 0 << 0;
    QTest::newRow("on the CR LF") << "a\r\nb" << 1 << 1;
    QTest::newRow("after CR LF skips both") << "a\r\nb" << 2 << 3;
    QTest::newRow("end of text") << "a\r\nb" << 3 << 4;
    QTest::newRow("past the end stops at the end") << "a\r\nb" << 10 << 4;
    QTest::newRow("lone CR counts one") << "a\rb" << 2 << 2;
    QTest::newRow("lone LF counts one") << "a\nb" << 2 << 2;
    QTest::newRow("two CR LF") << "\r\n\r\nx" << 2 << 4;
    QTest::newRow("CR CR LF") << "\r\r\nx" << 2 << 3;
    QTest::newRow("empty text") << "" << 3 << 0;
    const int w = int(PaneText::SoftWidth);
    const QString run = QString(w + 2, u'a') + QStringLiteral("\r\nb");
    QTest::newRow("before a soft break") << run << w << w;
    QTest::newRow("a soft break stands for nothing") << run << w + 1 << w;
    QTest::newRow("after a soft break") << run << w + 2 << w + 1;
    QTest::newRow("line end after a soft break") << run << w + 3 << w + 2;
    QTest::newRow("after the line end") << run << w + 4 << w + 4;
}

void tst_PaneText::exactIndex()
{
    QFETCH(QString, exact);
    QFETCH(int, displayPos);
    QFETCH(int, index);
    QCOMPARE(PaneText::exactIndex(exact, displayPos), qsizetype(index));
}

void tst_PaneText::fromTyped_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("exact");
    QTest::newRow("plain") << "abc"
                           << "abc";
    QTest::newRow("LF") << "a\nb"
                        << "a\r\nb";
    QTest::newRow("CR LF stays one line end") << "a\r\nb"
                                              << "a\r\nb";
    QTest::newRow("lone CR") << "a\rb"
                             << "a\r\nb";
    QTest::newRow("LF CR is two line ends") << "a\n\rb"
                                            << "a\r\n\r\nb";
    QTest::newRow("paragraph separator") << QStringLiteral("a\u2029b") << "a\r\nb";
    QTest::newRow("line separator") << QStringLiteral("a\u2028b") << "a\r\nb";
    QTest::newRow("only line ends") << "\n\n"
                                    << "\r\n\r\n";
    QTest::newRow("trailing CR") << "a\r"
                                 << "a\r\n";
}

void tst_PaneText::fromTyped()
{
    QFETCH(QString, typed);
    QFETCH(QString, exact);
    QCOMPARE(PaneText::fromTyped(typed), exact);
}

// Whatever is typed, the exact form shows again as the widget's own text with '\n' breaks.
void tst_PaneText::typedTextShowsAsTyped_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("LF lines") << "one\ntwo\n";
    QTest::newRow("empty lines") << "\n\n\nx";
    QTest::newRow("no line end") << "x";
}

void tst_PaneText::typedTextShowsAsTyped()
{
    QFETCH(QString, typed);
    const QString exact = PaneText::fromTyped(typed);
    QCOMPARE(PaneText::display(exact), typed);
    QCOMPARE(PaneText::exactIndex(exact, typed.size()), exact.size());
}

QTEST_APPLESS_MAIN(tst_PaneText)
#include "tst_panetext.moc"
