/*
 * Checks two translations of an error into a Failure, which pairs a number with a text:
 * errnoFailure starts from an errno value, socketFailure from a Qt socket error and Qt's own
 * message. Each check is a pair of slots. QtTest calls the slot ending in _data to fill a table,
 * then runs its partner once per row, where QFETCH takes the columns out by name. The tests share
 * no state and open no socket, so covering another mapping takes just another row.
 */
#include "lines/socketfailure.h"

#include <QTest>

#include <cerrno>

// The number and text a user reads for what the system or Qt said went wrong; the log
// shows them as they are, and people look the numbers up.
class tst_SocketFailure : public QObject
{
    Q_OBJECT

private slots:
    void systemErrorReadsAs_data();
    void systemErrorReadsAs();
    void socketErrorReadsAs_data();
    void socketErrorReadsAs();
};

void tst_SocketFailure::systemErrorReadsAs_data()
{
    // Column names and types must match the QFETCH lines in systemErrorReadsAs, because the lookup
    // happens by name at run time.
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("description");

    QTest::newRow("refused") << ECONNREFUSED << 10061 << "Connection refused";
    QTest::newRow("reset") << ECONNRESET << 10054 << "Connection reset by peer";
    QTest::newRow("aborted") << ECONNABORTED << 10053 << "Connection aborted";
    QTest::newRow("timed out") << ETIMEDOUT << 10060 << "Connection timed out";
    QTest::newRow("address in use") << EADDRINUSE << 10048 << "Address already in use";
    QTest::newRow("address not here") << EADDRNOTAVAIL << 10049 << "Address not available";
    QTest::newRow("access") << EACCES << 10013 << "Permission denied";
    // Shares its number and text with EACCES, so the errno value cannot be worked back from a
    // Failure.
    QTest::newRow("not permitted") << EPERM << 10013 << "Permission denied";
    QTest::newRow("network unreachable") << ENETUNREACH << 10051 << "Network is unreachable";
    QTest::newRow("host unreachable") << EHOSTUNREACH << 10065 << "No route to host";
    QTest::newRow("process out of descriptors") << EMFILE << 10024 << "Too many open sockets";
    QTest::newRow("system out of descriptors") << ENFILE << 10024 << "Too many open sockets";
    QTest::newRow("family") << EAFNOSUPPORT << 10047 << "Address family not supported";
    QTest::newRow("too long") << EMSGSIZE << 10040 << "Message too long";
    QTest::newRow("no buffers") << ENOBUFS << 10055 << "No buffer space available";
    // Reads the same as ENOBUFS: a call that would block is reported as a lack of buffer space.
    QTest::newRow("would block") << EAGAIN << 10055 << "No buffer space available";
    // Anything else keeps the system's own words.
    QTest::newRow("invalid argument") << EINVAL << 10000 << "Socket error: Invalid argument";
    // The part after the colon is the system's text for EPIPE, so this row also depends on how the
    // platform words it.
    QTest::newRow("broken pipe") << EPIPE << 10000 << "Socket error: Broken pipe";
}

void tst_SocketFailure::systemErrorReadsAs()
{
    QFETCH(int, error);
    QFETCH(int, number);
    QFETCH(QString, description);
    const Failure failure = errnoFailure(error);
    QCOMPARE(failure.number(), number);
    QCOMPARE(failure.description(), description);
}

void tst_SocketFailure::socketErrorReadsAs_data()
{
    QTest::addColumn<QAbstractSocket::SocketError>("error");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("description");

    // Qt's own words are passed on only where ours say too little without them.
    QTest::newRow("refused") << QAbstractSocket::ConnectionRefusedError << 10061
                             << "Connection refused";
    // Same number and text as ECONNRESET in the errno table, so a peer's close reads alike from
    // either source.
    QTest::newRow("peer closed") << QAbstractSocket::RemoteHostClosedError << 10054
                                 << "Connection reset by peer";
    QTest::newRow("host not found")
        << QAbstractSocket::HostNotFoundError << 11001 << "Host not found";
    QTest::newRow("access") << QAbstractSocket::SocketAccessError << 10013 << "Permission denied";
    // The number matches ENOBUFS but the text differs, which is why both columns are compared.
    QTest::newRow("resources") << QAbstractSocket::SocketResourceError << 10055
                               << "Out of socket resources";
    QTest::newRow("timed out") << QAbstractSocket::SocketTimeoutError << 10060
                               << "Connection timed out";
    QTest::newRow("address in use")
        << QAbstractSocket::AddressInUseError << 10048 << "Address already in use";
    QTest::newRow("address not here")
        << QAbstractSocket::SocketAddressNotAvailableError << 10049 << "Address not available";
    QTest::newRow("network") << QAbstractSocket::NetworkError << 10051
                             << "Network error: Qt's words";
    QTest::newRow("unsupported") << QAbstractSocket::UnsupportedSocketOperationError << 10045
                                 << "Operation not supported: Qt's words";
    // An error without a mapping of its own falls back to 10000, just as EINVAL does in the errno
    // table.
    QTest::newRow("anything else")
        << QAbstractSocket::ProxyConnectionRefusedError << 10000 << "Socket error: Qt's words";
    QTest::newRow("unknown") << QAbstractSocket::UnknownSocketError << 10000
                             << "Socket error: Qt's words";
}

void tst_SocketFailure::socketErrorReadsAs()
{
    QFETCH(QAbstractSocket::SocketError, error);
    QFETCH(int, number);
    QFETCH(QString, description);
    // Every row passes the same message, so a row that expects none of it also proves that it was
    // left out.
    const Failure failure = socketFailure(error, QStringLiteral("Qt's words"));
    QCOMPARE(failure.number(), number);
    QCOMPARE(failure.description(), description);
}

QTEST_MAIN(tst_SocketFailure)
#include "tst_socketfailure.moc"
