/*
 * Opens UDP lines from the two buttons' menus and sets destinations and multicast groups for the
 * lines selected in the table. Opening takes a free line number from the window, creates the
 * datagram line under it, and adds the log entry and row only after the bind or connect call has
 * returned without a Failure. The table commands fix their targets when they are given. Send To
 * and Join then ask in a box that does not block, so the targets are looked up again when it is
 * answered.
 */
#include "connection/udpcommands.h"

#include "base/failure.h"
#include "base/numbers.h"
#include "lines/datagramline.h"
#include "window/commandaction.h"
#include "window/frmmain.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QNetworkInterface>
#include <QPushButton>
#include <QTreeWidget>

namespace {
QString sentenceName(int n)
{
    return QStringLiteral("Line #") + spacedDecimal(n);
}

// The form must already be set on its dialog, since the field takes its parent from there; the
// dialog then owns the field. name is the object name by which the field can be found.
QLineEdit *addField(QFormLayout *form, const char *name, const QString &label, const QString &text)
{
    auto *field = new QLineEdit(text, form->parentWidget());
    field->setObjectName(QLatin1String(name));
    form->addRow(label, field);
    return field;
}
} // namespace

UdpCommands::UdpCommands(frmMain *window) : QObject(window), mWindow(window)
{
    setObjectName(QStringLiteral("udpCommands"));
    connect(addButtonCommand(window->cmdListen, "actListenUdp", QStringLiteral("Listen on UDP"),
                             QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_B)),
            &QAction::triggered, this, &UdpCommands::listenOnUdp);
    connect(addButtonCommand(window->cmdConnect, "actConnectUdp", QStringLiteral("Connect on UDP"),
                             QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_O)),
            &QAction::triggered, this, &UdpCommands::connectOnUdp);

    QTreeWidget *table = window->ListView1;
    // A widget's action menu follows the order in which actions were added, so the separator goes
    // in before the three commands it sets apart.
    auto *separator = new QAction(table);
    separator->setSeparator(true);
    separator->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    table->addAction(separator);
    connect(addCommand(table, "actSendTo", QStringLiteral("Send To..."),
                       QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D)),
            &QAction::triggered, this, &UdpCommands::askSendTo);
    connect(addCommand(table, "actJoinGroup", QStringLiteral("Join Multicast Group..."),
                       QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_J)),
            &QAction::triggered, this, &UdpCommands::askJoinGroup);
    connect(addCommand(table, "actLeaveGroup", QStringLiteral("Leave Multicast Group"),
                       QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_J)),
            &QAction::triggered, this, &UdpCommands::leaveGroups);
}

QAction *UdpCommands::addButtonCommand(QWidget *button, const char *name, const QString &text,
                                       const QKeySequence &keys)
{
    // In the button's own menu; the shortcut works anywhere in the window, as the button does.
    button->setContextMenuPolicy(Qt::ActionsContextMenu);
    QAction *action = addCommand(button, name, text, keys);
    action->setShortcutContext(Qt::WindowShortcut);
    return action;
}

// The row is added last, so a bind that fails leaves no row behind; listenFailed is handed the
// line number taken above.
void UdpCommands::listenOnUdp()
{
    frmMain &window = *mWindow;
    const int n = window.takeLine(QStringLiteral("No Free Lines..."), frmMain::LineKind::Datagram);
    if (n == -1)
        return;
    DatagramLine *line = window.createDatagramLine(n);
    const QString address = window.listenAddress(*line);
    try {
        // The port is read inside the try, so a number that cannot be used ends in listenFailed
        // just as a refused bind does.
        line->bind(toInt32(readNumber(window.txtPort->text())), address);
    } catch (const Failure &failure) {
        window.listenFailed(n, failure);
        return;
    }
    window.showListening(*line);
    window.AddLog(QStringLiteral("Listening on UDP ") + line->localIP() + QStringLiteral(" - ") +
                  plainDecimal(line->localPort()));
    window.addRow(frmMain::RowKind::Listen, n);
    // A Send To whose name did not resolve is dropped by the line, and so from the row.
    connect(line, &Line::transientError, this, &UdpCommands::showDestination, Qt::UniqueConnection);
}

void UdpCommands::connectOnUdp()
{
    frmMain &window = *mWindow;
    const QString address = window.connectAddress();
    const int n =
        window.takeLine(QStringLiteral("No Free Lines to call..."), frmMain::LineKind::Datagram);
    if (n == -1)
        return;
    DatagramLine *line = window.createDatagramLine(n);
    // Connected before connectTo is called, so the slot is in place whenever the signal comes.
    // onConnected then fills in the local port, which addRow may have shown too early.
    connect(line, &Line::connected, this, &UdpCommands::onConnected, Qt::UniqueConnection);
    try {
        // Both ports are read inside the try, so a bad number in either field goes to
        // connectFailed and no row is added.
        const qint32 localPort = toInt32(readNumber(window.txtCPort->text()));
        line->connectTo(address, toInt32(readNumber(window.txtCRemotePort->text())), localPort);
    } catch (const Failure &failure) {
        window.connectFailed(n, failure);
        return;
    }
    window.AddLog(QStringLiteral("Connecting on UDP to ") + line->remoteHost() +
                  QStringLiteral(" - ") + plainDecimal(line->remotePort()));
    window.addRow(frmMain::RowKind::Out, n);
}

void UdpCommands::onConnected(int index)
{
    // The system picks the local end only once the peer's address is known.
    const Line *line = mWindow->Winsock[index];
    const int row = mWindow->findRow(index);
    // The line or its row may be gone by the time the signal arrives; then there is no cell to
    // update and nothing is logged.
    if (!line || row < 0)
        return;
    mWindow->ListView1->topLevelItem(row)->setText(LocalColumn, plainDecimal(line->localPort()));
    mWindow->AddLog(QStringLiteral("Connected on UDP ") + line->localIP() + QStringLiteral(" - ") +
                    plainDecimal(line->localPort()));
}

void UdpCommands::showDestination(int n)
{
    // This can be called from outside with any number, so the range is checked before the array is
    // read. A slot without a line gives null and is ignored as well.
    const Line *line = n >= 0 && n < frmMain::LineCount ? mWindow->Winsock[n].data() : nullptr;
    if (!line)
        return;
    // Only the destination is set here; what kind of row it is was decided when the row was added.
    mWindow->changeRowType(n, [&](RowType &type) { type.destination = line->destinationText(); });
}

// The try is inside the loop, so a failure on one line is logged and the remaining lines still get
// their turn. act has to return the text to log and to throw Failure when it did not succeed.
void UdpCommands::forEach(const QList<SelectedLine> &lines,
                          const std::function<QString(Line &, int)> &act,
                          const std::function<QString(int)> &cannot)
{
    for (const SelectedLine &target : lines) {
        try {
            // A box was open: the line may have gone meanwhile.
            Line *line = mWindow->currentLine(target);
            // Thrown rather than logged here, so that a closed line gets the same "cannot" wording
            // as a line that refuses the action.
            if (!line)
                throw Failure(FailureNumber::NotConnected, QStringLiteral("The line is closed"));
            mWindow->AddLog(act(*line, target.n));
        } catch (const Failure &failure) {
            mWindow->AddLog(cannot(target.n) + QStringLiteral(": ") + failure.description());
        }
    }
}

QList<SelectedLine> UdpCommands::selected()
{
    const QList<SelectedLine> lines = mWindow->selectedLines();
    if (lines.isEmpty())
        mWindow->showInformation(noneSelectedText());
    return lines;
}

QDialog *UdpCommands::newDialog(const char *name, const QString &title)
{
    // One closed a moment ago may still be there until its deletion comes round.
    if (mDialog && mDialog->isVisible()) {
        mDialog->raise();
        mDialog->activateWindow();
        return nullptr;
    }
    auto *dialog = new QDialog(mWindow);
    // The box deletes itself on closing, and the QPointer then becomes null by itself, so mDialog
    // never dangles.
    mDialog = dialog;
    dialog->setObjectName(QLatin1String(name));
    dialog->setWindowTitle(title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    return dialog;
}

namespace {
// The box's buttons under its fields; it is shown without blocking the window.
void openForm(QDialog *dialog, QFormLayout *form)
{
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    dialog->open();
}
} // namespace

void UdpCommands::askSendTo()
{
    // The rows as they are when the command is given.
    const QList<SelectedLine> lines = selected();
    if (lines.isEmpty())
        return;
    QDialog *dialog = newDialog("dlgSendTo", QStringLiteral("Send To"));
    if (!dialog)
        return;
    auto *form = new QFormLayout(dialog);
    QLineEdit *host = addField(form, "txtSendToHost", QStringLiteral("Host:"), mSendToHost);
    QLineEdit *port = addField(form, "txtSendToPort", QStringLiteral("Port:"), mSendToPort);
    // The function returns before the box is answered, so the lines are captured by value. The two
    // fields belong to the dialog, which is still there while accepted is being handled.
    connect(dialog, &QDialog::accepted, this, [this, lines, host, port] {
        // The answers are kept before they are tried, so the next box offers them again even if
        // they failed, and a typing mistake can be corrected.
        mSendToHost = host->text().trimmed();
        mSendToPort = port->text();
        // No host: sends go back to answering the latest sender.
        const QString where = mSendToHost.isEmpty()
                                  ? QStringLiteral("the latest sender")
                                  : mSendToHost + QStringLiteral(" - ") + mSendToPort.trimmed();
        forEach(
            lines,
            [&](Line &line, int n) {
                // The port is converted here and not before the loop, so that forEach catches a
                // bad number and logs it for each line. It is read even when the host is empty.
                line.setDestination(mSendToHost, toInt32(readNumber(mSendToPort)));
                // Reached only when setDestination did not throw, so the row keeps its old
                // destination after a failure.
                showDestination(n);
                return sentenceName(n) + QStringLiteral(" sends to ") + where;
            },
            [&](int n) {
                return QStringLiteral("Cannot set ") + lineName(n) +
                       QStringLiteral(" to send to ") + where;
            });
    });
    openForm(dialog, form);
}

void UdpCommands::askJoinGroup()
{
    const QList<SelectedLine> lines = selected();
    if (lines.isEmpty())
        return;
    QDialog *dialog = newDialog("dlgJoinGroup", QStringLiteral("Join Multicast Group"));
    if (!dialog)
        return;
    auto *form = new QFormLayout(dialog);
    QLineEdit *group = addField(form, "txtGroupAddress", QStringLiteral("Group:"), mGroup);
    auto *interfaceName = new QComboBox(dialog);
    interfaceName->setObjectName(QStringLiteral("cboGroupInterface"));
    interfaceName->setEditable(true);
    // The blank first entry stands for no particular interface; the placeholder set below is what
    // the user sees for it.
    interfaceName->addItem(QString());
    for (const QNetworkInterface &device : QNetworkInterface::allInterfaces())
        interfaceName->addItem(device.name());
    // The box is editable, so a remembered name is shown even when that interface is no longer in
    // the list.
    interfaceName->setCurrentText(mGroupInterface);
    interfaceName->lineEdit()->setPlaceholderText(QStringLiteral("the system's choice"));
    form->addRow(QStringLiteral("Interface:"), interfaceName);
    connect(dialog, &QDialog::accepted, this, [this, lines, group, interfaceName] {
        mGroup = group->text().trimmed();
        mGroupInterface = interfaceName->currentText().trimmed();
        // Empty when no interface was given, so the texts below simply leave it out; eth0 gives "
        // on eth0".
        const QString on =
            mGroupInterface.isEmpty() ? QString() : QStringLiteral(" on ") + mGroupInterface;
        forEach(
            lines,
            [&](Line &line, int n) {
                line.joinGroup(mGroup, mGroupInterface);
                return sentenceName(n) + QStringLiteral(" joined ") + mGroup + on;
            },
            [&](int n) {
                return QStringLiteral("Cannot join ") + mGroup + on + QStringLiteral(" on ") +
                       lineName(n);
            });
    });
    openForm(dialog, form);
}

// Acts at once, without a box. It has its own loop instead of using forEach because one line may
// be in several groups, and each is left and logged by itself: a failure on one does not keep the
// line in the others.
void UdpCommands::leaveGroups()
{
    const QList<SelectedLine> lines = selected();
    for (const SelectedLine &target : lines) {
        Line *line = mWindow->currentLine(target);
        // A line that has gone gives an empty list too, so the check below also keeps the inner
        // loop from using a null line. The list is our own copy, so leaving a group does not
        // change what is being looped over.
        const QStringList groups = line ? line->groups() : QStringList();
        if (groups.isEmpty()) {
            mWindow->AddLog(sentenceName(target.n) + QStringLiteral(" is in no multicast group"));
            continue;
        }
        for (const QString &group : groups) {
            try {
                line->leaveGroup(group);
                mWindow->AddLog(sentenceName(target.n) + QStringLiteral(" left ") + group);
            } catch (const Failure &failure) {
                mWindow->AddLog(QStringLiteral("Cannot leave ") + group + QStringLiteral(" on ") +
                                lineName(target.n) + QStringLiteral(": ") + failure.description());
            }
        }
    }
}
