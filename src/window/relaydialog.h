#pragma once

#include "settings/relaypreferences.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class frmMain;

// Relay To...'s box: the target's host and port, and TLS towards either side.
class RelayDialog final : public QDialog
{
    Q_OBJECT

public:
    RelayDialog(frmMain *window, const RelayPreferences &offered);

    // The answer, once accepted: host trimmed (an IPv6 address without brackets), port a
    // number from 1 to 65535.
    RelayPreferences choice() const { return mChoice; }
    quint16 port() const { return mPortNumber; }

    // Closes only on a host and port that can be relayed to; else a box says what is wrong
    // and the dialog stays open.
    void accept() override;

    // What is wrong with the target, or an empty text; port gets the port read.
    static QString targetProblem(const QString &host, const QString &portText, quint16 *port);

private:
    frmMain *const mWindow;
    QLineEdit *mHostBox, *mPortBox;
    QCheckBox *mTlsClients, *mTlsTarget;
    RelayPreferences mChoice;
    quint16 mPortNumber = 0;
};
