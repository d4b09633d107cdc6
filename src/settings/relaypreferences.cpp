/*
 * Carries the relay answers to and from four text values in the preferences. load() and save()
 * share the keys and the words of yesNo(), so that what one writes the other recognises.
 */
#include "settings/relaypreferences.h"

#include "settings/preferences.h"

namespace {

const QString HostKey = QStringLiteral("relay/host");
const QString PortKey = QStringLiteral("relay/port");
const QString TlsClientsKey = QStringLiteral("relay/tlsTowardsClients");
const QString TlsTargetKey = QStringLiteral("relay/tlsTowardsTarget");

QString yesNo(bool on)
{
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

RelayPreferences RelayPreferences::load(const Preferences &preferences)
{
    RelayPreferences relay;
    relay.host = preferences.value(HostKey).toString();
    relay.port = preferences.value(PortKey).toString();
    // Anything but the exact word "true" means off. A missing key does too, as its invalid
    // QVariant turns into an empty string.
    relay.tlsTowardsClients = preferences.value(TlsClientsKey).toString() == yesNo(true);
    relay.tlsTowardsTarget = preferences.value(TlsTargetKey).toString() == yesNo(true);
    return relay;
}

void RelayPreferences::save(Preferences &preferences) const
{
    // Each setValue() syncs by itself, so the answers reach the file in four steps and not as one.
    preferences.setValue(HostKey, host);
    preferences.setValue(PortKey, port);
    preferences.setValue(TlsClientsKey, yesNo(tlsTowardsClients));
    preferences.setValue(TlsTargetKey, yesNo(tlsTowardsTarget));
}
