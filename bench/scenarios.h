#pragma once

#include <QByteArray>
#include <QString>

namespace bench {

// Runs one scenario in this process and prints its figures as key=value lines.
int runChild(const QString &name);

// 80-character lines: 78 characters and CR LF, 13 107 of them.
QByteArray linesPattern();
// Random bytes, NULs and bytes above 0x7F included, but no CR and no LF; 1 MiB of them.
QByteArray randomPattern();
// The last 32 bytes of a flood of total bytes of pattern, which what took it must end with.
QByteArray floodTail(const QByteArray &pattern, qint64 total);

} // namespace bench
