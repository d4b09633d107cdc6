#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The pieces of an HTTP/1.1 GET request, in the order they go into the send pane.
// Without a host there is no Host line.
QStringList getRequestPieces(const QString &path, const std::optional<QString> &host);
