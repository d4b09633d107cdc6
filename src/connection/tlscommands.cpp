/*
 * Puts TLS on the main window's lines, from commands on its two buttons and its table of
 * connections. A command first gets an identity, either the user's chosen certificate or the
 * generated pair, and builds a QSslConfiguration from it; only then does it open a new line or
 * queue the handshake behind an existing line's sends. Listeners that show the generated pair are
 * remembered, so that a renewed pair can be handed to them too. Getting an identity may open a
 * passphrase box, which runs events, so startTls looks its line up again afterwards. The outcome
 * of a handshake arrives in onEncrypted and onProblem, which log it.
 */
#include "connection/tlscommands.h"

#include "base/numbers.h"
#include "connection/sendjobs.h"
#include "connection/tlscertificate.h"
#include "connection/tlslog.h"
#include "lines/line.h"
#include "lines/selectedline.h"
#include "settings/preferences.h"
#include "settings/tlspreferences.h"
#include "window/frmmain.h"
#include "window/tlssettingsdialog.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QInputDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSslCipher>
#include <QSslError>
#include <QTreeWidget>

// The window's buttons, table and preferences must exist before this runs, as all three are used
// here. The window is also the parent, so it deletes this object.
TlsCommands::TlsCommands(frmMain *window) : QObject(window), mWindow(window)
{
    setObjectName(QStringLiteral("tlsCommands"));
    QTreeWidget *table = window->ListView1;

    // Connect and Listen with TLS, in the two buttons' own menus; their shortcuts work
    // anywhere in the window, as the buttons do.
    for (QPushButton *button : {window->cmdConnect, window->cmdListen})
        button->setContextMenuPolicy(Qt::ActionsContextMenu);
    QAction *connectTls =
        addCommand(window->cmdConnect, "actConnectTls", QStringLiteral("Connect with TLS"),
                   QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C));
    // addCommand has just limited the shortcut to the button and its children, so this has to come
    // after it to widen the reach to the window.
    connectTls->setShortcutContext(Qt::WindowShortcut);
    connect(connectTls, &QAction::triggered, this, &TlsCommands::connectWithTls);
    QAction *listenTls =
        addCommand(window->cmdListen, "actListenTls", QStringLiteral("Listen with TLS"),
                   QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_N));
    listenTls->setShortcutContext(Qt::WindowShortcut);
    connect(listenTls, &QAction::triggered, this, &TlsCommands::listenWithTls);

    // Actions are listed in the order they are added, so the separator goes in ahead of the
    // table's TLS commands.
    auto *separator = new QAction(table);
    separator->setSeparator(true);
    separator->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    table->addAction(separator);
    connect(addCommand(table, "actStartTlsClient", QStringLiteral("Start TLS as Client"),
                       QKeySequence(Qt::CTRL | Qt::Key_T)),
            &QAction::triggered, this, [this] { startTls(false); });
    connect(addCommand(table, "actStartTlsServer", QStringLiteral("Start TLS as Server"),
                       QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T)),
            &QAction::triggered, this, [this] { startTls(true); });
    mVerify = addCommand(table, "actVerifyTlsPeers", QStringLiteral("Verify TLS Peers"),
                         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
    mVerify->setCheckable(true);
    mVerify->setChecked(TlsPreferences::load(*window->preferences()).verifyPeers);
    // triggered, not toggled: only a user's choice is written back.
    connect(mVerify, &QAction::triggered, this, [this](bool on) {
        // Loaded afresh rather than kept from the constructor, so that saving one changed field
        // does not put back old values of the others.
        TlsPreferences tls = TlsPreferences::load(*mWindow->preferences());
        tls.verifyPeers = on;
        tls.save(*mWindow->preferences());
    });
    connect(addCommand(table, "actTlsSettings", QStringLiteral("TLS Settings..."),
                       QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K)),
            &QAction::triggered, this, &TlsCommands::openSettings);
}

// The owner is both the action's parent and the widget it is added to. The shortcut works only
// while the owner or one of its children has the focus, unless the caller sets another context on
// the returned action.
QAction *TlsCommands::addCommand(QWidget *owner, const char *name, const QString &text,
                                 const QKeySequence &keys)
{
    auto *action = new QAction(text, owner);
    action->setObjectName(QLatin1String(name));
    action->setShortcut(keys);
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    owner->addAction(action);
    return action;
}

// Reads the menu's check mark, not the preferences, so the mark is what counts for the next line
// started.
bool TlsCommands::verifyPeers() const
{
    return mVerify->isChecked();
}

int TlsCommands::handshakeLimit() const
{
    // The stored value is multiplied by 1000 for setHandshakeLimit, so 30 becomes 30000. It is
    // read at each call, so a changed preference applies from the next line on.
    return TlsPreferences::load(*mWindow->preferences()).handshakeLimit * 1000;
}

// Sets one flag in the row's type and leaves the rest of it as it was. Used for listeners, whose
// rows are marked at once; a connection's row waits for onEncrypted.
void TlsCommands::markListenTls(int line)
{
    mWindow->changeRowType(line, [](RowType &type) { type.tls = true; });
}

// open() returns at once, so the dialog is still showing when the caller gets the pointer. The
// window is its parent.
TlsSettingsDialog *TlsCommands::openSettings()
{
    auto *dialog = new TlsSettingsDialog(mWindow);
    dialog->open();
    return dialog;
}

QString TlsCommands::configFolder() const
{
    // Beside the preferences: the user's config folder, or a test's own.
    return QFileInfo(mWindow->preferences()->fileName()).absolutePath();
}

// Reads the user's own certificate and key, asking for a passphrase only when the key needs one
// that is not remembered. optional is true for client lines: a cancelled or empty answer then
// gives an empty identity, where a server line gets a Failure. Other failures to read the pair are
// thrown in both cases.
TlsIdentity TlsCommands::chosenIdentity(const QString &certificateFile, const QString &keyFile,
                                        bool optional)
{
    QPointer<TlsCommands> self(this);
    // Size and time are taken before the key is read or a box is opened. If the file is rewritten
    // while the box is up, the remembered entry no longer matches and the next use asks again.
    const QFileInfo file(keyFile);
    const qint64 size = file.size();
    const QDateTime modified = file.lastModified();
    // An answer holds for the file it was given for; one rewritten since is asked again.
    const auto known = mPassphrases.constFind(keyFile);
    const bool same =
        known != mPassphrases.constEnd() && known->size == size && known->modified == modified;
    if (!same)
        mPassphrases.remove(keyFile);
    QByteArray passphrase = same ? known->passphrase : QByteArray();
    // An empty passphrase in the map records a refusal, since real ones are stored only when not
    // empty. It silences the box for client lines only; a server line still asks.
    const bool declined = same && passphrase.isEmpty();
    // For a locked key not met before, the first pass tries an empty passphrase, fails and asks;
    // the second pass reads with the answer. It then returns, or throws if the answer was wrong.
    for (;;) {
        try {
            TlsIdentity identity =
                TlsConfiguration::readIdentity(certificateFile, keyFile, passphrase);
            if (!TlsCertificate::belongTogether(identity.chain.first(), identity.key))
                throw Failure(FailureNumber::TlsKey,
                              QStringLiteral("The key %1 does not belong to the certificate %2")
                                  .arg(QDir::toNativeSeparators(keyFile),
                                       QDir::toNativeSeparators(certificateFile)));
            // Remembered only once the key has opened and matched its certificate, so a bad answer
            // is never stored. A key without a passphrase leaves no entry.
            if (!passphrase.isEmpty())
                mPassphrases.insert(keyFile, Unlocked{size, modified, passphrase});
            return identity;
        } catch (const PassphraseNeeded &needed) {
            // A client offers its certificate before it learns whether the server wants
            // one, so a cancelled box is not asked again for client lines.
            if (declined && optional)
                return TlsIdentity();
            // Asked once: a wrong answer fails this use, and the next use asks again.
            if (needed.wrongPassphrase) {
                mPassphrases.remove(keyFile);
                throw;
            }
            std::optional<QString> answer;
            // The hook, when set, answers in place of the box, and an empty optional from it
            // counts as Cancel.
            if (passphraseHook) {
                answer = passphraseHook(keyFile);
            } else {
                bool ok = false;
                const QString text =
                    QInputDialog::getText(mWindow, QStringLiteral("TLS Key Passphrase"),
                                          QStringLiteral("Passphrase for ") +
                                              QDir::toNativeSeparators(keyFile) + QLatin1Char(':'),
                                          QLineEdit::Password, QString(), &ok);
                if (ok)
                    answer = text;
            }
            // The box ran events, in which the window and this object may have been deleted. The
            // throw comes before any member is touched again.
            if (!self)
                throw Failure(FailureNumber::TlsKey, QStringLiteral("The window closed"));
            const QString none = QStringLiteral("No passphrase given for the key ") +
                                 QDir::toNativeSeparators(keyFile);
            if (!answer || answer->isEmpty()) {
                if (!optional)
                    throw Failure(FailureNumber::TlsKey, none);
                // With three client lines started together, a Cancel for the first is stored here,
                // and the other two go on without a certificate and without a box.
                mPassphrases.insert(keyFile, Unlocked{size, modified, QByteArray()});
                mWindow->AddLog(none + QStringLiteral(": TLS client lines offer no certificate"));
                return TlsIdentity();
            }
            passphrase = answer->toUtf8();
        }
    }
}

// Gives the identity a server line shows: the user's certificate if one is set, otherwise the
// generated pair, made anew when the one on disk cannot serve this address. generated may be null;
// it becomes true only when the generated pair is returned, which tells the caller to register a
// listener with showsGenerated. Throws Failure when no identity can be had.
TlsIdentity TlsCommands::serverIdentity(const QString &address, bool *generated)
{
    if (generated)
        *generated = false;
    const TlsPreferences tls = TlsPreferences::load(*mWindow->preferences());
    if (!tls.certificateFile.isEmpty()) {
        TlsIdentity identity = chosenIdentity(tls.certificateFile, tls.keyFile, false);
        mWindow->AddLog(TlsLog::ownCertificate(QDir::toNativeSeparators(tls.certificateFile),
                                               identity.chain.first(), false));
        return identity;
    }
    const TlsCertificate::Pair pair =
        TlsCertificate::ensure(configFolder(), TlsCertificate::namesFor(address));
    const QString file = QDir::toNativeSeparators(pair.certificateFile);
    if (!pair.whyMade.isEmpty())
        mWindow->AddLog(QStringLiteral("TLS certificate ") + file + QLatin1Char(' ') +
                        pair.whyMade + QStringLiteral(": a new one is made"));
    if (pair.keyMadePrivate)
        mWindow->AddLog(QStringLiteral("TLS key ") + QDir::toNativeSeparators(pair.keyFile) +
                        QStringLiteral(" could be read by others: made readable by you only"));
    TlsIdentity identity{{pair.certificate}, pair.key};
    mWindow->AddLog(TlsLog::ownCertificate(file, pair.certificate, pair.made));
    // The pair can differ from the one last shown without being made here, for instance when
    // another copy of the program renewed it, so the digest is compared as well. Listeners already
    // open are switched now; the line being started is not among them yet and gets the pair from
    // the return value.
    if (pair.made || pair.certificate.digest() != mGeneratedShown)
        showNewGenerated(identity);
    if (generated)
        *generated = true;
    return identity;
}

// An empty identity means the client offers no certificate, either because none is set or because
// the passphrase was refused. That is not an error; an unreadable file or a wrong passphrase still
// throws.
TlsIdentity TlsCommands::clientIdentity()
{
    const TlsPreferences tls = TlsPreferences::load(*mWindow->preferences());
    if (tls.certificateFile.isEmpty())
        return TlsIdentity();
    return chosenIdentity(tls.certificateFile, tls.keyFile, true);
}

// Registers a listener for later changes of the generated pair, keeping its address to check the
// names against and its configuration to put the new pair into. Call it after the listener has its
// encryption, with the same configuration.
void TlsCommands::showsGenerated(int index, const QString &address, const QSslConfiguration &config)
{
    // Any earlier entry for this index goes first, so starting TLS twice on one listener leaves a
    // single entry, and an index now used by something else leaves none.
    mGeneratedListeners.removeIf([index](const GeneratedListener &l) { return l.index == index; });
    Line *line = mWindow->Winsock[index];
    if (!line || !line->isListener())
        return;
    // Indexes can be used again by other lines, so the connection id is kept too; showNewGenerated
    // drops an entry whose id no longer fits.
    mGeneratedListeners.append({index, line->connectionId(), address, config});
    if (!mConfigWatcher) {
        mConfigWatcher = new QFileSystemWatcher(this);
        connect(mConfigWatcher, &QFileSystemWatcher::directoryChanged, this,
                &TlsCommands::onConfigFolderChanged);
    }
    // Checked on each call, because QFileSystemWatcher stops watching a folder that is removed,
    // and adding one already watched fails.
    if (!mConfigWatcher->directories().contains(configFolder()))
        mConfigWatcher->addPath(configFolder());
}

void TlsCommands::onConfigFolderChanged()
{
    // Our own writes land here too, and so does a pair half renamed into place, which
    // does not belong together yet: the last rename brings another turn.
    if (mGeneratedListeners.isEmpty())
        return;
    const std::optional<TlsCertificate::Pair> pair = TlsCertificate::current(configFolder());
    // The same digest means the change was to some other file in the folder, or was a pair the
    // listeners already show.
    if (!pair || pair->certificate.digest() == mGeneratedShown)
        return;
    // All or nothing: if the new certificate lacks one name that any remembered listener needs, no
    // listener is switched and each goes on with the pair it has.
    for (const GeneratedListener &listener : std::as_const(mGeneratedListeners)) {
        for (const QString &name : TlsCertificate::namesFor(listener.address)) {
            if (!TlsCertificate::names(pair->certificate, name))
                return;
        }
    }
    mWindow->AddLog(TlsLog::ownCertificate(QDir::toNativeSeparators(pair->certificateFile),
                                           pair->certificate, false));
    showNewGenerated(TlsIdentity{{pair->certificate}, pair->key});
}

// Gives the new pair to every remembered listener that is still the same open one, forgets the
// others, and records the digest that later changes are compared with.
void TlsCommands::showNewGenerated(const TlsIdentity &identity)
{
    // The file now holds only the new pair: a client trusting the file must meet it on
    // every listener, old or new. Connections already accepted keep their session.
    QList<GeneratedListener> still;
    for (GeneratedListener listener : std::as_const(mGeneratedListeners)) {
        Line *line = mWindow->Winsock[listener.index];
        if (!line || line->connectionId() != listener.connection || !line->isListener())
            continue;
        // Only the certificate and key are replaced in the kept configuration. The listener's own
        // verify choice is passed back in, so a changed check mark in the menu does not alter it
        // here.
        listener.config.setLocalCertificateChain(identity.chain);
        listener.config.setPrivateKey(identity.key);
        line->startServerEncryption(listener.config, line->acceptsWithVerify());
        still.append(listener);
    }
    mGeneratedListeners = still;
    mGeneratedShown = identity.chain.first().digest();
}

// Finds the line a click handler has just added, from the row count taken before it. With 3 rows
// before and 4 now, it is the line of row 3, the last; with no new row, the handler opened nothing
// and the result is -1.
int TlsCommands::addedLine(int rowsBefore) const
{
    const int rows = mWindow->ListView1->topLevelItemCount();
    return rows > rowsBefore ? mWindow->rowLine(rows - 1) : -1;
}

QSslConfiguration TlsCommands::clientConfiguration()
{
    return TlsConfiguration::forClient(TlsPreferences::load(*mWindow->preferences()),
                                       clientIdentity());
}

void TlsCommands::startClient(Line &line, const QSslConfiguration &config)
{
    line.setHandshakeLimit(handshakeLimit());
    line.startClientEncryption(config, line.remoteHost(), verifyPeers());
}

// The configuration comes first, so a certificate that cannot be read ends the command before a
// line is opened. The ordinary Connect handler then does the connecting, and TLS is put on the
// line it added.
void TlsCommands::connectWithTls()
{
    QSslConfiguration config;
    try {
        config = clientConfiguration();
    } catch (const Failure &failure) {
        mWindow->AddLog(QStringLiteral("ERROR (connect): ") + spacedDecimal(failure.number()) +
                        QStringLiteral(" - ") + failure.description());
        return;
    }
    const int before = mWindow->ListView1->topLevelItemCount();
    mWindow->cmdConnect_Click();
    const int line = addedLine(before);
    if (line < 0 || !mWindow->Winsock[line])
        return;
    startClient(*mWindow->Winsock[line], config);
}

// Returns the index of the new listener, or -1 when the identity could not be had or the Listen
// handler added no line.
int TlsCommands::listenWithTls()
{
    // The address the certificate must name, known before the line exists so that a
    // certificate that cannot be had leaves nothing behind.
    const QString address = mWindow->chosenAddress(mWindow->txtIP->text()).trimmed();
    QSslConfiguration config;
    bool generated = false;
    try {
        config = TlsConfiguration::forServer(TlsPreferences::load(*mWindow->preferences()),
                                             serverIdentity(address, &generated));
    } catch (const Failure &failure) {
        mWindow->AddLog(QStringLiteral("ERROR (listen port): ") + spacedDecimal(failure.number()) +
                        QStringLiteral(" - ") + failure.description());
        return -1;
    }
    const int before = mWindow->ListView1->topLevelItemCount();
    mWindow->cmdListen_Click();
    const int line = addedLine(before);
    if (line < 0 || !mWindow->Winsock[line])
        return -1;
    mWindow->Winsock[line]->setHandshakeLimit(handshakeLimit());
    mWindow->Winsock[line]->startServerEncryption(config, verifyPeers());
    markListenTls(line);
    // Only a listener with the generated pair is registered; one showing the user's own
    // certificate must not have it replaced when the folder changes.
    if (generated)
        showsGenerated(line, address, config);
    return line;
}

// Starts TLS on each selected line in turn. One that cannot take it is reported and skipped, and
// the rest still get theirs. A listener is set up at once, while a connection only queues beginTls
// behind its sends.
void TlsCommands::startTls(bool server)
{
    const QList<SelectedLine> lines = mWindow->selectedLines();
    if (lines.isEmpty()) {
        mWindow->showInformation(
            QStringLiteral("No connections selected from the Active Connections windows"));
        return;
    }
    QPointer<TlsCommands> self(this);
    for (const SelectedLine &target : lines) {
        const QString name = lineName(target.n);
        Line *line = mWindow->currentLine(target);
        const auto cannot = [&](const QString &why) {
            mWindow->AddLog(QStringLiteral("Cannot start TLS on ") + name + QStringLiteral(": ") +
                            why);
        };
        if (!line) {
            cannot(QStringLiteral("The line is closed"));
            continue;
        }
        // TLS needs a stream; a datagram line would refuse it only after our certificate
        // was read (or made) for nothing.
        if (line->keepsBoundaries()) {
            cannot(QStringLiteral("TLS does not apply to a UDP line"));
            continue;
        }
        if (line->isListener() && !server) {
            cannot(QStringLiteral("a listening line has no peer"));
            continue;
        }
        if (!line->isListener() && line->state() != Line::Connected) {
            cannot(QStringLiteral("The line is not connected"));
            continue;
        }
        // Before our certificate is read and logged: it would not be used.
        if (line->hasTlsStarted()) {
            cannot(QStringLiteral("TLS has already started on the line"));
            continue;
        }
        QSslConfiguration config;
        bool generated = false;
        try {
            const TlsPreferences tls = TlsPreferences::load(*mWindow->preferences());
            config =
                server
                    ? TlsConfiguration::forServer(tls, serverIdentity(line->localIP(), &generated))
                    : TlsConfiguration::forClient(tls, clientIdentity());
        } catch (const Failure &failure) {
            if (!self)
                return;
            // A passphrase box let events run: the line may have gone meanwhile.
            if (mWindow->currentLine(target) && !mWindow->currentLine(target)->isListener())
                mWindow->Winsock_Error(target.n, qint16(failure.number()), failure.description());
            else
                cannot(failure.description());
            continue;
        }
        if (!self)
            return;
        // The pointer from before the passphrase box may be stale, so the line is looked up again
        // from the selection, which also tells whether it is still the same one.
        line = mWindow->currentLine(target);
        if (!line) {
            cannot(QStringLiteral("The line is closed"));
            continue;
        }
        if (line->isListener()) {
            // A listener sends nothing: every connection it accepts from now on.
            try {
                line->setHandshakeLimit(handshakeLimit());
                line->startServerEncryption(config, verifyPeers());
            } catch (const Failure &failure) {
                cannot(failure.description());
                continue;
            }
            markListenTls(target.n);
            // A listener that changes from the generated pair to the user's certificate must leave
            // the list, or the next renewal would put the generated pair back on it.
            if (generated)
                showsGenerated(target.n, line->localIP(), config);
            else
                mGeneratedListeners.removeIf(
                    [&](const GeneratedListener &l) { return l.index == target.n; });
            mWindow->AddLog(QStringLiteral("Line #") + spacedDecimal(target.n) +
                            QStringLiteral(" starts TLS on every connection it accepts"));
            continue;
        }
        // The handshake takes its turn in the line's sends: what was given before it still
        // goes out plain, whole, and before the first byte of the handshake.
        SendJobs *jobs = mWindow->sendJobs();
        if (jobs->busy(target.n))
            mWindow->AddLog(QStringLiteral("Start TLS on ") + name +
                            QStringLiteral(" waits for the sends before it"));
        // The queued call may run much later, so it holds a guarded pointer and its own copies of
        // everything else. The verify choice is fixed here, when the command is given, while the
        // handshake limit is read only in beginTls.
        jobs->afterSends(target, [self, target, config, server, verify = verifyPeers()] {
            if (self)
                self->beginTls(target, config, server, verify);
        });
    }
}

// Runs when the line's earlier sends are done. The line may have closed while it waited; that is
// thrown as a Failure so that it is logged the same way as a refusal by the line itself.
void TlsCommands::beginTls(const SelectedLine &target, const QSslConfiguration &config, bool server,
                           bool verify)
{
    const QString name = lineName(target.n);
    Line *line = mWindow->currentLine(target);
    try {
        if (!line)
            throw Failure(FailureNumber::NotConnected, QStringLiteral("The line is closed"));
        line->setHandshakeLimit(handshakeLimit());
        if (server)
            line->startServerEncryption(config, verify);
        else
            line->startClientEncryption(config, line->remoteHost(), verify);
    } catch (const Failure &failure) {
        mWindow->AddLog(QStringLiteral("Cannot start TLS on ") + name + QStringLiteral(": ") +
                        failure.description());
        return;
    }
    mWindow->AddLog(QStringLiteral("Starting TLS as ") +
                    (server ? QStringLiteral("server") : QStringLiteral("client")) +
                    QStringLiteral(" on ") + name);
}

// Logs the agreed session and the peer's certificate, and only now marks a connection's row as
// TLS, so a handshake that fails never shows as one. The line may already be gone, in which case
// the peer address is logged as empty.
void TlsCommands::onEncrypted(int index, const QSslConfiguration &session)
{
    Line *line = mWindow->Winsock[index];
    const QString peer = line ? line->remoteHostIP() : QString();
    mWindow->AddLog(TlsLog::handshake(index, peer, session.sessionProtocol(),
                                      session.sessionCipher(), session.nextNegotiatedProtocol()));
    mWindow->AddLog(TlsLog::peerCertificate(index, session.peerCertificate()));
    mWindow->changeRowType(index, [](RowType &type) { type.tls = true; });
}

// Only logs the error; nothing here closes the line or decides whether the handshake goes on.
void TlsCommands::onProblem(int index, const QSslError &error)
{
    mWindow->AddLog(TlsLog::problem(index, error));
}
