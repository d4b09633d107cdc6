/*
 * Fills a form from the stored TLS preferences and writes it back only after the chosen files have
 * been tried. The constructor lays out the rows and then loads the current values into them. On
 * OK, accept() gathers the fields, reads the certificate pair and the CA file, and either shows
 * one problem and stays open, or saves, emits saved() and closes. The preferences are reached
 * through the main window, both when the form is filled and again on OK.
 */
#include "window/tlssettingsdialog.h"

#include "connection/tlscertificate.h"
#include "connection/tlsconfiguration.h"
#include "settings/preferences.h"
#include "settings/tlspreferences.h"
#include "window/frmmain.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

TlsSettingsDialog::TlsSettingsDialog(frmMain *window) : QDialog(window), mWindow(window)
{
    setObjectName(QStringLiteral("dlgTlsSettings"));
    setWindowTitle(QStringLiteral("TLS Settings"));
    // The dialog deletes itself on closing, so it has to be created with new, and a plain pointer
    // kept elsewhere dangles afterwards.
    setAttribute(Qt::WA_DeleteOnClose);

    auto *grid = new QGridLayout;
    mCertificate =
        addFileRow(grid, 0, QStringLiteral("Certificate (PEM):"), "txtTlsCertificate",
                   QStringLiteral("generated self-signed"), QStringLiteral("TLS Certificate File"));
    mKey = addFileRow(grid, 1, QStringLiteral("Key (PEM):"), "txtTlsKey",
                      QStringLiteral("generated self-signed"), QStringLiteral("TLS Key File"));
    mCa = addFileRow(grid, 2, QStringLiteral("CA file (PEM):"), "txtTlsCaFile",
                     QStringLiteral("the system's CA bundle"), QStringLiteral("TLS CA File"));

    auto *generated = new QPushButton(QStringLiteral("Use Generated Certificate"), this);
    generated->setObjectName(QStringLiteral("cmdTlsUseGenerated"));
    // Both fields are cleared together because accept() refuses one without the other; two empty
    // fields stand for the generated pair.
    connect(generated, &QPushButton::clicked, this, [this] {
        mCertificate->clear();
        mKey->clear();
    });
    grid->addWidget(generated, 3, 1);

    mVersions = new QComboBox(this);
    mVersions->setObjectName(QStringLiteral("cboTlsVersions"));
    // The order has to match the values of TlsPreferences::Versions, as the index is cast to and
    // from that enum: picking the second entry stores Versions(1).
    mVersions->addItems(
        {QStringLiteral("Any"), QStringLiteral("TLS 1.2 only"), QStringLiteral("TLS 1.3 only")});
    grid->addWidget(new QLabel(QStringLiteral("Versions:"), this), 4, 0);
    grid->addWidget(mVersions, 4, 1, 1, 2);

    mAlpn = new QLineEdit(this);
    mAlpn->setObjectName(QStringLiteral("txtTlsAlpn"));
    mAlpn->setPlaceholderText(QStringLiteral("none, or e.g. h2,http/1.1"));
    grid->addWidget(new QLabel(QStringLiteral("ALPN protocols:"), this), 5, 0);
    grid->addWidget(mAlpn, 5, 1, 1, 2);

    mHandshakeLimit = new QSpinBox(this);
    mHandshakeLimit->setObjectName(QStringLiteral("spnTlsHandshakeLimit"));
    // Set before setValue() below, which clamps to the range in force: a spin box starts at 0 to
    // 99 and would cut a larger stored limit. A stored 0 shows as 1, and OK then saves that 1.
    mHandshakeLimit->setRange(1, TlsPreferences::LongestHandshakeLimit);
    mHandshakeLimit->setSuffix(QStringLiteral(" s"));
    grid->addWidget(new QLabel(QStringLiteral("Handshake time limit:"), this), 6, 0);
    grid->addWidget(mHandshakeLimit, 6, 1);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &TlsSettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TlsSettingsDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);

    const TlsPreferences tls = TlsPreferences::load(*window->preferences());
    mCertificate->setText(tls.certificateFile);
    mKey->setText(tls.keyFile);
    mCa->setText(tls.caFile);
    mVersions->setCurrentIndex(int(tls.versions));
    mAlpn->setText(tls.alpn);
    mHandshakeLimit->setValue(tls.handshakeLimit);
}

// Puts label, field and button in columns 0 to 2 of the row and returns the field for loading and
// reading. The button's object name derives from the field's, so "txtTlsKey" gives
// "txtTlsKeyBrowse".
QLineEdit *TlsSettingsDialog::addFileRow(QGridLayout *grid, int row, const QString &label,
                                         const char *name, const QString &placeholder,
                                         const QString &caption)
{
    auto *edit = new QLineEdit(this);
    edit->setObjectName(QLatin1String(name));
    edit->setPlaceholderText(placeholder);
    edit->setMinimumWidth(320);
    auto *browse = new QPushButton(QStringLiteral("Browse..."), this);
    browse->setObjectName(QLatin1String(name) + QStringLiteral("Browse"));
    connect(browse, &QPushButton::clicked, this, [this, edit, caption] {
        // Should the dialog be deleted while the file is being chosen, self turns null. That
        // guards edit as well, since it is the dialog's child and dies with it. An empty path
        // leaves the field as it was.
        QPointer<TlsSettingsDialog> self(this);
        const QString path = mWindow->askOpenFileName(caption);
        if (self && !path.isEmpty())
            edit->setText(QDir::toNativeSeparators(path));
    });
    grid->addWidget(new QLabel(label, this), row, 0);
    grid->addWidget(edit, row, 1);
    grid->addWidget(browse, row, 2);
    return edit;
}

void TlsSettingsDialog::accept()
{
    // Starts from the stored values rather than a blank object, so whatever this form does not set
    // is saved as it was loaded.
    TlsPreferences tls = TlsPreferences::load(*mWindow->preferences());
    // Trimming makes a field of nothing but spaces count as empty, which selects the generated
    // pair or the system's bundle.
    tls.certificateFile = mCertificate->text().trimmed();
    tls.keyFile = mKey->text().trimmed();
    tls.caFile = mCa->text().trimmed();
    tls.versions = TlsPreferences::Versions(mVersions->currentIndex());
    tls.alpn = mAlpn->text().trimmed();
    tls.handshakeLimit = mHandshakeLimit->value();

    QString problem;
    // True when exactly one of the two is empty; both empty or both filled passes.
    if (tls.certificateFile.isEmpty() != tls.keyFile.isEmpty())
        problem = QStringLiteral(
            "Choose both a certificate and its key, or neither for the generated pair.");
    try {
        if (problem.isEmpty() && !tls.certificateFile.isEmpty()) {
            const TlsIdentity identity =
                TlsConfiguration::readIdentity(tls.certificateFile, tls.keyFile);
            // Otherwise every connection would fail its handshake.
            if (!TlsCertificate::belongTogether(identity.chain.first(), identity.key))
                problem = QStringLiteral("The key %1 does not belong to the certificate %2.")
                              .arg(QDir::toNativeSeparators(tls.keyFile),
                                   QDir::toNativeSeparators(tls.certificateFile));
        }
    } catch (const PassphraseNeeded &) {
        // asked when the key is first used, and checked then
    } catch (const Failure &failure) {
        problem = failure.description();
    }
    // A separate try block, so that a key whose passphrase is still needed does not skip the CA
    // check. The result of readCaFile() is dropped: the call is made to see whether it throws. An
    // earlier problem skips it, so the box names the first one found.
    try {
        if (problem.isEmpty() && !tls.caFile.isEmpty())
            TlsConfiguration::readCaFile(tls.caFile);
    } catch (const Failure &failure) {
        problem = failure.description();
    }
    if (!problem.isEmpty()) {
        mWindow->showInformation(problem);
        return;
    }
    // Saved before the signal, so a slot that loads the preferences sees the new values. Closing
    // comes last, as it leads to the dialog's deletion.
    tls.save(*mWindow->preferences());
    emit saved();
    QDialog::accept();
}
