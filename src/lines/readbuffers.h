#pragma once

#include <QByteArray>

#include <array>

// Buffers of big arrivals, used again once nobody else holds them. A fresh buffer for
// every read of a flood costs a page fault for each 4 KiB of it on some machines; the
// panes let go of an arrival within a frame or at their next purge.
class ReadBuffers
{
public:
    // An empty buffer with room for at least size bytes, or a null one when none is free.
    QByteArray take(qsizetype size);
    // Remembers the buffer of bytes handed out, to be taken again when it is free.
    void keep(const QByteArray &bytes);
    void clear();

    // Arrivals smaller than this are cheap to allocate and are not kept.
    static constexpr qsizetype Smallest = 64 * 1024;

private:
    std::array<QByteArray, 8> mSpare;
    std::size_t mNext = 0;
};
