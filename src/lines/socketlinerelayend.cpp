// SocketLine as one side of a relay: what the pair asks of a side that the line's own
// coupling code does not answer.
#include "lines/socketline.h"

bool SocketLine::hadPeerClosed() const
{
    return state() == Line::Closing;
}

void SocketLine::pairCapture(RelayEnd *other, bool clientSide)
{
    setCapturePair(dynamic_cast<SocketLine *>(other), clientSide);
}

void SocketLine::watchReady()
{
    // Once per line: the coupling of the moment, if any, is looked up when it fires.
    if (mReadyWatched)
        return;
    mReadyWatched = true;
    const auto ready = [this] {
        if (mCoupling.ready)
            mCoupling.ready();
    };
    connect(this, &Line::connected, this, ready);
    connect(this, &Line::encrypted, this, ready);
}
