#pragma once

#include "base/pcapngwriter.h"
#include "lines/linerecorder.h"

#include <QByteArrayView>
#include <QHostAddress>
#include <QString>

#include <memory>

// Writes what a line sends and receives to a pcapng file, each piece as the packet it
// would have been, through PcapngWriter. Knows the file and the writer, not the line: the
// line hands it every read and write in order. Captures into a file another capture has
// open share its one handle: each adds its conversation to the section being written.
class LineCapture final
{
public:
    using Direction = PcapngWriter::Direction;

    explicit LineCapture(const QString &path);
    ~LineCapture();
    LineCapture(const LineCapture &) = delete;
    LineCapture &operator=(const LineCapture &) = delete;

    // Throws Failure when the file cannot be opened, or is there and not a capture of ours:
    // another program's file is never written into. A file open for another capture, by
    // whatever name, is joined.
    void open();
    // The new section's headers. False once a write failed; errorString() then says why.
    bool begin(const PcapngWriter::Conversation &conversation);
    // TCP: remote is not used; the conversation has its one peer.
    bool add(Direction direction, QByteArrayView bytes, const PcapngWriter::Endpoint &remote);
    bool end(PcapngWriter::End end, Direction who);
    // who shuts down its writing; the other side still sends.
    bool halfClose(Direction who);
    // TLS starts on the connection: said on the next packet, the first written decrypted.
    void noteTlsStart();

    QString path() const { return mPath; }
    qint64 packets() const { return mPackets; }
    // What the two sides sent each other, without the headers around it.
    qint64 bytes() const { return mBytes; }
    QString errorString() const;

    // An IPv4 address mapped into IPv6 is written as IPv4.
    static PcapngWriter::Endpoint endpoint(const QHostAddress &address, quint16 port);
    // Said in the file of a TLS line: its bytes are written in the clear.
    static constexpr char TlsDecrypted[] =
        "TLS decrypted by Peerlane: the bytes as the application saw them";
    static constexpr char TlsDecryptedFromHere[] =
        "TLS decrypted by Peerlane from here on: the bytes as the application saw them";
    // Microseconds since the epoch.
    static qint64 now();

private:
    struct SharedFile;

    bool write(const QByteArray &blocks);

    QString mPath;
    std::shared_ptr<SharedFile> mFile;
    PcapngWriter mWriter;
    PcapngWriter::Protocol mProtocol = PcapngWriter::Protocol::Tcp;
    qint64 mPackets = 0;
    qint64 mBytes = 0;
};
