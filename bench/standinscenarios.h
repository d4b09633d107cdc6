#pragma once

#include "table.h"

#include <QString>

namespace bench {

// Auto Reply and Repeat Send (rows 20-22), and floods into UTF-8 View (row 23): the
// scenarios a child process runs.
Children standinChildren();

// The parent's side: runs the children in turn and appends the rows.
void standinRows(int reps, QList<Row> &rows, QStringList &notes);
void utf8Rows(int reps, QList<Row> &rows, QStringList &notes);

} // namespace bench
