#pragma once

#include "base/failure.h"

#include <QAbstractSocket>
#include <QHostAddress>

// A socket's error as the number and text the program reports.
Failure socketFailure(QAbstractSocket::SocketError error, const QString &detail);
// A system call's errno as the number and text the program reports.
Failure errnoFailure(int error);
// Throws Failure (10022) unless port is lowest to 65535.
void checkPort(qint32 port, int lowest);
// Throws Failure (10022) unless the line is closed.
void checkClosed(int state);
// The address a line binds for Listen: a numeric address of this machine, or every
// address of both families for an empty one or "::". Throws Failure for anything else.
QHostAddress bindAddress(const QString &address);
