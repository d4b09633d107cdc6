#pragma once

#include <QByteArray>
#include <QString>

// Replaces the file at path with bytes, all or nothing: when anything fails (a full disk, a
// folder that is not there) the old file stays as it was. Gives the reason for a failure, or
// an empty text once the whole file is in place.
QString writeWholeFile(const QString &path, const QByteArray &bytes);
