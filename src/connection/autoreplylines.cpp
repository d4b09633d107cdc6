#include "connection/autoreplycommands.h"

#include "base/numbers.h"
#include "connection/sendjobs.h"
#include "lines/selectedline.h"
#include "lines/socketline.h"
#include "window/commandaction.h"
#include "window/frmmain.h"

#include <QAction>
#include <QTimer>
#include <QTreeWidget>

static_assert(std::tuple_size_v<decltype(frmMain::Winsock)> == 101);

void AutoReplyCommands::installToggle()
{
    mToggle = addCommand(mWindow->ListView1, "actAutoReply", QStringLiteral("Auto Reply"),
                         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
    mToggle->setCheckable(true);
    connect(mToggle, &QAction::triggered, this, &AutoReplyCommands::toggleSelected);
    // The check mark says whether every selected line answers.
    connect(mWindow->ListView1, &QTreeWidget::itemSelectionChanged, this,
            &AutoReplyCommands::showSelection);
}

bool AutoReplyCommands::isOn(int n) const
{
    if (n < 0 || n >= frmMain::LineCount)
        return false;
    const SocketLine *line = mWindow->Winsock[n];
    return mLines[n].on && line && line->connectionId() == mLines[n].connection;
}

void AutoReplyCommands::setOn(int n, bool on)
{
    if (n < 0 || n >= frmMain::LineCount)
        return;
    const SocketLine *line = mWindow->Winsock[n];
    mLines[n] = LineState{on && line, line ? line->connectionId() : 0, MatchState()};
}

void AutoReplyCommands::inherit(int listener, int accepted)
{
    if (isOn(listener))
        setOn(accepted, true);
}

void AutoReplyCommands::toggleSelected(bool on)
{
    const QList<SelectedLine> lines = mWindow->selectedLines();
    if (lines.isEmpty()) {
        mToggle->setChecked(!on);
        mWindow->showInformation(noneSelectedText());
        return;
    }
    for (const SelectedLine &target : lines) {
        if (mWindow->currentLine(target))
            setOn(target.n, on);
        mWindow->AddLog(QStringLiteral("Auto Reply ") +
                        (on ? QStringLiteral("on") : QStringLiteral("off")) +
                        QStringLiteral(" for line #") + spacedDecimal(target.n));
    }
}

void AutoReplyCommands::showSelection()
{
    const QList<SelectedLine> lines = mWindow->selectedLines();
    bool all = !lines.isEmpty();
    for (const SelectedLine &target : lines)
        all = all && isOn(target.n);
    mToggle->setChecked(all);
}

void AutoReplyCommands::onArrival(int n, const QByteArray &data)
{
    if (!isOn(n) || mMatcher.isEmpty())
        return;
    const QList<ReplyMatch> matches = mMatcher.match(mLines[n].match, data);
    for (const ReplyMatch &match : matches) {
        mWindow->AddLog(QStringLiteral("Auto reply on line #") + spacedDecimal(n) +
                        QStringLiteral(": rule \"") + match.name + QLatin1Char('"'));
        const SelectedLine target = mWindow->sendJobs()->line(n);
        if (match.delayMs <= 0) {
            reply(target, match.reply);
            continue;
        }
        QTimer::singleShot(match.delayMs, this,
                           [this, target, bytes = match.reply] { reply(target, bytes); });
    }
}

void AutoReplyCommands::reply(const SelectedLine &target, const QByteArray &bytes)
{
    // A line gone meanwhile takes the normal failure path of a send.
    mWindow->sendJobs()->enqueueText({target}, QString::fromLatin1(bytes));
}
