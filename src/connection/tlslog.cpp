/*
 * Puts TLS events into words for the log: our certificate, the agreed handshake, the peer's
 * certificate and any problem with it. The functions only build and return strings from what they
 * are given, so the caller does the logging and they can be called in any order. Certificates are
 * identified by the same SHA-256 fingerprint text whether ours or the peer's, which lets the two
 * ends' logs be compared.
 */
#include "connection/tlslog.h"

#include "base/numbers.h"
#include "connection/tlscertificate.h"

#include <QSslCertificate>
#include <QSslCipher>
#include <QSslError>

namespace {

QString lineName(int line)
{
    return QStringLiteral("line #") + spacedDecimal(line);
}

// Several library codes share one short kind, and a code not listed gets the general one. Nothing
// is lost by that, as problem() adds the library's own description after it.
QString problemKind(QSslError::SslError error)
{
    switch (error) {
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
        return QStringLiteral("self-signed certificate");
    case QSslError::CertificateExpired:
        return QStringLiteral("expired certificate");
    case QSslError::CertificateNotYetValid:
        return QStringLiteral("certificate not yet valid");
    case QSslError::HostNameMismatch:
        return QStringLiteral("wrong name");
    // These three codes differ in where the chain broke off, but each means that an issuer's
    // certificate was not found.
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
        return QStringLiteral("unknown issuer");
    case QSslError::CertificateRevoked:
        return QStringLiteral("revoked certificate");
    default:
        return QStringLiteral("certificate problem");
    }
}

} // namespace

namespace TlsLog {

QString protocolName(QSsl::SslProtocol protocol, const QSslCipher &cipher)
{
    if (protocol == QSsl::TlsV1_3)
        return QStringLiteral("TLS 1.3");
    if (protocol == QSsl::TlsV1_2)
        return QStringLiteral("TLS 1.2");
    return cipher.protocolString();
}

QString handshake(int line, const QString &peer, QSsl::SslProtocol protocol,
                  const QSslCipher &cipher, const QByteArray &alpn)
{
    QString text = QStringLiteral("TLS on ") + lineName(line) + QStringLiteral(" - ") + peer +
                   QStringLiteral(": ") + protocolName(protocol, cipher) + QStringLiteral(", ") +
                   cipher.name();
    // Empty when the two sides agreed on no protocol; the text then ends with the cipher's name.
    if (!alpn.isEmpty())
        text += QStringLiteral(", ALPN ") + QString::fromUtf8(alpn);
    return text;
}

QString distinguishedName(const QSslCertificate &certificate, bool issuer)
{
    QStringList parts;
    const QList<QByteArray> attributes =
        issuer ? certificate.issuerInfoAttributes() : certificate.subjectInfoAttributes();
    for (const QByteArray &attribute : attributes) {
        const QStringList values =
            issuer ? certificate.issuerInfo(attribute) : certificate.subjectInfo(attribute);
        // An attribute may occur more than once in a name, and each value gets its own part: two
        // OU values A and B give "OU=A, OU=B".
        for (const QString &value : values)
            parts.append(QString::fromLatin1(attribute) + QLatin1Char('=') + value);
    }
    return parts.join(QStringLiteral(", "));
}

QString peerCertificate(int line, const QSslCertificate &certificate)
{
    const QString head =
        QStringLiteral("Line #") + spacedDecimal(line) + QStringLiteral(" peer certificate: ");
    // A peer may show no certificate, as a client may when it is only asked for one; there are
    // then no names or dates to print.
    if (certificate.isNull())
        return head + QStringLiteral("none");
    // The expiry is converted before it is formatted, because the text says UTC: 12:00 at two
    // hours ahead of UTC is printed as 10:00:00.
    return head + distinguishedName(certificate, false) + QStringLiteral("; issued by ") +
           distinguishedName(certificate, true) + QStringLiteral("; expires ") +
           certificate.expiryDate().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
           QStringLiteral(" UTC; SHA-256 ") + TlsCertificate::fingerprint(certificate);
}

QString problem(int line, const QSslError &error)
{
    return QStringLiteral("TLS problem on ") + lineName(line) + QStringLiteral(": ") +
           problemKind(error.error()) + QStringLiteral(" - ") + error.errorString();
}

QString ownCertificate(const QString &file, const QSslCertificate &certificate, bool made)
{
    // made adds "(made now)" after the path, to tell a certificate just generated from one that
    // was already there.
    return QStringLiteral("TLS certificate: ") + file +
           (made ? QStringLiteral(" (made now)") : QString()) + QStringLiteral(" - SHA-256 ") +
           TlsCertificate::fingerprint(certificate);
}

} // namespace TlsLog
