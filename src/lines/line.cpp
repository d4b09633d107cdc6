#include "lines/line.h"

#include "base/failure.h"
#include "lines/linecapture.h"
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

void Line::startCapture(const QString &path)
{
    const std::optional<PcapngWriter::Conversation> conversation = captureConversation();
    if (!conversation)
        throw Failure(FailureNumber::NotConnected,
                      QStringLiteral("Not connected: the line has no open connection"));
    auto capture = std::make_unique<LineCapture>(path);
    capture->open();
    // Ended before the new one starts, so a capture into the same file stays in order.
    if (mCapture)
        endCapture(QString(), false);
    if (!capture->begin(*conversation))
        throw Failure(FailureNumber::PermissionDenied, capture->errorString());
    mCapture = std::move(capture);
}

void Line::stopCapture()
{
    // The connection goes on, so the file's conversation just stops, with no close in it.
    if (mCapture)
        endCapture(QString(), false);
}

void Line::captureEnd(PcapngWriter::End end, PcapngWriter::Direction who)
{
    if (!mCapture)
        return;
    const bool written = mCapture->end(end, who);
    endCapture(written ? QString() : mCapture->errorString(), false);
}

void Line::captureTlsStart()
{
    if (mCapture)
        mCapture->noteTlsStart();
}

void Line::dropCapture()
{
    mCapture.reset();
}

void Line::capture(PcapngWriter::Direction direction, QByteArrayView bytes, const Peer &peer)
{
    // A failed write ends the capture, never what the line does.
    if (!mCapture->add(direction, bytes, LineCapture::endpoint(peer.address, peer.port)))
        endCapture(mCapture->errorString(), true);
}

void Line::endCapture(const QString &error, bool queued)
{
    const std::unique_ptr<LineCapture> capture = std::move(mCapture);
    if (!queued) {
        emit captureEnded(mIndex, capture->path(), capture->packets(), capture->bytes(), error);
        return;
    }
    // Found inside a read or a send: told from the event loop.
    QMetaObject::invokeMethod(
        this,
        [this, path = capture->path(), packets = capture->packets(), bytes = capture->bytes(),
         error] { emit captureEnded(mIndex, path, packets, bytes, error); },
        Qt::QueuedConnection);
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

QHostAddress plainAddress(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

QString plainAddressText(const QHostAddress &address)
{
    return plainAddress(address).toString();
}
