/*
 * Recycles large allocations through a small ring: keep() stores a sharing copy of a buffer, and
 * take() hands it out once that copy is the last one left.
 */
#include "lines/readbuffers.h"

#include <utility>

QByteArray ReadBuffers::take(qsizetype size)
{
    for (QByteArray &spare : mSpare) {
        // Detached: the panes, the recording and every handler are done with it.
        if (!spare.isNull() && spare.isDetached() && spare.capacity() >= size) {
            QByteArray buffer = std::exchange(spare, QByteArray());
            // Drops the old bytes but not the allocation, which clear() would free.
            buffer.truncate(0);
            return buffer;
        }
    }
    return QByteArray();
}

void ReadBuffers::keep(const QByteArray &bytes)
{
    if (bytes.capacity() < Smallest)
        return;
    mSpare[mNext] = bytes;
    mNext = (mNext + 1) % mSpare.size();
}

void ReadBuffers::clear()
{
    mSpare.fill(QByteArray());
}
