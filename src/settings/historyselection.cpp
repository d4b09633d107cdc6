/*
 * Filters the selection commands that reach a list. select() works out whether a command would
 * leave nothing selected and, if so, drops it; a plain Clear, and whatever arrives while nothing
 * is selected, goes on to the base class.
 */
#include "settings/historyselection.h"

#include <QListWidget>

#include <algorithm>

HistorySelection::HistorySelection(QListWidget *list) : QItemSelectionModel(list->model(), list) {}

void HistorySelection::install(QListWidget *list)
{
    // The view does not delete the model it had, so it is fetched before the swap and deleted once
    // the view has let go of it.
    QItemSelectionModel *old = list->selectionModel();
    list->setSelectionModel(new HistorySelection(list));
    delete old;
}

void HistorySelection::select(const QItemSelection &selection,
                              QItemSelectionModel::SelectionFlags command)
{
    // clearSelection(), the program's own way of ending it, comes as a plain Clear.
    if (hasSelection() && command != QItemSelectionModel::SelectionFlags(Clear)) {
        const QModelIndexList selected = selectedIndexes();
        // Toggling or deselecting just the selected entry covers the whole selection and is
        // dropped; ClearAndSelect on another entry brings a selection that is not empty and
        // passes.
        const bool keepsNone =
            (command.testFlag(Clear) && selection.isEmpty()) ||
            ((command.testFlag(Deselect) || command.testFlag(Toggle)) &&
             std::all_of(selected.cbegin(), selected.cend(),
                         [&](const QModelIndex &index) { return selection.contains(index); }));
        if (keepsNone)
            return;
    }
    QItemSelectionModel::select(selection, command);
}
