#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>

#include <optional>

// The certificate a server line shows when the user chose none: self-signed, kept beside
// the preferences with a key only the user can read, and naming every address it was
// asked for, so one file vouches for every listener that shows it.
namespace TlsCertificate {

constexpr int ValidDays = 365;

// Makes an EC P-256 key and a self-signed certificate naming names (IP addresses and
// host names alike), valid from a few minutes ago for validDays, and writes both as
// PEM. Each file is written whole beside its place, created readable and writable by the
// user only before a byte is written, and then renamed over the old one. Throws Failure
// when the key or either file cannot be made. startDays moves the start (a test makes
// an expired certificate, or one not valid yet, with it).
void make(const QString &certificateFile, const QString &keyFile, const QStringList &names,
          int validDays = ValidDays, int startDays = 0);

// What a server line on address needs named: loopback both ways, localhost, this
// machine's name and every address of it, and address itself unless it is a wildcard
// (0.0.0.0 or ::), which those already cover.
QStringList namesFor(const QString &address);

// The pair in folder, as checked before use: key and certificate belong together, the
// certificate is valid now with more than a day to run, and it names every one of wanted.
// Otherwise a new pair is made naming wanted and every name the old one had.
struct Pair
{
    QString certificateFile;
    QString keyFile;
    QSslCertificate certificate;
    QSslKey key;
    bool made = false;
    QString whyMade;             // why the pair there was not used; empty when there was none
    bool keyMadePrivate = false; // the key file could be read by others, and no longer can
};
// The folder is made readable by the user only when missing. Throws Failure when no
// usable pair can be had, or another copy of the program is making one right now.
Pair ensure(const QString &folder, const QStringList &wanted);

// The pair in folder as it is, when it can be used now (key and certificate belong
// together, valid now with more than a day to run), and no other copy of the program is
// writing it at this moment. Makes nothing.
std::optional<Pair> current(const QString &folder);

// Whether key is the private half of the certificate's public key.
bool belongTogether(const QSslCertificate &certificate, const QSslKey &key);

// Whether the certificate names the host or address in its alternative names.
bool names(const QSslCertificate &certificate, const QString &name);

// "AB:CD:..." as clients show a pinned certificate.
QString fingerprint(const QSslCertificate &certificate);

} // namespace TlsCertificate
