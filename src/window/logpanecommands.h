#pragma once

#include <QObject>
#include <QString>
#include <QTime>

#include <functional>

class QAction;
class frmMain;

// The log pane's own commands, and the times of what happened:
// Show Times (Ctrl+T, in the Log Window's and the Data Arrival pane's menus) puts the local
// time with milliseconds before each log line and in each arrival's header and block title,
// from then on; the choice is kept in the preferences and is off until the user takes it.
// Save As... (Ctrl+Shift+S) writes the log pane's exact text to a file.
class LogPaneCommands final : public QObject
{
    Q_OBJECT

public:
    explicit LogPaneCommands(frmMain *window);

    bool showTimes() const;
    void setShowTimes(bool on);
    // The time now as shown ("12:04:05.123"), or empty while times are not shown.
    QString timeStamp() const;
    // Where the time is read; a test sets its own.
    std::function<QTime()> clock = [] { return QTime::currentTime(); };

    void saveAs();

private:
    frmMain *mWindow;
    QAction *mLogTimes;
    QAction *mDataTimes;
};
