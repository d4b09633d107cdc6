#include "faultfixture.h"

#include "base/numbers.h"
#include "window/panetext.h"

#include <QCheckBox>
#include <QLabel>

// Floods and odd bytes: the data pane follows its 65000 rule on every arrival, keeps
// the newest text byte for byte, and control characters pass through every pane.
class tst_Floods : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void tenMegabytesArrive_data();
    void tenMegabytesArrive();
    void controlCharactersInThePanes();

private:
    int mDescriptors = 0;
};

namespace {

QString header(qint64 count)
{
    return QStringLiteral("\r\n-->127.0.0.1 - ") + groupedCount(count) +
           QStringLiteral(" bytes: \r\n\r\n");
}

// The pane rule of AddData, on a model pane.
void addData(QString &pane, const QString &text)
{
    if (text.size() + pane.size() > PaneText::Limit)
        pane.clear();
    pane.append(text);
}

} // namespace

void tst_Floods::initTestCase()
{
    QApplication::setQuitOnLastWindowClosed(false);
    WindowFixture window;
    Peers peers;
    const int port = window.listenOnLoopback();
    QVERIFY(port != 0);
    QVERIFY(acceptedLine(window, peers.connectTo(quint16(port))) > 0);
    closeAllRows(window);
}

void tst_Floods::init()
{
    settle();
    mDescriptors = robustness::openDescriptors();
}

void tst_Floods::tenMegabytesArrive_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::newRow("NULs") << QByteArray(1, '\0');
    QByteArray high;
    for (int b = 0x80; b <= 0xFF; ++b)
        high.append(char(b));
    QTest::newRow("bytes 0x80 to 0xFF") << high;
}

void tst_Floods::tenMegabytesArrive()
{
    QFETCH(QByteArray, pattern);
    constexpr qint64 Total = 10 * 1024 * 1024;
    QByteArray stream;
    stream.reserve(Total);
    while (stream.size() < Total)
        stream.append(pattern);
    stream.truncate(Total);

    WindowFixture window;
    QCOMPARE(window->chkHide->checkState(), Qt::Unchecked);
    Peers peers;
    QTcpSocket *peer = nullptr;
    const int n = acceptOnePeer(window, peers, &peer);
    QVERIFY(n > 0);

    // Connected after the window's own handler, so each report comes once it has run.
    struct Arrival
    {
        qint64 count;
        qsizetype paneLength;
    };
    QList<Arrival> arrivals;
    const QString recv = QStringLiteral(" %1 - 127.0.0.1 - Recv=").arg(n);
    connect(window->Winsock[n], &SocketLine::dataArrival, this, [&] {
        const QString last = window.log().constLast();
        QVERIFY(last.startsWith(recv));
        QString digits = last.mid(recv.size());
        digits.remove(QRegularExpression(QStringLiteral("[^0-9]")));
        arrivals.append({digits.toLongLong(), window->txtIn->length()});
    });

    peer->write(stream);
    QTRY_VERIFY_WITH_TIMEOUT(peer->bytesToWrite() == 0, 60000);
    peer->disconnectFromHost();
    QTRY_VERIFY_WITH_TIMEOUT(
        window.logHas(QStringLiteral("Line #%1 - 127.0.0.1: closed connection.").arg(n)), 60000);

    // Every arrival obeyed the rule, header and data counted separately, and together
    // they are the whole stream.
    QString model;
    qint64 offset = 0;
    for (qsizetype i = 0; i < arrivals.size(); ++i) {
        const Arrival &a = arrivals[i];
        addData(model, header(a.count));
        addData(model, QString::fromLatin1(stream.mid(offset, a.count)));
        offset += a.count;
        if (model.size() != a.paneLength)
            QFAIL(
                qPrintable(QStringLiteral("arrival %1 of %2 bytes left %3 characters, expected %4")
                               .arg(i)
                               .arg(a.count)
                               .arg(a.paneLength)
                               .arg(model.size())));
    }
    QCOMPARE(offset, Total);
    QVERIFY(arrivals.size() > 1);
    QCOMPARE(window->txtIn->length(), model.size());
    QVERIFY(window->txtIn->text() == model);
    QVERIFY(window->lblDataArrivalPurged->isHidden());
    window->txtIn->syncView();
    QCOMPARE(window->txtIn->document()->characterCount() - 1, PaneText::display(model).size());

    peers.sockets.clear();
    closeAllRows(window);
    VERIFY_NOTHING_LEFT(window, mDescriptors);
}

void tst_Floods::controlCharactersInThePanes()
{
    QByteArray odd;
    for (int b = 0; b < 0x20; ++b)
        odd.append(char(b));
    odd.append("\x7f"
               "a\rb"
               "\r\r\n"
               "c\n\rd"
               "\x1b[31mred\x1b[0m\x85\xa0"
               "end\r");
    const QString oddText = QString::fromLatin1(odd);

    WindowFixture window;
    window->chkHide->setChecked(true);
    Peers peers;
    QTcpSocket *peer = nullptr;
    const int n = acceptOnePeer(window, peers, &peer);
    QVERIFY(n > 0);

    // Arriving: the data pane holds the bytes exactly and shows every line end as a break.
    peer->write(odd);
    QTRY_COMPARE_WITH_TIMEOUT(window->txtIn->text(), oddText, Timeout);
    window->txtIn->syncView();
    QCOMPARE(window->txtIn->document()->characterCount() - 1, PaneText::display(oddText).size());
    QCOMPARE(window->txtIn->document()->blockCount(),
             PaneText::display(oddText).count(QLatin1Char('\n')) + 1);

    // Sent: the send pane's text goes out byte for byte.
    window->txtOut->setText(oddText);
    window.selectRow(window->findRow(n));
    window.click(window->cmdSend);
    QTRY_COMPARE_WITH_TIMEOUT(peers.received[0], qint64(odd.size()), Timeout);
    QCOMPARE(window->txtOut->text(), oddText);

    // Logged: a host with control characters is logged as typed, lone CR and all.
    // The blank keeps the name from ever reaching a resolver.
    const QString host = QStringLiteral("a\x01\x1b"
                                        "b\rc .invalid");
    window->txtIPConnect->setText(host);
    window->txtCRemotePort->setText(QStringLiteral("80"));
    window.click(window->cmdConnect);
    QVERIFY(window->txtLog->text().contains(QStringLiteral("Connecting to ") + host +
                                            QStringLiteral(" - 80\r\n")));
    window->txtLog->syncView();
    QCOMPARE(window->txtLog->document()->characterCount() - 1,
             PaneText::display(window->txtLog->text()).size());
    QTRY_VERIFY_WITH_TIMEOUT(!window.log().filter(QStringLiteral("Winsock Err #")).isEmpty(),
                             Timeout);

    peers.sockets.clear();
    closeAllRows(window);
    QTRY_VERIFY_WITH_TIMEOUT(robustness::leftBehind(*window).isEmpty(), Timeout);
}

QTEST_MAIN(tst_Floods)
#include "tst_floods.moc"
