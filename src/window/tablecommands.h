#pragma once

#include <QObject>

#include <functional>

class frmMain;
class Line;
class QAction;

// The commands of the connections table's context menu: recording what a line
// receives to a file, capturing its whole conversation as packets, and sending a file
// through the normal send path.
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
    void captureToFile();
    void stopCapture();
    void sendFile();
    void onRecordingEnded(int index, const QString &path, qint64 bytes, const QString &error);
    void onCaptureEnded(int index, const QString &path, qint64 packets, qint64 bytes,
                        const QString &error);

    // Asks one file per selected line and starts on it; verb is "record" or "capture".
    void startOnEachLine(const QString &verb, const QString &caption,
                         const std::function<void(Line &, const QString &)> &start);
    void stopOnEachLine(const std::function<bool(Line &)> &stop, const QString &notDoing);

    QAction *addCommand(const char *name, const QString &text, const QKeySequence &shortcut);

    frmMain *const mWindow;
};
