#include "connection/sendjobs.h"

#include "base/failure.h"
#include "base/numbers.h"
#include "lines/socketline.h"
#include "window/frmmain.h"

SendJobs::SendJobs(frmMain *window) : QObject(window), mWindow(window)
{
    setObjectName(QStringLiteral("sendJobs"));
}

void SendJobs::enqueue(const QList<SelectedLine> &lines, Issue issue)
{
    if (mStopped || lines.isEmpty())
        return;
    mJobs.push_back(Job{lines, 0, std::move(issue)});
    run();
}

void SendJobs::enqueueText(const QList<SelectedLine> &lines, const QString &text)
{
    // A copy: the send pane's text may change before the job's turn comes.
    enqueue(lines, [text](SocketLine &line) { line.sendData(text); });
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

bool SendJobs::busy(int n) const
{
    if (n >= 0 && n < frmMain::LineCount && mWindow->mSending[n] == -1)
        return true;
    for (const Job &job : mJobs) {
        for (qsizetype i = job.next; i < job.lines.size(); ++i) {
            if (job.lines.at(i).n == n)
                return true;
        }
    }
    return false;
}

void SendJobs::sendEnded(int n)
{
    if (n < 0 || n >= frmMain::LineCount)
        return;
    mWindow->mSending[n] = 0;
    postRun();
}

void SendJobs::stop()
{
    mStopped = true;
    mJobs.clear();
}

void SendJobs::postRun()
{
    if (mRunPosted || mJobs.empty())
        return;
    mRunPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            mRunPosted = false;
            run();
        },
        Qt::QueuedConnection);
}

bool SendJobs::anyInProgress() const
{
    // Line 0's own send never holds the others.
    for (int n = 1; n < frmMain::LineCount; ++n) {
        if (mWindow->mSending[n] == -1)
            return true;
    }
    return false;
}

void SendJobs::run()
{
    // A send issued from here never comes back into it, but a guard costs nothing.
    if (mRunning)
        return;
    mRunning = true;
    while (!mStopped && !mJobs.empty() && !anyInProgress()) {
        Job &job = mJobs.front();
        const SelectedLine target = job.lines.at(job.next++);
        Issue payload = job.issue;
        if (job.next == job.lines.size())
            mJobs.pop_front();
        issue(target, payload);
    }
    mRunning = false;
}

void SendJobs::issue(const SelectedLine &target, const Issue &issue)
{
    const int n = target.n;
    // Gone, or its number taken by another connection: that one must not get the data.
    QPointer<SocketLine> line = mWindow->currentLine(target);
    try {
        if (!line)
            throw Failure(FailureNumber::NotConnected, QStringLiteral("The line is closed"));
        issue(*line);
        mWindow->mSending[n] = -1;
        mWindow->AddLog(QStringLiteral("Sent msg to winsock #") + spacedDecimal(n) +
                        QStringLiteral(" - ") + line->remoteHostIP());
    } catch (const Failure &failure) {
        const QString description = failure.description();
        // A flag of the number's new connection is not ours to clear.
        if (line)
            mWindow->mSending[n] = 0;
        mWindow->logSendError(n, line ? line->remoteHostIP() : QString(), description);
    }
}
