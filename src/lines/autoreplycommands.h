#pragma once

#include "base/replyrules.h"

#include <QList>
#include <QObject>
#include <QPointer>

class QAction;
class ReplyRulesDialog;
class frmMain;

// Auto Reply in the connections table's menu. "Auto Reply Rules..." (Ctrl+Alt+A) edits
// the ordered rules, kept in the preferences.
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

private:
    frmMain *const mWindow;
    QList<ReplyRule> mRules;
    ReplyRules mMatcher;
    QPointer<ReplyRulesDialog> mDialog;
};
