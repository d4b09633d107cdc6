#include "settings/configfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

bool makeConfigFolder(const QString &folder)
{
    const QFileInfo info(folder);
    if (info.isDir())
        return true;
    const QString parent = info.absolutePath();
    if (!QDir().mkpath(parent))
        return false;
    const QByteArray path = QFile::encodeName(info.absoluteFilePath());
    if (::mkdir(path.constData(), 0700) != 0)
        return QFileInfo(folder).isDir(); // another copy made it meanwhile
    // The umask may have taken bits the user needs.
    return ::chmod(path.constData(), 0700) == 0;
}
