/*
 * Opens outgoing connections: takes a free line, starts it towards the entered address and port,
 * and adds its row. A Failure thrown on the way is logged and the line released. Winsock_Connect
 * logs the connection separately, once it is made.
 */
#include "window/frmmain.h"

#include "base/failure.h"
#include "base/numbers.h"
#include "lines/socketline.h"

#include <QLineEdit>
#include <QListWidget>

void frmMain::cmdConnect_Click()
{
    // Comes before takeLine, so a newly typed address joins the history even when no line is free.
    const QString addr = connectAddress();
    const int n = takeLine(QStringLiteral("No Free Lines to call..."));
    if (n == -1)
        return;
    SocketLine *line = createLine(n);
    // The ports are read inside the try, so a Failure raised by reading them releases the line
    // too.
    try {
        line->setLocalPort(toInt32(readNumber(txtCPort->text())));
        line->connectTo(addr, toInt32(readNumber(txtCRemotePort->text())));
    } catch (const Failure &failure) {
        connectFailed(n, failure);
        return;
    }
    AddLog(QStringLiteral("Connected on ") + line->localIP() + QStringLiteral(" - ") +
           plainDecimal(line->localPort()));
    AddLog(QStringLiteral("Connecting to ") + line->remoteHost() + QStringLiteral(" - ") +
           plainDecimal(line->remotePort()));
    addRow(RowKind::Out, n);
}

QString frmMain::connectAddress()
{
    const QString addr = chosenAddress(txtIPConnect->text());
    // Adds the address only when no history entry is chosen and the list does not hold it yet,
    // which keeps duplicates out.
    if (historyIndex() < 0 && FindHistoryEntry(addr) == -1)
        List1->addItem(addr);
    return addr;
}

void frmMain::connectFailed(int n, const Failure &failure)
{
    AddLog(QStringLiteral("ERROR (connect): ") + spacedDecimal(failure.number()) +
           QStringLiteral(" - ") + failure.description());
    ReleaseLine(n);
}

void frmMain::Winsock_Connect(int index)
{
    Line *line = Winsock[index];
    if (!line)
        return;
    AddLog(QStringLiteral("Connected to ") + line->remoteHost() + QStringLiteral(" - ") +
           plainDecimal(line->remotePort()));
}
