#pragma once

#include "lines/selectedline.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QAction;
class QDialog;
class QKeySequence;
class QWidget;
class Line;
class frmMain;

// The UDP commands: Listen on UDP and Connect on UDP in the two buttons' menus, and in the
// table's menu Send To (where a UDP line's sends go) and joining or leaving a multicast
// group. Everything else a UDP line does (send, receive, reply, repeat, record, close)
// goes through the commands every line has.
class UdpCommands final : public QObject
{
    Q_OBJECT

public:
    explicit UdpCommands(frmMain *window);

    // The table's Type cell of line n: what kind of row it is, and where its sends go.
    void showDestination(int n);

private:
    void listenOnUdp();
    void connectOnUdp();
    void askSendTo();
    void askJoinGroup();
    void leaveGroups();
    void onConnected(int index);

    // act on each line still there, logging what it gives; a failure is logged after what
    // cannot gives for the line's number.
    void forEach(const QList<SelectedLine> &lines, const std::function<QString(Line &, int)> &act,
                 const std::function<QString(int)> &cannot);
    // The selected rows, or none after the box saying nothing is selected.
    QList<SelectedLine> selected();
    // A box of our own, open until answered; a second command brings it forward.
    QDialog *newDialog(const char *name, const QString &title);
    QAction *addButtonCommand(QWidget *button, const char *name, const QString &text,
                              const QKeySequence &keys);

    frmMain *const mWindow;
    QPointer<QDialog> mDialog;
    // What the boxes were last answered, to offer again.
    QString mSendToHost;
    QString mSendToPort;
    QString mGroup;
    QString mGroupInterface;
};
