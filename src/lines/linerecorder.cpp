#include "lines/linerecorder.h"

#include "base/failure.h"

#include <QFileInfo>

LineRecorder::LineRecorder(const QString &path) : mFile(path) {}

void LineRecorder::open()
{
    const QFileInfo info(mFile.fileName());
    // Opening a pipe for writing would hang the window until something reads it.
    if (info.exists() && !info.isFile())
        throw Failure(FailureNumber::PermissionDenied, QStringLiteral("not a regular file"));
    if (!mFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        throw Failure(FailureNumber::PermissionDenied, mFile.errorString());
}

bool LineRecorder::write(const QByteArray &bytes)
{
    qsizetype done = 0;
    // A write the disk takes only part of is tried again for the rest, so its error shows.
    while (done < bytes.size()) {
        const qint64 n = mFile.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += n;
        mBytes += n;
    }
    return true;
}
