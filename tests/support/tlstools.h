#pragma once

// Certificates and keys for TLS tests, made with the openssl command-line tool or with
// the program's own maker, in a folder of the test's own.

#include "connection/tlscertificate.h"

#include <QDir>
#include <QProcess>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

// Runs openssl with args; its standard output, or a null array when it failed.
inline QByteArray runOpenssl(const QStringList &args, const QByteArray &input = QByteArray())
{
    QProcess process;
    process.start(QStringLiteral("openssl"), args);
    if (!process.waitForStarted(10000))
        return QByteArray();
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return QByteArray();
    const QByteArray out = process.readAllStandardOutput();
    return out.isNull() ? QByteArray("") : out;
}

// A certificate and key pair in dir, named base-cert.pem and base-key.pem.
struct TestPair
{
    QString certificate;
    QString key;
    bool ok = false;
};

// Self-signed by the program's maker; validDays and startDays as for TlsCertificate::make.
inline TestPair selfSignedPair(const QDir &dir, const QString &base, const QStringList &names,
                               int validDays = 30, int startDays = 0)
{
    TestPair pair{dir.filePath(base + QStringLiteral("-cert.pem")),
                  dir.filePath(base + QStringLiteral("-key.pem")), false};
    TlsCertificate::make(pair.certificate, pair.key, names, validDays, startDays);
    pair.ok = true;
    return pair;
}

// A CA of its own (base-ca-cert.pem) and a leaf it signed for localhost and 127.0.0.1.
inline TestPair caSignedPair(const QDir &dir, const QString &base)
{
    const QString caCert = dir.filePath(base + QStringLiteral("-ca-cert.pem"));
    const QString caKey = dir.filePath(base + QStringLiteral("-ca-key.pem"));
    TestPair pair{dir.filePath(base + QStringLiteral("-cert.pem")),
                  dir.filePath(base + QStringLiteral("-key.pem")), false};
    const QString request = dir.filePath(base + QStringLiteral(".csr"));
    const QString extensions = dir.filePath(base + QStringLiteral(".ext"));
    QFile ext(extensions);
    if (!ext.open(QIODevice::WriteOnly) ||
        ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n") < 0)
        return pair;
    ext.close();
    const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"),
                         QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"),
                         QStringLiteral("-nodes")};
    pair.ok =
        !runOpenssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                    QStringList{QStringLiteral("-keyout"), caKey, QStringLiteral("-out"), caCert,
                                QStringLiteral("-subj"), QStringLiteral("/CN=Test CA"),
                                QStringLiteral("-days"), QStringLiteral("30")})
             .isNull() &&
        !runOpenssl(QStringList{QStringLiteral("req")} + ec +
                    QStringList{QStringLiteral("-keyout"), pair.key, QStringLiteral("-out"),
                                request, QStringLiteral("-subj"), QStringLiteral("/CN=localhost")})
             .isNull() &&
        !runOpenssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), request,
                     QStringLiteral("-CA"), caCert, QStringLiteral("-CAkey"), caKey,
                     QStringLiteral("-CAcreateserial"), QStringLiteral("-days"),
                     QStringLiteral("30"), QStringLiteral("-extfile"), extensions,
                     QStringLiteral("-out"), pair.certificate})
             .isNull();
    return pair;
}

inline QString caOf(const QDir &dir, const QString &base)
{
    return dir.filePath(base + QStringLiteral("-ca-cert.pem"));
}

// The same key, encrypted with passphrase, written to path.
inline bool encryptKey(const QString &key, const QString &path, const QString &passphrase)
{
    return !runOpenssl({QStringLiteral("pkey"), QStringLiteral("-in"), key,
                        QStringLiteral("-aes256"), QStringLiteral("-passout"),
                        QStringLiteral("pass:") + passphrase, QStringLiteral("-out"), path})
                .isNull();
}
