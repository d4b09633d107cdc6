#pragma once

#include <QString>

class Preferences;

// Where Relay To... relays and with what TLS, as last answered, kept in the user's
// preferences file.
struct RelayPreferences
{
    QString host;
    QString port;
    bool tlsTowardsClients = false;
    bool tlsTowardsTarget = false;

    static RelayPreferences load(const Preferences &preferences);
    void save(Preferences &preferences) const;
};
