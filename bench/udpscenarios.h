#pragma once

#include "table.h"

namespace bench {

// Rows U1-U5: datagram floods into a UDP line against socat and a plain recvmmsg reader,
// and Repeat Send to UDP lines.
Children udpChildren();
void udpRows(int n, QList<Row> &rows, QStringList &notes);

// The sender of the floods, a process of its own: `peerlane_bench --udp-send PORT COUNT
// SIZE` offers COUNT datagrams of SIZE bytes to 127.0.0.1:PORT as fast as sendmmsg goes.
int udpSend(int argc, char *argv[]);

} // namespace bench
