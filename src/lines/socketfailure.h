#pragma once

#include "base/failure.h"

#include <QAbstractSocket>

// A socket's error as the number and text the program reports.
Failure socketFailure(QAbstractSocket::SocketError error, const QString &detail);
