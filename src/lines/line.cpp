#include "lines/line.h"

#include "base/failure.h"
#include "lines/lineids.h"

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

quint64 nextConnectionId()
{
    static quint64 next = 0;
    return ++next;
}

QString plainAddressText(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4).toString();
    return address.toString();
}
