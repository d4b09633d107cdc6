#pragma once

#include "connection/tlsconfiguration.h"

#include <QDateTime>
#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QAction;
class QFileSystemWatcher;
class QSslError;
class QWidget;
class Line;
class TlsSettingsDialog;
class frmMain;
struct SelectedLine;

// The TLS commands: Connect and Listen with TLS on the two buttons' menus, starting TLS on
// connected lines, verifying peers and the TLS settings in the table's menu.
class TlsCommands final : public QObject
{
    Q_OBJECT

public:
    explicit TlsCommands(frmMain *window);

    // Asked for a key's passphrase at most once per key file while the program runs (a
    // file changed since counts as another); nullopt is a cancel. A test may set it
    // instead of the box.
    std::function<std::optional<QString>(const QString &keyFile)> passphraseHook;

    bool verifyPeers() const;
    // Milliseconds, as the preferences give it in seconds.
    int handshakeLimit() const;
    TlsSettingsDialog *openSettings();

    // Our certificate for a server line on address: the chosen pair, or the generated one
    // (made when needed, and then shown by every listener that showed the one it
    // replaces); its file and fingerprint are logged. generated, when given, says which.
    // Throws Failure.
    TlsIdentity serverIdentity(const QString &address, bool *generated = nullptr);
    // The chosen pair to offer a server that asks, or none: also none once its passphrase
    // was refused this run, since a server may not ask at all. Throws Failure.
    TlsIdentity clientIdentity();

    // What a line's TLS says, for the log and the table.
    void onEncrypted(int index, const QSslConfiguration &session);
    void onProblem(int index, const QSslError &error);

    // Listen with TLS: the listening line, or -1 when none was made (the log says why).
    int listenWithTls();
    // Connect with TLS's configuration, from the TLS settings. Throws Failure.
    QSslConfiguration clientConfiguration();
    // Connect with TLS's handshake on a line whose connect was issued: the host as given
    // is the name the server is asked for and checked against. Throws Failure.
    void startClient(Line &line, const QSslConfiguration &config);

private:
    void connectWithTls();
    void startTls(bool server);
    // The handshake on a connected line, once the sends given to it before have gone out.
    void beginTls(const SelectedLine &target, const QSslConfiguration &config, bool server,
                  bool verify);
    // The line of the row a button just added, or -1 when it added none.
    int addedLine(int rowsBefore) const;
    // A listening line's row, once its connections start TLS.
    void markListenTls(int line);
    QAction *addCommand(QWidget *owner, const char *name, const QString &text,
                        const QKeySequence &keys);
    // optional: a cancelled passphrase gives no identity instead of a Failure.
    TlsIdentity chosenIdentity(const QString &certificateFile, const QString &keyFile,
                               bool optional);
    QString configFolder() const;
    // A listening line that shows the generated pair, to be shown the next one made.
    void showsGenerated(int index, const QString &address, const QSslConfiguration &config);
    void showNewGenerated(const TlsIdentity &identity);
    // Another copy of the program may have made a new pair: the listeners show it too.
    void onConfigFolderChanged();

    frmMain *const mWindow;
    QAction *mVerify = nullptr;

    // What was answered for a key file this run, while the file stays as it was.
    struct Unlocked
    {
        qint64 size = -1;
        QDateTime modified;
        QByteArray passphrase; // empty: the passphrase box was cancelled
    };
    QHash<QString, Unlocked> mPassphrases;

    struct GeneratedListener
    {
        int index;
        quint64 connection;
        QString address; // as asked for
        QSslConfiguration config;
    };
    QList<GeneratedListener> mGeneratedListeners;
    QByteArray mGeneratedShown; // the digest of the generated certificate they show
    QFileSystemWatcher *mConfigWatcher = nullptr;
};
