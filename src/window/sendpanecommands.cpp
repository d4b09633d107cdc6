#include "window/sendpanecommands.h"

#include "base/hexreader.h"
#include "settings/preferences.h"
#include "window/frmmain.h"
#include "window/textpane.h"

#include <QAction>
#include <QActionGroup>
#include <QLabel>

namespace {

const QString ModeKey = QStringLiteral("sendPane/mode");
const QString LineEndKey = QStringLiteral("sendPane/enter");
const QString TextCaption = QStringLiteral("Send Data:");
const QString HexCaption = QStringLiteral("Send Hex:");

} // namespace

SendPaneCommands::SendPaneCommands(frmMain *window) : QObject(window->txtOut), mWindow(window)
{
    TextPane *pane = window->txtOut;
    auto *modes = new QActionGroup(pane);
    mText = addMode("actSendText", QStringLiteral("Send as Text"),
                    QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T));
    mHex = addMode("actSendHex", QStringLiteral("Send as Hex"),
                   QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H));
    for (QAction *action : {mText, mHex})
        modes->addAction(action);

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
    (savedMode == QLatin1String("hex") ? mHex : mText)->setChecked(true);
    const QString savedEnd = preferences->value(LineEndKey).toString();
    (savedEnd == QLatin1String("lf")   ? mLf
     : savedEnd == QLatin1String("cr") ? mCr
                                       : mCrLf)
        ->setChecked(true);
    apply();

    // triggered, not toggled: only a user's choice is written back.
    connect(modes, &QActionGroup::triggered, this, [this] {
        mWindow->preferences()->setValue(ModeKey, mode() == Mode::Hex ? QStringLiteral("hex")
                                                                      : QStringLiteral("text"));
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
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    pane->addAction(action);
    return action;
}

SendPaneCommands::Mode SendPaneCommands::mode() const
{
    return mHex->isChecked() ? Mode::Hex : Mode::Text;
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
    pane->setTypedLineEnd(end == LineEnd::Lf   ? QStringLiteral("\n")
                          : end == LineEnd::Cr ? QStringLiteral("\r")
                                               : QStringLiteral("\r\n"));
    const bool hex = mode() == Mode::Hex;
    mWindow->Label6->setText(hex ? HexCaption : TextCaption);
    mWindow->Label6->setAccessibleName(hex ? HexCaption : TextCaption);
    pane->setAccessibleName(hex ? QStringLiteral("Send Hex") : QStringLiteral("Send Data"));

    QString tip;
    if (hex)
        tip =
            QStringLiteral("Sent as hex: two digits a byte, blanks and line breaks between bytes");
    if (end != LineEnd::CrLf) {
        if (!tip.isEmpty())
            tip += QLatin1Char('\n');
        tip += end == LineEnd::Lf ? QStringLiteral("Enter types LF")
                                  : QStringLiteral("Enter types CR");
    }
    pane->setToolTip(tip);
    mWindow->Label6->setToolTip(tip);
}

std::optional<QString> SendPaneCommands::textToSend()
{
    const QString &text = mWindow->txtOut->text();
    if (mode() == Mode::Text)
        return text;
    const HexText read = readHexText(text);
    if (!read.ok()) {
        mWindow->showWarning(hexFaultMessage(read));
        return std::nullopt;
    }
    return QString::fromLatin1(read.bytes);
}
