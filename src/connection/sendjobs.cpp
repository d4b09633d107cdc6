/*
 * Issues queued sends, one at a time on each line, while typed jobs also take turns across lines.
 * What is enqueued goes into a line's queue and run is called, which alternates runLine, for
 * automated sends and steps, with runTyped, for typed jobs, until neither gets further. Both send
 * through issue, which sets the window's mSending flag for the line to -1; sendEnded clears it and
 * posts another run.
 */
#include "connection/sendjobs.h"

#include "base/failure.h"
#include "base/numbers.h"
#include "lines/line.h"
#include "window/frmmain.h"

#include <algorithm>

// mLines has 101 queues indexed by the same number as Winsock, so the two sizes must change
// together.
static_assert(std::tuple_size_v<decltype(frmMain::Winsock)> == 101);

SendJobs::SendJobs(frmMain *window) : QObject(window), mWindow(window)
{
    setObjectName(QStringLiteral("sendJobs"));
}

void SendJobs::enqueue(const QList<SelectedLine> &lines, Issue issue)
{
    if (mStopped)
        return;
    QList<SelectedLine> targets;
    for (const SelectedLine &target : lines) {
        if (target.n >= 0 && target.n < frmMain::LineCount)
            targets.append(target);
    }
    // runTyped reads a job's next line without asking whether there is one, so a job without lines
    // must not be queued.
    if (targets.isEmpty())
        return;
    // Each line keeps the send's place in its own order from now on.
    for (const SelectedLine &target : targets)
        mLines[target.n].entries.push_back(Entry{Entry::Kind::Typed, target, {}, {}});
    mJobs.push_back(Job{targets, 0, std::move(issue)});
    run();
}

void SendJobs::enqueueText(const QList<SelectedLine> &lines, const QString &text)
{
    // A copy: the send pane's text may change before the job's turn comes.
    enqueue(lines, [text](Line &line) { line.sendData(text); });
}

void SendJobs::enqueueOnLine(const SelectedLine &target, Issue issue)
{
    add(target, Entry{Entry::Kind::Send, target, std::move(issue), {}});
}

void SendJobs::enqueueTextOnLine(const SelectedLine &target, const QString &text)
{
    enqueueOnLine(target, [text](Line &line) { line.sendData(text); });
}

void SendJobs::afterSends(const SelectedLine &target, Step step)
{
    add(target, Entry{Entry::Kind::Step, target, {}, std::move(step)});
}

void SendJobs::add(const SelectedLine &target, Entry entry)
{
    if (mStopped || target.n < 0 || target.n >= frmMain::LineCount)
        return;
    mLines[target.n].entries.push_back(std::move(entry));
    run();
}

SelectedLine SendJobs::line(int n) const
{
    SelectedLine selected;
    selected.n = n;
    if (n >= 0 && n < frmMain::LineCount && mWindow->Winsock[n]) {
        selected.line = mWindow->Winsock[n];
        selected.connection = selected.line->connectionId();
    }
    return selected;
}

// An entry of a typed job still waiting for its turn across lines counts as well.
bool SendJobs::busy(int n) const
{
    if (n < 0 || n >= frmMain::LineCount)
        return false;
    return mWindow->mSending[n] == -1 || !mLines[n].entries.empty();
}

// The next send is posted, not issued here, so that the handler reporting this end returns first.
void SendJobs::sendEnded(int n)
{
    if (n < 0 || n >= frmMain::LineCount)
        return;
    mWindow->mSending[n] = 0;
    mLines[n].typed = false;
    postRun();
}

// The flag goes up first and the loops test it on every round, so a stop that comes from inside a
// step also ends the run under way. A send already in progress is not taken back.
void SendJobs::stop()
{
    mStopped = true;
    mJobs.clear();
    for (LineQueue &queue : mLines)
        queue.entries.clear();
}

void SendJobs::postRun()
{
    // One posted run serves however many sends end before it comes.
    if (mRunPosted || mStopped)
        return;
    const bool idle =
        mJobs.empty() && std::all_of(mLines.begin(), mLines.end(),
                                     [](const LineQueue &q) { return q.entries.empty(); });
    if (idle)
        return;
    mRunPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the run, so that a send ending during it can post another.
            mRunPosted = false;
            run();
        },
        Qt::QueuedConnection);
}

bool SendJobs::typedInProgress() const
{
    // Line 0's own send never holds the others.
    for (int n = 1; n < frmMain::LineCount; ++n) {
        if (mWindow->mSending[n] == -1 && mLines[n].typed)
            return true;
    }
    return false;
}

bool SendJobs::isCurrent(const SelectedLine &target) const
{
    return mWindow->currentLine(target) != nullptr;
}

void SendJobs::run()
{
    // A step run from here may give the queues more work: the loop below takes it.
    if (mRunning)
        return;
    mRunning = true;
    // Goes round until nothing moves, because one kind of work can free the other: a typed send
    // that fails at once leaves its line free for the step queued behind it.
    for (bool moved = true; moved && !mStopped;) {
        moved = false;
        for (int n = 0; n < frmMain::LineCount; ++n) {
            // The call stands left of the || so that it is made even when moved is already true.
            if (!mLines[n].entries.empty())
                moved = runLine(n) || moved;
        }
        moved = runTyped() || moved;
    }
    mRunning = false;
}

bool SendJobs::runLine(int n)
{
    LineQueue &queue = mLines[n];
    bool moved = false;
    while (!mStopped && mWindow->mSending[n] != -1) {
        auto next = queue.entries.begin();
        // A typed send to a connection that has gone holds up no one: its job takes the
        // failure path when its turn comes.
        while (next != queue.entries.end() && next->kind == Entry::Kind::Typed &&
               !isCurrent(next->target))
            ++next;
        // A typed send to a live connection keeps its place: what was given to the line after it
        // waits until runTyped has issued it.
        if (next == queue.entries.end() || next->kind == Entry::Kind::Typed)
            break;
        // Moved out and erased before it runs, since running it may add to this queue and make the
        // iterator invalid.
        Entry entry = std::move(*next);
        queue.entries.erase(next);
        moved = true;
        if (entry.kind == Entry::Kind::Send)
            issue(entry.target, entry.issue, false);
        else
            entry.step();
    }
    return moved;
}

bool SendJobs::runTyped()
{
    bool moved = false;
    while (!mStopped && !mJobs.empty() && !typedInProgress()) {
        Job &job = mJobs.front();
        const SelectedLine target = job.lines.at(job.next);
        LineQueue &queue = mLines[target.n];
        // The job's place in its line's order is the first typed entry there.
        const auto place =
            std::find_if(queue.entries.begin(), queue.entries.end(),
                         [](const Entry &e) { return e.kind == Entry::Kind::Typed; });
        if (isCurrent(target) &&
            (mWindow->mSending[target.n] == -1 || place != queue.entries.begin()))
            break;
        if (place != queue.entries.end())
            queue.entries.erase(place);
        // Copied, because pop_front destroys the job before its last send is issued.
        Issue payload = job.issue;
        if (++job.next == job.lines.size())
            mJobs.pop_front();
        issue(target, payload, true);
        moved = true;
    }
    return moved;
}

// A Failure ends here, in the log, and is not passed on, so one line's failure does not stop the
// queues. The flags are set only once the payload was taken without a throw.
void SendJobs::issue(const SelectedLine &target, const Issue &issue, bool typed)
{
    const int n = target.n;
    // Gone, or its number taken by another connection: that one must not get the data.
    QPointer<Line> line = mWindow->currentLine(target);
    try {
        if (!line)
            throw Failure(FailureNumber::NotConnected, QStringLiteral("The line is closed"));
        issue(*line);
        mWindow->mSending[n] = -1;
        mLines[n].typed = typed;
        mWindow->AddLog(QStringLiteral("Sent msg to winsock #") + spacedDecimal(n) +
                        QStringLiteral(" - ") + line->remoteHostIP());
    } catch (const Failure &failure) {
        const QString description = failure.description();
        // A flag of the number's new connection is not ours to clear.
        if (line) {
            mWindow->mSending[n] = 0;
            mLines[n].typed = false;
        }
        mWindow->logSendError(n, line ? line->remoteHostIP() : QString(), description);
    }
}
