/*
 * Builds the connections table and keeps its rows in step with the lines. Each row carries its
 * line's number as data on the first column; rows are found by that number and not by position, so
 * the order of rows and of lines need not agree. The progress methods all go through one helper
 * that looks the row up and writes its last two cells.
 */
#include "window/frmmain.h"

#include "base/failure.h"
#include "base/numbers.h"
#include "lines/socketline.h"

#include <QHeaderView>
#include <QTreeWidget>

namespace {
constexpr int TagRole = Qt::UserRole;
const QString NotApplicable = QStringLiteral("N/A");
} // namespace

void frmMain::addColumns()
{
    struct Column
    {
        const char *header;
        int twips;
    };
    // The order here is what the rest of the table relies on: addRow gives its cell texts in this
    // order, and setRowCells writes to columns 5 and 6, Bytes Sent and Bytes Left.
    static constexpr Column columns[] = {{"IP Address", 1500}, {"Line #", 350}, {"Local", 500},
                                         {"Remote", 500},      {"Type", 350},   {"Bytes Sent", 800},
                                         {"Bytes Left", 800}};
    QStringList headers;
    for (const Column &column : columns)
        headers.append(QString::fromLatin1(column.header));
    ListView1->setColumnCount(int(headers.size()));
    ListView1->setHeaderLabels(headers);
    // The last column keeps its width instead of filling the rest of the table.
    ListView1->header()->setStretchLastSection(false);
    // Fifteen twips make a pixel at 96 dots per inch: 1500 becomes 100 pixels, and 350 becomes
    // 23.33, rounded to 23.
    for (int i = 0; i < int(std::size(columns)); ++i)
        ListView1->setColumnWidth(i, qRound(columns[i].twips / 15.0));
}

// n must be a line in use, as its Winsock entry is read without a null check. The address cell
// depends on the kind: the remote host for Out, the remote IP for In, and our own address for
// Listen, which has no remote port to show.
QTreeWidgetItem *frmMain::addRow(RowKind kind, int n)
{
    SocketLine *line = Winsock[n];
    QString address;
    QString remote = plainDecimal(line->remotePort());
    QString type;
    switch (kind) {
    case RowKind::Out:
        address = line->remoteHost();
        type = QStringLiteral("Out");
        break;
    case RowKind::In:
        address = line->remoteHostIP();
        type = QStringLiteral("In");
        break;
    case RowKind::Listen:
        address = line->localIP();
        remote = NotApplicable;
        type = QStringLiteral("Listen");
        break;
    }
    auto *item =
        new QTreeWidgetItem(QStringList{address, plainDecimal(n), plainDecimal(line->localPort()),
                                        remote, type, NotApplicable, NotApplicable});
    // rowLine and findRow read the number from here, not from the visible Line # cell.
    item->setData(0, TagRole, plainDecimal(n));
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    ListView1->addTopLevelItem(item);
    return item;
}

// Gives -1 both when there is no such row and when its number does not convert to 16 bits, so
// callers have one value to check.
int frmMain::rowLine(int row) const
{
    const QTreeWidgetItem *item = ListView1->topLevelItem(row);
    if (!item)
        return -1;
    try {
        return toInt16(readNumber(item->data(0, TagRole).toString()));
    } catch (const Failure &) {
        return -1;
    }
}

// Searches from the top and gives the first match, or -1 when the line has no row.
int frmMain::findRow(int n) const
{
    for (int row = 0; row < ListView1->topLevelItemCount(); ++row) {
        if (readNumber(ListView1->topLevelItem(row)->data(0, TagRole).toString()) == n)
            return row;
    }
    return -1;
}

void frmMain::setRowProgress(int n, qint64 sent, qint64 remaining)
{
    setRowCells(n, spacedDecimal(sent), spacedDecimal(remaining));
}

void frmMain::setRowComplete(int n)
{
    setRowCells(n, QStringLiteral("All"), QStringLiteral("None"));
}

void frmMain::setRowFailed(int n, qint64 sent)
{
    setRowCells(n, spacedDecimal(sent), QStringLiteral("Failed"));
}

void frmMain::setRowCells(int n, const QString &sent, const QString &left)
{
    const int row = findRow(n);
    // A line may have no row, for instance after its row was removed; its progress is then
    // dropped.
    if (row < 0)
        return;
    QTreeWidgetItem *item = ListView1->topLevelItem(row);
    item->setText(5, sent);
    item->setText(6, left);
}

// The positions come in ascending order and hold only until the table changes: removing a row
// shifts those after it, so removal has to go from the last to the first.
QList<int> frmMain::selectedRows() const
{
    QList<int> rows;
    for (int row = 0; row < ListView1->topLevelItemCount(); ++row) {
        if (ListView1->topLevelItem(row)->isSelected())
            rows.append(row);
    }
    return rows;
}
