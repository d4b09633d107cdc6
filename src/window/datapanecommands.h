#pragma once

#include <QObject>

class QAction;
class frmMain;
class HexView;
class TextPane;
class Utf8View;

// The data pane's own commands, in its context menu and on its shortcuts:
// Hex View (Ctrl+Shift+H) shows the pane as a hex dump, read-only, and back;
// UTF-8 View (Ctrl+Alt+U) shows it decoded as UTF-8, read-only, and back;
// Save As... (Ctrl+Shift+S) writes the pane's exact text to a file, one byte a character.
// One view at a time; the one chosen is kept in the preferences and taken again at start.
class DataPaneCommands final : public QObject
{
    Q_OBJECT

public:
    enum class View { Text, Hex, Utf8 };

    explicit DataPaneCommands(frmMain *window);

    View view() const;
    void setView(View view);
    bool hexView() const { return view() == View::Hex; }
    void setHexView(bool on) { setView(on ? View::Hex : View::Text); }
    void saveAs();
    // Asks for a file and writes the pane's exact text to it, one byte a character.
    static void saveText(frmMain *window, const TextPane *pane);

private:
    QAction *addViewAction(const char *name, const QString &text, View view);
    QWidget *viewWidget(View view) const;

    frmMain *mWindow;
    HexView *mHexView;
    Utf8View *mUtf8View;
    QAction *mHexAction;
    QAction *mUtf8Action;
    QAction *mSaveAction;
};
