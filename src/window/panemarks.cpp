#include "window/panemarks.h"

void PaneMarks::append(qsizetype start, qsizetype length, const PaneMark &mark)
{
    if (mark.kind != PaneMark::None && (length > 0 || mark.bounded))
        mRanges.append({start, length, mark});
}

void PaneMarks::replace(qsizetype from, qsizetype removed, qsizetype added)
{
    const qsizetype to = from + removed;
    const qsizetype delta = added - removed;
    // Where a position after the edit's start lands: past the new text, or shifted.
    const auto moved = [&](qsizetype p) { return p >= to ? p + delta : from + added; };
    for (auto it = mRanges.begin(); it != mRanges.end();) {
        qsizetype start = it->start;
        qsizetype end = it->start + it->length;
        if (end <= from) {
            ++it;
            continue;
        }
        if (it->length == 0) {
            // An empty arrival: its place is gone when it stood inside what was removed.
            if (start < to) {
                it = mRanges.erase(it);
            } else {
                it->start += delta;
                ++it;
            }
            continue;
        }
        if (start < from) {
            // The edit begins inside: the new text joins this stretch.
            end = end >= to ? end + delta : from + added;
        } else {
            start = moved(start);
            end = moved(end);
        }
        if (end <= start) {
            it = mRanges.erase(it);
            continue;
        }
        it->start = start;
        it->length = end - start;
        ++it;
    }
}
