/*
 * Checks how toNative() turns a QHostAddress, a port and a socket family into the raw structure
 * for the socket calls. A table pairs addresses and socket families with the family, text and
 * scope expected back, and the test body runs once per row, reading the structure with inet_ntop.
 * A separate test feeds in a scope naming an absent interface and examines the exception. The %lo
 * rows depend on the machine's own loopback index, looked up while the table is built.
 */
#include "base/failure.h"
#include "lines/nativeaddress.h"

#include <QNetworkInterface>
#include <QTest>

#include <arpa/inet.h>

// An address and port as the socket calls take them: the family the socket needs, an
// IPv4 address mapped into an IPv6 socket, and an IPv6 scope given by interface name or
// number.
class tst_NativeAddress : public QObject
{
    Q_OBJECT

private slots:
    void addressForSocketFamily_data();
    void addressForSocketFamily();
    void unknownInterfaceNameIsAClearFailure();
};

namespace {

// Negative, so it cannot be confused with an AF_ constant sharing the same column.
constexpr int Unreachable = -1;

quint32 loopbackIndex()
{
    return quint32(QNetworkInterface::interfaceIndexFromName(QStringLiteral("lo")));
}

} // namespace

void tst_NativeAddress::addressForSocketFamily_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("socketFamily");
    QTest::addColumn<int>("family"); // what goes out, or Unreachable
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint32>("scope");

    // AF_UNSPEC imposes no family, so the address's own family decides what goes out.
    QTest::newRow("IPv4 on its own") << "127.0.0.1" << AF_UNSPEC << AF_INET << "127.0.0.1" << 0u;
    QTest::newRow("IPv4 into an IPv4 socket")
        << "192.0.2.7" << AF_INET << AF_INET << "192.0.2.7" << 0u;
    QTest::newRow("IPv4 into an IPv6 socket goes mapped")
        << "127.0.0.1" << AF_INET6 << AF_INET6 << "::ffff:127.0.0.1" << 0u;
    QTest::newRow("mapped IPv6 into an IPv4 socket")
        << "::ffff:127.0.0.1" << AF_INET << AF_INET << "127.0.0.1" << 0u;
    QTest::newRow("mapped IPv6 on its own stays IPv6")
        << "::ffff:127.0.0.1" << AF_UNSPEC << AF_INET6 << "::ffff:127.0.0.1" << 0u;
    QTest::newRow("IPv6 loopback") << "::1" << AF_UNSPEC << AF_INET6 << "::1" << 0u;
    // ::1 has no IPv4 form, unlike the mapped address above. The text column stays empty because
    // the test returns before reading it.
    QTest::newRow("IPv6 into an IPv4 socket") << "::1" << AF_INET << Unreachable << "" << 0u;
    // Qt also calls "::" an IPv4 address; bound as ::ffff:0.0.0.0 it would hear IPv4 only.
    QTest::newRow("IPv6 any stays IPv6") << "::" << AF_UNSPEC << AF_INET6 << "::" << 0u;
    QTest::newRow("IPv4 any into an IPv6 socket")
        << "0.0.0.0" << AF_INET6 << AF_INET6 << "::ffff:0.0.0.0" << 0u;
    QTest::newRow("link-local, interface by name")
        << "fe80::1%lo" << AF_UNSPEC << AF_INET6 << "fe80::1" << loopbackIndex();
    // The number is expected back unchanged, so the row does not depend on which interface, if
    // any, has index 7 here.
    QTest::newRow("link-local, interface by number")
        << "fe80::1%7" << AF_INET6 << AF_INET6 << "fe80::1" << 7u;
    QTest::newRow("loopback with a scope")
        << "::1%lo" << AF_UNSPEC << AF_INET6 << "::1" << loopbackIndex();
}

void tst_NativeAddress::addressForSocketFamily()
{
    QFETCH(QString, address);
    QFETCH(int, socketFamily);
    QFETCH(int, family);
    QFETCH(QString, text);
    QFETCH(quint32, scope);
    // Qt gives index 0 for an unknown interface. A 0 here would make the %lo rows expect the same
    // scope as rows without one.
    QVERIFY(loopbackIndex() > 0);
    const QHostAddress from(address);
    QVERIFY(!from.isNull());

    const NativeAddress native = toNative(from, 8080, socketFamily);
    // Having no usable address is reported as length 0, not as an exception. The storage is not
    // examined in that case.
    if (family == Unreachable) {
        QCOMPARE(native.length, socklen_t(0));
        return;
    }
    QCOMPARE(int(native.storage.ss_family), family);
    char written[INET6_ADDRSTRLEN] = {};
    if (family == AF_INET) {
        QCOMPARE(native.length, socklen_t(sizeof(sockaddr_in)));
        const auto *in4 = reinterpret_cast<const sockaddr_in *>(&native.storage);
        QCOMPARE(ntohs(in4->sin_port), quint16(8080));
        QVERIFY(::inet_ntop(AF_INET, &in4->sin_addr, written, sizeof written));
        // sockaddr_in has no scope field, so this checks the row itself: an IPv4 result must not
        // be listed with a scope.
        QCOMPARE(scope, 0u);
    } else {
        QCOMPARE(native.length, socklen_t(sizeof(sockaddr_in6)));
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&native.storage);
        QCOMPARE(ntohs(in6->sin6_port), quint16(8080));
        QVERIFY(::inet_ntop(AF_INET6, &in6->sin6_addr, written, sizeof written));
        // Unlike the port, the scope id is kept in host byte order, so it is compared without
        // conversion.
        QCOMPARE(in6->sin6_scope_id, scope);
    }
    QCOMPARE(QString::fromLatin1(written), text);
}

void tst_NativeAddress::unknownInterfaceNameIsAClearFailure()
{
    try {
        // Reaching the next line means nothing was thrown, and QFAIL then ends the test.
        toNative(QHostAddress(QStringLiteral("fe80::1%nosuch0")), 80);
        QFAIL("an interface that is not here was taken");
    } catch (const Failure &failure) {
        QCOMPARE(failure.number(), FailureNumber::AddressNotAvailable);
        const QString text = failure.description();
        QVERIFY2(text.startsWith(QStringLiteral("Address not available: no network interface "
                                                "named nosuch0 (this machine has ")),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("lo")), qPrintable(text));
    }
}

QTEST_MAIN(tst_NativeAddress)
#include "tst_nativeaddress.moc"
