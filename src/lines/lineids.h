#pragma once

#include <QHostAddress>
#include <QString>

// Shared by every kind of line, so a line made anew at a number never repeats an id
// that an earlier line of another kind had there.
quint64 nextConnectionId();

// An IPv4 sender that reached a socket of both families comes mapped into IPv6; a line
// names it, and answers it, as the IPv4 address it is.
QHostAddress plainAddress(const QHostAddress &address);
// An IPv4 address written as such even when it came mapped into IPv6.
QString plainAddressText(const QHostAddress &address);
