/*
 * Checks getRequestPieces() without a window: a table of paths and optional hosts goes in, and the
 * joined pieces must equal the expected request byte for byte. The number of pieces and their line
 * endings are checked as well, because joining hides where the text was split. An absent host and
 * an empty one are separate cases.
 */
#include "template/getrequest.h"

#include <QTest>

class tst_GetRequest : public QObject
{
    Q_OBJECT

private slots:
    void request_data();
    void request();
};

namespace {
const QByteArray Accept = "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
                          "application/vnd.ms-excel, application/msword, */*\r\n";
const QByteArray Middle = "Accept-Language: en-us\r\n"
                          "User-Agent: Mozilla/4.0 (compatible; MSIE 5.5; Windows 98)\r\n";
const QByteArray End = "Connection: Keep-Alive\r\n\r\n";
} // namespace

void tst_GetRequest::request_data()
{
    QTest::addColumn<QString>("path");
    // An unset optional means no Host line, while a set but empty one gives "Host: ".
    QTest::addColumn<std::optional<QString>>("host");
    QTest::addColumn<QByteArray>("bytes");
    // The Host line is a piece of its own: 6 with it, 5 without.
    QTest::addColumn<int>("pieces");

    QTest::newRow("index.html for example-host")
        << "index.html" << std::optional<QString>(QStringLiteral("example-host"))
        << "GET /index.html HTTP/1.1\r\n" + Accept + Middle + "Host: example-host\r\n" + End << 6;
    QTest::newRow("no host, no Host line")
        << "index.html" << std::optional<QString>()
        << "GET /index.html HTTP/1.1\r\n" + Accept + Middle + End << 5;
    QTest::newRow("path with its own slash gives two")
        << "/a/b?c=d" << std::optional<QString>(QStringLiteral("10.0.0.2"))
        << "GET //a/b?c=d HTTP/1.1\r\n" + Accept + Middle + "Host: 10.0.0.2\r\n" + End << 6;
    QTest::newRow("empty path") << "" << std::optional<QString>()
                                << "GET / HTTP/1.1\r\n" + Accept + Middle + End << 5;
    // An empty host is still a host when the caller asks for one (a selected empty entry).
    QTest::newRow("empty host given")
        << "x" << std::optional<QString>(QString())
        << "GET /x HTTP/1.1\r\n" + Accept + Middle + "Host: \r\n" + End << 6;
    // The path's trailing blank and the one before the version stand side by side, hence two
    // spaces before HTTP/1.1.
    QTest::newRow("path as typed, blanks and all")
        << " a b " << std::optional<QString>() << "GET / a b  HTTP/1.1\r\n" + Accept + Middle + End
        << 5;
}

void tst_GetRequest::request()
{
    QFETCH(QString, path);
    QFETCH(std::optional<QString>, host);
    QFETCH(QByteArray, bytes);
    QFETCH(int, pieces);

    const QStringList result = getRequestPieces(path, host);
    QCOMPARE(result.size(), pieces);
    QCOMPARE(result.join(QString()).toLatin1(), bytes);
    // Every piece is whole lines, so the caret lands at a line start after each.
    for (const QString &piece : result)
        QVERIFY2(piece.endsWith(QLatin1String("\r\n")), qPrintable(piece));
}

// No application object is created, so the code tested here must do without one.
QTEST_APPLESS_MAIN(tst_GetRequest)
#include "tst_getrequest.moc"
