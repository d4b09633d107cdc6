#pragma once

#include "connection/tlsconfiguration.h"

#include <QHash>
#include <QKeySequence>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QAction;
class QSslError;
class QWidget;
class TlsSettingsDialog;
class frmMain;

// The TLS commands: Connect and Listen with TLS on the two buttons' menus, starting TLS on
// connected lines, verifying peers and the TLS settings in the table's menu.
class TlsCommands final : public QObject
{
    Q_OBJECT

public:
    explicit TlsCommands(frmMain *window);

    // Asked for a key's passphrase at most once per key file while the program runs;
    // nullopt is a cancel. A test may set it instead of the box.
    std::function<std::optional<QString>(const QString &keyFile)> passphraseHook;

    bool verifyPeers() const;
    // Milliseconds, as the preferences give it in seconds.
    int handshakeLimit() const;
    TlsSettingsDialog *openSettings();

    // Our certificate for a server line on address: the chosen pair, or the generated one
    // (made when needed); its file and fingerprint are logged. Throws Failure.
    TlsIdentity serverIdentity(const QString &address);
    // The chosen pair to offer a server that asks, or none. Throws Failure.
    TlsIdentity clientIdentity();

    // What a line's TLS says, for the log and the table.
    void onEncrypted(int index, const QSslConfiguration &session);
    void onProblem(int index, const QSslError &error);

private:
    void connectWithTls();
    void listenWithTls();
    void startTls(bool server);
    // The line of the row a button just added, or -1 when it added none.
    int addedLine(int rowsBefore) const;
    // A listening line's row, once its connections start TLS.
    void markListenTls(int line);
    QAction *addCommand(QWidget *owner, const char *name, const QString &text,
                        const QKeySequence &keys);
    TlsIdentity chosenIdentity(const QString &certificateFile, const QString &keyFile);
    QString configFolder() const;

    frmMain *const mWindow;
    QAction *mVerify = nullptr;
    QHash<QString, QByteArray> mPassphrases; // by key file, for this run only
};
