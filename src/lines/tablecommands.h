#pragma once

#include <QObject>

class frmMain;
class QAction;

// The commands of the connections table's context menu: recording what a line
// receives to a file, and sending a file through the normal send path.
class TableCommands final : public QObject
{
    Q_OBJECT

public:
    // Adds the actions to the window's table; the object lives as long as the table.
    static void install(frmMain *window);

private:
    explicit TableCommands(frmMain *window);

    void recordToFile();
    void stopRecording();
    void sendFile();
    void onRecordingEnded(int index, const QString &path, qint64 bytes, const QString &error);

    QAction *addCommand(const char *name, const QString &text, const QKeySequence &shortcut);

    frmMain *const mWindow;
};
