/*
 * Adds text to the log and data panes, keeps their length in check and clears them on command.
 * Both adding paths end the same way: when memory runs out, keepOnly cuts the pane down to the
 * newest text and shows its purged label, and a Failure is shown to the user as a message.
 */
#include "window/frmmain.h"

#include "base/failure.h"
#include "window/logpanecommands.h"
#include "window/panetext.h"
#include "window/textpane.h"

#include <QLabel>

#include <new>
#include <type_traits>

namespace {

const QString CrLf = QStringLiteral("\r\n");

QString asText(const QString &text)
{
    return text;
}

// Each byte becomes exactly one character, so keepOnly can treat received bytes and ready text
// alike.
QString asText(const QByteArray &latin1)
{
    return QString::fromLatin1(latin1);
}

// Out of memory: the pane keeps the newest text alone, or nothing when even that
// cannot be had; nothing gets out of here.
template <typename Text>
void keepOnly(TextPane *pane, QLabel *purged, const Text &text, bool lineEnd,
              const PaneMark &mark = {}) noexcept
{
    // Each step has its own try because setText, clearText and show may themselves throw, and an
    // exception leaving a noexcept function would end the program.
    try {
        if (lineEnd)
            pane->setText(asText(text) + CrLf);
        else
            pane->setText(asText(text), mark);
    } catch (...) {
        try {
            pane->clearText();
        } catch (...) {
        }
    }
    try {
        purged->show();
    } catch (...) {
    }
}

} // namespace

void frmMain::AddLog(const QString &text)
{
    // There is no stamp while the commands object is not set or times are not shown; the text then
    // goes in without a leading space.
    const QString stamp = mLogPaneCommands ? mLogPaneCommands->timeStamp() : QString();
    const QString &msg = stamp.isEmpty() ? text : stamp + QLatin1Char(' ') + text;
    try {
        // The pane is looked at before the line goes in, so it may hold one line more.
        if (txtLog->length() > PaneText::Limit) {
            lblLogWindowPurged->show();
            txtLog->clearText();
        }
        txtLog->appendText(msg + CrLf);
    } catch (const std::bad_alloc &) {
        keepOnly(txtLog, lblLogWindowPurged, msg, true);
    } catch (const Failure &failure) {
        try {
            showInformation(failure.description());
        } catch (...) {
        }
    }
}

void frmMain::AddData(const QString &text)
{
    AddData(text, PaneMark{});
}

void frmMain::AddData(const QString &text, const PaneMark &mark)
{
    addToDataPane(text, mark);
}

void frmMain::AddData(const QByteArray &bytes, const PaneMark &mark)
{
    addToDataPane(bytes, mark);
}

template <typename Text> void frmMain::addToDataPane(const Text &text, const PaneMark &mark)
{
    try {
        // Unlike in the log, the new text counts towards the limit here. Text longer than the
        // limit by itself is still added whole, to an emptied pane.
        if (text.size() + txtIn->length() > PaneText::Limit)
            txtIn->clearText();
        if constexpr (std::is_same_v<Text, QByteArray>)
            txtIn->appendLatin1(text, mark);
        else
            txtIn->appendText(text, mark);
    } catch (const std::bad_alloc &) {
        keepOnly(txtIn, lblDataArrivalPurged, text, false, mark);
    } catch (const Failure &failure) {
        try {
            showInformation(failure.description());
        } catch (...) {
        }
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
