#pragma once

#include <QHostAddress>

#include <netinet/in.h>
#include <sys/socket.h>

// An address and port as the system's socket calls take them.
struct NativeAddress
{
    sockaddr_storage storage{};
    socklen_t length = 0; // 0: the address cannot be reached from that family

    const sockaddr *data() const { return reinterpret_cast<const sockaddr *>(&storage); }
};

// The family of socket an address is reached from on its own: AF_INET6 for IPv6.
int nativeFamily(const QHostAddress &address);

// address and port for a socket of the given family (AF_UNSPEC: nativeFamily(address)).
// An IPv4 address goes mapped to an IPv6 socket; an IPv6 one cannot go to an IPv4 socket.
// An IPv6 scope may name an interface or give its number. Throws Failure (10049) for a
// scope that names no interface of this machine.
NativeAddress toNative(const QHostAddress &address, quint16 port, int family = AF_UNSPEC);
