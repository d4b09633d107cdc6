#include "window/frmmain.h"

#include "base/numbers.h"
#include "connection/relaycommands.h"
#include "connection/repeatcommands.h"
#include "connection/sendjobs.h"
#include "connection/tlscommands.h"
#include "lines/datagramline.h"
#include "lines/socketline.h"

#include <QTreeWidget>

int frmMain::AllocateLine()
{
    for (int n = 0; n < LineCount; ++n) {
        if (mLineInUse[n] == 0) {
            mLineInUse[n] = 1;
            return n;
        }
    }
    return -1;
}

void frmMain::ReleaseLine(int n)
{
    if (n < 0 || n >= LineCount)
        return;
    mLineInUse[n] = 0;
    // A send still pending on a released line would otherwise hold every later send.
    mSendJobs->sendEnded(n);
    mRepeatCommands->lineReleased(n);
    mRelayCommands->lineReleased(n);
    const int row = findRow(n);
    if (row >= 0)
        delete ListView1->takeTopLevelItem(row);
    if (n > 0)
        destroyLine(n);
}

namespace {
// Line n as a line of that kind: the one it holds, or a new one in place of another kind.
template <typename Kind> Kind *lineOfKind(frmMain &window, int n)
{
    if (auto *line = qobject_cast<Kind *>(window.Winsock[n].data()))
        return line;
    window.destroyLine(n);
    auto *line = new Kind(n, &window);
    window.wireLine(line);
    return line;
}
} // namespace

SocketLine *frmMain::createLine(int n)
{
    return lineOfKind<SocketLine>(*this, n);
}

DatagramLine *frmMain::createDatagramLine(int n)
{
    return lineOfKind<DatagramLine>(*this, n);
}

Line *frmMain::createLine(int n, LineKind kind)
{
    if (kind == LineKind::Datagram)
        return createDatagramLine(n);
    return createLine(n);
}

void frmMain::wireLine(Line *line)
{
    const int n = line->index();
    connect(line, &Line::connectionRequest, this, &frmMain::Winsock_ConnectionRequest);
    connect(line, &Line::dataArrival, this, &frmMain::Winsock_DataArrival);
    connect(line, &Line::connected, this, &frmMain::Winsock_Connect);
    connect(line, &Line::sendProgress, this, &frmMain::Winsock_SendProgress);
    connect(line, &Line::sendComplete, this, &frmMain::Winsock_SendComplete);
    connect(line, &Line::sendFailed, this, &frmMain::Winsock_SendFailed);
    connect(line, &Line::peerClosed, this, &frmMain::Winsock_Close);
    connect(line, &Line::errorOccurred, this, &frmMain::Winsock_Error);
    connect(line, &Line::transientError, this, &frmMain::logLineError);
    connect(line, &Line::encrypted, mTlsCommands, &TlsCommands::onEncrypted);
    connect(line, &Line::tlsProblem, mTlsCommands, &TlsCommands::onProblem);
    Winsock[n] = line;
}

void frmMain::destroyLine(int n)
{
    Line *line = Winsock[n];
    Winsock[n] = nullptr;
    if (!line)
        return;
    line->disconnect(this);
    line->close();
    // The line may be in the middle of delivering one of its own events.
    line->deleteLater();
}

int frmMain::takeLine(const QString &noneFree, LineKind kind)
{
    const int n = AllocateLine();
    if (n == -1) {
        AddLog(noneFree);
        return -1;
    }
    // Line 0 left open by a peer close or an error says so, whatever kind follows it.
    if (Winsock[n])
        closeForReuse(n);
    createLine(n, kind);
    return n;
}

void frmMain::closeForReuse(int n)
{
    Line *line = Winsock[n];
    const int state = line->state();
    if (state == Line::Closing) {
        AddLog(QStringLiteral("Forcing Line #") + spacedDecimal(n) + QStringLiteral(" closed."));
        line->close();
    } else if (state != Line::Closed) {
        AddLog(QStringLiteral("Closing Line #") + spacedDecimal(n) + QStringLiteral(" closed."));
        line->close();
    }
}
