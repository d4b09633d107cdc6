#include "window/frmmain.h"

#include "base/failure.h"
#include "window/panetext.h"
#include "window/textpane.h"

#include <QLabel>

#include <new>

namespace {
const QString CrLf = QStringLiteral("\r\n");
}

void frmMain::AddLog(const QString &msg)
{
    try {
        // The pane is looked at before the line goes in, so it may hold one line more.
        if (txtLog->length() > PaneText::Limit) {
            lblLogWindowPurged->show();
            txtLog->clearText();
        }
        txtLog->appendText(msg + CrLf);
    } catch (const std::bad_alloc &) {
        txtLog->setText(msg + CrLf);
        lblLogWindowPurged->show();
    } catch (const Failure &failure) {
        showInformation(failure.description());
    }
}

void frmMain::AddData(const QString &text)
{
    AddData(text, PaneMark{});
}

void frmMain::AddData(const QString &text, const PaneMark &mark)
{
    try {
        if (text.size() + txtIn->length() > PaneText::Limit)
            txtIn->clearText();
        txtIn->appendText(text, mark);
    } catch (const std::bad_alloc &) {
        txtIn->setText(text, mark);
        lblDataArrivalPurged->show();
    } catch (const Failure &failure) {
        showInformation(failure.description());
    }
}

void frmMain::cmdClear_Click(int index)
{
    switch (index) {
    case 0:
        txtIn->clearText();
        lblDataArrivalPurged->hide();
        break;
    case 1:
        txtOut->clearText();
        break;
    case 2:
        txtLog->clearText();
        lblLogWindowPurged->hide();
        break;
    default:
        break;
    }
}
