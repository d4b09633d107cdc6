#include "window/frmmain.h"

#include "base/failure.h"
#include "base/numbers.h"
#include "connection/autoreplycommands.h"
#include "connection/relaycommands.h"
#include "lines/socketline.h"

#include <QLineEdit>
#include <QListWidget>

void frmMain::cmdListen_Click()
{
    // Line 0 may still hold a socket a peer close or an error left open; bound, it
    // would refuse the bind and its number would stay taken for good.
    const int n = takeLine(QStringLiteral("No Free Lines..."));
    if (n == -1)
        return;
    SocketLine *line = createLine(n);
    const QString address = listenAddress(*line);
    try {
        line->bind(toInt32(readNumber(txtPort->text())), address);
        line->listen();
    } catch (const Failure &failure) {
        listenFailed(n, failure);
        return;
    }
    showListening(*line);
    AddLog(QStringLiteral("Listening on ") + line->localIP() + QStringLiteral(" - ") +
           plainDecimal(line->localPort()));
    addRow(RowKind::Listen, n);
}

QString frmMain::listenAddress(const Line &line)
{
    MyIP = chosenAddress(txtIP->text());
    if (historyIndex() < 0) {
        if (MyIP.isEmpty()) {
            MyIP = line.localIP();
            AddLog(QStringLiteral("No IP Selected.  Auto-Selecting ") + MyIP);
        }
        if (FindHistoryEntry(MyIP) == -1)
            List1->addItem(MyIP);
    }
    return MyIP;
}

void frmMain::listenFailed(int n, const Failure &failure)
{
    AddLog(QStringLiteral("ERROR (listen port): ") + spacedDecimal(failure.number()) +
           QStringLiteral(" - ") + failure.description());
    // Line 0 lives with the window, so its number simply stays taken.
    if (n > 0) {
        destroyLine(n);
        mLineInUse[n] = 0;
    }
}

void frmMain::showListening(const Line &line)
{
    MyIP = line.localIP();
    SetTitle(MyIP);
    if (txtIP->text().isEmpty())
        txtIP->setText(MyIP);
}

void frmMain::Winsock_ConnectionRequest(int index, qint32 requestID)
{
    AddLog(QStringLiteral("Connection Request on Winsock #") + spacedDecimal(index));
    // With no free line, the listening line closes the request once we return.
    // Line 0 may still hold a socket a peer close or an error left open.
    const int n = takeLine(QStringLiteral("No free lines to answer connection."));
    if (n == -1)
        return;
    SocketLine *line = createLine(n);
    try {
        line->setLocalPort(0);
        line->accept(requestID);
    } catch (const Failure &failure) {
        AddLog(QStringLiteral("ERROR (accept): ") + spacedDecimal(failure.number()) +
               QStringLiteral(" - ") + failure.description());
        ReleaseLine(n);
        return;
    }
    addRow(RowKind::In, n);
    mAutoReplyCommands->inherit(index, n);
    AddLog(QStringLiteral("Accepted on ") + line->localIP() + QStringLiteral(" - ") +
           plainDecimal(line->localPort()));
    AddLog(QStringLiteral("Accepted to ") + line->remoteHostIP() + QStringLiteral(" - ") +
           plainDecimal(line->remotePort()));
    mRelayCommands->accepted(index, n);
}
