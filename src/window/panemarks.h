#pragma once

#include <QList>
#include <QString>

// What a stretch of a pane's exact text is: the data of one arrival, or the header
// written before it. Text with no mark was typed or pasted by the user.
struct PaneMark
{
    enum Kind { None, Header, Arrival };
    Kind kind = None;
    int line = -1;
    QString address;
    quint16 port = 0;
    QString time{}; // when it arrived, as shown; empty while times are not shown
    // An arrival that keeps its bounds (a datagram): never read together with the ones
    // around it, and kept even when empty.
    bool bounded = false;
    // Which way a relayed arrival goes ("client to target"); empty for any other line.
    QString direction{};
};

// The marked stretches of a pane's text, in text order, kept right as the text changes.
class PaneMarks final
{
public:
    struct Range
    {
        qsizetype start = 0;
        qsizetype length = 0;
        PaneMark mark;
    };

    const QList<Range> &ranges() const { return mRanges; }
    void clear() { mRanges.clear(); }

    // Text of this length was added at the end, marked so (None adds nothing, and
    // neither does no text, unless it is a bounded arrival).
    void append(qsizetype start, qsizetype length, const PaneMark &mark);

    // removed characters at from were replaced by added ones. What is typed strictly
    // inside a stretch becomes part of it; what is typed at its edges or over its start
    // does not. A stretch left empty goes; an empty arrival goes when its place lay
    // inside what was removed.
    void replace(qsizetype from, qsizetype removed, qsizetype added);

private:
    QList<Range> mRanges;
};
