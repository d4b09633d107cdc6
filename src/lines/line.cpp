#include "lines/line.h"

#include "base/failure.h"

namespace {
[[noreturn]] void onlyDatagrams()
{
    throw Failure(FailureNumber::InvalidArgument, QStringLiteral("applies to UDP lines only"));
}
} // namespace

void Line::setDestination(const QString &, qint32)
{
    onlyDatagrams();
}

void Line::joinGroup(const QString &, const QString &)
{
    onlyDatagrams();
}

void Line::leaveGroup(const QString &)
{
    onlyDatagrams();
}
