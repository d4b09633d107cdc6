#include "lines/relaypair.h"

#include "lines/relayend.h"
#include "lines/writetail.h"

#include <cerrno>
#include <cstring>
#include <deque>

struct RelayPair::Side
{
    // What is still to be written to this side: all of it, its close (once what it holds
    // is written), or nothing more.
    enum class Out { Open, Fin, Done };

    RelayEnd *line = nullptr; // null once it left the pair
    int index = 0;
    std::unique_ptr<WriteTail> tail; // writes the rest after the peer's half-close
    std::deque<QByteArray> waiting;  // for this side, before it can take them
    qint64 waitingBytes = 0;
    bool inEnded = false; // nothing more will be read from it
    Out out = Out::Open;
    bool held = false; // its reading is held
    bool lost = false; // failed or reset: the other line was told to go
    bool resetAsked = false;
};

RelayPair::RelayPair(RelayEnd *client, RelayEnd *target, QObject *parent)
    : QObject(parent), mClientIndex(client->index()), mTargetIndex(target->index()),
      mClient(std::make_unique<Side>()), mTarget(std::make_unique<Side>())
{
    mClient->line = client;
    mClient->index = mClientIndex;
    mTarget->line = target;
    mTarget->index = mTargetIndex;
    // Both sides stand before either is coupled: coupling passes on what was read already.
    couple(*mClient);
    couple(*mTarget);
}

RelayPair::~RelayPair()
{
    for (Side *side : {mClient.get(), mTarget.get()}) {
        if (side->line)
            leave(*side);
    }
}

RelayEnd *RelayPair::client() const
{
    return mClient->line;
}

RelayEnd *RelayPair::target() const
{
    return mTarget->line;
}

RelayEnd *RelayPair::partner(const RelayEnd *end) const
{
    const Side *side = sideOf(end);
    return side ? other(*side).line : nullptr;
}

bool RelayPair::isClientSide(const RelayEnd *end) const
{
    return end && end == mClient->line;
}

RelayPair::Side &RelayPair::other(const Side &side) const
{
    return &side == mClient.get() ? *mTarget : *mClient;
}

RelayPair::Side *RelayPair::sideOf(const RelayEnd *end) const
{
    if (!end)
        return nullptr;
    if (end == mClient->line)
        return mClient.get();
    if (end == mTarget->line)
        return mTarget.get();
    return nullptr;
}

void RelayPair::closeAsReset(RelayEnd *end)
{
    Side *side = sideOf(end);
    if (!side)
        return;
    side->resetAsked = true;
    side->line->resetOnClose();
    if (side->tail)
        side->tail->abortOnClose();
}

qint64 RelayPair::heldBytes() const
{
    return backlog(*mClient) + backlog(*mTarget);
}

void RelayPair::couple(Side &side)
{
    RelayEnd *line = side.line;
    RelayEnd::Coupling coupling;
    coupling.read = [this, &side](const QByteArray &bytes) { onRead(side, bytes); };
    coupling.written = [this, &side] { progress(side); };
    coupling.peerClosed = [this, &side] { onPeerClosed(side); };
    coupling.failed = [this, &side](bool reset, const QString &why) { lose(side, reset, why); };
    coupling.closing = [this, &side] { onClosing(side); };
    coupling.ready = [this, &side] { onReady(side); };
    line->couple(std::move(coupling));
    line->pairCapture(other(side).line, &side == mClient.get());
    // The peer closed before the pair was made: its socket is gone, nothing can go to it.
    if (line->hadPeerClosed()) {
        side.inEnded = true;
        endOutput(side);
        Side &to = other(side);
        if (to.out == Side::Out::Open)
            to.out = Side::Out::Fin;
    }
    progress(other(side));
}

void RelayPair::onRead(Side &from, const QByteArray &bytes)
{
    Side &to = other(from);
    if (to.out != Side::Out::Open)
        return;
    if (to.tail) {
        to.tail->append(bytes);
    } else if (to.waiting.empty() && to.line && to.line->canSendRelayed()) {
        to.line->sendRelayed(bytes);
    } else {
        to.waiting.push_back(bytes);
        to.waitingBytes += bytes.size();
    }
    updateHold(from);
}

void RelayPair::onReady(Side &side)
{
    progress(side);
}

void RelayPair::progress(Side &to)
{
    if (to.line && !to.tail && !to.waiting.empty() && to.line->canSendRelayed()) {
        for (const QByteArray &bytes : to.waiting)
            to.line->sendRelayed(bytes);
        to.waiting.clear();
        to.waitingBytes = 0;
    }
    passFin(to);
    updateHold(other(to));
    checkFinished();
}

void RelayPair::passFin(Side &to)
{
    if (to.out != Side::Out::Fin || !to.waiting.empty())
        return;
    if (to.tail) {
        if (!to.tail->finishing())
            to.tail->finish();
        return;
    }
    if (!to.line)
        return;
    to.line->shutdownWrite();
    if (to.line->isWriteShut())
        to.out = Side::Out::Done;
}

void RelayPair::onPeerClosed(Side &side)
{
    if (side.inEnded)
        return;
    side.inEnded = true;
    Side &to = other(side);
    if (to.out == Side::Out::Open)
        to.out = Side::Out::Fin;
    // The rest of the other direction: Qt dropped what the socket held, the pair writes it
    // itself. TLS cannot go on past its socket.
    UniqueFd wayOut =
        side.out != Side::Out::Done && side.line ? side.line->takeWayOut() : UniqueFd();
    if (side.out != Side::Out::Done) {
        if (wayOut.valid()) {
            std::deque<QByteArray> rest = side.line->takeUnsent();
            for (QByteArray &bytes : side.waiting)
                rest.push_back(std::move(bytes));
            side.waiting.clear();
            side.waitingBytes = 0;
            WriteTail::Callbacks callbacks;
            callbacks.drained = [this, &side] { progress(side); };
            callbacks.done = [this, &side] {
                side.tail.reset();
                side.out = Side::Out::Done;
                progress(side);
            };
            callbacks.failed = [this, &side](int error) {
                side.tail.reset();
                lose(side, error == ECONNRESET || error == EPIPE,
                     QString::fromLocal8Bit(std::strerror(error)));
            };
            side.tail = std::make_unique<WriteTail>(std::move(wayOut), std::move(rest), callbacks);
        } else {
            endOutput(side);
        }
    }
    progress(to);
    progress(side);
}

void RelayPair::onClosing(Side &side)
{
    // A peer's orderly close, released by the window: a tail may still be writing to it.
    const bool halfClosed = side.inEnded && !side.lost && !side.resetAsked;
    leave(side);
    if (!halfClosed) {
        // Closed on purpose or after a failure: nothing more goes either way.
        stop(side);
        // A side that lives on only in its tail goes with it.
        Side &partner = other(side);
        if (!partner.line)
            stop(partner);
    }
    checkFinished();
}

void RelayPair::leave(Side &side)
{
    if (side.line) {
        side.line->couple({});
        side.line->pairCapture(nullptr, false);
    }
    side.line = nullptr;
    side.held = false;
}

void RelayPair::lose(Side &failed, bool reset, const QString &why)
{
    if (failed.lost)
        return;
    failed.lost = true;
    stop(failed);
    Side &partner = other(failed);
    if (partner.line && !partner.lost) {
        QMetaObject::invokeMethod(
            this,
            [this, survivor = partner.index, lostIndex = failed.index, reset, why] {
                emit partnerLost(survivor, lostIndex, reset, why);
            },
            Qt::QueuedConnection);
    }
    // Nothing more can reach the failed side's peer; one that was half-closed learns as
    // the other did.
    if (partner.tail) {
        if (reset)
            partner.tail->abortOnClose();
        partner.tail.reset();
        partner.out = Side::Out::Done;
    }
    if (!partner.line)
        stop(partner);
    checkFinished();
}

void RelayPair::stop(Side &side)
{
    side.inEnded = true;
    side.tail.reset();
    endOutput(side);
}

void RelayPair::endOutput(Side &side)
{
    side.out = Side::Out::Done;
    side.waiting.clear();
    side.waitingBytes = 0;
    updateHold(other(side));
}

qint64 RelayPair::backlog(const Side &to) const
{
    if (to.tail)
        return to.waitingBytes + to.tail->size();
    return to.waitingBytes + (to.line ? to.line->sendBacklog() : 0);
}

void RelayPair::updateHold(Side &from)
{
    const Side &to = other(from);
    const bool hold =
        from.line && !from.inEnded && to.out == Side::Out::Open && backlog(to) > Bound;
    if (hold == from.held)
        return;
    from.held = hold;
    if (from.line)
        from.line->holdReading(hold);
}

void RelayPair::checkFinished()
{
    if (mFinished)
        return;
    for (const Side *side : {mClient.get(), mTarget.get()}) {
        if (!side->inEnded || side->out != Side::Out::Done || side->tail)
            return;
    }
    mFinished = true;
    QMetaObject::invokeMethod(
        this, [this] { emit finished(); }, Qt::QueuedConnection);
}
