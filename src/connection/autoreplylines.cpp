/*
 * Answers arrivals on the lines that have auto reply on, and works the menu command that switches
 * it. onArrival matches the bytes and hands the matches to answer, which sends at once or queues
 * them per line in mReplies. replyDue sends what has come due and sets one timer, shared by the
 * lines, for the earliest reply still waiting. State is tied to a line's number and its connection
 * id together, because a number can pass to another connection.
 */
#include "connection/autoreplycommands.h"

#include "base/numbers.h"
#include "connection/sendjobs.h"
#include "lines/line.h"
#include "lines/selectedline.h"
#include "window/commandaction.h"
#include "window/frmmain.h"

#include <QAction>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <limits>

// The class sizes its own per-line arrays as 101 by hand; this stops the build if the window's
// array gets another size.
static_assert(std::tuple_size_v<decltype(frmMain::Winsock)> == 101);

void AutoReplyCommands::installToggle()
{
    mToggle = addCommand(mWindow->ListView1, "actAutoReply", QStringLiteral("Auto Reply"),
                         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
    mToggle->setCheckable(true);
    // triggered and not toggled: showSelection sets the check mark from code, which emits toggled
    // and would then switch lines merely by selecting them.
    connect(mToggle, &QAction::triggered, this, &AutoReplyCommands::toggleSelected);
    // The check mark says whether every selected line answers.
    connect(mWindow->ListView1, &QTreeWidget::itemSelectionChanged, this,
            &AutoReplyCommands::showSelection);
}

// The id stored by setOn must still be the line's own, so a number taken over by a new connection
// reads as off without anyone having to clear it.
bool AutoReplyCommands::isOn(int n) const
{
    if (n < 0 || n >= frmMain::LineCount)
        return false;
    const Line *line = mWindow->Winsock[n];
    return mLines[n].on && line && line->connectionId() == mLines[n].connection;
}

// Starts with a fresh MatchState as well, so that nothing received before the switch counts
// towards a later match. Without a line the entry is stored as off.
void AutoReplyCommands::setOn(int n, bool on)
{
    if (n < 0 || n >= frmMain::LineCount)
        return;
    const Line *line = mWindow->Winsock[n];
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
        // Qt has already flipped the check mark when triggered arrives; with no line to switch it
        // is flipped back.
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

void AutoReplyCommands::onArrival(int n, const QByteArray &data, const Line::Peer &from)
{
    if (!isOn(n) || mMatcher.isEmpty())
        return;
    // A datagram is a message of its own: nothing of the one before it is matched with it.
    if (mWindow->Winsock[n]->keepsBoundaries())
        mLines[n].match = MatchState();
    // On a stream the state carries over from one arrival to the next, so a text cut in two by the
    // network can still match.
    const QList<ReplyMatch> matches = mMatcher.match(mLines[n].match, data);
    if (!matches.isEmpty())
        answer(n, matches, from);
}

void AutoReplyCommands::answer(int n, const QList<ReplyMatch> &matches, const Line::Peer &to)
{
    if (n < 0 || n >= frmMain::LineCount)
        return;
    const SelectedLine target = mWindow->sendJobs()->line(n);
    LineReplies &line = mReplies[n];
    // A connection about to be closed by a reply answers nothing more.
    if (target.connection != 0 && line.closing == target.connection)
        return;
    // Replies still waiting for a connection that has gone take their failure path now
    // instead of holding up the new one's.
    while (!line.waiting.empty() && line.waiting.front().target.connection != target.connection) {
        const WaitingReply gone = std::move(line.waiting.front());
        line.waiting.pop_front();
        reply(gone);
    }
    if (!mClock.isValid())
        mClock.start();
    for (const ReplyMatch &match : matches) {
        mWindow->AddLog(QStringLiteral("Auto reply on line #") + spacedDecimal(n) +
                        QStringLiteral(": rule \"") + match.name + QLatin1Char('"'));
        // A negative delay counts as 0. With the clock at 1000, a match with delay 500 is due at
        // 1500; a second one with delay 0 is due at 1000 but queued behind it, so both go at 1500,
        // in order.
        WaitingReply waiting{target, to, match.reply, match.closeAfter,
                             mClock.elapsed() + std::max(match.delayMs, 0)};
        // Stream order: a reply waits for the ones before it, however short its own delay.
        if (line.waiting.empty() && match.delayMs <= 0)
            reply(waiting);
        else
            line.waiting.push_back(std::move(waiting));
        if (match.closeAfter) {
            // Kept as a connection id, so the next connection on this number is not silenced by
            // it. Matches after the closing one are dropped.
            line.closing = target.connection;
            break;
        }
    }
    replyDue();
}

// Latin-1 gives each byte one character of the same value, so the bytes pass through the text
// unchanged. The close is registered after the send is queued, and holds the window by QPointer
// because it may run when the window has gone.
void AutoReplyCommands::reply(const WaitingReply &waiting)
{
    // A line gone meanwhile takes the normal failure path of a send.
    SendJobs *jobs = mWindow->sendJobs();
    jobs->enqueueOnLine(waiting.target,
                        [text = QString::fromLatin1(waiting.bytes), to = waiting.to](Line &line) {
                            line.sendDataTo(text, to);
                        });
    if (!waiting.closeAfter)
        return;
    QPointer<frmMain> window(mWindow);
    jobs->afterSends(waiting.target, [window, target = waiting.target] {
        // Once the reply has gone out whole, as Close would.
        if (window && window->currentLine(target))
            window->closeByUser(target.n);
    });
}

// Only the front of each queue is looked at: a later reply with an earlier due time must still
// wait for it, and must not set the timer either. next stays -1 when nothing waits.
void AutoReplyCommands::replyDue()
{
    const qint64 now = mClock.isValid() ? mClock.elapsed() : 0;
    qint64 next = -1;
    for (LineReplies &line : mReplies) {
        while (!line.waiting.empty() && line.waiting.front().due <= now) {
            const WaitingReply due = std::move(line.waiting.front());
            line.waiting.pop_front();
            reply(due);
        }
        if (!line.waiting.empty() && (next < 0 || line.waiting.front().due < next))
            next = line.waiting.front().due;
    }
    if (next < 0) {
        if (mReplyTimer)
            mReplyTimer->stop();
        return;
    }
    if (!mReplyTimer) {
        mReplyTimer = new QTimer(this);
        mReplyTimer->setSingleShot(true);
        mReplyTimer->setTimerType(Qt::PreciseTimer);
        connect(mReplyTimer, &QTimer::timeout, this, &AutoReplyCommands::replyDue);
    }
    // The timer takes an int of milliseconds. A longer wait is cut to the largest int; the timeout
    // then finds nothing due and sets the timer again for the remainder.
    mReplyTimer->start(int(std::min<qint64>(next - now, std::numeric_limits<int>::max())));
}
