/*
 * Keeps the TLS choices as text values in the preferences and splits the typed ALPN list into
 * names. load() starts from the struct's defaults and takes over what it can read, so an absent or
 * odd value does no more than leave a default; save() writes the same keys in words that load()
 * knows.
 */
#include "settings/tlspreferences.h"

#include "settings/preferences.h"

namespace {

const QString CertificateKey = QStringLiteral("tls/certificate");
const QString KeyKey = QStringLiteral("tls/key");
const QString CaKey = QStringLiteral("tls/ca");
const QString VersionsKey = QStringLiteral("tls/versions");
const QString AlpnKey = QStringLiteral("tls/alpn");
const QString VerifyKey = QStringLiteral("tls/verify");
const QString HandshakeLimitKey = QStringLiteral("tls/handshakeLimit");

} // namespace

// " h2, ,http/1.1" gives h2 and http/1.1. Empty text splits into one empty piece, which is
// skipped, so the list is then empty.
QStringList TlsPreferences::alpnProtocols() const
{
    QStringList protocols;
    for (const QString &name : alpn.split(QLatin1Char(','))) {
        const QString trimmed = name.trimmed();
        if (!trimmed.isEmpty())
            protocols.append(trimmed);
    }
    return protocols;
}

TlsPreferences TlsPreferences::load(const Preferences &preferences)
{
    TlsPreferences tls;
    tls.certificateFile = preferences.value(CertificateKey).toString();
    tls.keyFile = preferences.value(KeyKey).toString();
    tls.caFile = preferences.value(CaKey).toString();
    // Unknown values, from a newer or a hand-edited file, read as the default.
    const QString versions = preferences.value(VersionsKey).toString();
    // The "any" that save() writes has no case of its own here: it reaches Any through the last
    // branch.
    tls.versions = versions == QLatin1String("1.2")   ? Versions::Tls12
                   : versions == QLatin1String("1.3") ? Versions::Tls13
                                                      : Versions::Any;
    tls.alpn = preferences.value(AlpnKey).toString();
    tls.verifyPeers = preferences.value(VerifyKey).toString() == QLatin1String("true");
    // toInt() gives 0 for text that is no number, and ok tells that apart. "1" and "3600" are
    // taken, while "0", "3601", "abc" and a missing key leave the default of 30.
    bool ok = false;
    const int limit = preferences.value(HandshakeLimitKey).toString().toInt(&ok);
    if (ok && limit >= 1 && limit <= LongestHandshakeLimit)
        tls.handshakeLimit = limit;
    return tls;
}

void TlsPreferences::save(Preferences &preferences) const
{
    preferences.setValue(CertificateKey, certificateFile);
    preferences.setValue(KeyKey, keyFile);
    preferences.setValue(CaKey, caFile);
    preferences.setValue(VersionsKey, versions == Versions::Tls12   ? QStringLiteral("1.2")
                                      : versions == Versions::Tls13 ? QStringLiteral("1.3")
                                                                    : QStringLiteral("any"));
    preferences.setValue(AlpnKey, alpn);
    preferences.setValue(VerifyKey, verifyPeers ? QStringLiteral("true") : QStringLiteral("false"));
    // Written without a range check: a number outside 1 to LongestHandshakeLimit would come back
    // from load() as the default.
    preferences.setValue(HandshakeLimitKey, QString::number(handshakeLimit));
}
