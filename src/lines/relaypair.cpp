#include "lines/relaypair.h"

#include "lines/socketline.h"

struct RelayPair::Side
{
    QPointer<SocketLine> line;
};

RelayPair::RelayPair(SocketLine *client, SocketLine *target, QObject *parent)
    : QObject(parent), mClientIndex(client->index()), mTargetIndex(target->index()),
      mClient(std::make_unique<Side>()), mTarget(std::make_unique<Side>())
{
    mClient->line = client;
    mTarget->line = target;
}

RelayPair::~RelayPair() = default;

SocketLine *RelayPair::client() const
{
    return mClient->line;
}

SocketLine *RelayPair::target() const
{
    return mTarget->line;
}

SocketLine *RelayPair::partner(const Line *line) const
{
    if (line && line == mClient->line)
        return mTarget->line;
    if (line && line == mTarget->line)
        return mClient->line;
    return nullptr;
}

bool RelayPair::isClientSide(const Line *line) const
{
    return line && line == mClient->line;
}

void RelayPair::closeAsReset(Line *line)
{
    Q_UNUSED(line);
}
