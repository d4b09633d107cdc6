#include "connection/tlscommands.h"

#include "connection/tlscertificate.h"
#include "connection/tlslog.h"
#include "settings/preferences.h"
#include "settings/tlspreferences.h"
#include "window/frmmain.h"
#include "window/tlssettingsdialog.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QHostInfo>
#include <QInputDialog>
#include <QPointer>
#include <QTreeWidget>

TlsCommands::TlsCommands(frmMain *window) : QObject(window), mWindow(window)
{
    setObjectName(QStringLiteral("tlsCommands"));
    QTreeWidget *table = window->ListView1;

    auto *separator = new QAction(table);
    separator->setSeparator(true);
    table->addAction(separator);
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
