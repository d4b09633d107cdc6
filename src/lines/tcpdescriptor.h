#pragma once

#include <QtGlobal>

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

namespace TcpDescriptor {
// How the peer ended a connection whose socket Qt has just closed (Qt reads a reset as the
// end of the stream). kept: our own descriptor of it. weSentFin: our way was shut first, so
// the peer's FIN ends it as its reset would; bytesRead, all the stream's bytes taken from
// the system, tells them apart then (a FIN takes one sequence number).
bool wasReset(const UniqueFd &kept, bool weSentFin, qint64 bytesRead);
// Bytes handed to the system that it has not sent yet.
qint64 unsentInSystem(const UniqueFd &kept);
} // namespace TcpDescriptor
