/*
 * Asks for a relay target and the TLS choices, starting from the preferences offered. accept()
 * passes the typed texts to targetProblem(), a static check that needs no dialog, and stores the
 * answer and closes only when that finds nothing wrong. Both use bareHost(), so the host stored is
 * the host that was checked.
 */
#include "window/relaydialog.h"

#include "base/numbers.h"
#include "window/frmmain.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHostAddress>
#include <QLineEdit>
#include <QRegularExpression>

#include <cmath>

namespace {
// An IPv6 address may be typed as it stands in a URL.
QString bareHost(const QString &text)
{
    const QString host = text.trimmed();
    // Only a pair of brackets comes off: "[::1]" gives "::1", while "[::1" stays as it is and is
    // left to the check.
    if (host.startsWith(u'[') && host.endsWith(u']'))
        return host.mid(1, host.size() - 2);
    return host;
}
} // namespace

RelayDialog::RelayDialog(frmMain *window, const RelayPreferences &offered)
    : QDialog(window), mWindow(window)
{
    setObjectName(QStringLiteral("dlgRelayTo"));
    setWindowTitle(QStringLiteral("Relay To"));
    auto *form = new QFormLayout(this);
    mHostBox = new QLineEdit(offered.host, this);
    mHostBox->setObjectName(QStringLiteral("txtRelayHost"));
    form->addRow(QStringLiteral("Target host:"), mHostBox);
    mPortBox = new QLineEdit(offered.port, this);
    mPortBox->setObjectName(QStringLiteral("txtRelayPort"));
    form->addRow(QStringLiteral("Target port:"), mPortBox);
    mTlsClients = new QCheckBox(QStringLiteral("TLS towards clients"), this);
    mTlsClients->setObjectName(QStringLiteral("chkRelayTlsClients"));
    mTlsClients->setChecked(offered.tlsTowardsClients);
    form->addRow(mTlsClients);
    mTlsTarget = new QCheckBox(QStringLiteral("TLS towards the target"), this);
    mTlsTarget->setObjectName(QStringLiteral("chkRelayTlsTarget"));
    mTlsTarget->setChecked(offered.tlsTowardsTarget);
    form->addRow(mTlsTarget);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &RelayDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &RelayDialog::reject);
}

QString RelayDialog::targetProblem(const QString &hostText, const QString &portText, quint16 *port)
{
    const QString host = bareHost(hostText);
    // Labels of 1 to 63 characters (one, then up to 62) joined by dots, 253 in all at most, with a
    // closing dot allowed. A label cannot begin with a hyphen.
    static const QRegularExpression name(
        QStringLiteral("^(?=.{1,253}$)[A-Za-z0-9_]([A-Za-z0-9_-]{0,62})"
                       "(\\.[A-Za-z0-9_]([A-Za-z0-9_-]{0,62}))*\\.?$"));
    if (host.isEmpty())
        return QStringLiteral("Relay To needs the target's host: a name or an address.");
    // Either reading is enough: an IPv6 address has colons, which the name pattern refuses.
    if (QHostAddress(host).isNull() && !name.match(host).hasMatch())
        return QStringLiteral("\"%1\" is not a host name or address to relay to.").arg(hostText);
    // As the port boxes read a number: blanks do not count, and what follows it neither.
    const double number = readNumber(portText);
    // 0 and 65536 fail the range and 80.5 fails the comparison with floor(). A NaN passes the
    // first two tests but is unequal to itself, so it fails the third. The cast below therefore
    // always fits.
    if (number < 1 || number > 65535 || number != std::floor(number))
        return QStringLiteral("The target port must be a whole number from 1 to 65535, "
                              "not \"%1\".")
            .arg(portText);
    *port = quint16(number);
    return QString();
}

void RelayDialog::accept()
{
    quint16 port = 0;
    const QString problem = targetProblem(mHostBox->text(), mPortBox->text(), &port);
    if (!problem.isEmpty()) {
        mWindow->showWarning(problem);
        return;
    }
    // Reached only with a target that passed, so a refused one leaves the members as they were.
    // The port is kept both as its trimmed text and as the number read from it.
    mChoice = RelayPreferences{bareHost(mHostBox->text()), mPortBox->text().trimmed(),
                               mTlsClients->isChecked(), mTlsTarget->isChecked()};
    mPortNumber = port;
    QDialog::accept();
}
