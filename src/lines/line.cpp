#include "lines/line.h"

#include "base/failure.h"
#include "lines/linecapture.h"
#include "lines/lineids.h"
#include "lines/linerecorder.h"

#include <algorithm>
#include <array>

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

// One capture's file and the lines writing into it: one line, or both lines of a relay pair.
struct Line::CaptureRun
{
    explicit CaptureRun(const QString &path) : file(path) {}

    LineCapture file;
    int owner = 0;         // the line it was started on, as captureEnded names it
    QPointer<Line> teller; // that line, while it lives
    bool pair = false;
    // A pair's: the line whose reads go from the client to the target.
    QPointer<Line> client;
    std::array<QPointer<Line>, 2> writers;
};

void Line::setCapturePair(Line *other, bool clientSide)
{
    mCapturePartner = other;
    mCaptureClientSide = clientSide;
}

std::optional<PcapngWriter::Conversation> Line::pairConversation() const
{
    const std::optional<PcapngWriter::Conversation> mine = captureConversation();
    const std::optional<PcapngWriter::Conversation> theirs = mCapturePartner->captureConversation();
    if (!mine || !theirs)
        return std::nullopt;
    const PcapngWriter::Conversation &client = mCaptureClientSide ? *mine : *theirs;
    const PcapngWriter::Conversation &target = mCaptureClientSide ? *theirs : *mine;
    // As the client and the target would see it without the relay: the client opened it.
    PcapngWriter::Conversation conversation;
    conversation.local = client.remote;
    conversation.remote = target.remote;
    conversation.opener = PcapngWriter::Direction::Sent;
    conversation.comment = client.comment.isEmpty() ? target.comment : client.comment;
    return conversation;
}

void Line::startCapture(const QString &path)
{
    std::optional<PcapngWriter::Conversation> conversation =
        mCapturePartner ? pairConversation() : std::nullopt;
    Line *partner = conversation ? mCapturePartner.data() : nullptr;
    if (!conversation)
        conversation = captureConversation();
    if (!conversation)
        throw Failure(FailureNumber::NotConnected,
                      QStringLiteral("Not connected: the line has no open connection"));
    auto run = std::make_shared<CaptureRun>(path);
    run->file.open();
    // Ended before the new one starts, so a capture into the same file stays in order.
    if (mCapture)
        endCapture(QString(), false);
    if (partner && partner->mCapture)
        partner->endCapture(QString(), false);
    if (!run->file.begin(*conversation))
        throw Failure(FailureNumber::PermissionDenied, run->file.errorString());
    run->owner = mIndex;
    run->teller = this;
    run->writers[0] = this;
    if (partner) {
        run->pair = true;
        run->client = mCaptureClientSide ? this : partner;
        run->writers[1] = partner;
        partner->mCapture = run;
    }
    mCapture = std::move(run);
}

void Line::stopCapture()
{
    // The connection goes on, so the file's conversation just stops, with no close in it.
    if (mCapture)
        endCapture(QString(), false);
}

PcapngWriter::Direction Line::runDirection(PcapngWriter::Direction direction) const
{
    // The client line's reads go from the client to the target, its writes the other way;
    // the target line's already run that way.
    if (mCapture->client != this)
        return direction;
    return direction == PcapngWriter::Direction::Sent ? PcapngWriter::Direction::Received
                                                      : PcapngWriter::Direction::Sent;
}

void Line::captureEnd(PcapngWriter::End end, PcapngWriter::Direction who)
{
    if (!mCapture)
        return;
    const PcapngWriter::Direction side = runDirection(who);
    const bool othersWrite =
        std::any_of(mCapture->writers.begin(), mCapture->writers.end(),
                    [this](const QPointer<Line> &writer) { return writer && writer != this; });
    // A pair's side that closes leaves the other side sending, until that one ends too.
    if (end == PcapngWriter::End::Fin && othersWrite) {
        if (mCapture->file.halfClose(side))
            leaveCapture();
        else
            endCapture(mCapture->file.errorString(), false);
        return;
    }
    const bool written = mCapture->file.end(end, side);
    endCapture(written ? QString() : mCapture->file.errorString(), false);
}

void Line::captureTlsStart()
{
    if (mCapture)
        mCapture->file.noteTlsStart();
}

void Line::dropCapture()
{
    if (mCapture)
        leaveCapture();
}

void Line::leaveCapture()
{
    for (QPointer<Line> &writer : mCapture->writers) {
        if (writer == this)
            writer = nullptr;
    }
    mCapture.reset();
}

void Line::capture(PcapngWriter::Direction direction, QByteArrayView bytes, const Peer &peer,
                   bool relayed)
{
    // A pair's capture has these as the other line's reads already.
    if (relayed && mCapture->pair)
        return;
    // A failed write ends the capture, never what the line does.
    if (!mCapture->file.add(runDirection(direction), bytes,
                            LineCapture::endpoint(peer.address, peer.port)))
        endCapture(mCapture->file.errorString(), true);
}

void Line::endCapture(const QString &error, bool queued)
{
    const std::shared_ptr<CaptureRun> run = std::move(mCapture);
    for (const QPointer<Line> &writer : run->writers) {
        if (writer)
            writer->mCapture.reset();
    }
    // A pair's capture may outlive the line it was started on; the other line tells then.
    Line *teller = run->teller ? run->teller.data() : this;
    const QString path = run->file.path();
    const qint64 packets = run->file.packets();
    const qint64 bytes = run->file.bytes();
    if (!queued) {
        emit teller->captureEnded(run->owner, path, packets, bytes, error);
        return;
    }
    // Found inside a read or a send: told from the event loop.
    QMetaObject::invokeMethod(
        teller,
        [teller, owner = run->owner, path, packets, bytes, error] {
            emit teller->captureEnded(owner, path, packets, bytes, error);
        },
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
