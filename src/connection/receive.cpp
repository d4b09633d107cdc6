#include "window/frmmain.h"

#include "base/numbers.h"
#include "connection/autoreplycommands.h"
#include "connection/relaycommands.h"
#include "lines/line.h"
#include "window/logpanecommands.h"
#include "window/panemarks.h"

#include <QCheckBox>

void frmMain::Winsock_DataArrival(int index, qint64 bytesTotal)
{
    QPointer<Line> line = Winsock[index];
    if (!line)
        return;
    const qint64 waiting = line->bytesReceived();
    if (waiting != bytesTotal)
        AddLog(QStringLiteral("*** #") + spacedDecimal(index) +
               QStringLiteral("Bytes Received = ") + spacedDecimal(waiting) +
               QStringLiteral(" / Bytes Total = ") + spacedDecimal(bytesTotal));
    // Bytes all the way: the pane makes text only of what it shows.
    // A datagram's sender is known only for the datagram taken now.
    const Line::Peer from = line->arrivalPeer();
    const QString ip = line->arrivalFrom();
    const QByteArray data = line->takeData();
    const QString count = groupedCount(data.size());
    AddLog(spacedDecimal(index) + QStringLiteral(" - ") + ip + QStringLiteral(" - Recv=") + count +
           QStringLiteral(" bytes"));
    // The pane keeps whose data it is, for the views that show it per arrival.
    PaneMark mark{PaneMark::Header, index, from.address.toString(), from.port,
                  mLogPaneCommands->timeStamp()};
    mark.bounded = line->keepsBoundaries();
    mark.direction = mRelayCommands->direction(index);
    // A greyed box counts as checked.
    if (chkHide->checkState() == Qt::Unchecked)
        AddData(
            QStringLiteral("\r\n") + (mark.time.isEmpty() ? QString() : mark.time + u' ') +
                QStringLiteral("-->") + ip + QStringLiteral(" - ") +
                (mark.direction.isEmpty() ? QString() : mark.direction + QStringLiteral(" - ")) +
                count + QStringLiteral(" bytes: \r\n\r\n"),
            mark);
    mark.kind = PaneMark::Arrival;
    AddData(data, mark);
    mAutoReplyCommands->onArrival(index, data, from);
}
