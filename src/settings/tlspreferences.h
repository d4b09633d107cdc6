#pragma once

#include <QString>
#include <QStringList>

class Preferences;

// How TLS lines are set up, as kept in the user's preferences file.
struct TlsPreferences
{
    enum class Versions { Any, Tls12, Tls13 };

    // Both empty: the generated self-signed pair.
    QString certificateFile;
    QString keyFile;
    // Empty: the system's bundle.
    QString caFile;
    Versions versions = Versions::Any;
    // As typed: "h2,http/1.1"; blanks around the names do not count.
    QString alpn;
    bool verifyPeers = false;
    // Seconds a handshake may take from its start before its line fails.
    int handshakeLimit = DefaultHandshakeLimit;

    static constexpr int DefaultHandshakeLimit = 30;
    static constexpr int LongestHandshakeLimit = 3600;

    QStringList alpnProtocols() const;

    static TlsPreferences load(const Preferences &preferences);
    void save(Preferences &preferences) const;
};
