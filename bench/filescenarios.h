#pragma once

#include <QString>

namespace bench {

// Recording a flood to a file, and Send File, each against a plain Qt loop.
// Runs the scenario called name and returns its exit code; false in *known when
// there is no such scenario here.
int runFileChild(const QString &name, bool *known);

// The file Send File sends, made once by the parent for all its children.
constexpr const char *SendFileVariable = "PEERLANE_BENCH_SEND_FILE";
qint64 sendFileBytes();
bool makeSendFile(const QString &path);

} // namespace bench
