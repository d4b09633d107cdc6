#pragma once

#include "base/failure.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

struct TlsPreferences;

// Our side of a TLS line: the certificate (with any chain behind it) and its key.
struct TlsIdentity
{
    QList<QSslCertificate> chain; // ours first
    QSslKey key;

    bool isNull() const { return chain.isEmpty() || key.isNull(); }
};

// The key file is encrypted and no passphrase, or a wrong one, was given.
class PassphraseNeeded : public Failure
{
public:
    using Failure::Failure;
    bool wrongPassphrase = false;
};

namespace TlsConfiguration {

// Reads PEM files; throws PassphraseNeeded for an encrypted key without its right
// passphrase, Failure for a file that cannot be read or holds no certificate or key.
TlsIdentity readIdentity(const QString &certificateFile, const QString &keyFile,
                         const QByteArray &passphrase = QByteArray());

// The certificates of a CA file; throws Failure when it cannot be read or holds none.
QList<QSslCertificate> readCaFile(const QString &caFile);

// A line that accepted a connection: it shows identity and asks for, without requiring,
// the peer's certificate.
QSslConfiguration forServer(const TlsPreferences &tls, const TlsIdentity &identity);

// A line that connected: the peer's certificate is always checked, so each problem is
// reported; whether a problem ends the line is the line's choice. identity, when not
// null, is offered to a server that asks for a client certificate.
QSslConfiguration forClient(const TlsPreferences &tls, const TlsIdentity &identity);

} // namespace TlsConfiguration
