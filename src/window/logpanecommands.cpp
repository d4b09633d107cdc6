/*
 * Gives the log pane and the data pane a checkable Show Times entry each, keeps the two in step,
 * and makes the time stamp from that shared state. A user's toggle goes through setShowTimes and
 * is then stored in the preferences, where the constructor finds it at the next start.
 */
#include "window/logpanecommands.h"

#include "settings/preferences.h"
#include "window/commandaction.h"
#include "window/datapanecommands.h"
#include "window/frmmain.h"
#include "window/textpane.h"

#include <QAction>

namespace {

const QString TimesKey = QStringLiteral("panes/showTimes");

} // namespace

LogPaneCommands::LogPaneCommands(frmMain *window)
    : QObject(window->txtLog), mWindow(window),
      mLogTimes(addCommand(window->txtLog, "actLogShowTimes", tr("Show Times"),
                           QKeySequence(Qt::CTRL | Qt::Key_T))),
      mDataTimes(addCommand(window->txtIn, "actDataShowTimes", tr("Show Times"),
                            QKeySequence(Qt::CTRL | Qt::Key_T)))
{
    setObjectName(QStringLiteral("logPaneCommands"));
    for (QAction *action : {mLogTimes, mDataTimes}) {
        action->setCheckable(true);
        connect(action, &QAction::toggled, this, [this](bool on) {
            setShowTimes(on);
            mWindow->preferences()->setValue(TimesKey, on);
        });
    }
    connect(addCommand(window->txtLog, "actLogSaveAs", tr("Save As..."),
                       QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)),
            &QAction::triggered, this, &LogPaneCommands::saveAs);
    // Restoring the choice does not write it back: setShowTimes blocks the toggled signals
    // connected above.
    setShowTimes(window->preferences()->value(TimesKey, false).toBool());
}

bool LogPaneCommands::showTimes() const
{
    return mLogTimes->isChecked();
}

void LogPaneCommands::setShowTimes(bool on)
{
    // The two entries are one choice.
    for (QAction *action : {mLogTimes, mDataTimes}) {
        // Unblocked, checking the other entry would emit toggled and run the handler again,
        // storing the preference a second time.
        const QSignalBlocker quiet(action);
        action->setChecked(on);
    }
}

QString LogPaneCommands::timeStamp() const
{
    return showTimes() ? clock().toString(QStringLiteral("HH:mm:ss.zzz")) : QString();
}

void LogPaneCommands::saveAs()
{
    DataPaneCommands::saveText(mWindow, mWindow->txtLog);
}
