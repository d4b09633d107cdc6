#pragma once

#include "base/replyrules.h"
#include "lines/line.h"
#include "lines/selectedline.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>

#include <array>
#include <deque>

class QAction;
class QTimer;
class ReplyRulesDialog;
class frmMain;

// Auto Reply in the connections table's menu. "Auto Reply" (Ctrl+Shift+A, checkable) turns
// replies on or off for the selected lines; a listening line with it on passes it to each
// connection it accepts. "Auto Reply Rules..." (Ctrl+Alt+A) edits the ordered rules, kept
// in the preferences. A reply goes on its line's own queue of sends: an arrival never waits,
// and a line that is slow to take its replies holds up no other.
class AutoReplyCommands final : public QObject
{
    Q_OBJECT

public:
    explicit AutoReplyCommands(frmMain *window);

    QList<ReplyRule> rules() const { return mRules; }
    // The rules that are on, ready to match arrivals.
    const ReplyRules &matcher() const { return mMatcher; }
    // Keeps the rules in the preferences and uses them from the next arrival on.
    void setRules(const QList<ReplyRule> &rules);

    void editRules();

    // Replies on line n's present connection.
    bool isOn(int n) const;
    void setOn(int n, bool on);
    // Line accepted was taken by listening line listener.
    void inherit(int listener, int accepted);
    // What arrived on line n from a sender: answered by the rules that match, when the line
    // is on. A line that keeps its arrivals' bounds is matched within each arrival alone.
    void onArrival(int n, const QByteArray &data, const Line::Peer &from = {});
    // Answers line n with one arrival's matches, in their order, to the arrival's sender
    // (a stream's replies go to its one peer). Each reply waits its rule's delay from now,
    // but never goes before the replies given to the line before it.
    void answer(int n, const QList<ReplyMatch> &matches, const Line::Peer &to = {});

private:
    struct LineState
    {
        bool on = false;
        quint64 connection = 0;
        MatchState match;
    };

    void installToggle();
    void toggleSelected(bool on);
    void showSelection();
    struct WaitingReply
    {
        SelectedLine target;
        Line::Peer to;
        QByteArray bytes;
        bool closeAfter = false;
        qint64 due = 0; // on mClock
    };
    struct LineReplies
    {
        std::deque<WaitingReply> waiting;
        quint64 closing = 0; // the connection a close after a reply will end
    };
    void reply(const WaitingReply &waiting);
    void replyDue();

    frmMain *const mWindow;
    QList<ReplyRule> mRules;
    ReplyRules mMatcher;
    QPointer<ReplyRulesDialog> mDialog;
    QAction *mToggle = nullptr;
    std::array<LineState, 101> mLines{};
    std::array<LineReplies, 101> mReplies;
    QElapsedTimer mClock;
    QTimer *mReplyTimer = nullptr;
};
