#include "window/frmmain.h"

#include "base/failure.h"
#include "base/numbers.h"
#include "lines/selectedline.h"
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
    // The rows as they are now: the waits below let rows and lines come and go.
    const QList<SelectedLine> lines = selectedLines();
    if (lines.isEmpty()) {
        if (!mClosing)
            showInformation(
                QStringLiteral("No connections selected from the Active Connections windows"));
        return;
    }
    // A copy: msg may be the send pane's own text, which the user can change during a wait.
    const QString text = msg;
    sendToLines(lines, [&text](SocketLine &line) { line.sendData(text); });
}

void frmMain::sendToLines(const QList<SelectedLine> &lines,
                          const std::function<void(SocketLine &)> &issue)
{
    for (const SelectedLine &target : lines) {
        waitForSends();
        if (mClosing)
            return;
        issueSend(target, issue);
    }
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
    const QString text = msg;
    waitForSends();
    if (mClosing)
        return;
    // Whatever line n holds once the wait is over.
    SelectedLine target;
    target.n = n;
    if (n >= 0 && n < LineCount && Winsock[n]) {
        target.line = Winsock[n];
        target.connection = target.line->connectionId();
    }
    issueSend(target, [&text](SocketLine &line) { line.sendData(text); });
}

void frmMain::issueSend(const SelectedLine &target, const std::function<void(SocketLine &)> &issue)
{
    const int n = target.n;
    // Gone, or its number taken by another connection: that one must not get the data.
    QPointer<SocketLine> line = currentLine(target);
    try {
        if (!line)
            throw Failure(FailureNumber::NotConnected, QStringLiteral("The line is closed"));
        issue(*line);
        mSending[n] = -1;
        AddLog(QStringLiteral("Sent msg to winsock #") + spacedDecimal(n) + QStringLiteral(" - ") +
               line->remoteHostIP());
    } catch (const Failure &failure) {
        const QString description = failure.description();
        // A flag of the number's new connection is not ours to clear.
        if (line)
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
