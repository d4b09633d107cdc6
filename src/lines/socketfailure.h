#pragma once

#include "base/failure.h"

#include <QAbstractSocket>

// A socket's error as the number and text the program reports.
Failure socketFailure(QAbstractSocket::SocketError error, const QString &detail);
// A system call's errno as the number and text the program reports.
Failure errnoFailure(int error);
// Throws Failure (10022) unless port is lowest to 65535.
void checkPort(qint32 port, int lowest);
