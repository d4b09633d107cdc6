/*
 * Loads, edits and stores the ordered auto reply rules. mRules holds the list as it is edited and
 * saved, mMatcher the form built from it for arrivals, so the two are set together, here at the
 * start and later in setRules.
 */
#include "connection/autoreplycommands.h"

#include "settings/preferences.h"
#include "window/commandaction.h"
#include "window/frmmain.h"
#include "window/replyrulesdialog.h"

#include <QAction>
#include <QTreeWidget>

namespace {
const QString RulesKey = QStringLiteral("autoReplyRules");
}

AutoReplyCommands::AutoReplyCommands(frmMain *window) : QObject(window->ListView1), mWindow(window)
{
    setObjectName(QStringLiteral("autoReplyCommands"));
    installToggle();
    connect(addCommand(window->ListView1, "actAutoReplyRules",
                       QStringLiteral("Auto Reply Rules..."),
                       QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_A)),
            &QAction::triggered, this, &AutoReplyCommands::editRules);
    // Filled directly rather than through setRules, which would write the same list straight back.
    for (const QVariantMap &entry : window->preferences()->list(RulesKey))
        mRules.append(ruleFromMap(entry));
    mMatcher = ReplyRules(mRules);
}

void AutoReplyCommands::setRules(const QList<ReplyRule> &rules)
{
    mRules = rules;
    mMatcher = ReplyRules(rules);
    QList<QVariantMap> entries;
    for (const ReplyRule &rule : rules)
        entries.append(ruleToMap(rule));
    mWindow->preferences()->setList(RulesKey, entries);
}

void AutoReplyCommands::editRules()
{
    // One box at a time; a second command brings it forward.
    if (mDialog) {
        mDialog->raise();
        mDialog->activateWindow();
        return;
    }
    mDialog = new ReplyRulesDialog(mRules, mWindow);
    // Closing deletes the box, which clears the QPointer mDialog, so the next command makes a new
    // one from the rules as they are then.
    mDialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(mDialog, &QDialog::accepted, this, [this] {
        if (mDialog)
            setRules(mDialog->rules());
    });
    mDialog->open();
}
