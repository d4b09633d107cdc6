#include "lines/linecapture.h"

#include "base/failure.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QtEndian>

#include <chrono>

// One open capture file, written through one handle by every capture into it.
struct LineCapture::SharedFile
{
    explicit SharedFile(const QString &path) : file(path) {}
    ~SharedFile();

    bool write(const QByteArray &blocks);
    // Two captures opening one file apart would each append and truncate on their own: one
    // handle per file, whichever name (a link, a relative path) it was chosen by.
    static QHash<QString, std::weak_ptr<SharedFile>> &openFiles();

    LineRecorder file;
    QString key;            // the canonical path, as the open files know it
    qint64 startSize = 0;   // of the file before the first capture into it
    quint32 interfaces = 0; // of the section written so far
};

QHash<QString, std::weak_ptr<LineCapture::SharedFile>> &LineCapture::SharedFile::openFiles()
{
    static QHash<QString, std::weak_ptr<SharedFile>> files;
    return files;
}

LineCapture::SharedFile::~SharedFile()
{
    const auto it = openFiles().constFind(key);
    if (it != openFiles().cend() && it->expired())
        openFiles().erase(it);
}

bool LineCapture::SharedFile::write(const QByteArray &blocks)
{
    const qint64 before = file.bytes();
    if (file.write(blocks))
        return true;
    // A block cut short by a full disk would spoil the file for every reader: it goes, and
    // the file ends with the last whole block, whichever capture wrote it.
    QFile::resize(file.path(), startSize + before);
    return false;
}

LineCapture::LineCapture(const QString &path) : mPath(path) {}

LineCapture::~LineCapture() = default;

void LineCapture::open()
{
    const QFileInfo info(path());
    const QString key = info.canonicalFilePath();
    if (!key.isEmpty()) {
        if (std::shared_ptr<SharedFile> shared = SharedFile::openFiles().value(key).lock()) {
            mFile = std::move(shared);
            return;
        }
    }
    auto shared = std::make_shared<SharedFile>(path());
    shared->startSize = info.isFile() ? info.size() : 0;
    if (shared->startSize > 0) {
        QFile existing(path());
        if (!existing.open(QIODevice::ReadOnly))
            throw Failure(FailureNumber::PermissionDenied, existing.errorString());
        if (!PcapngWriter::isOurPcapng(existing.read(PcapngWriter::HeadToRead)))
            throw Failure(FailureNumber::PermissionDenied,
                          QStringLiteral("the file is not a capture written by Peerlane, so it "
                                         "is left as it is"));
    }
    shared->file.open();
    shared->key = QFileInfo(path()).canonicalFilePath();
    SharedFile::openFiles().insert(shared->key, shared);
    mFile = std::move(shared);
}

QString LineCapture::errorString() const
{
    return mFile ? mFile->file.errorString() : QString();
}

bool LineCapture::begin(const PcapngWriter::Conversation &conversation)
{
    mProtocol = conversation.protocol;
    // Sequence numbers of their own, so a reader tells a second section of the same
    // connection from the first instead of taking it for the first one's retransmissions.
    PcapngWriter::Conversation numbered = conversation;
    numbered.localIsn = QRandomGenerator::global()->generate();
    numbered.remoteIsn = QRandomGenerator::global()->generate();
    // A file another capture writes into has its section begun: this one is one more
    // interface in it, with its own conversation.
    const quint32 interface = mFile->interfaces;
    const QByteArray blocks =
        interface == 0 ? mWriter.start(numbered, now()) : mWriter.join(numbered, now(), interface);
    if (!write(blocks))
        return false;
    ++mFile->interfaces;
    return true;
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
    return mFile->write(blocks);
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
