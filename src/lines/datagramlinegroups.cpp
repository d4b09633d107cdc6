/*
 * Joins and leaves multicast groups on a bound line and keeps the list of them in mGroups.
 * joinGroup settles every refusal it can before it touches the socket, then joins through Qt or,
 * for an IPv4 group on a socket of both families, through ipv4Membership. leaveGroup makes the
 * same choice from the socket's local address, so a group is left by the way it was joined. An
 * entry is added only after the system accepted the group, and close empties the list through
 * leaveGroup while the socket is still there.
 */
#include "lines/datagramline.h"

#include "base/failure.h"
#include "lines/socketfailure.h"

#include <QNetworkInterface>
#include <QUdpSocket>

#include <cerrno>

#include <netinet/in.h>
#include <sys/socket.h>

// On Linux a datagram to a group reaches a socket bound to the wildcard address of the
// group's family or to the group address itself, never one bound to a unicast address.
// A line on every address of both families (an empty address or "::") hears groups of
// both: Qt refuses an IPv4 group on such a socket, but Linux takes it, so the line asks
// the system itself.
void DatagramLine::joinGroup(const QString &group, const QString &interfaceName)
{
    checkBound(QStringLiteral("Joining a multicast group"));
    QHostAddress address;
    // Only a literal address is accepted; a host name does not parse and is refused here, without
    // a lookup.
    if (!address.setAddress(group.trimmed()) || !address.isMulticast())
        throw Failure(FailureNumber::InvalidArgument,
                      QStringLiteral("not a multicast group address: %1 (IPv4 224.0.0.0 to "
                                     "239.255.255.255, IPv6 ff00::/8)")
                          .arg(group));
    // Stays invalid when no name is given, which leaves the choice of interface to the system.
    QNetworkInterface iface;
    const QString ifaceName = interfaceName.trimmed();
    if (!ifaceName.isEmpty()) {
        iface = QNetworkInterface::interfaceFromName(ifaceName);
        if (!iface.isValid()) {
            QStringList names;
            for (const QNetworkInterface &each : QNetworkInterface::allInterfaces())
                names.append(each.name());
            throw Failure(FailureNumber::InvalidArgument,
                          QStringLiteral("no network interface named %1 (this machine has %2)")
                              .arg(ifaceName, names.join(QStringLiteral(", "))));
        }
    }
    // A group is known by its address alone, so joining it again on a second interface is refused
    // too. leaveGroup relies on this, as it is given no interface.
    for (const Group &joined : std::as_const(mGroups)) {
        if (joined.address == address)
            throw Failure(FailureNumber::InvalidArgument,
                          QStringLiteral("already a member of %1").arg(address.toString()));
    }
    const QHostAddress local = mSocket->localAddress();
    const bool v4Group = address.protocol() == QAbstractSocket::IPv4Protocol;
    const bool bothFamilies = local == QHostAddress(QHostAddress::Any);
    const bool hears =
        local == address || bothFamilies ||
        local == QHostAddress(v4Group ? QHostAddress::AnyIPv4 : QHostAddress::AnyIPv6);
    if (!hears)
        throw Failure(FailureNumber::InvalidArgument,
                      QStringLiteral("a line listening on %1 hears no %2 group; Listen on %3 or "
                                     "on the group address")
                          .arg(localIP(), v4Group ? QStringLiteral("IPv4") : QStringLiteral("IPv6"),
                               v4Group ? QStringLiteral("0.0.0.0") : QStringLiteral("::")));
    if (v4Group && bothFamilies) {
        if (const int error = ipv4Membership(IP_ADD_MEMBERSHIP, address, iface))
            throw Failure(errnoFailure(error).number(),
                          QStringLiteral("cannot join %1: %2")
                              .arg(address.toString(), errnoFailure(error).description()));
        // The name is kept, not the interface object, and is looked up again when the group is
        // left.
        mGroups.append({address, ifaceName});
        return;
    }
    const bool joined = iface.isValid() ? mSocket->joinMulticastGroup(address, iface)
                                        : mSocket->joinMulticastGroup(address);
    if (!joined) {
        const Failure failure = socketFailure(mSocket->error(), mSocket->errorString());
        throw Failure(
            failure.number(),
            QStringLiteral("cannot join %1: %2").arg(address.toString(), mSocket->errorString()));
    }
    mGroups.append({address, ifaceName});
}

int DatagramLine::ipv4Membership(int option, const QHostAddress &group,
                                 const QNetworkInterface &iface)
{
    ip_mreqn request{};
    request.imr_multiaddr.s_addr = htonl(group.toIPv4Address());
    // Index 0 lets the system pick the interface.
    request.imr_ifindex = iface.isValid() ? iface.index() : 0;
    if (::setsockopt(int(mSocket->socketDescriptor()), IPPROTO_IP, option, &request,
                     sizeof request) != 0)
        return errno;
    return 0;
}

void DatagramLine::leaveGroup(const QString &group)
{
    const QHostAddress address(group.trimmed());
    for (qsizetype i = 0; i < mGroups.size(); ++i) {
        // Text that is no address gives a null one, which matches no entry, so the call ends in
        // the throw below.
        if (address.isNull() || mGroups.at(i).address != address)
            continue;
        // The entry goes before the system is asked and the answer is not looked at, so close's
        // loop moves on even if the drop fails.
        const Group left = mGroups.takeAt(i);
        const QNetworkInterface iface = QNetworkInterface::interfaceFromName(left.interfaceName);
        if (mSocket && left.address.protocol() == QAbstractSocket::IPv4Protocol &&
            mSocket->localAddress() == QHostAddress(QHostAddress::Any)) {
            ipv4Membership(IP_DROP_MEMBERSHIP, left.address, iface);
        } else if (mSocket) {
            if (left.interfaceName.isEmpty())
                mSocket->leaveMulticastGroup(left.address);
            else
                mSocket->leaveMulticastGroup(left.address, iface);
        }
        // The removal has shifted the later entries, and no second one can have this address, so
        // the search stops here.
        return;
    }
    throw Failure(FailureNumber::InvalidArgument,
                  QStringLiteral("not a member of %1").arg(group.trimmed()));
}

// Lists the addresses in the order they were joined, without their interfaces.
QStringList DatagramLine::groups() const
{
    QStringList names;
    for (const Group &group : mGroups)
        names.append(group.address.toString());
    return names;
}
