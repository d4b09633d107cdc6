/*
 * Sends one payload over and over to chosen lines, on a time grid that each line's repeat counts
 * from its own start. askRepeat collects the lines, the interval and the count; start puts one
 * Repeat per line number into mRepeats and runs tick, which hands a send to SendJobs and has arm
 * set a single-shot timer for the next grid point. A repeat leaves through end, which logs its
 * totals. A call into SendJobs can come back and end the very repeat that made it, so tick looks
 * the repeat up again afterwards.
 */
#include "connection/repeatcommands.h"

#include "base/numbers.h"
#include "connection/sendjobs.h"
#include "lines/line.h"
#include "window/commandaction.h"
#include "window/frmmain.h"
#include "window/sendpanecommands.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <limits>

namespace {
const QString NoneSelected = noneSelectedText();
} // namespace

RepeatCommands::RepeatCommands(frmMain *window) : QObject(window->ListView1), mWindow(window)
{
    setObjectName(QStringLiteral("repeatCommands"));
    connect(addCommand(window->ListView1, "actRepeatSend", QStringLiteral("Repeat Send..."),
                       QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P)),
            &QAction::triggered, this, &RepeatCommands::askRepeat);
    connect(addCommand(window->ListView1, "actStopRepeating", QStringLiteral("Stop Repeating"),
                       QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_P)),
            &QAction::triggered, this, &RepeatCommands::stopSelected);
}

// Defined here, where QTimer is complete: the header only declares it, and the unique_ptr in
// Repeat needs the whole type to delete it.
RepeatCommands::~RepeatCommands() = default;

void RepeatCommands::askRepeat()
{
    // The rows as they are when the command is given.
    const QList<SelectedLine> selected = mWindow->selectedLines();
    if (selected.isEmpty()) {
        mWindow->showInformation(NoneSelected);
        return;
    }
    // An open box keeps the lines it was opened for; the present selection is not taken over.
    if (mDialog) {
        mDialog->raise();
        mDialog->activateWindow();
        return;
    }
    // A row that cannot repeat says so before anything is asked.
    QList<SelectedLine> lines;
    for (const SelectedLine &target : selected) {
        if (const QString why = cannotRepeat(target); !why.isEmpty())
            mWindow->AddLog(QStringLiteral("Cannot repeat to ") + lineName(target.n) +
                            QStringLiteral(": ") + why);
        else
            lines.append(target);
    }
    if (lines.isEmpty())
        return;
    auto *dialog = new QDialog(mWindow);
    mDialog = dialog;
    dialog->setObjectName(QStringLiteral("dlgRepeatSend"));
    dialog->setWindowTitle(QStringLiteral("Repeat Send"));
    // Closing deletes the box, which clears the QPointer mDialog, so the next command opens a new
    // one.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *interval = new QSpinBox(dialog);
    interval->setObjectName(QStringLiteral("spnRepeatInterval"));
    // At least 1 ms, since tick divides by the interval.
    interval->setRange(1, std::numeric_limits<int>::max());
    interval->setValue(1000);
    interval->setSuffix(QStringLiteral(" ms"));
    auto *count = new QSpinBox(dialog);
    count->setObjectName(QStringLiteral("spnRepeatCount"));
    // The lowest value, 0, is shown as the special text and reaches start as a count without an
    // end.
    count->setRange(0, std::numeric_limits<int>::max());
    count->setSpecialValueText(QStringLiteral("until stopped"));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    auto *form = new QFormLayout(dialog);
    form->addRow(QStringLiteral("Every:"), interval);
    form->addRow(QStringLiteral("Times (0 = until stopped):"), count);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The lines are captured as checked above, and start checks them again: open() returns at
    // once, so lines can close while the box is up.
    connect(dialog, &QDialog::accepted, this, [this, lines, interval, count] {
        // The payload as the send pane holds it now; hex that does not read says so.
        if (const std::optional<QString> payload = mWindow->sendPaneCommands()->textToSend())
            start(lines, *payload, interval->value(), count->value());
    });
    dialog->open();
}

QString RepeatCommands::cannotRepeat(const SelectedLine &target) const
{
    const Line *line = mWindow->currentLine(target);
    if (!line)
        return QStringLiteral("The line is closed");
    if (line->isListener())
        return QStringLiteral("a listening line sends no data");
    return QString();
}

void RepeatCommands::start(const QList<SelectedLine> &lines, const QString &payload, int intervalMs,
                           qint64 count)
{
    for (const SelectedLine &target : lines) {
        const int n = target.n;
        // The line may have gone while the box was open.
        if (const QString why = cannotRepeat(target); !why.isEmpty()) {
            mWindow->AddLog(QStringLiteral("Cannot repeat to ") + lineName(n) +
                            QStringLiteral(": ") + why);
            continue;
        }
        // One repeat per line: a second replaces the first. One that is finishing has made all its
        // sends, so its end is logged without a reason.
        if (mRepeats[n])
            end(n, mRepeats[n]->finishing ? QString() : QStringLiteral("replaced"));
        auto repeat = std::make_unique<Repeat>();
        repeat->target = target;
        repeat->payload = payload;
        repeat->count = count;
        // Tells this repeat from a later one on the same line number when the step left with
        // afterSends runs.
        repeat->id = ++mLastId;
        // Widened before multiplying: 5000 ms is 5,000,000,000 ns, more than a 32-bit int holds.
        repeat->intervalNs = qint64(std::max(intervalMs, 1)) * 1000000;
        repeat->timer = std::make_unique<QTimer>();
        repeat->timer->setTimerType(Qt::PreciseTimer);
        // Single shot, because arm works out each wait anew from the clock, so that lateness does
        // not add up.
        repeat->timer->setSingleShot(true);
        connect(repeat->timer.get(), &QTimer::timeout, this, [this, n] { tick(n); });
        mRepeats[n] = std::move(repeat);
        mWindow->AddLog(QStringLiteral("Repeat Send to ") + lineName(n) +
                        QStringLiteral(": every ") + plainDecimal(intervalMs) +
                        QStringLiteral(" ms, ") +
                        (count > 0 ? plainDecimal(count) + QStringLiteral(" times")
                                   : QStringLiteral("until stopped")));
        // The grid starts now, and its first tick goes at once, as a typed Send would.
        mRepeats[n]->clock.start();
        tick(n);
    }
}

bool RepeatCommands::isRepeating(int n) const
{
    return n >= 0 && n < int(mRepeats.size()) && mRepeats[n];
}

void RepeatCommands::tick(int n)
{
    Repeat *repeat = mRepeats[n].get();
    if (!repeat || repeat->finishing)
        return;
    if (!mWindow->currentLine(repeat->target)) {
        end(n, QStringLiteral("the line closed"));
        return;
    }
    // Ticks whose time passed before the event loop came back were not sent on time;
    // sending them now in a burst would not make them so.
    const qint64 late = repeat->clock.nsecsElapsed() / repeat->intervalNs;
    // With an interval of 100 ms, next at 3 and the clock at 570 ms, late is 5: ticks 3 and 4 are
    // skipped, tick 5 is handled now and next becomes 6. The maximum covers a timer that fires a
    // little early: at 299 ms late is 2, yet tick 3 is the one handled.
    const qint64 due = std::max(repeat->next, late);
    repeat->skipped += due - repeat->next;
    repeat->next = due + 1;
    SendJobs *jobs = mWindow->sendJobs();
    // Busy covers a send in progress and anything still queued, so at most one send of the repeat
    // is outstanding on its line.
    if (jobs->busy(n)) {
        ++repeat->skipped;
        arm(*repeat);
        return;
    }
    // Counted before the call, since the call may end the repeat and log this total.
    ++repeat->sent;
    jobs->enqueueTextOnLine(repeat->target, repeat->payload);
    // The send may have ended the line, and this repeat with it.
    repeat = mRepeats[n].get();
    if (!repeat)
        return;
    if (repeat->count > 0 && repeat->sent >= repeat->count) {
        // Said once the last send has ended, after its own log lines.
        repeat->finishing = true;
        repeat->timer->stop();
        // The step may run at once when the send has already ended, and end then destroys the
        // repeat, so nothing here may touch it after this call. The id keeps the step from ending
        // a repeat that replaced this one.
        jobs->afterSends(repeat->target, [this, n, id = repeat->id] {
            if (mRepeats[n] && mRepeats[n]->id == id)
                end(n);
        });
        return;
    }
    arm(*repeat);
}

void RepeatCommands::arm(Repeat &repeat)
{
    // The next tick is due on the grid, wherever this one happened to run.
    const qint64 wait = repeat.next * repeat.intervalNs - repeat.clock.nsecsElapsed();
    // Rounded up to whole milliseconds, so the timer does not aim before the grid point:
    // 29,400,000 ns gives 30 ms. A point already past gives 0, which fires from the event loop.
    repeat.timer->start(int(std::max<qint64>((wait + 999999) / 1000000, 0)));
}

void RepeatCommands::end(int n, const QString &why)
{
    // Taken out of the table first, so a call that comes back while the end is logged finds no
    // repeat here.
    std::unique_ptr<Repeat> repeat = std::move(mRepeats[n]);
    if (!repeat)
        return;
    repeat->timer->stop();
    QString text = QStringLiteral("Repeat Send to ") + lineName(n) + QStringLiteral(" ended: ") +
                   groupedCount(repeat->sent) + QStringLiteral(" sends, ") +
                   groupedCount(repeat->skipped) + QStringLiteral(" ticks skipped");
    if (!why.isEmpty())
        text += QStringLiteral(" - ") + why;
    mWindow->AddLog(text);
    // The timer may be the sender of the signal that brought us here.
    repeat->timer.release()->deleteLater();
}

void RepeatCommands::stopSelected()
{
    const QList<SelectedLine> lines = mWindow->selectedLines();
    if (lines.isEmpty()) {
        mWindow->showInformation(NoneSelected);
        return;
    }
    for (const SelectedLine &target : lines) {
        // The number alone is not enough: it may have passed to another connection than the one
        // the repeat was started for.
        if (isRepeating(target.n) && mRepeats[target.n]->target.connection == target.connection)
            end(target.n, mRepeats[target.n]->finishing ? QString() : QStringLiteral("stopped"));
        else
            mWindow->AddLog(QStringLiteral("Line #") + spacedDecimal(target.n) +
                            QStringLiteral(" is not repeating"));
    }
}

// Ends the repeat now and not at its next tick, which a long interval may put far off. A step
// still waiting in afterSends then finds no repeat with its id.
void RepeatCommands::lineReleased(int n)
{
    if (isRepeating(n))
        end(n, QStringLiteral("the line closed"));
}
