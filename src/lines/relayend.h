#pragma once

#include <QByteArray>
#include <QString>

#include "lines/tcpdescriptor.h"

#include <deque>
#include <functional>

// One side of a relayed connection, as the relay pair drives it: bytes read from the peer come
// out through the coupling, relayed bytes go in, and each way is ended apart.
class RelayEnd
{
public:
    // What a coupling of this end with another is told. Each is called at once, from inside
    // the end's own handling: none may close, delete or uncouple the end.
    struct Coupling
    {
        // Each piece read from the connection, when it is read, before anyone takes it.
        std::function<void(const QByteArray &)> read;
        // The socket took bytes, or ended its sending (shutdownWrite).
        std::function<void()> written;
        // The peer closed its way; all it sent has been read.
        std::function<void()> peerClosed;
        // The end failed (refused, unresolvable, TLS, socket error, the peer's reset).
        // reset: the peer reset the connection.
        std::function<void(bool reset, const QString &why)> failed;
        // close() lets the connection go; the end is uncoupled already.
        std::function<void()> closing;
        // The connection stands, or its TLS session does: relayed bytes may go out now.
        std::function<void()> ready;
    };

    virtual ~RelayEnd() = default;

    // The line number it goes by.
    virtual int index() const = 0;
    // An empty coupling uncouples. What was read and not yet taken is passed on at once.
    // The end calls closing before it goes away while coupled.
    virtual void couple(Coupling coupling) = 0;
    // The peer closed its way before the coupling: nothing can go to it any more.
    virtual bool hadPeerClosed() const = 0;
    // While held, nothing is read from the connection, so its peer meets back-pressure.
    virtual void holdReading(bool hold) = 0;
    // Bytes the other side read, sent behind what was sent so far. Ignored unless
    // canSendRelayed().
    virtual void sendRelayed(const QByteArray &bytes) = 0;
    virtual bool canSendRelayed() const = 0;
    // Unsent bytes held in memory.
    virtual qint64 sendBacklog() const = 0;
    // Once everything handed over is written: a half-close (FIN), or the end of a session
    // that has none.
    virtual void shutdownWrite() = 0;
    virtual bool isWriteShut() const = 0;
    // The next close resets the connection (RST) instead of ending it.
    virtual void resetOnClose() = 0;
    // After the peer's FIN: a descriptor of the connection whose way out is still open, for
    // the coupling to write the rest to; invalid when there is none. The end no longer writes.
    virtual UniqueFd takeWayOut() = 0;
    // With the way out: what the end had not got written, in order.
    virtual std::deque<QByteArray> takeUnsent() = 0;
    // A capture of either side shows the pair's one connection; null undoes it.
    virtual void pairCapture(RelayEnd *other, bool clientSide) = 0;
};
