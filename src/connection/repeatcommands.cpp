#include "connection/repeatcommands.h"

#include "base/numbers.h"
#include "connection/sendjobs.h"
#include "lines/socketline.h"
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

RepeatCommands::~RepeatCommands() = default;

void RepeatCommands::askRepeat()
{
    // The rows as they are when the command is given.
    const QList<SelectedLine> lines = mWindow->selectedLines();
    if (lines.isEmpty()) {
        mWindow->showInformation(NoneSelected);
        return;
    }
    if (mDialog) {
        mDialog->raise();
        mDialog->activateWindow();
        return;
    }
    auto *dialog = new QDialog(mWindow);
    mDialog = dialog;
    dialog->setObjectName(QStringLiteral("dlgRepeatSend"));
    dialog->setWindowTitle(QStringLiteral("Repeat Send"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *interval = new QSpinBox(dialog);
    interval->setObjectName(QStringLiteral("spnRepeatInterval"));
    interval->setRange(1, std::numeric_limits<int>::max());
    interval->setValue(1000);
    interval->setSuffix(QStringLiteral(" ms"));
    auto *count = new QSpinBox(dialog);
    count->setObjectName(QStringLiteral("spnRepeatCount"));
    count->setRange(0, std::numeric_limits<int>::max());
    count->setSpecialValueText(QStringLiteral("until stopped"));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    auto *form = new QFormLayout(dialog);
    form->addRow(QStringLiteral("Every:"), interval);
    form->addRow(QStringLiteral("Times (0 = until stopped):"), count);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(dialog, &QDialog::accepted, this, [this, lines, interval, count] {
        // The payload as the send pane holds it now; hex that does not read says so.
        if (const std::optional<QString> payload = mWindow->sendPaneCommands()->textToSend())
            start(lines, *payload, interval->value(), count->value());
    });
    dialog->open();
}

void RepeatCommands::start(const QList<SelectedLine> &lines, const QString &payload, int intervalMs,
                           qint64 count)
{
    for (const SelectedLine &target : lines) {
        const int n = target.n;
        SocketLine *line = mWindow->currentLine(target);
        if (!line) {
            mWindow->AddLog(QStringLiteral("Cannot repeat to ") + lineName(n) +
                            QStringLiteral(": The line is closed"));
            continue;
        }
        if (line->isListener()) {
            mWindow->AddLog(QStringLiteral("Cannot repeat to ") + lineName(n) +
                            QStringLiteral(": a listening line sends no data"));
            continue;
        }
        if (mRepeats[n])
            end(n);
        auto repeat = std::make_unique<Repeat>();
        repeat->target = target;
        repeat->payload = payload;
        repeat->count = count;
        repeat->timer = std::make_unique<QTimer>();
        repeat->timer->setTimerType(Qt::PreciseTimer);
        repeat->timer->setInterval(intervalMs);
        connect(repeat->timer.get(), &QTimer::timeout, this, [this, n] { tick(n); });
        mRepeats[n] = std::move(repeat);
        mWindow->AddLog(QStringLiteral("Repeat Send to ") + lineName(n) +
                        QStringLiteral(": every ") + plainDecimal(intervalMs) +
                        QStringLiteral(" ms, ") +
                        (count > 0 ? plainDecimal(count) + QStringLiteral(" times")
                                   : QStringLiteral("until stopped")));
        mRepeats[n]->timer->start();
        // The first send goes at once, as a typed Send would.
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
    if (!repeat)
        return;
    if (!mWindow->currentLine(repeat->target)) {
        end(n, QStringLiteral("the line closed"));
        return;
    }
    SendJobs *jobs = mWindow->sendJobs();
    if (jobs->busy(n)) {
        ++repeat->skipped;
        return;
    }
    ++repeat->sent;
    jobs->enqueueText({repeat->target}, repeat->payload);
    // The send may have ended the line, and this repeat with it.
    repeat = mRepeats[n].get();
    if (repeat && repeat->count > 0 && repeat->sent >= repeat->count)
        end(n);
}

void RepeatCommands::end(int n, const QString &why)
{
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
        if (isRepeating(target.n) && mRepeats[target.n]->target.connection == target.connection)
            end(target.n, QStringLiteral("stopped"));
        else
            mWindow->AddLog(QStringLiteral("Line #") + spacedDecimal(target.n) +
                            QStringLiteral(" is not repeating"));
    }
}

void RepeatCommands::lineReleased(int n)
{
    if (isRepeating(n))
        end(n, QStringLiteral("the line closed"));
}
