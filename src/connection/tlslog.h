#pragma once

#include <QByteArray>
#include <QSsl>
#include <QString>

class QSslCertificate;
class QSslCipher;
class QSslError;

// The log's words for TLS: what a completed handshake agreed on, what the peer showed,
// and each problem found with its certificate.
namespace TlsLog {

// "TLS 1.3", or the library's own name for older versions.
QString protocolName(QSsl::SslProtocol protocol, const QSslCipher &cipher);

// "TLS on line # 1 - 127.0.0.1: TLS 1.3, TLS_AES_256_GCM_SHA384, ALPN h2"
QString handshake(int line, const QString &peer, QSsl::SslProtocol protocol,
                  const QSslCipher &cipher, const QByteArray &alpn);

// "Line # 1 peer certificate: CN=localhost, O=Peerlane; issued by ...; expires
// 2027-12-16 05:00:00 UTC; SHA-256 AB:CD:..." or "... peer certificate: none".
QString peerCertificate(int line, const QSslCertificate &certificate);

// "TLS problem on line # 1: self-signed certificate - <the library's description>"
QString problem(int line, const QSslError &error);

// "TLS certificate: /path (made now) - SHA-256 AB:CD:..."
QString ownCertificate(const QString &file, const QSslCertificate &certificate, bool made);

// A certificate's subject or issuer as "CN=localhost, O=Peerlane".
QString distinguishedName(const QSslCertificate &certificate, bool issuer);

} // namespace TlsLog
