#include "window/frmmain.h"

#include "settings/settingsformat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

const QString FileName = QStringLiteral("peerlane.ini");

// Where settings go when the program's directory cannot be written (an installed program).
QString fallbackPath()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + FileName;
}

// The old file is replaced only once the whole new one is written.
bool writeWhole(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // commit() does not notice a write that fails while it empties the buffer (a full
    // disk), and would put the cut-off file in place; so flush and check first.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace

QString frmMain::settingsPath() const
{
    return mAppPath + FileName;
}

void frmMain::LoadSettings()
{
    const QString fallback = fallbackPath();
    QFile file(!fallback.isEmpty() && QFileInfo(fallback).isFile() ? fallback : settingsPath());
    if (!QFileInfo(file.fileName()).isFile() || !file.open(QIODevice::ReadOnly))
        return;
    const SettingsFormat::Contents contents = SettingsFormat::parse(file.readAll());
    const QList<QLineEdit *> fields{txtIP, txtIPConnect, txtCPort, txtCRemotePort, txtPort};
    for (qsizetype i = 0; i < contents.fields.size(); ++i)
        fields[i]->setText(contents.fields[i]);
    List1->addItems(contents.history);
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

    const QString fallback = fallbackPath();
    if (QFileInfo(mAppPath).isWritable() && writeWhole(settingsPath(), bytes)) {
        // An older copy elsewhere must not shadow this one at the next start.
        if (!fallback.isEmpty() && QFileInfo(fallback).isFile())
            QFile::remove(fallback);
        return;
    }
    if (fallback.isEmpty() || !QDir().mkpath(QFileInfo(fallback).path()))
        return;
    writeWhole(fallback, bytes);
}
