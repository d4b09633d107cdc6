#pragma once

#include <QString>

namespace bench {

// Runs one scenario in this process and prints its figures as key=value lines.
int runChild(const QString &name);

} // namespace bench
