/*
 * Gives the send pane its checkable actions for how its text is read, whether escapes count and
 * what Enter types, and converts the text for sending. The constructor restores the saved choices
 * and calls apply() once; after that each choice by the user is saved and applied again. The
 * checked actions are the only record of the choices: mode(), escapes() and lineEnd() read them
 * afresh, and apply() and textToSend() go by those.
 */
#include "window/sendpanecommands.h"

#include "base/escapereader.h"
#include "base/hexreader.h"
#include "settings/preferences.h"
#include "window/frmmain.h"
#include "window/textpane.h"

#include <QAction>
#include <QActionGroup>
#include <QLabel>

namespace {

// The saved choices are found by these keys, so renaming one loses what users have stored under
// it.
const QString ModeKey = QStringLiteral("sendPane/mode");
const QString EscapesKey = QStringLiteral("sendPane/escapes");
const QString LineEndKey = QStringLiteral("sendPane/enter");
const QString TextCaption = QStringLiteral("Send Data:");
const QString HexCaption = QStringLiteral("Send Hex:");
const QString Utf8Caption = QStringLiteral("Send UTF-8:");

} // namespace

// A child of the pane, like the actions, so it is deleted along with them. mWindow has to be set
// before the first addMode(), which reads the pane through it.
SendPaneCommands::SendPaneCommands(frmMain *window) : QObject(window->txtOut), mWindow(window)
{
    TextPane *pane = window->txtOut;
    // A QActionGroup is exclusive unless told otherwise, so checking one mode clears the others.
    auto *modes = new QActionGroup(pane);
    mText = addMode("actSendText", QStringLiteral("Send as Text"),
                    QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T));
    mHex = addMode("actSendHex", QStringLiteral("Send as Hex"),
                   QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H));
    // Input methods take Ctrl+Shift+U for typing a character by its code; where it still
    // reaches the window it works too.
    mUtf8 = addMode("actSendUtf8", QStringLiteral("Send as UTF-8"),
                    QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_U));
    // setShortcuts() replaces the whole list, so the first shortcut is passed in again; being
    // first, it stays the primary one.
    mUtf8->setShortcuts({mUtf8->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_U)});
    for (QAction *action : {mText, mHex, mUtf8})
        modes->addAction(action);
    // In no group, so it switches on and off by itself.
    mEscapes = addMode("actSendEscapes", QStringLiteral("Escapes"),
                       QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B));

    // A widget keeps its actions in the order they are added, so this call has to stand between
    // the modes and the line ends.
    auto *separator = new QAction(pane);
    separator->setSeparator(true);
    pane->addAction(separator);

    auto *lineEnds = new QActionGroup(pane);
    mCrLf = addMode("actEnterCrLf", QStringLiteral("Enter Types CR LF"),
                    QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
    mLf = addMode("actEnterLf", QStringLiteral("Enter Types LF"),
                  QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    mCr = addMode("actEnterCr", QStringLiteral("Enter Types CR"),
                  QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    for (QAction *action : {mCrLf, mLf, mCr})
        lineEnds->addAction(action);

    // Unknown values, from a newer or a hand-edited file, read as the defaults.
    Preferences *preferences = window->preferences();
    const QString savedMode = preferences->value(ModeKey).toString();
    (savedMode == QLatin1String("hex")    ? mHex
     : savedMode == QLatin1String("utf8") ? mUtf8
                                          : mText)
        ->setChecked(true);
    mEscapes->setChecked(preferences->value(EscapesKey).toBool());
    const QString savedEnd = preferences->value(LineEndKey).toString();
    (savedEnd == QLatin1String("lf")   ? mLf
     : savedEnd == QLatin1String("cr") ? mCr
                                       : mCrLf)
        ->setChecked(true);
    // Checking an action from code does not emit triggered, so the restored choices take effect
    // only through this call.
    apply();

    // triggered, not toggled: only a user's choice is written back.
    connect(modes, &QActionGroup::triggered, this, [this] {
        // The group has moved the check mark by the time triggered comes, so mode() already gives
        // the new choice.
        const Mode now = mode();
        mWindow->preferences()->setValue(ModeKey, now == Mode::Hex    ? QStringLiteral("hex")
                                                  : now == Mode::Utf8 ? QStringLiteral("utf8")
                                                                      : QStringLiteral("text"));
        apply();
    });
    connect(mEscapes, &QAction::triggered, this, [this](bool on) {
        mWindow->preferences()->setValue(EscapesKey, on);
        apply();
    });
    connect(lineEnds, &QActionGroup::triggered, this, [this] {
        const LineEnd end = lineEnd();
        mWindow->preferences()->setValue(LineEndKey, end == LineEnd::Lf   ? QStringLiteral("lf")
                                                     : end == LineEnd::Cr ? QStringLiteral("cr")
                                                                          : QStringLiteral("crlf"));
        apply();
    });
}

QAction *SendPaneCommands::addMode(const char *name, const QString &text, const QKeySequence &keys)
{
    TextPane *pane = mWindow->txtOut;
    auto *action = new QAction(text, pane);
    action->setObjectName(QLatin1String(name));
    action->setCheckable(true);
    action->setShortcut(keys);
    // With this context the keys work while the pane or a child of it has the focus. They depend
    // on addAction() below, which ties the action to the pane.
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    pane->addAction(action);
    return action;
}

SendPaneCommands::Mode SendPaneCommands::mode() const
{
    if (mHex->isChecked())
        return Mode::Hex;
    // Text is the answer when neither of the others is checked, so mText itself need not be asked.
    return mUtf8->isChecked() ? Mode::Utf8 : Mode::Text;
}

// Hex text has no escapes: the choice stays, greyed, for when Text or UTF-8 is back.
bool SendPaneCommands::escapes() const
{
    return mEscapes->isChecked() && mode() != Mode::Hex;
}

SendPaneCommands::LineEnd SendPaneCommands::lineEnd() const
{
    if (mLf->isChecked())
        return LineEnd::Lf;
    if (mCr->isChecked())
        return LineEnd::Cr;
    return LineEnd::CrLf;
}

// The mode in force shows in the caption above the pane; the default look is today's.
void SendPaneCommands::apply()
{
    TextPane *pane = mWindow->txtOut;
    const LineEnd end = lineEnd();
    // This governs what Enter types from now on; the call hands over the line end and no text.
    pane->setTypedLineEnd(end == LineEnd::Lf   ? QStringLiteral("\n")
                          : end == LineEnd::Cr ? QStringLiteral("\r")
                                               : QStringLiteral("\r\n"));
    const Mode now = mode();
    const QString caption = now == Mode::Hex    ? HexCaption
                            : now == Mode::Utf8 ? Utf8Caption
                                                : TextCaption;
    mWindow->Label6->setText(caption);
    mWindow->Label6->setAccessibleName(caption);
    // Drops the colon: "Send Hex:" becomes the name "Send Hex". Each caption must therefore end in
    // one character that can go.
    pane->setAccessibleName(caption.chopped(1));
    mEscapes->setEnabled(now != Mode::Hex);

    QStringList tips;
    if (now == Mode::Hex)
        tips.append(
            QStringLiteral("Sent as hex: two digits a byte, blanks and line breaks between bytes"));
    if (now == Mode::Utf8)
        tips.append(QStringLiteral("Sent as UTF-8"));
    // Asks escapes() and not the action, which can stay checked in Hex mode while escapes are not
    // read.
    if (escapes())
        tips.append(QStringLiteral("Escapes \\r \\n \\t \\0 \\\\ \\xHH are sent as their bytes"));
    if (end != LineEnd::CrLf)
        tips.append(end == LineEnd::Lf ? QStringLiteral("Enter types LF")
                                       : QStringLiteral("Enter types CR"));
    const QString tip = tips.join(u'\n');
    // CR LF, Text and no escapes add no tip, so with those choices the joined text is empty and
    // clears an earlier tooltip.
    pane->setToolTip(tip);
    mWindow->Label6->setToolTip(tip);
}

std::optional<QString> SendPaneCommands::textToSend()
{
    const QString &text = mWindow->txtOut->text();
    const Mode now = mode();
    // Serves both Text and UTF-8, and never Hex, where escapes() is false. Below this branch the
    // text is taken without escapes.
    if (escapes()) {
        const EscapedText read = readEscapedText(
            text, now == Mode::Utf8 ? EscapedText::Encoding::Utf8 : EscapedText::Encoding::Latin1);
        if (!read.ok()) {
            mWindow->showWarning(escapeFaultMessage(read));
            // No value means that the user has been warned and there is nothing to send; an empty
            // text is a value of its own.
            return std::nullopt;
        }
        return QString::fromLatin1(read.bytes);
    }
    if (now == Mode::Text)
        return text;
    // fromLatin1() turns each byte into the character of the same number, so the result holds one
    // character a byte: a typed é is the bytes C3 A9 and comes back as two characters.
    if (now == Mode::Utf8)
        return QString::fromLatin1(text.toUtf8());
    // Only Hex is left here.
    const HexText read = readHexText(text);
    if (!read.ok()) {
        mWindow->showWarning(hexFaultMessage(read));
        return std::nullopt;
    }
    return QString::fromLatin1(read.bytes);
}
