#pragma once

#include <QMetaType>
#include <QString>

// The Active Connections table's columns, in the order they are shown.
enum TableColumn : int {
    AddressColumn,
    LineColumn,
    LocalColumn,
    RemoteColumn,
    TypeColumn,
    SentColumn,
    LeftColumn,
    ColumnCount
};

// How a row came to be: a listening line, one it accepted, or one we connected.
enum class RowKind { Listen, In, Out };

// Everything a row's Type cell says, kept beside the row so that nothing has to read the
// cell back: the cell is made anew from this whenever one of these changes.
struct RowType
{
    RowKind kind = RowKind::Out;
    bool udp = false;
    // TLS on the connection once its handshake is done, and still after its TLS ends; on a
    // listening row, TLS on every connection it accepts.
    bool tls = false;
    // Where a UDP line's sends go, as the line writes it; empty: to the latest sender.
    QString destination{};

    // A listening row that relays each connection it accepts: where to, and whether with
    // TLS towards the target.
    bool relays = false;
    QString relayHost{};
    quint16 relayPort = 0;
    bool relayTls = false;

    // A row of a relayed connection: its partner's line number, or -1 once that line has
    // gone (its number may soon name another connection).
    bool relayed = false;
    int partner = -1;
};
Q_DECLARE_METATYPE(RowType)

// The Type cell's text: "Listen TLS, relay to [::1]:8080 (TLS)", "In \u2194 2", "UDP to
// 127.0.0.1:53" and the like.
QString typeText(const RowType &type);
