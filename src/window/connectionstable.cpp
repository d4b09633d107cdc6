#include "window/connectionstable.h"

#include "base/failure.h"
#include "base/numbers.h"
#include "lines/line.h"
#include "window/fontfit.h"
#include "window/frmmain.h"

#include <QHeaderView>
#include <QHostAddress>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>

namespace {
// On the first cell: the row's line number. On the Type cell: its RowType.
constexpr int TagRole = Qt::UserRole;
constexpr int RowTypeRole = Qt::UserRole;
const QString NotApplicable = QStringLiteral("N/A");

// An address is written beside its port as [::1]:8080 for IPv6.
QString hostAndPort(const QString &host, quint16 port)
{
    const bool ipv6 = QHostAddress(host).protocol() == QAbstractSocket::IPv6Protocol;
    return (ipv6 ? u'[' + host + u']' : host) + u':' + plainDecimal(port);
}

// Room a cell's text takes beside its words, as the style draws it.
int cellMargin(const QWidget *table)
{
    return 2 * (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1);
}
} // namespace

QString typeText(const RowType &type)
{
    const QString kind = type.kind == RowKind::Listen ? QStringLiteral("Listen")
                         : type.kind == RowKind::In   ? QStringLiteral("In")
                                                      : QStringLiteral("Out");
    if (type.udp) {
        // TLS and relays are for streams only.
        return (type.kind == RowKind::Listen ? QString() : kind + u' ') + QStringLiteral("UDP") +
               (type.destination.isEmpty() ? QString() : QStringLiteral(" to ") + type.destination);
    }
    QString text = kind;
    if (type.tls)
        text += QStringLiteral(" TLS");
    if (type.relays)
        text += QStringLiteral(", relay to ") + hostAndPort(type.relayHost, type.relayPort) +
                (type.relayTls ? QStringLiteral(" (TLS)") : QString());
    if (type.relayed)
        text += QStringLiteral(" \u2194 ") +
                (type.partner < 0 ? QStringLiteral("closed") : plainDecimal(type.partner));
    return text;
}

void frmMain::addColumns()
{
    struct Column
    {
        const char *header;
        int twips;
        // Cell texts the column must show whole besides its header.
        QStringList cells;
    };
    const QStringList counts{QStringLiteral("None"), QStringLiteral("All"), NotApplicable};
    const Column columns[ColumnCount] = {
        {"IP Address", 1500, {}},
        {"Line #", 350, {QStringLiteral("100")}},
        {"Local", 500, {QStringLiteral("65535")}},
        {"Remote", 500, {QStringLiteral("65535"), NotApplicable}},
        {"Type", 350, {QStringLiteral("Listen"), QStringLiteral("Out")}},
        {"Bytes Sent", 800, counts},
        {"Bytes Left", 800, counts}};
    QStringList headers;
    for (const Column &column : columns)
        headers.append(QString::fromLatin1(column.header));
    ListView1->setColumnCount(int(headers.size()));
    ListView1->setHeaderLabels(headers);
    // The last column keeps its width instead of filling the rest of the table.
    ListView1->header()->setStretchLastSection(false);

    // Room each column needs for its words in a font: the header's and the cells' margins
    // as the style draws them.
    const QStyle *style = ListView1->style();
    const int headerMargin = 2 * style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, ListView1);
    const int margin = cellMargin(ListView1);
    const auto needed = [&](const Column &column, const QFontMetrics &metrics) {
        int room = metrics.horizontalAdvance(QString::fromLatin1(column.header)) + headerMargin;
        for (const QString &cell : column.cells)
            room = std::max(room, metrics.horizontalAdvance(cell) + margin);
        return room;
    };
    const auto designWidth = [](const Column &column) { return qRound(column.twips / 15.0); };
    const QFont font = largestFittingFont(ListView1->font(), [&](const QFont &candidate) {
        const QFontMetrics metrics(candidate);
        return std::all_of(std::cbegin(columns), std::cend(columns), [&](const Column &column) {
            return needed(column, metrics) <= designWidth(column);
        });
    });
    if (font != ListView1->font())
        ListView1->setFont(font);
    // A column too narrow for its words even so takes just the room they need from the
    // table's free width on the right; Type, also the room of its TLS texts.
    const QFontMetrics metrics(font);
    for (int i = 0; i < int(std::size(columns)); ++i)
        ListView1->setColumnWidth(i,
                                  std::max(designWidth(columns[i]), needed(columns[i], metrics)));
    Column tlsTypes = columns[TypeColumn];
    tlsTypes.cells = {QStringLiteral("Listen TLS"), QStringLiteral("Out TLS"),
                      QStringLiteral("In TLS")};
    ListView1->setColumnWidth(
        TypeColumn, std::max(ListView1->columnWidth(TypeColumn), needed(tlsTypes, metrics)));
}

void frmMain::setCellShownWhole(QTreeWidgetItem *item, int column, const QString &text)
{
    item->setText(column, text);
    const int room = ListView1->fontMetrics().horizontalAdvance(text) + cellMargin(ListView1);
    if (ListView1->columnWidth(column) < room)
        ListView1->setColumnWidth(column, room);
}

QTreeWidgetItem *frmMain::addRow(RowKind kind, int n)
{
    Line *line = Winsock[n];
    QString address;
    QString remote = plainDecimal(line->remotePort());
    switch (kind) {
    case RowKind::Out:
        address = line->remoteHost();
        break;
    case RowKind::In:
        address = line->remoteHostIP();
        break;
    case RowKind::Listen:
        address = line->localIP();
        remote = NotApplicable;
        break;
    }
    auto *item = new QTreeWidgetItem;
    item->setText(AddressColumn, address);
    item->setText(LineColumn, plainDecimal(n));
    item->setText(LocalColumn, plainDecimal(line->localPort()));
    item->setText(RemoteColumn, remote);
    item->setText(SentColumn, NotApplicable);
    item->setText(LeftColumn, NotApplicable);
    item->setData(AddressColumn, TagRole, plainDecimal(n));
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    ListView1->addTopLevelItem(item);
    RowType type;
    type.kind = kind;
    type.udp = line->keepsBoundaries();
    showRowType(item, type);
    return item;
}

std::optional<RowType> frmMain::rowType(int n) const
{
    const int row = findRow(n);
    if (row < 0)
        return std::nullopt;
    return ListView1->topLevelItem(row)->data(TypeColumn, RowTypeRole).value<RowType>();
}

bool frmMain::changeRowType(int n, const std::function<void(RowType &)> &change)
{
    const int row = findRow(n);
    if (row < 0)
        return false;
    QTreeWidgetItem *item = ListView1->topLevelItem(row);
    RowType type = item->data(TypeColumn, RowTypeRole).value<RowType>();
    change(type);
    showRowType(item, type);
    return true;
}

void frmMain::showRowType(QTreeWidgetItem *item, const RowType &type)
{
    item->setData(TypeColumn, RowTypeRole, QVariant::fromValue(type));
    setCellShownWhole(item, TypeColumn, typeText(type));
}

int frmMain::rowLine(int row) const
{
    const QTreeWidgetItem *item = ListView1->topLevelItem(row);
    if (!item)
        return -1;
    try {
        return toInt16(readNumber(item->data(AddressColumn, TagRole).toString()));
    } catch (const Failure &) {
        return -1;
    }
}

int frmMain::findRow(int n) const
{
    for (int row = 0; row < ListView1->topLevelItemCount(); ++row) {
        if (readNumber(ListView1->topLevelItem(row)->data(AddressColumn, TagRole).toString()) == n)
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
    if (row < 0)
        return;
    QTreeWidgetItem *item = ListView1->topLevelItem(row);
    // Small sends change these cells thousands of times a second, and each change used to
    // repaint the table at the next turn of the event loop, which took most of the window
    // thread. The cells change at once; the view is repainted at most once a frame.
    {
        const QSignalBlocker quiet(ListView1->model());
        item->setText(SentColumn, sent);
        item->setText(LeftColumn, left);
    }
    if (!mCellRepaint) {
        mCellRepaint = new QTimer(ListView1);
        mCellRepaint->setSingleShot(true);
        mCellRepaint->setInterval(16);
        connect(mCellRepaint, &QTimer::timeout, ListView1->viewport(),
                qOverload<>(&QWidget::update));
    }
    if (!mCellRepaint->isActive())
        mCellRepaint->start();
}

QList<int> frmMain::selectedRows() const
{
    QList<int> rows;
    for (int row = 0; row < ListView1->topLevelItemCount(); ++row) {
        if (ListView1->topLevelItem(row)->isSelected())
            rows.append(row);
    }
    return rows;
}
