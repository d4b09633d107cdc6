#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Appends what a line receives to a file, byte for byte. The file is unbuffered, so
// what was counted is on disk and a full disk shows at the write that meets it.
class LineRecorder final
{
public:
    explicit LineRecorder(const QString &path);

    // Throws Failure when the file cannot be opened for appending.
    void open();
    // False once a write failed; errorString() then says why.
    bool write(const QByteArray &bytes);

    QString path() const { return mFile.fileName(); }
    qint64 bytes() const { return mBytes; }
    QString errorString() const { return mFile.errorString(); }

private:
    QFile mFile;
    qint64 mBytes = 0;
};
