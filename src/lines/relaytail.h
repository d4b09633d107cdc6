#pragma once

#include <QByteArray>

#include <deque>
#include <functional>
#include <memory>

class QSocketNotifier;

// A descriptor closed when it goes: one that stays open keeps its connection from ending.
class UniqueFd final
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : mFd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd &&other) noexcept : mFd(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept;
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    // A second descriptor of the same connection, or an invalid one.
    static UniqueFd duplicate(qintptr fd);

    int get() const { return mFd; }
    bool valid() const { return mFd >= 0; }
    int release();
    void reset();
    // The connection is reset (RST) when its last descriptor closes.
    void abortOnClose() const;

private:
    int mFd = -1;
};

// The rest of one direction of a relay, written to a peer that half-closed. Qt closes a
// socket when its peer's FIN arrives; a duplicate of its descriptor, taken before, keeps
// the connection, and the bytes go to it here. Every callback comes from the event loop.
class RelayTail final
{
public:
    struct Callbacks
    {
        std::function<void()> drained;   // the system took bytes
        std::function<void()> done;      // the half-close was passed on, the descriptor closed
        std::function<void(int)> failed; // errno; the descriptor is closed
    };

    RelayTail(UniqueFd fd, std::deque<QByteArray> pieces, Callbacks callbacks);
    ~RelayTail();
    RelayTail(const RelayTail &) = delete;
    RelayTail &operator=(const RelayTail &) = delete;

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
