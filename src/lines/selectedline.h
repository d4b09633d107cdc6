#pragma once

#include <QPointer>

class SocketLine;

// A selected row as the connection it stood for when a command was given, so a line
// that is gone, or whose number now belongs to another connection, is not mistaken for it.
struct SelectedLine
{
    int n = -1;
    QPointer<SocketLine> line;
    quint64 connection = 0;
};
