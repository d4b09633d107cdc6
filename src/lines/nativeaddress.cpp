/*
 * Turns a Qt address and port into the bytes that socket calls take, laid out for the family of
 * the socket rather than by the address alone. toNative() starts from zeroed storage and sets the
 * length once a layout is filled in, so a length of 0 tells the caller there is nothing to pass
 * on. IPv6 addresses also go through scopeIndex(), which may throw.
 */
#include "lines/nativeaddress.h"

#include "base/failure.h"

#include <QNetworkInterface>
#include <QStringList>

#include <cstring>

namespace {

// The interface an IPv6 scope names, 0 for none.
quint32 scopeIndex(const QString &scope)
{
    if (scope.isEmpty())
        return 0;
    bool numeric = false;
    const uint id = scope.toUInt(&numeric);
    // A number is taken as it stands, without looking for such an interface: "7" gives 7, while a
    // name has to be found on this machine.
    if (numeric)
        return id;
    if (const int index = QNetworkInterface::interfaceIndexFromName(scope); index > 0)
        return quint32(index);
    // Left to the system, a scope of 0 on a link-local address fails as "Invalid argument".
    QStringList names;
    for (const QNetworkInterface &each : QNetworkInterface::allInterfaces())
        names.append(each.name());
    throw Failure(FailureNumber::AddressNotAvailable,
                  QStringLiteral("Address not available: no network interface named %1 (this "
                                 "machine has %2)")
                      .arg(scope, names.join(QStringLiteral(", "))));
}

} // namespace

int nativeFamily(const QHostAddress &address)
{
    return address.protocol() == QAbstractSocket::IPv6Protocol ? AF_INET6 : AF_INET;
}

NativeAddress toNative(const QHostAddress &address, quint16 port, int family)
{
    if (family == AF_UNSPEC)
        family = nativeFamily(address);
    NativeAddress out;
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (family == AF_INET) {
        // Nothing is thrown here, so callers that name AF_INET themselves must check the length.
        if (!isV4)
            return out;
        auto *in4 = reinterpret_cast<sockaddr_in *>(&out.storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        in4->sin_addr.s_addr = htonl(v4);
        out.length = sizeof(sockaddr_in);
        return out;
    }
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(&out.storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    // Qt calls "::" an IPv4 address too; an IPv6 address keeps its own bytes.
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, bytes.c, sizeof bytes.c);
        in6->sin6_scope_id = scopeIndex(address.scopeId());
    } else if (isV4) {
        // The first ten bytes are already zero. Octets 10, 0, 0, 1 end up as ff ff 0a 00 00 01
        // behind them.
        in6->sin6_addr.s6_addr[10] = 0xff;
        in6->sin6_addr.s6_addr[11] = 0xff;
        const quint32 net = htonl(v4);
        std::memcpy(&in6->sin6_addr.s6_addr[12], &net, sizeof net);
    }
    out.length = sizeof(sockaddr_in6);
    return out;
}
