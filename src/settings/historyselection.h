#pragma once

#include <QItemSelectionModel>

class QListWidget;

// The address history's selection, which ends only when the program ends it (a click
// in an address box, Remove, Clear All), with clearSelection(). A list view on its own
// would also end it on a click into empty space and on ctrl+click or ctrl+space on the
// selected entry, leaving the address boxes locked while the boxes' texts are used.
class HistorySelection final : public QItemSelectionModel
{
    Q_OBJECT

public:
    // Takes the place of the list's own selection model.
    static void install(QListWidget *list);

    using QItemSelectionModel::select;
    void select(const QItemSelection &selection,
                QItemSelectionModel::SelectionFlags command) override;

private:
    explicit HistorySelection(QListWidget *list);
};
