#include "lines/linecapture.h"

#include "base/failure.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QtEndian>

#include <chrono>

LineCapture::LineCapture(const QString &path) : mFile(path) {}

void LineCapture::open()
{
    const QFileInfo info(path());
    mStartSize = info.isFile() ? info.size() : 0;
    if (mStartSize > 0) {
        QFile existing(path());
        if (!existing.open(QIODevice::ReadOnly))
            throw Failure(FailureNumber::PermissionDenied, existing.errorString());
        if (!PcapngWriter::isOurPcapng(existing.read(PcapngWriter::HeadToRead)))
            throw Failure(FailureNumber::PermissionDenied,
                          QStringLiteral("the file is not a capture written by Peerlane, so it "
                                         "is left as it is"));
    }
    mFile.open();
}

bool LineCapture::begin(const PcapngWriter::Conversation &conversation)
{
    mProtocol = conversation.protocol;
    // Sequence numbers of their own, so a reader tells a second section of the same
    // connection from the first instead of taking it for the first one's retransmissions.
    PcapngWriter::Conversation numbered = conversation;
    numbered.localIsn = QRandomGenerator::global()->generate();
    numbered.remoteIsn = QRandomGenerator::global()->generate();
    return write(mWriter.start(numbered, now()));
}

bool LineCapture::add(Direction direction, QByteArrayView bytes,
                      const PcapngWriter::Endpoint &remote)
{
    mBytes += bytes.size();
    if (mProtocol == PcapngWriter::Protocol::Udp)
        return write(mWriter.datagram(direction, remote, bytes, now()));
    return write(mWriter.segment(direction, bytes, now()));
}

bool LineCapture::end(PcapngWriter::End end, Direction who)
{
    return write(mWriter.finish(end, who, now()));
}

bool LineCapture::halfClose(Direction who)
{
    return write(mWriter.halfClose(who, now()));
}

void LineCapture::noteTlsStart()
{
    mWriter.commentNextPacket(QString::fromLatin1(TlsDecryptedFromHere));
}

bool LineCapture::write(const QByteArray &blocks)
{
    // Every block the writer gives is whole; those after the section's headers are packets.
    for (qsizetype at = 0; at + 8 <= blocks.size();) {
        if (qFromLittleEndian<quint32>(blocks.constData() + at) == 6)
            ++mPackets;
        at += qFromLittleEndian<quint32>(blocks.constData() + at + 4);
    }
    const qint64 before = mFile.bytes();
    if (mFile.write(blocks))
        return true;
    // A block cut short by a full disk would spoil the file for every reader: it goes, and
    // the file ends with the last whole block.
    QFile::resize(path(), mStartSize + before);
    return false;
}

PcapngWriter::Endpoint LineCapture::endpoint(const QHostAddress &address, quint16 port)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return PcapngWriter::Endpoint::fromIpv4(v4, port);
    const Q_IPV6ADDR v6 = address.toIPv6Address();
    std::array<quint8, 16> bytes{};
    std::copy(std::begin(v6.c), std::end(v6.c), bytes.begin());
    return PcapngWriter::Endpoint::fromIpv6(bytes, port);
}

qint64 LineCapture::now()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}
