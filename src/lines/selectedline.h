#pragma once

#include <QPointer>
#include <QString>

class Line;

// A selected row as the connection it stood for when a command was given, so a line
// that is gone, or whose number now belongs to another connection, is not mistaken for it.
struct SelectedLine
{
    int n = -1;
    QPointer<Line> line;
    quint64 connection = 0;
};

// The box for a table command given with no row selected.
QString noneSelectedText();
// A line as the table commands' log lines name it: "line # 1".
QString lineName(int n);
