#include "window/frmmain.h"

#include "base/failure.h"
#include "base/numbers.h"
#include "lines/socketline.h"
#include "window/sendpanecommands.h"

#include <QCoreApplication>
#include <QTreeWidget>

void frmMain::cmdSend_Click()
{
    if (const std::optional<QString> msg = mSendPaneCommands->textToSend())
        DoSend(*msg);
}

void frmMain::DoSend(const QString &msg)
{
    const int rows = ListView1->topLevelItemCount();
    int sends = 0;
    for (int row = 0; row < rows && !mClosing; ++row) {
        // Rows can vanish while an earlier send waits: a row that is gone is skipped.
        QTreeWidgetItem *item = ListView1->topLevelItem(row);
        if (!item || !item->isSelected())
            continue;
        SendToLine(rowLine(row), msg);
        ++sends;
    }
    if (sends == 0 && !mClosing)
        showInformation(
            QStringLiteral("No connections selected from the Active Connections windows"));
}

void frmMain::waitForSends()
{
    for (;;) {
        bool pending = false;
        for (int n = 1; n < LineCount && !pending; ++n)
            pending = mSending[n] == -1;
        if (!pending || mClosing)
            return;
        // Sleeps until the next event: no spinning while a peer is slow to read.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

void frmMain::SendToLine(int n, const QString &msg)
{
    waitForSends();
    if (mClosing)
        return;
    const bool valid = n >= 0 && n < LineCount;
    // The line may have been released while we waited.
    QPointer<SocketLine> line = valid ? Winsock[n] : nullptr;
    try {
        if (!line)
            throw Failure(FailureNumber::NotConnected, QStringLiteral("The line is closed"));
        line->sendData(msg);
        mSending[n] = -1;
        AddLog(QStringLiteral("Sent msg to winsock #") + spacedDecimal(n) + QStringLiteral(" - ") +
               line->remoteHostIP());
    } catch (const Failure &failure) {
        const QString description = failure.description();
        if (valid)
            mSending[n] = 0;
        const QString ip = line ? line->remoteHostIP() : QString();
        if (ip.trimmed().isEmpty())
            AddLog(QStringLiteral("Error sending msg to winsock #") + spacedDecimal(n));
        else
            AddLog(QStringLiteral("Error sending msg to winsock #") + spacedDecimal(n) +
                   QStringLiteral(" - ") + ip);
        AddLog(QStringLiteral("Error: ") + description);
    }
}

void frmMain::Winsock_SendProgress(int index, qint32 bytesSent, qint32 bytesRemaining)
{
    SocketLine *line = Winsock[index];
    const QString ip = line ? line->remoteHostIP() : QString();
    AddLog(spacedDecimal(index) + QStringLiteral(" - ") + ip + QStringLiteral(" - Bytes Sent: ") +
           spacedDecimal(bytesSent) + QStringLiteral(" / Bytes Left: ") +
           spacedDecimal(bytesRemaining));
    setRowProgress(index, bytesSent, bytesRemaining);
}

void frmMain::Winsock_SendComplete(int index)
{
    SocketLine *line = Winsock[index];
    const QString ip = line ? line->remoteHostIP() : QString();
    AddLog(spacedDecimal(index) + QStringLiteral(" - ") + ip + QStringLiteral(" - Send Complete"));
    setRowComplete(index);
    mSending[index] = 0;
}
