/*
 * Keeps the address history list and the two address boxes in step. A selected entry takes
 * precedence over typed text and makes the boxes read-only and grey; clicking a locked box drops
 * the selection and makes them editable again.
 */
#include "window/frmmain.h"

#include <QLineEdit>
#include <QListWidget>

int frmMain::FindHistoryEntry(const QString &text) const
{
    // Compares the whole text, case included, and gives the first match or -1.
    for (int i = 0; i < List1->count(); ++i) {
        if (List1->item(i)->text() == text)
            return i;
    }
    return -1;
}

int frmMain::historyIndex() const
{
    const QList<QListWidgetItem *> selected = List1->selectedItems();
    return selected.isEmpty() ? -1 : List1->row(selected.first());
}

QString frmMain::chosenAddress(const QString &boxText) const
{
    const int index = historyIndex();
    return index >= 0 ? List1->item(index)->text() : boxText;
}

void frmMain::lockAddressBoxes(bool locked)
{
    for (QLineEdit *box : {txtIPConnect, txtIP}) {
        box->setReadOnly(locked);
        QPalette palette = box->palette();
        palette.setColor(QPalette::Base,
                         locked ? QColor(192, 192, 192) : this->palette().color(QPalette::Base));
        box->setPalette(palette);
    }
}

void frmMain::List1_Click()
{
    if (historyIndex() >= 0)
        lockAddressBoxes(true);
}

void frmMain::addressBox_Click()
{
    // An editable box is just being typed in, so the click changes nothing.
    if (!txtIPConnect->isReadOnly())
        return;
    lockAddressBoxes(false);
    List1->clearSelection();
    // Qt keeps the current row apart from the selection, so both are cleared.
    List1->setCurrentRow(-1);
}

void frmMain::cmdRemove_Click()
{
    const int index = historyIndex();
    if (index < 0)
        return;
    // takeItem() hands the item over to the caller, hence the delete.
    delete List1->takeItem(index);
    // Qt would move the selection to a neighbour; after a Remove nothing is selected.
    List1->clearSelection();
    List1->setCurrentRow(-1);
}

void frmMain::Command1_Click()
{
    List1->clear();
}
