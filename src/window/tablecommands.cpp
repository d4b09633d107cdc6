/*
 * Puts five commands on the connections table and carries them out on the rows selected when a
 * command is given. Recording and capturing share one loop that asks for a file per line and one
 * that stops, each given a small function for the part that differs. Rows are held as SelectedLine
 * values and turned into a Line through currentLine just before use, because a line can close
 * while a file chooser is open. How a recording or capture ended is logged later, when the line
 * signals it, and not by the command that stopped it. Sending a file checks the file once and then
 * hands the rows to the window's send jobs.
 */
#include "window/tablecommands.h"

#include "base/failure.h"
#include "base/numbers.h"
#include "connection/sendjobs.h"
#include "lines/line.h"
#include "lines/selectedline.h"
#include "window/commandaction.h"
#include "window/frmmain.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTreeWidget>

namespace {
const QString NoneSelected = noneSelectedText();
} // namespace

void TableCommands::install(frmMain *window)
{
    // Not a leak: the constructor passes the table as QObject parent, and the table deletes its
    // children when it goes.
    new TableCommands(window);
}

// The parent is the table and not the window, so this object can go while a command is still
// waiting in a chooser; the QPointer checks below rely on that.
TableCommands::TableCommands(frmMain *window) : QObject(window->ListView1), mWindow(window)
{
    setObjectName(QStringLiteral("tableCommands"));
    connect(addCommand("actRecordToFile", QStringLiteral("Record to File..."),
                       QKeySequence(Qt::CTRL | Qt::Key_R)),
            &QAction::triggered, this, &TableCommands::recordToFile);
    connect(addCommand("actStopRecording", QStringLiteral("Stop Recording"),
                       QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R)),
            &QAction::triggered, this, &TableCommands::stopRecording);
    connect(addCommand("actCaptureToFile", QStringLiteral("Capture to File..."),
                       QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W)),
            &QAction::triggered, this, &TableCommands::captureToFile);
    connect(addCommand("actStopCapture", QStringLiteral("Stop Capture"),
                       QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_W)),
            &QAction::triggered, this, &TableCommands::stopCapture);
    connect(addCommand("actSendFile", QStringLiteral("Send File..."),
                       QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F)),
            &QAction::triggered, this, &TableCommands::sendFile);
}

QAction *TableCommands::addCommand(const char *name, const QString &text,
                                   const QKeySequence &shortcut)
{
    // The leading :: is needed: without it the name finds this three-argument member first, and
    // the call does not compile.
    return ::addCommand(mWindow->ListView1, name, text, shortcut);
}

void TableCommands::recordToFile()
{
    startOnEachLine(QStringLiteral("record"), QStringLiteral("Record Line #%1 to File"),
                    [this](Line &line, const QString &path) {
                        // Connected before the start, so an end signalled during startRecording is
                        // heard too. Nothing here disconnects it, so a line recorded twice would
                        // log each end twice without the unique connection.
                        connect(&line, &Line::recordingEnded, this,
                                &TableCommands::onRecordingEnded, Qt::UniqueConnection);
                        // If this throws, the log entry after it is skipped and the catch in
                        // startOnEachLine reports the failure instead.
                        line.startRecording(path);
                        mWindow->AddLog(QStringLiteral("Recording ") + lineName(line.index()) +
                                        QStringLiteral(" to ") + QDir::toNativeSeparators(path));
                    });
}

void TableCommands::captureToFile()
{
    startOnEachLine(QStringLiteral("capture"), QStringLiteral("Capture Line #%1 to File"),
                    [this](Line &line, const QString &path) {
                        // With both lines of a pair selected, each is reached twice, once as
                        // itself and once as the other's partner; the unique connection still
                        // leaves one log entry per signal.
                        connect(&line, &Line::captureEnded, this, &TableCommands::onCaptureEnded,
                                Qt::UniqueConnection);
                        line.startCapture(path);
                        // A relay pair's capture is told by the other line once this one
                        // is gone.
                        if (Line *partner = line.capturePartner())
                            connect(partner, &Line::captureEnded, this,
                                    &TableCommands::onCaptureEnded, Qt::UniqueConnection);
                        mWindow->AddLog(QStringLiteral("Capturing ") + lineName(line.index()) +
                                        QStringLiteral(" to ") + QDir::toNativeSeparators(path));
                    });
}

// Runs start once per selected line with the path chosen for it. A closed line, a listener or a
// failed start is logged and the loop goes on; an empty selection or a cancelled chooser ends the
// command.
void TableCommands::startOnEachLine(const QString &verb, const QString &caption,
                                    const std::function<void(Line &, const QString &)> &start)
{
    const QList<SelectedLine> lines = mWindow->selectedLines();
    if (lines.isEmpty()) {
        mWindow->showInformation(NoneSelected);
        return;
    }
    const QString cannot = QStringLiteral("Cannot ") + verb + QLatin1Char(' ');
    // The start functions capture this as well, so once the object is gone neither they nor
    // mWindow may be touched.
    QPointer<TableCommands> self(this);
    // One file per line: the bytes of two peers in one file could not be told apart.
    for (const SelectedLine &target : lines) {
        const QString name = lineName(target.n);
        Line *line = mWindow->currentLine(target);
        if (!line) {
            mWindow->AddLog(cannot + name + QStringLiteral(": The line is closed"));
            continue;
        }
        if (line->isListener()) {
            mWindow->AddLog(cannot + name + QStringLiteral(": a listening line receives no data"));
            continue;
        }
        const QString path = mWindow->askSaveFileName(caption.arg(spacedDecimal(target.n)), true);
        // Must come before anything that reads a member, the log calls included.
        if (!self)
            return;
        // Lines started earlier keep running: with three selected and the second chooser
        // cancelled, the first is recording and the third is never asked about.
        if (path.isEmpty())
            return; // a cancelled chooser ends the command
        // The chooser let events run: the line may have gone meanwhile.
        line = mWindow->currentLine(target);
        if (!line) {
            mWindow->AddLog(cannot + name + QStringLiteral(": The line is closed"));
            continue;
        }
        // Caught inside the loop, so a path that cannot be used for one line does not keep the
        // next from being asked.
        try {
            start(*line, path);
        } catch (const Failure &failure) {
            mWindow->AddLog(cannot + name + QStringLiteral(" to ") +
                            QDir::toNativeSeparators(path) + QStringLiteral(": ") +
                            failure.description());
        }
    }
}

void TableCommands::stopRecording()
{
    stopOnEachLine(
        [](Line &line) {
            if (!line.isRecording())
                return false;
            line.stopRecording();
            return true;
        },
        QStringLiteral(" is not recording"));
}

void TableCommands::stopCapture()
{
    stopOnEachLine(
        [](Line &line) {
            if (!line.isCapturing())
                return false;
            line.stopCapture();
            return true;
        },
        QStringLiteral(" is not capturing"));
}

// The stop function returns false when the line had nothing to stop, and only then is something
// logged here. A line that has closed gets the same message, since the null test keeps stop from
// being called on it.
void TableCommands::stopOnEachLine(const std::function<bool(Line &)> &stop, const QString &notDoing)
{
    const QList<SelectedLine> lines = mWindow->selectedLines();
    if (lines.isEmpty()) {
        mWindow->showInformation(NoneSelected);
        return;
    }
    for (const SelectedLine &target : lines) {
        Line *line = mWindow->currentLine(target);
        if (!line || !stop(*line))
            mWindow->AddLog(QStringLiteral("Line #") + spacedDecimal(target.n) + notDoing);
    }
}

void TableCommands::onRecordingEnded(int index, const QString &path, qint64 bytes,
                                     const QString &error)
{
    QString text = QStringLiteral("Recording of ") + lineName(index) + QStringLiteral(" ended: ") +
                   groupedCount(bytes) + QStringLiteral(" bytes");
    // A failed write still reports the byte count; the path is named only in this case.
    if (!error.isEmpty())
        text += QStringLiteral(" - writing to ") + QDir::toNativeSeparators(path) +
                QStringLiteral(" failed: ") + error;
    mWindow->AddLog(text);
}

void TableCommands::onCaptureEnded(int index, const QString &path, qint64 packets, qint64 bytes,
                                   const QString &error)
{
    const QString file = QDir::toNativeSeparators(path);
    // Unlike a recording, a capture that ended with an error is logged without its counts.
    if (!error.isEmpty()) {
        mWindow->AddLog(QStringLiteral("Capture of ") + lineName(index) + QStringLiteral(" to ") +
                        file + QStringLiteral(" stopped: ") + error);
        return;
    }
    mWindow->AddLog(QStringLiteral("Capture of ") + lineName(index) + QStringLiteral(" ended: ") +
                    groupedCount(packets) + QStringLiteral(" packets, ") + groupedCount(bytes) +
                    QStringLiteral(" bytes in ") + file);
}

void TableCommands::sendFile()
{
    // The rows as they are when the command is given; the chooser lets events run.
    const QList<SelectedLine> selected = mWindow->selectedLines();
    if (selected.isEmpty()) {
        mWindow->showInformation(NoneSelected);
        return;
    }
    // A line that sends each send as one datagram would cut a file into one of any size.
    QList<SelectedLine> lines;
    QStringList refused;
    for (const SelectedLine &target : selected) {
        const Line *line = mWindow->currentLine(target);
        // A row whose line has closed is not refused here: it stays in the list and is passed on
        // to the send jobs.
        if (line && line->keepsBoundaries())
            refused.append(lineName(target.n));
        else
            lines.append(target);
    }
    // The warning does not end the command: with three rows of which one keeps boundaries, that
    // one is named and the other two go on to the chooser.
    if (!refused.isEmpty())
        mWindow->showWarning(QStringLiteral("Send File does not apply to UDP lines (") +
                             refused.join(QStringLiteral(", ")) +
                             QStringLiteral("): each send is one datagram, and a file is not "
                                            "one. Send its bytes with Send instead."));
    if (lines.isEmpty())
        return;
    QPointer<TableCommands> self(this);
    const QString path = mWindow->askOpenFileName(QStringLiteral("Send File"));
    if (!self || path.isEmpty())
        return;
    // Said once here rather than once per line; a file that goes bad later still
    // takes each line's failure path.
    const QFileInfo info(path);
    // Stays empty when the file can be sent. The tests run in this order because opening something
    // that is not a regular file, such as a pipe, could block; the file opened as a test is closed
    // when the chain ends.
    QString problem;
    if (!info.exists())
        problem = QStringLiteral("No such file or directory");
    else if (!info.isFile())
        problem = QStringLiteral("not a regular file");
    else if (QFile file(path); !file.open(QIODevice::ReadOnly))
        problem = file.errorString();
    if (!problem.isEmpty()) {
        mWindow->showWarning(QStringLiteral("Cannot send ") + QDir::toNativeSeparators(path) +
                             QStringLiteral(": ") + problem);
        return;
    }
    // The path is captured by value and this is not captured, so the job depends neither on this
    // call's locals nor on this object still being there.
    mWindow->sendJobs()->enqueue(lines, [path](Line &line) { line.sendFile(path); });
}
