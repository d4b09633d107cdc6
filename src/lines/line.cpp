#include "lines/line.h"

#include "base/failure.h"
#include "lines/linecapture.h"
#include "lines/lineids.h"
#include "lines/linerecorder.h"

#include <algorithm>
#include <array>
#include <deque>
#include <utility>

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
    // Each writer of a pair still relays the other's reads; a relay that let go of the
    // lines leaves each a line on its own.
    std::array<bool, 2> relaying{true, true};
    // A pair's reads that the other line has not handed to its peer yet, and a peer's FIN
    // behind them; indexed by the run's direction.
    struct Held
    {
        std::deque<QByteArray> pieces;
        qsizetype frontTaken = 0;
        bool fin = false;
    };
    std::array<Held, 2> held;

    Held &heldOf(PcapngWriter::Direction flow)
    {
        return held[flow == PcapngWriter::Direction::Sent ? 0 : 1];
    }
    bool relays(const Line *line) const
    {
        for (std::size_t i = 0; i < writers.size(); ++i) {
            if (writers[i] == line)
                return relaying[i];
        }
        return false;
    }
};

void Line::setCapturePair(Line *other, bool clientSide)
{
    if (!other && mCapture && mCapture->pair && mCapture->relays(this)) {
        // What the relay handed this line is on its way: written now, and what this line
        // sends of it later is not written twice.
        settleForwarding(true);
        if (mCapture) {
            for (std::size_t i = 0; i < mCapture->writers.size(); ++i) {
                if (mCapture->writers[i] == this)
                    mCapture->relaying[i] = false;
            }
        }
    }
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

bool Line::forwarded(PcapngWriter::Direction flow) const
{
    // The client line hands the target's bytes to the client, the target line the client's.
    const bool byClient = flow == PcapngWriter::Direction::Received;
    return std::any_of(mCapture->writers.begin(), mCapture->writers.end(),
                       [this, byClient](const QPointer<Line> &writer) {
                           return writer && (writer == mCapture->client) == byClient &&
                                  mCapture->relays(writer);
                       });
}

void Line::settleForwarding(bool goesOn)
{
    const PcapngWriter::Direction flow = runDirection(PcapngWriter::Direction::Sent);
    CaptureRun::Held held = std::exchange(mCapture->heldOf(flow), {});
    if (!goesOn)
        return;
    for (const QByteArray &piece : held.pieces) {
        if (!addToFile(flow, QByteArrayView(piece).sliced(held.frontTaken), {}, false))
            return;
        held.frontTaken = 0;
    }
    if (held.fin)
        halfCloseInFile(flow, false);
}

void Line::captureEnd(PcapngWriter::End end, PcapngWriter::Direction who)
{
    if (!mCapture)
        return;
    const PcapngWriter::Direction side = runDirection(who);
    if (mCapture->pair && end == PcapngWriter::End::Fin) {
        // After its peer's FIN the rest to this peer goes on past the socket, when plain.
        settleForwarding(who == PcapngWriter::Direction::Received && !hasTlsStarted());
        if (!mCapture)
            return;
    }
    const bool othersWrite =
        std::any_of(mCapture->writers.begin(), mCapture->writers.end(),
                    [this](const QPointer<Line> &writer) { return writer && writer != this; });
    // A pair's side that closes leaves the other side sending, until that one ends too.
    if (end == PcapngWriter::End::Fin && othersWrite) {
        CaptureRun::Held &held = mCapture->heldOf(side);
        // The peer's FIN follows what it sent, when the other line has passed that on.
        if (mCapture->pair && who == PcapngWriter::Direction::Received && !held.pieces.empty() &&
            forwarded(side)) {
            held.fin = true;
            leaveCapture();
            return;
        }
        if (halfCloseInFile(side, false))
            leaveCapture();
        return;
    }
    const bool written = mCapture->file.end(end, side);
    endCapture(written ? QString() : mCapture->file.errorString(), false);
}

bool Line::addToFile(PcapngWriter::Direction flow, QByteArrayView bytes, const Peer &peer,
                     bool queued)
{
    // A failed write ends the capture, never what the line does.
    if (mCapture->file.add(flow, bytes, LineCapture::endpoint(peer.address, peer.port)))
        return true;
    endCapture(mCapture->file.errorString(), queued);
    return false;
}

bool Line::halfCloseInFile(PcapngWriter::Direction flow, bool queued)
{
    if (mCapture->file.halfClose(flow))
        return true;
    endCapture(mCapture->file.errorString(), queued);
    return false;
}

void Line::captureTlsStart()
{
    if (mCapture)
        mCapture->file.noteTlsStart();
}

void Line::dropCapture()
{
    if (!mCapture)
        return;
    if (mCapture->pair)
        settleForwarding(false);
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
    const PcapngWriter::Direction flow = runDirection(direction);
    if (!mCapture->pair)
        return void(addToFile(flow, bytes, peer, true));
    CaptureRun::Held &held = mCapture->heldOf(flow);
    // Written when the other line hands it to its peer, behind what that line sent before.
    if (direction == PcapngWriter::Direction::Received && forwarded(flow)) {
        held.pieces.emplace_back(bytes.toByteArray());
        return;
    }
    if (relayed && !mCapture->relays(this))
        return;
    if (relayed) {
        for (qsizetype left = bytes.size(); left > 0 && !held.pieces.empty();) {
            const qsizetype rest = held.pieces.front().size() - held.frontTaken;
            if (rest > left) {
                held.frontTaken += left;
                break;
            }
            left -= rest;
            held.pieces.pop_front();
            held.frontTaken = 0;
        }
    }
    if (!addToFile(flow, bytes, peer, true))
        return;
    if (held.fin && held.pieces.empty()) {
        held.fin = false;
        halfCloseInFile(flow, true);
    }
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
