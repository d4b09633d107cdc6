#pragma once

#include <QKeySequence>
#include <QObject>
#include <QString>

#include <optional>

class QAction;
class frmMain;

// The send pane's own commands: whether its text is sent as typed (one byte a character),
// encoded as UTF-8 or read as hex; whether backslash escapes are read in the first two;
// and what Enter types. Every choice is kept in the user's preferences.
class SendPaneCommands final : public QObject
{
    Q_OBJECT

public:
    enum class Mode { Text, Hex, Utf8 };
    enum class LineEnd { CrLf, Lf, Cr };

    explicit SendPaneCommands(frmMain *window);

    Mode mode() const;
    bool escapes() const;
    LineEnd lineEnd() const;

    // What Send sends, one byte a character: the pane's text in Text mode, its UTF-8 in
    // UTF-8 mode, the bytes it spells in Hex mode; escapes, when on, are read in the first
    // two. A text that does not read is reported and gives nothing.
    std::optional<QString> textToSend();

private:
    QAction *addMode(const char *name, const QString &text, const QKeySequence &keys);
    void apply();

    frmMain *mWindow;
    QAction *mText, *mHex, *mUtf8, *mEscapes, *mCrLf, *mLf, *mCr;
};
