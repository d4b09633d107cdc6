/*
 * Puts a GET request into the send pane at the caret, piece by piece, from the typed path and the
 * chosen address.
 */
#include "window/frmmain.h"

#include "base/failure.h"
#include "template/getrequest.h"
#include "window/textpane.h"

#include <QLineEdit>

#include <new>

void frmMain::cmdGET_Click()
{
    const QString host = chosenAddress(txtIPConnect->text());
    // No value means no Host line. With a history entry selected the line is made even from an
    // empty address.
    std::optional<QString> hostLine;
    if (historyIndex() >= 0 || !host.isEmpty())
        hostLine = host;
    try {
        for (const QString &piece : getRequestPieces(txtURL->text(), hostLine))
            txtOut->insertAtCaret(piece);
    } catch (const std::bad_alloc &) {
        // Running out of memory part way clears the whole pane, so no half request stays in it.
        txtOut->clearText();
    } catch (const Failure &failure) {
        showInformation(failure.description());
    }
}
