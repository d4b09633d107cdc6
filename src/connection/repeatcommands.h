#pragma once

#include "lines/selectedline.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <memory>

class QDialog;
class QTimer;
class frmMain;

// Repeat Send in the connections table's menu. "Repeat Send..." (Ctrl+Shift+P) asks an
// interval and a count, then sends the send pane's payload as it stood then to each
// selected line on a grid of the interval from the start, on the line's own queue of sends.
// A tick that finds the line's last send still going, or that the event loop reached only
// after the next was due, is skipped and counted, never queued, so a slow peer cannot make
// memory grow. "Stop Repeating" (Ctrl+Alt+P) ends it for the selected lines; the line
// closing ends it too.
class RepeatCommands final : public QObject
{
    Q_OBJECT

public:
    explicit RepeatCommands(frmMain *window);
    ~RepeatCommands() override;

    // Starts repeating payload to the lines; count 0 is until stopped.
    void start(const QList<SelectedLine> &lines, const QString &payload, int intervalMs,
               qint64 count);
    bool isRepeating(int n) const;
    // Ticks of line n's repeat that were not sent.
    qint64 skipped(int n) const { return isRepeating(n) ? mRepeats[n]->skipped : 0; }
    // Line n closed: its repeat, if any, ends.
    void lineReleased(int n);

private:
    struct Repeat
    {
        SelectedLine target;
        QString payload;
        qint64 count = 0;
        qint64 sent = 0;
        qint64 skipped = 0;
        quint64 id = 0;
        qint64 intervalNs = 0;
        qint64 next = 0; // the tick due next, counted from 0 at the start
        QElapsedTimer clock;
        bool finishing = false; // all sent; the last send has not ended yet
        std::unique_ptr<QTimer> timer;
    };

    void askRepeat();
    // Why the line cannot repeat, or an empty text.
    QString cannotRepeat(const SelectedLine &target) const;
    void stopSelected();
    void tick(int n);
    void arm(Repeat &repeat);
    void end(int n, const QString &why = QString());

    frmMain *const mWindow;
    QPointer<QDialog> mDialog;
    std::array<std::unique_ptr<Repeat>, 101> mRepeats;
    quint64 mLastId = 0;
};
