/*
 * Checks that a click on cmdGET writes a complete HTTP GET request into the send pane, at the
 * caret or over the selection. Each test builds a fresh WindowFixture, fills the controls it
 * needs, clicks, and compares txtOut with the text that request() puts together from the same path
 * and a Host line. The address rule has a table of its own: a selected history entry wins over the
 * address box, and with neither there is no Host line. The last test sends the generated request
 * to a real local web server and waits for its reply.
 */
#include "support/windowfixture.h"

#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTextCursor>

namespace {

const QString Accept = QStringLiteral("Accept: image/gif, image/x-xbitmap, image/jpeg, "
                                      "image/pjpeg, application/vnd.ms-excel, "
                                      "application/msword, */*\r\n");
const QString Middle =
    QStringLiteral("Accept-Language: en-us\r\n"
                   "User-Agent: Mozilla/4.0 (compatible; MSIE 5.5; Windows 98)\r\n");
const QString End = QStringLiteral("Connection: Keep-Alive\r\n\r\n");

// hostLine is a whole header line with its own CR LF, or empty to leave the header out. The path
// goes in unchanged after the slash, so "/x" yields "GET //x".
QString request(const QString &path, const QString &hostLine)
{
    return QStringLiteral("GET /") + path + QStringLiteral(" HTTP/1.1\r\n") + Accept + Middle +
           hostLine + End;
}

// Puts the caret (and with length > 0, a selection) into the send pane at display positions.
void placeCaret(TextPane *pane, int position, int length = 0)
{
    // Positions below count in the displayed document, so the view is brought up to date before
    // its cursor is taken.
    pane->syncView();
    QTextCursor cursor = pane->textCursor();
    cursor.setPosition(position);
    // Length 0 leaves anchor and caret together, which is no selection; 4 and 13 select from
    // position 4 up to 17.
    cursor.setPosition(position + length, QTextCursor::KeepAnchor);
    pane->setTextCursor(cursor);
}

} // namespace

class tst_GetButton : public QObject
{
    Q_OBJECT

private slots:
    void fillsEmptySendPane();
    void insertsAtCaretKeepingTextAround();
    void replacesSelection();
    void hostLineByAddressRule_data();
    void hostLineByAddressRule();
    void requestSentToHttpServerGetsStatusLine();
};

void tst_GetButton::fillsEmptySendPane()
{
    WindowFixture window;
    QTest::keyClicks(window->txtURL, QStringLiteral("index.html"));
    QTest::keyClicks(window->txtIPConnect, QStringLiteral("example-host"));
    window.click(window->cmdGET);

    QCOMPARE(window->txtOut->text(),
             request(QStringLiteral("index.html"), QStringLiteral("Host: example-host\r\n")));
    // One break each for the request line, Accept, Accept-Language, User-Agent and Host, then two
    // in End: 7.
    QCOMPARE(window->txtOut->text().count(QStringLiteral("\r\n")), 7);
    QVERIFY(window.informationBoxes.isEmpty());
}

void tst_GetButton::insertsAtCaretKeepingTextAround()
{
    WindowFixture window;
    window->txtOut->setText(QStringLiteral("line one\r\nbefore after"));
    window->txtURL->setText(QStringLiteral("/x"));
    // Display positions count CR LF as one break: 9 + "before ".
    placeCaret(window->txtOut, 9 + 7);
    window.click(window->cmdGET);

    const QString inserted = request(QStringLiteral("/x"), QString());
    QCOMPARE(window->txtOut->text(),
             QStringLiteral("line one\r\nbefore ") + inserted + QStringLiteral("after"));
    QVERIFY(inserted.startsWith(QLatin1String("GET //x HTTP/1.1\r\n")));

    // The caret stands after the request, so typing goes on from there.
    QTest::keyClicks(window->txtOut, QStringLiteral("Z"));
    QCOMPARE(window->txtOut->text(),
             QStringLiteral("line one\r\nbefore ") + inserted + QStringLiteral("Zafter"));
}

void tst_GetButton::replacesSelection()
{
    WindowFixture window;
    window->txtOut->setText(QStringLiteral("keep[old request]keep"));
    window->txtIPConnect->setText(QStringLiteral("10.0.0.2"));
    placeCaret(window->txtOut, 4, 13);
    window.click(window->cmdGET);

    QCOMPARE(window->txtOut->text(), QStringLiteral("keep") +
                                         request(QString(), QStringLiteral("Host: 10.0.0.2\r\n")) +
                                         QStringLiteral("keep"));
}

void tst_GetButton::hostLineByAddressRule_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("hostLine");

    QTest::newRow("empty box, nothing selected: no Host line")
        << QStringList{"10.0.0.9"} << -1 << QString() << QString();
    QTest::newRow("the box") << QStringList{"10.0.0.9"} << -1 << "10.0.0.2"
                             << "Host: 10.0.0.2\r\n";
    // The box's single blank follows the one after the colon, hence two spaces in the expected
    // line.
    QTest::newRow("a blank box is not empty") << QStringList() << -1 << " "
                                              << "Host:  \r\n";
    QTest::newRow("selected entry wins over the box")
        << QStringList{"10.0.0.9", "entry-host"} << 1 << "10.0.0.2"
        << "Host: entry-host\r\n";
    QTest::newRow("selected entry with an empty box")
        << QStringList{"entry-host"} << 0 << QString() << "Host: entry-host\r\n";
    QTest::newRow("selected empty entry still gives a Host line")
        << QStringList{"10.0.0.9", ""} << 1 << "10.0.0.2"
        << "Host: \r\n";
}

void tst_GetButton::hostLineByAddressRule()
{
    QFETCH(QStringList, entries);
    QFETCH(int, selected);
    QFETCH(QString, box);
    QFETCH(QString, hostLine);

    WindowFixture window;
    window->txtIPConnect->setText(box);
    window->List1->addItems(entries);
    if (selected >= 0)
        window->List1->setCurrentRow(selected);
    // Confirms the setup before the click: adding entries alone must leave nothing selected, index
    // -1, or the rows for the box would test the wrong branch.
    QCOMPARE(window->historyIndex(), selected);
    window->txtURL->setText(QStringLiteral("p"));
    window.click(window->cmdGET);

    QCOMPARE(window->txtOut->text(), request(QStringLiteral("p"), hostLine));
}

void tst_GetButton::requestSentToHttpServerGetsStatusLine()
{
    QTemporaryDir root;
    {
        // The inner scope closes the file, so its contents are written out before the server reads
        // it.
        QFile page(root.filePath(QStringLiteral("index.html")));
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.write("hello from the page\n");
    }

    QProcess server;
    server.setWorkingDirectory(root.path());
    // http.server announces its port on standard output and logs requests on standard error;
    // merging them lets one buffer serve both checks.
    server.setProcessChannelMode(QProcess::MergedChannels);
    // -u stops Python from holding back the announcement in a pipe buffer, and port 0 lets the
    // system choose a free port.
    server.start(QStringLiteral("python3"),
                 {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                  QStringLiteral("0"), QStringLiteral("--bind"), QStringLiteral("127.0.0.1")});
    // Runs on every return from here on, failed checks and the skip included, and before server
    // and root are destroyed, since it is declared after them.
    auto stop = qScopeGuard([&server] {
        server.kill();
        server.waitForFinished(10000);
    });
    if (!server.waitForStarted(10000))
        QSKIP("python3 is not available");

    QByteArray output;
    const QRegularExpression serving(QStringLiteral("Serving HTTP on 127\\.0\\.0\\.1 port (\\d+)"));
    QRegularExpressionMatch match;
    // The macro evaluates this expression repeatedly, so each pass adds what has newly arrived and
    // matches against the whole output so far.
    QTRY_VERIFY_WITH_TIMEOUT((output += server.readAll(),
                              match = serving.match(QString::fromLatin1(output)), match.hasMatch()),
                             10000);
    const QString port = match.captured(1);

    WindowFixture window;
    window->txtIPConnect->setText(QStringLiteral("127.0.0.1"));
    window->txtCRemotePort->setText(port);
    window.click(window->cmdConnect);
    QTRY_VERIFY_WITH_TIMEOUT(window.logHas(QStringLiteral("Connected to 127.0.0.1 - ") + port),
                             10000);

    window->txtURL->setText(QStringLiteral("index.html"));
    window.click(window->cmdGET);
    QVERIFY(window->txtOut->text().contains(QLatin1String("Host: 127.0.0.1\r\n")));
    QCOMPARE(window->ListView1->topLevelItemCount(), 1);
    window.selectRow(0);
    window.click(window->cmdSend);

    // The reply's first bytes, right after the arrival header, are the status line.
    const QRegularExpression statusLine(
        QStringLiteral("-->127\\.0\\.0\\.1 - [0-9,.]+ bytes: \r\n\r\nHTTP/1\\.[01] 200 "));
    QTRY_VERIFY_WITH_TIMEOUT(statusLine.match(window->txtIn->text()).hasMatch(), 10000);
    // The body may come in a later arrival than the status line, so it has a wait of its own.
    QTRY_VERIFY_WITH_TIMEOUT(window->txtIn->text().contains(QLatin1String("hello from the page")),
                             10000);
    QVERIFY(window.informationBoxes.isEmpty());
    // The wait for the port already drained part of the output, so the kept bytes and the rest are
    // searched together.
    QVERIFY2(
        QString::fromLatin1(output + server.readAll()).contains(QLatin1String("GET /index.html")),
        "the server saw the request");
}

QTEST_MAIN(tst_GetButton)
#include "tst_getbutton.moc"
