/*
 * Passes connections accepted by a relaying listener on to a fixed target. relay opens the
 * listener and notes it in mListeners; accepted looks the listener up there, opens a second line
 * to the target and joins the two lines in a RelayPair kept in mPairs. A pair ends through
 * uncouple, onPartnerLost or onFinished, which take it out of mPairs before it is deleted. Line
 * numbers are reused, so a listener is recognised by number and connection id, and a pair by its
 * line objects.
 */
#include "connection/relaycommands.h"

#include "base/failure.h"
#include "base/numbers.h"
#include "connection/tlscommands.h"
#include "lines/relaypair.h"
#include "lines/selectedline.h"
#include "lines/socketline.h"
#include "settings/preferences.h"
#include "settings/relaypreferences.h"
#include "window/frmmain.h"
#include "window/relaydialog.h"

#include <QAction>
#include <QPushButton>
#include <QTreeWidget>

namespace {
const QString ClientToTarget = QStringLiteral("client to target");
const QString TargetToClient = QStringLiteral("target to client");

// The side of a relay a line of the window can be.
RelayEnd *relayEnd(Line *line)
{
    // The cast gives null for a missing line as well as for one of another kind, so callers need
    // to test only the result.
    return qobject_cast<SocketLine *>(line);
}

QString withTls(bool towardsClients, bool towardsTarget)
{
    if (towardsClients && towardsTarget)
        return QStringLiteral(" with TLS towards clients and the target");
    if (towardsClients)
        return QStringLiteral(" with TLS towards clients");
    if (towardsTarget)
        return QStringLiteral(" with TLS towards the target");
    return QString();
}
} // namespace

RelayCommands::RelayCommands(frmMain *window) : QObject(window), mWindow(window)
{
    setObjectName(QStringLiteral("relayCommands"));
    // In the Listen button's own menu; the shortcut works anywhere in the window, as the
    // button does.
    QPushButton *button = window->cmdListen;
    button->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto *action = new QAction(QStringLiteral("Relay To..."), button);
    action->setObjectName(QStringLiteral("actRelayTo"));
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R));
    action->setShortcutContext(Qt::WindowShortcut);
    button->addAction(action);
    connect(action, &QAction::triggered, this, &RelayCommands::openDialog);
}

RelayDialog *RelayCommands::openDialog()
{
    // A closed box lives on until Qt carries out its deferred delete, so mDialog may still point
    // to a hidden one; that one is replaced, not raised.
    if (mDialog && mDialog->isVisible()) {
        mDialog->raise();
        mDialog->activateWindow();
        return mDialog;
    }
    auto *dialog = new RelayDialog(mWindow, RelayPreferences::load(*mWindow->preferences()));
    mDialog = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Uses the captured dialog because mDialog may name a newer box by then. The choice is saved
    // first, so it is kept even when the relay cannot be started.
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        const RelayPreferences choice = dialog->choice();
        choice.save(*mWindow->preferences());
        relay(choice, dialog->port());
    });
    dialog->open();
    return dialog;
}

// Gives the number of the listening line, or -1 when there is none. The target's TLS configuration
// is fetched once here and kept with the listener, so that accepted can use it for each connection
// without fetching it again.
int RelayCommands::relay(const RelayPreferences &choice, quint16 port)
{
    frmMain &window = *mWindow;
    TlsCommands *tls = window.tlsCommands();
    // Known before the listener exists, so that a key that cannot be had leaves nothing.
    QSslConfiguration targetTls;
    if (choice.tlsTowardsTarget) {
        // Tells after the call whether this object still exists; neither its members nor the
        // window may be touched if it does not.
        QPointer<RelayCommands> self(this);
        try {
            targetTls = tls->clientConfiguration();
        } catch (const Failure &failure) {
            if (self)
                window.AddLog(QStringLiteral("ERROR (relay): ") + spacedDecimal(failure.number()) +
                              QStringLiteral(" - ") + failure.description());
            return -1;
        }
        if (!self)
            return -1;
    }
    int n = -1;
    if (choice.tlsTowardsClients) {
        n = tls->listenWithTls();
    } else {
        // cmdListen_Click returns nothing, so success is read from the table: with 3 rows before
        // and 4 after, the new line is the one in row 3, the last.
        const int rows = window.ListView1->topLevelItemCount();
        window.cmdListen_Click();
        if (window.ListView1->topLevelItemCount() > rows)
            n = window.rowLine(window.ListView1->topLevelItemCount() - 1);
    }
    Line *line = n >= 0 ? window.Winsock[n].data() : nullptr;
    if (!line || !line->isListener())
        return -1;
    // An earlier listener may have left an entry under this number. Removing it keeps one entry
    // per number.
    mListeners.removeIf([n](const Listener &l) { return l.index == n; });
    mListeners.append(
        {n, line->connectionId(), choice.host, port, choice.tlsTowardsTarget, targetTls});
    window.changeRowType(n, [&](RowType &type) {
        type.relays = true;
        type.relayHost = choice.host;
        type.relayPort = port;
        type.relayTls = choice.tlsTowardsTarget;
    });
    window.AddLog(QStringLiteral("Line #") + spacedDecimal(n) + QStringLiteral(" relays to ") +
                  choice.host + QStringLiteral(" - ") + plainDecimal(port) +
                  withTls(choice.tlsTowardsClients, choice.tlsTowardsTarget));
    return n;
}

// Called for accepted connections of any listener; one that does not relay is left alone. When the
// target cannot be reached for want of a line or through a Failure, the accepted line is released
// too, since it would have nobody to talk to.
void RelayCommands::accepted(int listener, int accepted)
{
    frmMain &window = *mWindow;
    const Line *listening = window.Winsock[listener];
    // The connection id must match as well, or a plain listener that took over the number would
    // relay by the old entry.
    const auto found = std::find_if(mListeners.cbegin(), mListeners.cend(), [&](const Listener &l) {
        return l.index == listener && listening && l.connection == listening->connectionId();
    });
    auto *client = qobject_cast<SocketLine *>(window.Winsock[accepted].data());
    if (found == mListeners.cend() || !client)
        return;
    // A copy, because the calls below may release lines, and lineReleased removes entries from
    // mListeners.
    const Listener relay = *found;
    const QString to = relay.host + QStringLiteral(" - ") + plainDecimal(relay.port);
    const int n =
        window.takeLine(QStringLiteral("No free lines to relay line #") + spacedDecimal(accepted) +
                        QStringLiteral(" to ") + to + QStringLiteral(": line #") +
                        spacedDecimal(accepted) + QStringLiteral(" closed."));
    if (n == -1) {
        window.ReleaseLine(accepted);
        return;
    }
    SocketLine *target = window.createLine(n);
    try {
        target->connectTo(relay.host, relay.port);
        if (relay.tlsTowardsTarget)
            window.tlsCommands()->startClient(*target, relay.targetTls);
    } catch (const Failure &failure) {
        // Logs the error and releases line n; the accepted line is then logged and released
        // separately.
        window.connectFailed(n, failure);
        window.AddLog(QStringLiteral("Line #") + spacedDecimal(accepted) +
                      QStringLiteral(" closed: relay partner line #") + spacedDecimal(n) +
                      QStringLiteral(" failed - ") + failure.description());
        window.ReleaseLine(accepted);
        return;
    }
    window.addRow(frmMain::RowKind::Out, n);
    window.AddLog(QStringLiteral("Relaying line #") + spacedDecimal(accepted) +
                  QStringLiteral(" to ") + to + QStringLiteral(" on line #") + spacedDecimal(n));
    auto *pair = new RelayPair(client, target, this);
    mPairs.append(pair);
    connect(pair, &RelayPair::partnerLost, this,
            [this, pair](int survivor, int failed, bool reset, const QString &why) {
                onPartnerLost(pair, survivor, failed, reset, why);
            });
    connect(pair, &RelayPair::finished, this, [this, pair] { onFinished(pair); });
    // Only after the pair is in mPairs, as showPair finds it through pairOf.
    showPair(accepted);
    showPair(n);
}

// Compares line objects rather than numbers, so a new connection on a number that was once relayed
// does not find the old pair. Entries whose pair has been deleted are null and skipped.
RelayPair *RelayCommands::pairOf(int n) const
{
    const RelayEnd *end =
        n >= 0 && n < frmMain::LineCount ? relayEnd(mWindow->Winsock[n].data()) : nullptr;
    if (!end)
        return nullptr;
    for (const QPointer<RelayPair> &pair : mPairs) {
        if (pair && (pair->client() == end || pair->target() == end))
            return pair;
    }
    return nullptr;
}

int RelayCommands::partnerIndex(int n) const
{
    const RelayPair *pair = pairOf(n);
    const RelayEnd *partner = pair ? pair->partner(relayEnd(mWindow->Winsock[n])) : nullptr;
    // The partner must still be the line standing at its own number. Once that number has gone to
    // another connection the answer is -1, so callers do not act on a stranger.
    if (!partner || relayEnd(mWindow->Winsock[partner->index()]) != partner)
        return -1;
    return partner->index();
}

QString RelayCommands::direction(int n) const
{
    const RelayPair *pair = pairOf(n);
    if (!pair)
        return QString();
    // Names the way taken by data arriving on line n: what the client's line receives is on its
    // way to the target.
    return pair->isClientSide(relayEnd(mWindow->Winsock[n])) ? ClientToTarget : TargetToClient;
}

void RelayCommands::showPair(int n)
{
    if (!pairOf(n))
        return;
    const int partner = partnerIndex(n);
    mWindow->changeRowType(n, [partner](RowType &type) {
        type.relayed = true;
        type.partner = partner;
    });
}

// Has to run while line n still stands in Winsock, because the pair is found through it. Its
// listener entry goes as well, so a later line with this number does not relay.
void RelayCommands::lineReleased(int n)
{
    mListeners.removeIf([n](const Listener &l) { return l.index == n; });
    const int partner = partnerIndex(n);
    if (!pairOf(n) || partner < 0)
        return;
    // Its number may soon name another connection.
    mWindow->changeRowType(partner, [](RowType &type) { type.partner = -1; });
}

int RelayCommands::uncouple(int n)
{
    RelayPair *pair = pairOf(n);
    if (!pair)
        return -1;
    // Fetched first: without the pair the partner can no longer be found. The pair is deleted at
    // once, so closing either line afterwards sets off none of its signals.
    const int partner = partnerIndex(n);
    forget(pair);
    delete pair;
    return partner;
}

void RelayCommands::onPartnerLost(RelayPair *pair, int survivor, int failed, bool reset,
                                  const QString &why)
{
    // The pair was already let go, so a late signal must not log or close anything more.
    if (!mPairs.contains(pair))
        return;
    mWindow->AddLog(QStringLiteral("Line #") + spacedDecimal(survivor) +
                    (reset ? QStringLiteral(" reset: relay partner line #") +
                                 spacedDecimal(failed) + QStringLiteral(" was reset - ")
                           : QStringLiteral(" closed: relay partner line #") +
                                 spacedDecimal(failed) + QStringLiteral(" failed - ")) +
                    why);
    RelayEnd *end = survivor >= 0 && survivor < frmMain::LineCount
                        ? relayEnd(mWindow->Winsock[survivor].data())
                        : nullptr;
    // By now the survivor's number may belong to another connection, so a line is released only if
    // it is an end of this very pair.
    if (end && (pair->client() == end || pair->target() == end)) {
        // Passes the reset on to the survivor, and has to come before the release, while the line
        // is still there to be closed that way.
        if (reset)
            pair->closeAsReset(end);
        mWindow->ReleaseLine(survivor);
    }
    forget(pair);
    // We are inside a signal of the pair itself, so deleting it directly would pull the object
    // away from under its own code.
    pair->deleteLater();
}

// Both lines have finished by themselves, so none is released here; only the pair goes, deferred
// because this too runs inside its signal.
void RelayCommands::onFinished(RelayPair *pair)
{
    if (!mPairs.contains(pair))
        return;
    forget(pair);
    pair->deleteLater();
}

void RelayCommands::forget(RelayPair *pair)
{
    // Also sweeps out the null entries of pairs deleted elsewhere, so the list does not grow with
    // them.
    mPairs.removeIf([pair](const QPointer<RelayPair> &p) { return !p || p == pair; });
}
