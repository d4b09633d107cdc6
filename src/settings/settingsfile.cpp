#include "window/frmmain.h"

#include "base/wholefile.h"
#include "settings/configfolder.h"
#include "settings/settingsformat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QStandardPaths>

namespace {

const QString FileName = QStringLiteral("peerlane.ini");

// Where settings go when the program's directory cannot be written (an installed program).
QString fallbackPath()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + FileName;
}

// Where the program's directory can be written, the file beside the program is the
// only one read or written: a copy elsewhere never overrides it, and a save that fails
// there (a read-only file keeps the settings as they are) goes nowhere else.
bool besideProgram(const QString &appPath)
{
    return QFileInfo(appPath).isWritable();
}

} // namespace

QString frmMain::settingsPath() const
{
    return mAppPath + FileName;
}

void frmMain::LoadSettings()
{
    const auto load = [this](const QString &path) {
        QFile file(path);
        if (path.isEmpty() || !QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
            return false;
        const SettingsFormat::Contents contents = SettingsFormat::parse(file.readAll());
        const QList<QLineEdit *> fields{txtIP, txtIPConnect, txtCPort, txtCRemotePort, txtPort};
        for (qsizetype i = 0; i < contents.fields.size(); ++i)
            fields[i]->setText(contents.fields[i]);
        List1->addItems(contents.history);
        return true;
    };
    // An installed program may still carry a file beside it from its package.
    if (!besideProgram(mAppPath) && load(fallbackPath()))
        return;
    load(settingsPath());
}

void frmMain::SaveSettings()
{
    QStringList history;
    for (int i = 0; i < List1->count(); ++i)
        history.append(List1->item(i)->text());
    const QByteArray bytes =
        SettingsFormat::format({txtIP->text(), txtIPConnect->text(), txtCPort->text(),
                                txtCRemotePort->text(), txtPort->text()},
                               history);

    if (besideProgram(mAppPath)) {
        writeWholeFile(settingsPath(), bytes);
        return;
    }
    const QString fallback = fallbackPath();
    if (fallback.isEmpty() || !makeConfigFolder(QFileInfo(fallback).path()))
        return;
    writeWholeFile(fallback, bytes);
}
