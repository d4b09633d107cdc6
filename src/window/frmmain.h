#pragma once

#include "window/connectionstable.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class AutoReplyCommands;
class RepeatCommands;
class LogPaneCommands;
class Preferences;
class SendJobs;
class SendPaneCommands;
class TlsCommands;
class RelayCommands;
struct PaneMark;
class Line;
class SocketLine;
class DatagramLine;
class Failure;
class UdpCommands;
struct SelectedLine;
class TextPane;

// The one window: every control, every line and every handler of the program.
// Member definitions live by concern under window/, connection/, settings/ and
// template/; lines/ holds the sockets and knows nothing of the window.
class frmMain final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int LineCount = 101;
    using RowKind = ::RowKind;

    // appDir is where the settings file lives; empty means the program's directory.
    // preferencesFile holds the user's choices of modes; empty means the user's own.
    explicit frmMain(const QString &appDir = QString(), QWidget *parent = nullptr,
                     const QString &preferencesFile = QString());
    ~frmMain() override;

    // Public state
    QString mAppPath;
    QString mVer;
    QString MyIP;

    std::array<qint16, LineCount> mLineInUse{};
    // Written only by sendJobs(): -1 while a send issued on the line has not ended.
    std::array<qint16, LineCount> mSending{};
    std::array<QPointer<Line>, LineCount> Winsock{};

    void SetTitle(const QString &ip);
    void AddLog(const QString &msg);
    void AddData(const QString &text);
    // The same, with what the text is kept beside it (an arrival, its header).
    void AddData(const QString &text, const PaneMark &mark);
    // Received bytes, each one character (Latin-1); they stay bytes until shown or read.
    void AddData(const QByteArray &bytes, const PaneMark &mark);
    void DoSend(const QString &msg);
    // The normal send path for any payload, with the usual log lines: typed sends one
    // line at a time, automation on each line's own queue.
    SendJobs *sendJobs() const { return mSendJobs; }
    // "Error sending msg to winsock # n[ - ip]" and "Error: description".
    void logSendError(int n, const QString &ip, const QString &description);

    // Every message box goes through these: one that informs, one that reports a failure.
    // A test may set either hook or both instead of the box: informationHook gets the text
    // of every box, messageBoxHook its icon as well.
    enum class BoxIcon { Information, Warning };
    Q_ENUM(BoxIcon)
    void showInformation(const QString &text);
    void showWarning(const QString &text);
    std::function<void(const QString &)> informationHook;
    std::function<void(BoxIcon, const QString &)> messageBoxHook;

    // Every file chooser goes through these; a test may set the hook instead, which
    // gets the chooser's caption and whether it asks for a file to save.
    // appending: the file is added to, not replaced, so choosing one that exists is no
    // reason to ask whether to replace it.
    QString askSaveFileName(const QString &caption, bool appending = false);
    QString askOpenFileName(const QString &caption);
    std::function<QString(const QString &caption, bool save)> fileDialogHook;

    // The user's choices beyond the settings file (pane modes and the like).
    Preferences *preferences() const { return mPreferences.get(); }
    // The send pane's modes: Text or Hex, and what Enter types.
    SendPaneCommands *sendPaneCommands() const { return mSendPaneCommands; }
    // The log pane's commands, and whether times are shown.
    LogPaneCommands *logPaneCommands() const { return mLogPaneCommands; }
    // The Auto Reply rules and the lines that answer by them.
    AutoReplyCommands *autoReplyCommands() const { return mAutoReplyCommands; }
    // The lines that repeat a send.
    RepeatCommands *repeatCommands() const { return mRepeatCommands; }
    TlsCommands *tlsCommands() const { return mTlsCommands; }
    // Listen and Connect on UDP, Send To and multicast groups.
    UdpCommands *udpCommands() const { return mUdpCommands; }
    // Relay To... and the pairs of lines it relays through.
    RelayCommands *relayCommands() const { return mRelayCommands; }

    // Line pool
    enum class LineKind { Stream, Datagram };
    int AllocateLine();
    void ReleaseLine(int n);
    // Line n as a TCP (or UDP) line, made anew when it holds another kind, so a number
    // freed by one kind serves the other.
    SocketLine *createLine(int n);
    DatagramLine *createDatagramLine(int n);
    Line *createLine(int n, LineKind kind);
    // Connects a new line of any kind to the handlers and puts it in Winsock.
    void wireLine(Line *line);
    void destroyLine(int n);
    // Before a line is reused: "Forcing" a closing line, "Closing" one in any other open state.
    void closeForReuse(int n);
    // Allocates, creates and readies a line; logs noneFree and gives -1 when all are taken.
    int takeLine(const QString &noneFree, LineKind kind = LineKind::Stream);

    // Connections table
    void addColumns();
    // Line n's row as the line stands now; its Type cell says kind, and UDP for a UDP line.
    QTreeWidgetItem *addRow(RowKind kind, int n);
    // What line n's row says in its Type cell; none when the line has no row.
    std::optional<RowType> rowType(int n) const;
    // Changes what line n's row says in its Type cell, and shows it; false when it has no row.
    bool changeRowType(int n, const std::function<void(RowType &)> &change);
    // Sets a cell's text, widening its column when the text would be cut short.
    void setCellShownWhole(QTreeWidgetItem *item, int column, const QString &text);
    int findRow(int n) const;
    void setRowProgress(int n, qint64 sent, qint64 remaining);
    void setRowComplete(int n);
    // What went out of a send that failed part way, and "Failed" where the rest would be.
    void setRowFailed(int n, qint64 sent);
    QList<int> selectedRows() const;
    // The selected rows as the connections they are now, in table order.
    QList<SelectedLine> selectedLines() const;
    // The selected connection if its line still holds it, else null.
    Line *currentLine(const SelectedLine &selected) const;
    int rowLine(int row) const;

    // Address history
    int FindHistoryEntry(const QString &text) const;
    int historyIndex() const;
    QString chosenAddress(const QString &boxText) const;
    void lockAddressBoxes(bool locked);

    // Settings
    QString settingsPath() const;
    void LoadSettings();
    void SaveSettings();

    // Handlers
    void cmdClear_Click(int index);
    void cmdListen_Click();
    void cmdConnect_Click();
    void cmdSend_Click();
    void cmdClose_Click();
    // Listen's steps for a line of any kind: the address to bind (the box, the history's
    // choice, or this machine's, logged; it joins the history), the failure line that frees
    // the line, and the caption and address box once it is bound.
    QString listenAddress(const Line &line);
    void listenFailed(int n, const Failure &failure);
    void showListening(const Line &line);
    // Connect's for a line of any kind: the address, which joins the history even when no
    // line is free, and the failure line that frees the line.
    QString connectAddress();
    void connectFailed(int n, const Failure &failure);
    // Closes line n as Close does for its row, with the same log line.
    void closeByUser(int n);
    void cmdGET_Click();
    void cmdRemove_Click();
    void Command1_Click();
    void List1_Click();
    void addressBox_Click();

    void Winsock_ConnectionRequest(int index, qint32 requestID);
    void Winsock_DataArrival(int index, qint64 bytesTotal);
    void Winsock_Connect(int index);
    void Winsock_SendProgress(int index, qint64 bytesSent, qint64 bytesRemaining);
    void Winsock_SendComplete(int index);
    void Winsock_SendFailed(int index, const QString &description, qint64 bytesSent);
    void Winsock_Close(int index);
    void Winsock_Error(int index, qint16 number, const QString &description);
    // An error line n outlives: logged as Winsock_Error logs, the line stays.
    void logLineError(int index, qint16 number, const QString &description);

    // Controls
    QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label8, *Label9;
    QCheckBox *chkHide;
    QLabel *lblDataArrivalPurged, *lblLogWindowPurged;
    std::array<QPushButton *, 3> cmdClear{};
    TextPane *txtIn, *txtOut, *txtLog;
    QLineEdit *txtURL, *txtIPConnect, *txtCPort, *txtCRemotePort, *txtIP, *txtPort;
    QPushButton *cmdGET, *cmdClose, *cmdSend, *Command1, *cmdRemove, *cmdConnect, *cmdListen;
    QGroupBox *Frame1, *Frame2, *Frame3, *Frame4;
    QTreeWidget *ListView1;
    QListWidget *List1;

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createControls();
    void showMessageBox(BoxIcon icon, const QString &text);
    void setRowCells(int n, const QString &sent, const QString &left);
    void showRowType(QTreeWidgetItem *item, const RowType &type);
    void wireControls();
    template <typename Text> void addToDataPane(const Text &text, const PaneMark &mark);
    bool mClosing = false;
    std::unique_ptr<Preferences> mPreferences;
    SendPaneCommands *mSendPaneCommands = nullptr;
    LogPaneCommands *mLogPaneCommands = nullptr;
    AutoReplyCommands *mAutoReplyCommands = nullptr;
    RepeatCommands *mRepeatCommands = nullptr;
    TlsCommands *mTlsCommands = nullptr;
    UdpCommands *mUdpCommands = nullptr;
    RelayCommands *mRelayCommands = nullptr;
    SendJobs *mSendJobs = nullptr;
    QTimer *mCellRepaint = nullptr; // the table's Bytes Sent and Bytes Left, once a frame
};
