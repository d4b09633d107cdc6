#pragma once

#include <QDialog>

class QComboBox;
class QLineEdit;
class QSpinBox;
class frmMain;

// "TLS Settings...": our certificate and key (or the generated pair), the CA file (or the
// system's bundle), the versions and the ALPN protocols to offer, and how long a handshake
// may take, kept in the preferences.
class TlsSettingsDialog final : public QDialog
{
    Q_OBJECT

public:
    explicit TlsSettingsDialog(frmMain *window);

    // Keeps the settings unless a chosen file cannot be used; then a box says why and
    // the dialog stays open with nothing kept.
    void accept() override;

signals:
    void saved();

private:
    QLineEdit *addFileRow(class QGridLayout *grid, int row, const QString &label, const char *name,
                          const QString &placeholder, const QString &caption);

    frmMain *const mWindow;
    QLineEdit *mCertificate, *mKey, *mCa, *mAlpn;
    QComboBox *mVersions;
    QSpinBox *mHandshakeLimit;
};
