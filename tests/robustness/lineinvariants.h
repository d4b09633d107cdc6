#pragma once

// What must hold between the window's line flags, its rows and its socket objects
// once events have settled; shared by the fault tests and the soak program.

#include "lines/socketline.h"
#include "support/procstatus.h"
#include "window/frmmain.h"

#include <QFile>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTreeWidget>

#include <dirent.h>
#include <sys/socket.h>

#include <array>

namespace robustness {

// Entries of /proc/self/fd, without the one the listing itself holds.
inline int openDescriptors()
{
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int count = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(dir);
    return count - 1;
}

// An RST instead of a FIN: linger on with a zero timeout, then drop the socket.
inline void resetConnection(QAbstractSocket *socket)
{
    const qintptr fd = socket->socketDescriptor();
    if (fd >= 0) {
        const linger hard{1, 0};
        ::setsockopt(int(fd), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    socket->abort();
}

// Everything that disagrees between mLineInUse, mSending, Winsock and ListView1.
// With settled set, objects a released line deletes later must be gone too, and
// every taken line above 0 must have its row.
inline QStringList lineViolations(const frmMain &w, bool settled)
{
    QStringList bad;
    std::array<int, frmMain::LineCount> rows{};
    for (int r = 0; r < w.ListView1->topLevelItemCount(); ++r) {
        const int n = w.rowLine(r);
        if (n < 0 || n >= frmMain::LineCount)
            bad << QStringLiteral("row %1 names no line").arg(r);
        else
            ++rows[n];
    }
    int lines = 0;
    for (int n = 0; n < frmMain::LineCount; ++n) {
        const int inUse = w.mLineInUse[n];
        const int sending = w.mSending[n];
        const Line *line = w.Winsock[n];
        if (line)
            ++lines;
        if (inUse != 0 && inUse != 1)
            bad << QStringLiteral("mLineInUse[%1] = %2").arg(n).arg(inUse);
        if (sending != 0 && sending != -1)
            bad << QStringLiteral("mSending[%1] = %2").arg(n).arg(sending);
        if (sending == -1 && inUse == 0)
            bad << QStringLiteral("send flag left on free line %1").arg(n);
        if (n == 0 && !line)
            bad << QStringLiteral("line 0 has no socket object");
        if (n > 0 && bool(line) != (inUse == 1))
            bad << QStringLiteral("line %1: in use %2 but socket object %3")
                       .arg(n)
                       .arg(inUse)
                       .arg(line ? "present" : "absent");
        if (rows[n] > 1)
            bad << QStringLiteral("line %1 has %2 rows").arg(n).arg(rows[n]);
        if (rows[n] > 0 && inUse == 0)
            bad << QStringLiteral("row left for free line %1").arg(n);
        if (settled && n > 0 && inUse == 1 && rows[n] == 0)
            bad << QStringLiteral("line %1 taken without a row").arg(n);
        if (line && line->index() != n)
            bad << QStringLiteral("Winsock[%1] is line %2").arg(n).arg(line->index());
        if (settled && line) {
            if (line->findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly).size() > 1 ||
                line->findChildren<QTcpServer *>(Qt::FindDirectChildrenOnly).size() > 1)
                bad << QStringLiteral("line %1 holds more than one socket").arg(n);
        }
    }
    if (settled) {
        const auto objects = w.findChildren<SocketLine *>(Qt::FindDirectChildrenOnly);
        if (objects.size() != lines)
            bad << QStringLiteral("%1 socket line objects for %2 lines")
                       .arg(objects.size())
                       .arg(lines);
    }
    return bad;
}

// Nothing left open: no row, no send flag, no line above 0 (line 0 may stay taken
// after a failed listen on it, as designed).
inline QStringList leftBehind(const frmMain &w)
{
    QStringList bad = lineViolations(w, true);
    if (w.ListView1->topLevelItemCount() != 0)
        bad << QStringLiteral("%1 rows left").arg(w.ListView1->topLevelItemCount());
    for (int n = 0; n < frmMain::LineCount; ++n) {
        if (w.mSending[n] != 0)
            bad << QStringLiteral("send flag left on line %1").arg(n);
        if (n > 0 && w.mLineInUse[n] != 0)
            bad << QStringLiteral("line %1 left taken").arg(n);
    }
    return bad;
}

} // namespace robustness
