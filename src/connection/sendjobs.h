#pragma once

#include "lines/selectedline.h"

#include <QList>
#include <QObject>

#include <array>
#include <deque>
#include <functional>

class frmMain;
class Line;

// The sends asked for, run from the event loop. Every line has its own queue, in the order
// things were given to that line, and issues one send at a time from it. A typed Send or
// Send File also waits its turn across lines: its job goes to its lines one at a time, and
// each line's send is issued only when no typed send is in progress on lines 1..100.
// Automation (replies, repeats) waits for nothing but its own line, so a peer that stops
// reading holds up only its own line. Nothing here waits: what cannot go on yet stays
// queued until a send ends. The one writer of the window's send flags (mSending).
class SendJobs final : public QObject
{
    Q_OBJECT

public:
    // Puts the payload on the line; throws Failure when it cannot.
    using Issue = std::function<void(Line &)>;
    // Work that is no send; it looks its line up again itself.
    using Step = std::function<void()>;

    explicit SendJobs(frmMain *window);

    // A typed send for the connections given, as they stood when it was asked for.
    // When nothing is ahead of it, its first send is issued before this returns.
    void enqueue(const QList<SelectedLine> &lines, Issue issue);
    // The same, with a copy of the text as the payload.
    void enqueueText(const QList<SelectedLine> &lines, const QString &text);
    // An automated send on the line's own queue, after what was given to that line before.
    void enqueueOnLine(const SelectedLine &target, Issue issue);
    void enqueueTextOnLine(const SelectedLine &target, const QString &text);
    // Runs step once every send given to the line before it has ended, before any given
    // after it; at once when the line has nothing queued or in progress.
    void afterSends(const SelectedLine &target, Step step);
    // Line n's current connection, for a job of one line (a reply from inside a handler).
    SelectedLine line(int n) const;

    // Line n has a send in progress, or something still queued for it.
    bool busy(int n) const;
    // Typed jobs not yet finished (the one running included).
    qsizetype queued() const { return qsizetype(mJobs.size()); }

    // The send on line n ended (complete, failed, or its line went): its flag clears
    // and the queues move on, from the event loop.
    void sendEnded(int n);
    // Drops everything waiting; nothing more is issued. For the window closing.
    void stop();

private:
    struct Job
    {
        QList<SelectedLine> lines;
        qsizetype next = 0;
        Issue issue;
    };

    // What a line was given, in order. A typed entry only keeps the place of its job's
    // send in the line's order: the job issues it when its turn across lines comes.
    struct Entry
    {
        enum class Kind { Typed, Send, Step };
        Kind kind = Kind::Send;
        SelectedLine target;
        Issue issue;
        Step step;
    };

    struct LineQueue
    {
        std::deque<Entry> entries;
        bool typed = false; // the send in progress is a typed one
    };

    void add(const SelectedLine &target, Entry entry);
    void run();
    void postRun();
    bool runLine(int n);
    bool runTyped();
    bool typedInProgress() const;
    bool isCurrent(const SelectedLine &target) const;
    void issue(const SelectedLine &target, const Issue &issue, bool typed);

    frmMain *const mWindow;
    std::deque<Job> mJobs;
    std::array<LineQueue, 101> mLines;
    bool mRunning = false;
    bool mRunPosted = false;
    bool mStopped = false;
};
