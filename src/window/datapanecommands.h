#pragma once

#include <QObject>

class QAction;
class frmMain;
class HexView;
class TextPane;

// The data pane's own commands, in its context menu and on its shortcuts:
// Hex View (Ctrl+Shift+H) shows the pane as a hex dump, read-only, and back;
// Save As... (Ctrl+Shift+S) writes the pane's exact text to a file, one byte a character.
// The view chosen is kept in the preferences and taken again at start.
class DataPaneCommands final : public QObject
{
    Q_OBJECT

public:
    explicit DataPaneCommands(frmMain *window);

    bool hexView() const;
    void setHexView(bool on);
    void saveAs();
    // Asks for a file and writes the pane's exact text to it, one byte a character.
    static void saveText(frmMain *window, const TextPane *pane);

private:
    frmMain *mWindow;
    HexView *mHexView;
    QAction *mHexAction;
    QAction *mSaveAction;
};
