#include "base/wholefile.h"

#include <QCoreApplication>
#include <QSaveFile>

namespace {

QString reasonOf(const QSaveFile &file)
{
    return file.error() != QFileDevice::NoError && !file.errorString().isEmpty()
               ? file.errorString()
               : QCoreApplication::translate("writeWholeFile", "Only part of the data was written");
}

} // namespace

QString writeWholeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    // Unbuffered: a write the disk cannot take fails here, with its reason, rather than
    // in a later flush that knows only that it failed.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return reasonOf(file);
    // commit() does not notice a write that came up short, and would put the cut-off file
    // in place; so every write is checked, and a short one goes on with the rest: a full
    // disk then says why.
    for (qint64 done = 0; done < bytes.size();) {
        const qint64 written = file.write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0) {
            const QString reason = reasonOf(file);
            file.cancelWriting();
            return reason;
        }
        done += written;
    }
    if (!file.flush()) {
        const QString reason = reasonOf(file);
        file.cancelWriting();
        return reason;
    }
    if (!file.commit())
        return reasonOf(file);
    return {};
}
