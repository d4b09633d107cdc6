#pragma once

#include <QKeySequence>
#include <QObject>
#include <QString>

#include <optional>

class QAction;
class frmMain;

// The send pane's own commands: whether its text is sent as typed or read as hex,
// and what Enter types. Both choices are kept in the user's preferences.
class SendPaneCommands final : public QObject
{
    Q_OBJECT

public:
    enum class Mode { Text, Hex };
    enum class LineEnd { CrLf, Lf, Cr };

    explicit SendPaneCommands(frmMain *window);

    Mode mode() const;
    LineEnd lineEnd() const;

    // What Send sends: the pane's text in Text mode, the bytes it spells in Hex mode
    // (one byte a character). A hex text that does not read is reported and gives nothing.
    std::optional<QString> textToSend();

private:
    QAction *addMode(const char *name, const QString &text, const QKeySequence &keys);
    void apply();

    frmMain *mWindow;
    QAction *mText, *mHex, *mCrLf, *mLf, *mCr;
};
