#pragma once

#include "base/replyrules.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <array>

class QAction;
class ReplyRulesDialog;
struct SelectedLine;
class frmMain;

// Auto Reply in the connections table's menu. "Auto Reply" (Ctrl+Shift+A, checkable) turns
// replies on or off for the selected lines; a listening line with it on passes it to each
// connection it accepts. "Auto Reply Rules..." (Ctrl+Alt+A) edits the ordered rules, kept
// in the preferences. A reply goes through the queue of send jobs: an arrival never waits.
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
    // What arrived on line n: answered by the first rule that matches, when the line is on.
    void onArrival(int n, const QByteArray &data);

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
    void reply(const SelectedLine &target, const QByteArray &bytes);

    frmMain *const mWindow;
    QList<ReplyRule> mRules;
    ReplyRules mMatcher;
    QPointer<ReplyRulesDialog> mDialog;
    QAction *mToggle = nullptr;
    std::array<LineState, 101> mLines{};
};
