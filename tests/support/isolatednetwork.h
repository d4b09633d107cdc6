#pragma once

#include <QTest>
#include <QtGlobal>

// Connecting to a host name asks the system resolver, which may be on another
// machine. Such tests run only where lookups cannot leave this one: in the network
// namespace that scripts/isolated-net.sh makes (it sets PEERLANE_ISOLATED_NET=1).
inline bool lookupsStayOnThisMachine()
{
    return qEnvironmentVariableIntValue("PEERLANE_ISOLATED_NET") == 1;
}

#define REQUIRE_ISOLATED_NETWORK()                                                                 \
    do {                                                                                           \
        if (!lookupsStayOnThisMachine())                                                           \
            QSKIP("looks up a host name; run under scripts/isolated-net.sh (make test does)");     \
    } while (false)
