#include "connection/tlscommands.h"

#include "base/numbers.h"
#include "connection/tlscertificate.h"
#include "connection/tlslog.h"
#include "lines/selectedline.h"
#include "lines/socketline.h"
#include "settings/preferences.h"
#include "settings/tlspreferences.h"
#include "window/frmmain.h"
#include "window/tlssettingsdialog.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QHostInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSslCipher>
#include <QSslError>
#include <QTreeWidget>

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
    connectTls->setShortcutContext(Qt::WindowShortcut);
    connect(connectTls, &QAction::triggered, this, &TlsCommands::connectWithTls);
    QAction *listenTls =
        addCommand(window->cmdListen, "actListenTls", QStringLiteral("Listen with TLS"),
                   QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_N));
    listenTls->setShortcutContext(Qt::WindowShortcut);
    connect(listenTls, &QAction::triggered, this, &TlsCommands::listenWithTls);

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
        TlsPreferences tls = TlsPreferences::load(*mWindow->preferences());
        tls.verifyPeers = on;
        tls.save(*mWindow->preferences());
    });
    connect(addCommand(table, "actTlsSettings", QStringLiteral("TLS Settings..."),
                       QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K)),
            &QAction::triggered, this, &TlsCommands::openSettings);
}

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

bool TlsCommands::verifyPeers() const
{
    return mVerify->isChecked();
}

int TlsCommands::handshakeLimit() const
{
    return TlsPreferences::load(*mWindow->preferences()).handshakeLimit * 1000;
}

void TlsCommands::markListenTls(int line)
{
    const int row = mWindow->findRow(line);
    if (row >= 0)
        mWindow->setCellShownWhole(mWindow->ListView1->topLevelItem(row), 4,
                                   QStringLiteral("Listen TLS"));
}

TlsSettingsDialog *TlsCommands::openSettings()
{
    auto *dialog = new TlsSettingsDialog(mWindow);
    // New files may need their passphrase asked again.
    connect(dialog, &TlsSettingsDialog::saved, this, [this] { mPassphrases.clear(); });
    dialog->open();
    return dialog;
}

QString TlsCommands::configFolder() const
{
    // Beside the preferences: the user's config folder, or a test's own.
    return QFileInfo(mWindow->preferences()->fileName()).absolutePath();
}

TlsIdentity TlsCommands::chosenIdentity(const QString &certificateFile, const QString &keyFile)
{
    QPointer<TlsCommands> self(this);
    QByteArray passphrase = mPassphrases.value(keyFile);
    for (;;) {
        try {
            TlsIdentity identity =
                TlsConfiguration::readIdentity(certificateFile, keyFile, passphrase);
            if (!passphrase.isEmpty())
                mPassphrases.insert(keyFile, passphrase);
            return identity;
        } catch (const PassphraseNeeded &needed) {
            mPassphrases.remove(keyFile);
            // Asked once: a wrong answer fails this use, and the next use asks again.
            if (needed.wrongPassphrase)
                throw;
            std::optional<QString> answer;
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
            if (!self)
                throw Failure(FailureNumber::TlsKey, QStringLiteral("The window closed"));
            if (!answer || answer->isEmpty())
                throw Failure(FailureNumber::TlsKey,
                              QStringLiteral("No passphrase given for the key ") +
                                  QDir::toNativeSeparators(keyFile));
            passphrase = answer->toUtf8();
        }
    }
}

TlsIdentity TlsCommands::serverIdentity(const QString &address)
{
    const TlsPreferences tls = TlsPreferences::load(*mWindow->preferences());
    if (!tls.certificateFile.isEmpty()) {
        TlsIdentity identity = chosenIdentity(tls.certificateFile, tls.keyFile);
        mWindow->AddLog(TlsLog::ownCertificate(QDir::toNativeSeparators(tls.certificateFile),
                                               identity.chain.first(), false));
        return identity;
    }
    QStringList names{address, QStringLiteral("localhost"), QHostInfo::localHostName()};
    names.removeAll(QString());
    names.removeDuplicates();
    const TlsCertificate::Pair pair = TlsCertificate::ensure(configFolder(), names);
    TlsIdentity identity = TlsConfiguration::readIdentity(pair.certificateFile, pair.keyFile);
    mWindow->AddLog(TlsLog::ownCertificate(QDir::toNativeSeparators(pair.certificateFile),
                                           identity.chain.first(), pair.made));
    return identity;
}

TlsIdentity TlsCommands::clientIdentity()
{
    const TlsPreferences tls = TlsPreferences::load(*mWindow->preferences());
    if (tls.certificateFile.isEmpty())
        return TlsIdentity();
    return chosenIdentity(tls.certificateFile, tls.keyFile);
}

int TlsCommands::addedLine(int rowsBefore) const
{
    const int rows = mWindow->ListView1->topLevelItemCount();
    return rows > rowsBefore ? mWindow->rowLine(rows - 1) : -1;
}

void TlsCommands::connectWithTls()
{
    QSslConfiguration config;
    try {
        config = TlsConfiguration::forClient(TlsPreferences::load(*mWindow->preferences()),
                                             clientIdentity());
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
    // The host as typed is the name the server is asked for and checked against.
    SocketLine *socketLine = mWindow->Winsock[line];
    socketLine->setHandshakeLimit(handshakeLimit());
    socketLine->startClientEncryption(config, socketLine->remoteHost(), verifyPeers());
}

void TlsCommands::listenWithTls()
{
    // The address the certificate must name, known before the line exists so that a
    // certificate that cannot be had leaves nothing behind.
    QString address = mWindow->chosenAddress(mWindow->txtIP->text()).trimmed();
    if (address.isEmpty() || address == QLatin1String("0.0.0.0") || address == QLatin1String("::"))
        address = SocketLine::machineAddress();
    QSslConfiguration config;
    try {
        config = TlsConfiguration::forServer(TlsPreferences::load(*mWindow->preferences()),
                                             serverIdentity(address));
    } catch (const Failure &failure) {
        mWindow->AddLog(QStringLiteral("ERROR (listen port): ") + spacedDecimal(failure.number()) +
                        QStringLiteral(" - ") + failure.description());
        return;
    }
    const int before = mWindow->ListView1->topLevelItemCount();
    mWindow->cmdListen_Click();
    const int line = addedLine(before);
    if (line < 0 || !mWindow->Winsock[line])
        return;
    mWindow->Winsock[line]->setHandshakeLimit(handshakeLimit());
    mWindow->Winsock[line]->startServerEncryption(config, verifyPeers());
    markListenTls(line);
}

void TlsCommands::startTls(bool server)
{
    const QList<SelectedLine> lines = mWindow->selectedLines();
    if (lines.isEmpty()) {
        mWindow->showInformation(
            QStringLiteral("No connections selected from the Active Connections windows"));
        return;
    }
    QPointer<TlsCommands> self(this);
    const QString side = server ? QStringLiteral("server") : QStringLiteral("client");
    for (const SelectedLine &target : lines) {
        const QString name = lineName(target.n);
        SocketLine *line = mWindow->currentLine(target);
        const auto cannot = [&](const QString &why) {
            mWindow->AddLog(QStringLiteral("Cannot start TLS on ") + name + QStringLiteral(": ") +
                            why);
        };
        if (!line) {
            cannot(QStringLiteral("The line is closed"));
            continue;
        }
        if (line->isListener() && !server) {
            cannot(QStringLiteral("a listening line has no peer"));
            continue;
        }
        if (!line->isListener() && line->state() != SocketLine::Connected) {
            cannot(QStringLiteral("The line is not connected"));
            continue;
        }
        // Before our certificate is read and logged: it would not be used.
        if (line->hasTlsStarted()) {
            cannot(QStringLiteral("TLS has already started on the line"));
            continue;
        }
        QSslConfiguration config;
        try {
            const TlsPreferences tls = TlsPreferences::load(*mWindow->preferences());
            config = server ? TlsConfiguration::forServer(tls, serverIdentity(line->localIP()))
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
        line = mWindow->currentLine(target);
        if (!line) {
            cannot(QStringLiteral("The line is closed"));
            continue;
        }
        try {
            line->setHandshakeLimit(handshakeLimit());
            if (server)
                line->startServerEncryption(config, verifyPeers());
            else
                line->startClientEncryption(config, line->remoteHost(), verifyPeers());
        } catch (const Failure &failure) {
            cannot(failure.description());
            continue;
        }
        if (line->isListener())
            markListenTls(target.n);
        mWindow->AddLog(line->isListener()
                            ? QStringLiteral("Line #") + spacedDecimal(target.n) +
                                  QStringLiteral(" starts TLS on every connection it accepts")
                            : QStringLiteral("Starting TLS as ") + side + QStringLiteral(" on ") +
                                  name);
    }
}

void TlsCommands::onEncrypted(int index, const QSslConfiguration &session)
{
    SocketLine *line = mWindow->Winsock[index];
    const QString peer = line ? line->remoteHostIP() : QString();
    mWindow->AddLog(TlsLog::handshake(index, peer, session.sessionProtocol(),
                                      session.sessionCipher(), session.nextNegotiatedProtocol()));
    mWindow->AddLog(TlsLog::peerCertificate(index, session.peerCertificate()));
    const int row = mWindow->findRow(index);
    if (row < 0)
        return;
    QTreeWidgetItem *item = mWindow->ListView1->topLevelItem(row);
    if (!item->text(4).endsWith(QStringLiteral(" TLS")))
        mWindow->setCellShownWhole(item, 4, item->text(4) + QStringLiteral(" TLS"));
}

void TlsCommands::onProblem(int index, const QSslError &error)
{
    mWindow->AddLog(TlsLog::problem(index, error));
}
