/*
 * Ends lines and logs why, whether the user, the peer or an error ended them; each of these ways
 * finishes in ReleaseLine. What the log needs from a line, such as its remote address, is read
 * before the line is closed or released. A close by the user also takes the other line of a relay
 * with it.
 */
#include "window/frmmain.h"

#include "base/numbers.h"
#include "connection/relaycommands.h"
#include "connection/sendjobs.h"
#include "lines/line.h"

#include <QTreeWidget>

void frmMain::cmdClose_Click()
{
    // The selection is read afresh on each turn because removing a row shifts those below it: with
    // rows 2 and 5 selected, taking out row 2 turns row 5 into row 4. The loop ends because each
    // turn deselects the row it takes.
    for (;;) {
        const QList<int> selected = selectedRows();
        if (selected.isEmpty())
            return;
        const int row = selected.first();
        QTreeWidgetItem *item = ListView1->topLevelItem(row);
        // Whatever happens below, this row must not be taken again.
        item->setSelected(false);
        const int n = rowLine(row);
        Line *line = n >= 0 && n < LineCount ? Winsock[n].data() : nullptr;
        if (!line) {
            // A row without a line has nothing to close. takeTopLevelItem hands over ownership of
            // the item, so it is deleted here.
            delete ListView1->takeTopLevelItem(row);
            continue;
        }
        closeByUser(n);
    }
}

// uncouple runs before the line is closed, so the pair is gone and cannot report this close as a
// lost partner. The partner's number has to be fetched by that same call, as nothing links the two
// lines afterwards. The second call for the partner then gets -1 from uncouple and goes no
// further.
void frmMain::closeByUser(int n)
{
    Line *line = n >= 0 && n < LineCount ? Winsock[n].data() : nullptr;
    if (!line)
        return;
    const QString ip = line->remoteHostIP();
    QString description = ip;
    const std::optional<RowType> type = rowType(n);
    const bool listenRow = type && type->kind == RowKind::Listen;
    if (listenRow && !type->udp && ip.isEmpty())
        description = QStringLiteral("Listen ") + line->localIP();
    else if (listenRow && type->udp && ip.isEmpty())
        description = QStringLiteral("UDP ") + line->localIP(); // no sender and no Send To yet
    else if (ip.isEmpty())
        description = QStringLiteral("Not Connected");
    // The other line of a relayed connection closes with it, after it.
    const int partner = mRelayCommands->uncouple(n);
    AddLog(QStringLiteral("User Closed Line #") + spacedDecimal(n) + QStringLiteral(" - ") +
           description);
    // Its peer is reset rather than told the stream ended; the log says what it lost.
    if (const qint64 dropped = line->close(); dropped > 0)
        AddLog(QStringLiteral("Line #") + spacedDecimal(n) + QStringLiteral(" reset: ") +
               groupedCount(dropped) +
               (dropped == 1 ? QStringLiteral(" byte not yet sent was dropped")
                             : QStringLiteral(" bytes not yet sent were dropped")));
    ReleaseLine(n);
    if (partner >= 0)
        closeByUser(partner);
}

void frmMain::Winsock_Close(int index)
{
    Line *line = Winsock[index];
    const QString ip = line ? line->remoteHostIP() : QString();
    // A TLS peer that closes without ending TLS may have been cut short.
    QString how = QStringLiteral(": closed connection.");
    // Asked before tlsTruncated, so that a connection this side ended is not logged as cut short
    // by the peer.
    if (line && line->closedBySelf())
        how = QStringLiteral(": connection closed by this side (its relay partner closed, and "
                             "TLS here cannot end one way only: close_notify sent).");
    else if (line && line->tlsTruncated())
        how = QStringLiteral(": closed connection without TLS close_notify (truncated).");
    AddLog(QStringLiteral("Line #") + plainDecimal(index) + QStringLiteral(" - ") + ip + how);
    ReleaseLine(index);
}

void frmMain::Winsock_Error(int index, qint16 number, const QString &description)
{
    logLineError(index, number, description);
    // Before the release, while index still stands for the line that failed.
    mSendJobs->sendEnded(index);
    ReleaseLine(index);
}

void frmMain::logLineError(int index, qint16 number, const QString &description)
{
    AddLog(spacedDecimal(index) + QStringLiteral(" - Winsock Err #") + plainDecimal(number) +
           QStringLiteral(" - ") + description);
}
