#pragma once

#include "table.h"

namespace bench {

// Rows R1-R3: a flood through Relay To... against socat relaying it, a target that reads
// slowly, and relayed connections opened and closed in a row.
Children relayChildren();
void relayRows(int n, QList<Row> &rows, QStringList &notes);

} // namespace bench
