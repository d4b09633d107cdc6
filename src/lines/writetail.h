#pragma once

#include <QByteArray>

#include "lines/tcpdescriptor.h"

#include <deque>
#include <functional>
#include <memory>

class QSocketNotifier;

// The rest of a connection's way out, written after its peer's FIN. Qt closes a socket
// when its peer's FIN arrives; the line's own descriptor of the connection keeps it, and the
// bytes go to it here. Every callback comes from the event loop.
class WriteTail final
{
public:
    struct Callbacks
    {
        std::function<void()> drained;   // the system took bytes
        std::function<void()> done;      // the half-close was passed on, the descriptor closed
        std::function<void(int)> failed; // errno; the descriptor is closed
    };

    WriteTail(UniqueFd fd, std::deque<QByteArray> pieces, Callbacks callbacks);
    ~WriteTail();
    WriteTail(const WriteTail &) = delete;
    WriteTail &operator=(const WriteTail &) = delete;

    void append(const QByteArray &bytes);
    // Once everything is written: shutdown(SHUT_WR), then the descriptor is closed.
    void finish();
    // Bytes not yet taken by the system.
    qint64 size() const { return mSize; }
    bool finishing() const { return mFinishing; }
    // Closing it resets the connection (RST).
    void abortOnClose() const { mFd.abortOnClose(); }

private:
    void write();
    void arm();

    UniqueFd mFd;
    std::deque<QByteArray> mPieces;
    qsizetype mOffset = 0; // into the first piece
    qint64 mSize = 0;
    bool mFinishing = false;
    Callbacks mCallbacks;
    QSocketNotifier *mNotifier = nullptr;
};
