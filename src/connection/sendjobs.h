#pragma once

#include "lines/selectedline.h"

#include <QList>
#include <QObject>

#include <deque>
#include <functional>

class frmMain;
class SocketLine;

// The sends asked for, run from the event loop in the order given. A job goes to its
// lines one at a time, and each line's send is issued only when no line 1..100 has a
// send in progress. Nothing here waits: a job that cannot go on yet stays queued
// until a send ends. The one writer of the window's send flags (mSending).
class SendJobs final : public QObject
{
    Q_OBJECT

public:
    // Puts the payload on the line; throws Failure when it cannot.
    using Issue = std::function<void(SocketLine &)>;

    explicit SendJobs(frmMain *window);

    // Appends a job for the connections given, as they stood when it was asked for.
    // When nothing is ahead of it, its first send is issued before this returns.
    void enqueue(const QList<SelectedLine> &lines, Issue issue);
    // The same, with a copy of the text as the payload.
    void enqueueText(const QList<SelectedLine> &lines, const QString &text);
    // Line n's current connection, for a job of one line (a reply from inside a handler).
    SelectedLine line(int n) const;

    // Line n has a send in progress, or one still queued for it.
    bool busy(int n) const;
    // Jobs not yet finished (the one running included).
    qsizetype queued() const { return qsizetype(mJobs.size()); }

    // The send on line n ended (complete, failed, or its line went): its flag clears
    // and the queue moves on, from the event loop.
    void sendEnded(int n);
    // Drops every waiting job; nothing more is issued. For the window closing.
    void stop();

private:
    struct Job
    {
        QList<SelectedLine> lines;
        qsizetype next = 0;
        Issue issue;
    };

    void run();
    void postRun();
    bool anyInProgress() const;
    void issue(const SelectedLine &target, const Issue &issue);

    frmMain *const mWindow;
    std::deque<Job> mJobs;
    bool mRunning = false;
    bool mRunPosted = false;
    bool mStopped = false;
};
