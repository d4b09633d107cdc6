#include "lines/line.h"

#include "base/failure.h"
#include "lines/lineids.h"
#include "lines/linerecorder.h"

namespace {
[[noreturn]] void onlyDatagrams()
{
    throw Failure(FailureNumber::InvalidArgument, QStringLiteral("applies to UDP lines only"));
}
} // namespace

Line::Line(int index, QObject *parent) : QObject(parent), mIndex(index) {}

Line::~Line() = default;

void Line::startRecording(const QString &path)
{
    auto recorder = std::make_unique<LineRecorder>(path);
    recorder->open();
    endRecording();
    mRecorder = std::move(recorder);
}

void Line::stopRecording()
{
    endRecording();
}

void Line::record(const QByteArray &bytes)
{
    if (mRecorder && !bytes.isEmpty() && !mRecorder->write(bytes))
        endRecording(mRecorder->errorString());
}

void Line::endRecording(const QString &error)
{
    const std::unique_ptr<LineRecorder> recorder = std::move(mRecorder);
    if (recorder)
        emit recordingEnded(index(), recorder->path(), recorder->bytes(), error);
}

void Line::dropRecording()
{
    mRecorder.reset();
}

void Line::setDestination(const QString &, qint32)
{
    onlyDatagrams();
}

void Line::joinGroup(const QString &, const QString &)
{
    onlyDatagrams();
}

void Line::leaveGroup(const QString &)
{
    onlyDatagrams();
}

quint64 nextConnectionId()
{
    static quint64 next = 0;
    return ++next;
}

QString plainAddressText(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4).toString();
    return address.toString();
}
