#pragma once

#include "table.h"

#include <QString>

namespace bench {

// TLS lines against socat's TLS ends, and the plaintext flood against a QSslSocket reader.
// The scenarios a child process runs.
Children tlsChildren();

// The "tls" group of rows.
void tlsRows(int reps, QList<Row> &rows, QStringList &notes);

} // namespace bench
