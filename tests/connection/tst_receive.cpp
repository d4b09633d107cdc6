#include "connectionfixture.h"

#include <QCheckBox>

// What arrives on a line: the log line, the data pane header and the data itself.
class tst_Receive : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void arrivalLogsAndShowsHeaderThenData();
    void countIsGroupedInTheLocale();
    void hideBoxSuppressesOnlyTheHeader_data();
    void hideBoxSuppressesOnlyTheHeader();
    void twoLinesInterleaveInArrivalOrder();
    void everyByteValueArrivesAsItsCharacter();
    void waitingCountDifferentFromTotalIsLogged();
};

namespace {

// A window listening on 127.0.0.1 with one accepted peer on line 1.
struct Accepted
{
    Accepted()
    {
        port = quint16(window.listenOnLoopback());
        if (port != 0)
            line = acceptPeer(window, peers, port);
    }
    QTcpSocket *peer(int i = 0) const { return peers.sockets.at(i).get(); }

    WindowFixture window;
    Peers peers;
    quint16 port = 0;
    int line = -1;
};

QString header(qsizetype bytes)
{
    return QStringLiteral("\r\n-->127.0.0.1 - %1 bytes: \r\n\r\n").arg(bytes);
}

} // namespace

void tst_Receive::initTestCase()
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

void tst_Receive::cleanupTestCase()
{
    QLocale::setDefault(QLocale::c());
}

void tst_Receive::arrivalLogsAndShowsHeaderThenData()
{
    Accepted s;
    QCOMPARE(s.line, 1);
    s.peer()->write("abc");
    QTRY_COMPARE_WITH_TIMEOUT(s.window->txtIn->text(), header(3) + QStringLiteral("abc"), Timeout);
    QCOMPARE(s.window.log().constLast(), QStringLiteral(" 1 - 127.0.0.1 - Recv=3 bytes"));

    s.peer()->write("de");
    QTRY_COMPARE_WITH_TIMEOUT(s.window->txtIn->text(),
                              header(3) + QStringLiteral("abc") + header(2) + QStringLiteral("de"),
                              Timeout);
    QCOMPARE(s.window.log().constLast(), QStringLiteral(" 1 - 127.0.0.1 - Recv=2 bytes"));
}

void tst_Receive::countIsGroupedInTheLocale()
{
    Accepted s;
    QCOMPARE(s.line, 1);
    s.peer()->write(QByteArray(1500, 'x'));
    QTRY_COMPARE_WITH_TIMEOUT(s.window->txtIn->text().count(u'x'), 1500, Timeout);
    QCOMPARE(s.window.log().constLast(), QStringLiteral(" 1 - 127.0.0.1 - Recv=1,500 bytes"));
    QVERIFY(s.window->txtIn->text().startsWith(
        QStringLiteral("\r\n-->127.0.0.1 - 1,500 bytes: \r\n\r\n")));
}

void tst_Receive::hideBoxSuppressesOnlyTheHeader_data()
{
    QTest::addColumn<Qt::CheckState>("state");
    QTest::addColumn<bool>("headerShown");
    QTest::newRow("unchecked") << Qt::Unchecked << true;
    QTest::newRow("checked") << Qt::Checked << false;
    QTest::newRow("greyed counts as checked") << Qt::PartiallyChecked << false;
}

void tst_Receive::hideBoxSuppressesOnlyTheHeader()
{
    QFETCH(Qt::CheckState, state);
    QFETCH(bool, headerShown);
    Accepted s;
    QCOMPARE(s.line, 1);
    if (state == Qt::Checked)
        s.window.click(s.window->chkHide);
    else
        s.window->chkHide->setCheckState(state);
    QCOMPARE(s.window->chkHide->checkState(), state);

    s.peer()->write("abc");
    QTRY_VERIFY_WITH_TIMEOUT(s.window->txtIn->text().endsWith(QStringLiteral("abc")), Timeout);
    s.peer()->write("de");
    QTRY_VERIFY_WITH_TIMEOUT(s.window->txtIn->text().endsWith(QStringLiteral("de")), Timeout);
    const QString expected =
        headerShown ? header(3) + QStringLiteral("abc") + header(2) + QStringLiteral("de")
                    : QStringLiteral("abcde");
    QCOMPARE(s.window->txtIn->text(), expected);
    QCOMPARE(s.window.log().filter(QStringLiteral(" - Recv=")),
             (QStringList{" 1 - 127.0.0.1 - Recv=3 bytes", " 1 - 127.0.0.1 - Recv=2 bytes"}));
}

void tst_Receive::twoLinesInterleaveInArrivalOrder()
{
    Accepted s;
    QCOMPARE(s.line, 1);
    QCOMPARE(acceptPeer(s.window, s.peers, s.port), 2);
    s.window.click(s.window->chkHide);

    const char *order[][2] = {{"0", "a1"}, {"1", "b1"}, {"0", "a2"}, {"1", "b2"}, {"1", "b3"}};
    QString expected;
    QStringList logLines;
    for (const auto &step : order) {
        const int peer = QByteArray(step[0]).toInt();
        s.peer(peer)->write(step[1]);
        expected += QString::fromLatin1(step[1]);
        logLines.append(QStringLiteral(" %1 - 127.0.0.1 - Recv=2 bytes").arg(peer + 1));
        QTRY_COMPARE_WITH_TIMEOUT(s.window->txtIn->text(), expected, Timeout);
    }
    QCOMPARE(s.window.log().filter(QStringLiteral(" - Recv=")), logLines);
}

void tst_Receive::everyByteValueArrivesAsItsCharacter()
{
    Accepted s;
    QCOMPARE(s.line, 1);
    s.window.click(s.window->chkHide);
    QByteArray bytes;
    for (int round = 0; round < 2; ++round) {
        for (int b = 0; b < 256; ++b)
            bytes.append(char(b));
    }
    s.peer()->write(bytes);
    QTRY_COMPARE_WITH_TIMEOUT(s.window->txtIn->text().size(), bytes.size(), Timeout);
    const QString pane = s.window->txtIn->text();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        QCOMPARE(pane.at(i).unicode(), ushort(uchar(bytes.at(i))));
}

void tst_Receive::waitingCountDifferentFromTotalIsLogged()
{
    Accepted s;
    QCOMPARE(s.line, 1);
    // An event whose total no longer matches what waits: nothing waits, the event says 5.
    s.window->Winsock_DataArrival(1, 5);
    const QStringList log = s.window.log();
    QCOMPARE(log.mid(log.size() - 2), (QStringList{"*** # 1Bytes Received =  0 / Bytes Total =  5",
                                                   " 1 - 127.0.0.1 - Recv=0 bytes"}));
}

QTEST_MAIN(tst_Receive)
#include "tst_receive.moc"
