#pragma once

#include "table.h"

#include <QString>

namespace bench {

// Recording a flood to a file, and Send File, each against a plain Qt loop: the
// scenarios a child process runs.
Children fileChildren();

// The file Send File sends, made once by the parent for all its children.
constexpr const char *SendFileVariable = "PEERLANE_BENCH_SEND_FILE";
qint64 sendFileBytes();
bool makeSendFile(const QString &path);

} // namespace bench
