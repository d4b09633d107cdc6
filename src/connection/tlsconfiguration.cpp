/*
 * Reads PEM certificates, keys and CA files from disk and combines them with the TLS preferences
 * into a configuration for either end of a line. The server and client builders start from the
 * same shared settings, then differ in how the peer is verified and in how our identity is put in.
 * No state is kept between calls, and a file that cannot be used ends in a Failure naming its
 * path, so a caller gets a whole result or an exception.
 */
#include "connection/tlsconfiguration.h"

#include "settings/tlspreferences.h"

#include <QDir>
#include <QFile>

namespace {

QByteArray readFile(const QString &path, const QString &what)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(FailureNumber::TlsKey,
                      QStringLiteral("Cannot read the %1 %2: %3")
                          .arg(what, QDir::toNativeSeparators(path), file.errorString()));
    return file.readAll();
}

QSslConfiguration common(const TlsPreferences &tls)
{
    // The default holds the system's CA bundle.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // Tls12 and Tls13 each allow exactly that one version, not that version or later; only Any
    // leaves the choice to the handshake.
    switch (tls.versions) {
    case TlsPreferences::Versions::Any:
        config.setProtocol(QSsl::AnyProtocol);
        break;
    case TlsPreferences::Versions::Tls12:
        config.setProtocol(QSsl::TlsV1_2);
        break;
    case TlsPreferences::Versions::Tls13:
        config.setProtocol(QSsl::TlsV1_3);
        break;
    }
    // The file's certificates replace the system's bundle rather than add to it, so a peer whose
    // issuer is only in the bundle no longer verifies.
    if (!tls.caFile.isEmpty())
        config.setCaCertificates(TlsConfiguration::readCaFile(tls.caFile));
    QList<QByteArray> protocols;
    for (const QString &name : tls.alpnProtocols())
        protocols.append(name.toUtf8());
    config.setAllowedNextProtocols(protocols);
    return config;
}

} // namespace

namespace TlsConfiguration {

TlsIdentity readIdentity(const QString &certificateFile, const QString &keyFile,
                         const QByteArray &passphrase)
{
    TlsIdentity identity;
    identity.chain =
        QSslCertificate::fromData(readFile(certificateFile, QStringLiteral("certificate")));
    // fromData gives an empty list, not an error, for text without a certificate.
    if (identity.chain.isEmpty())
        throw Failure(FailureNumber::TlsKey, QStringLiteral("No PEM certificate in ") +
                                                 QDir::toNativeSeparators(certificateFile));
    const QByteArray pem = readFile(keyFile, QStringLiteral("key"));
    // QSslKey has to be told the algorithm and is null when it does not fit, so each is tried in
    // turn: an RSA key fails as Ec and loads on the second pass.
    for (QSsl::KeyAlgorithm algorithm : {QSsl::Ec, QSsl::Rsa, QSsl::Dsa}) {
        identity.key = QSslKey(pem, algorithm, QSsl::Pem, QSsl::PrivateKey, passphrase);
        if (!identity.key.isNull())
            return identity;
    }
    // A locked key fails all three tries just as a damaged one does; the word in its PEM header
    // tells them apart. An empty passphrase counts as none given, so wrongPassphrase stays false.
    if (pem.contains("ENCRYPTED")) {
        PassphraseNeeded needed(FailureNumber::TlsKey,
                                (passphrase.isEmpty()
                                     ? QStringLiteral("The key needs its passphrase: ")
                                     : QStringLiteral("Wrong passphrase for the key ")) +
                                    QDir::toNativeSeparators(keyFile));
        needed.wrongPassphrase = !passphrase.isEmpty();
        throw needed;
    }
    throw Failure(FailureNumber::TlsKey,
                  QStringLiteral("No PEM private key in ") + QDir::toNativeSeparators(keyFile));
}

QList<QSslCertificate> readCaFile(const QString &caFile)
{
    const QList<QSslCertificate> found =
        QSslCertificate::fromData(readFile(caFile, QStringLiteral("CA file")));
    if (found.isEmpty())
        throw Failure(FailureNumber::TlsKey,
                      QStringLiteral("No PEM certificate in ") + QDir::toNativeSeparators(caFile));
    return found;
}

QSslConfiguration forServer(const TlsPreferences &tls, const TlsIdentity &identity)
{
    QSslConfiguration config = common(tls);
    config.setPeerVerifyMode(QSslSocket::QueryPeer);
    // The identity is set without the isNull check forClient makes, so the caller has to pass a
    // complete one.
    config.setLocalCertificateChain(identity.chain);
    config.setPrivateKey(identity.key);
    return config;
}

QSslConfiguration forClient(const TlsPreferences &tls, const TlsIdentity &identity)
{
    QSslConfiguration config = common(tls);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!identity.isNull()) {
        config.setLocalCertificateChain(identity.chain);
        config.setPrivateKey(identity.key);
    }
    return config;
}

} // namespace TlsConfiguration
