#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

// The certificate a server line shows when the user chose none: made once, self-signed,
// and kept beside the preferences with a key only the user can read.
namespace TlsCertificate {

constexpr int ValidDays = 365;

// Makes an EC P-256 key and a self-signed certificate naming names (IP addresses and
// host names alike), valid from a few minutes ago for validDays, and writes both as
// PEM. The key file is created readable and writable by the user only before a byte is
// written. Throws Failure when the key or either file cannot be made. startDays moves
// the start (a test makes an expired certificate with it).
void make(const QString &certificateFile, const QString &keyFile, const QStringList &names,
          int validDays = ValidDays, int startDays = 0);

// The pair in folder, made first when it is missing, expired or does not name every
// one of names. made says whether a new pair was written.
struct Pair
{
    QString certificateFile;
    QString keyFile;
    bool made = false;
};
Pair ensure(const QString &folder, const QStringList &names);

// Whether the certificate names the host or address in its alternative names.
bool names(const QSslCertificate &certificate, const QString &name);

// "AB:CD:..." as clients show a pinned certificate.
QString fingerprint(const QSslCertificate &certificate);

} // namespace TlsCertificate
