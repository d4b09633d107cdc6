/*
 * Joins the window to SendJobs in both directions. cmdSend_Click and DoSend hand the send pane's
 * text and the selected lines to the queues; the Winsock_ handlers take a line's reports back and
 * write them to the log and to its row. Completion and failure must both reach sendEnded, which
 * clears the line's mSending flag: without it the line would go on counting as busy and its queue
 * would stand still.
 */
#include "window/frmmain.h"

#include "base/numbers.h"
#include "connection/sendjobs.h"
#include "lines/selectedline.h"
#include "lines/line.h"
#include "window/sendpanecommands.h"

void frmMain::cmdSend_Click()
{
    if (const std::optional<QString> msg = mSendPaneCommands->textToSend())
        DoSend(*msg);
}

void frmMain::DoSend(const QString &msg)
{
    // The rows as they are now: they may come and go before the job's turn.
    const QList<SelectedLine> lines = selectedLines();
    if (lines.isEmpty()) {
        // No box is shown while the window is closing.
        if (!mClosing)
            showInformation(
                QStringLiteral("No connections selected from the Active Connections windows"));
        return;
    }
    mSendJobs->enqueueText(lines, msg);
}

void frmMain::logSendError(int n, const QString &ip, const QString &description)
{
    if (ip.trimmed().isEmpty())
        AddLog(QStringLiteral("Error sending msg to winsock #") + spacedDecimal(n));
    else
        AddLog(QStringLiteral("Error sending msg to winsock #") + spacedDecimal(n) +
               QStringLiteral(" - ") + ip);
    AddLog(QStringLiteral("Error: ") + description);
}

void frmMain::Winsock_SendProgress(int index, qint64 bytesSent, qint64 bytesRemaining)
{
    // The slot may be empty by now; the report is then logged without an address.
    Line *line = Winsock[index];
    const QString ip = line ? line->remoteHostIP() : QString();
    AddLog(spacedDecimal(index) + QStringLiteral(" - ") + ip + QStringLiteral(" - Bytes Sent: ") +
           spacedDecimal(bytesSent) + QStringLiteral(" / Bytes Left: ") +
           spacedDecimal(bytesRemaining));
    setRowProgress(index, bytesSent, bytesRemaining);
}

void frmMain::Winsock_SendComplete(int index)
{
    Line *line = Winsock[index];
    const QString ip = line ? line->remoteHostIP() : QString();
    AddLog(spacedDecimal(index) + QStringLiteral(" - ") + ip + QStringLiteral(" - Send Complete"));
    setRowComplete(index);
    // Last, after the log and the row; the next send does not start inside this call, as sendEnded
    // only posts a run.
    mSendJobs->sendEnded(index);
}

void frmMain::Winsock_SendFailed(int index, const QString &description, qint64 bytesSent)
{
    // The same two lines as a send that fails at once; nothing may then read as done.
    Line *line = Winsock[index];
    logSendError(index, line ? line->remoteHostIP() : QString(), description);
    setRowFailed(index, bytesSent);
    mSendJobs->sendEnded(index);
}
