#pragma once

#include "table.h"

#include <QString>

namespace bench {

// TLS lines against socat's TLS ends, and the plaintext flood against a QSslSocket reader.
// Runs the scenario called name and returns its exit code; false in *known when there is
// no such scenario here.
int runTlsChild(const QString &name, bool *known);

// The "tls" group of rows.
void tlsRows(int reps, QList<Row> &rows, QStringList &notes);

} // namespace bench
