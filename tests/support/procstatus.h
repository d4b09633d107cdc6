/*
 * Reads one numeric field of the running process's status from Linux procfs, afresh on each call.
 */
#pragma once

#include <QByteArray>
#include <QFile>

// A field of /proc/self/status in kB ("VmHWM", "VmRSS"), or -1.
inline qint64 procStatusKb(const char *field)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // The colon makes the whole name match, not just a prefix.
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}
