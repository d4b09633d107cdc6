/*
 * Notes which lines are selected so that each can be found again later: selectedLines() records
 * number, object and connection id, and currentLine() gives the line back only while all of them
 * still match.
 */
#include "window/frmmain.h"

#include "base/numbers.h"
#include "lines/selectedline.h"
#include "lines/line.h"

#include <QTreeWidget>

QList<SelectedLine> frmMain::selectedLines() const
{
    QList<SelectedLine> lines;
    for (int row = 0; row < ListView1->topLevelItemCount(); ++row) {
        if (!ListView1->topLevelItem(row)->isSelected())
            continue;
        SelectedLine selected;
        selected.n = rowLine(row);
        if (selected.n >= 0 && selected.n < LineCount && Winsock[selected.n]) {
            selected.line = Winsock[selected.n];
            selected.connection = selected.line->connectionId();
        }
        // A selected row with no line behind it is still listed, by its number alone.
        lines.append(selected);
    }
    return lines;
}

Line *frmMain::currentLine(const SelectedLine &selected) const
{
    const int n = selected.n;
    if (n < 0 || n >= LineCount || !selected.line || mLineInUse[n] == 0)
        return nullptr;
    Line *line = Winsock[n];
    // The pointers are compared first: selected.line is not null here, so an emptied slot fails
    // before it is dereferenced. The id catches the same object serving another connection.
    if (line != selected.line || line->connectionId() != selected.connection)
        return nullptr;
    return line;
}

QString noneSelectedText()
{
    return QStringLiteral("No connections selected from the Active Connections windows");
}

QString lineName(int n)
{
    return QStringLiteral("line #") + spacedDecimal(n);
}
