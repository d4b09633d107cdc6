#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>
#include <QStringList>

#include "base/pcapngwriter.h"

#include <memory>
#include <optional>

class LineCapture;
class LineRecorder;

// One numbered line, whatever carries it (a TCP connection or listener, a UDP socket).
// The window sends, reads, records, shows and closes lines only through this, so no
// command asks which kind it holds. Operations fail at once by throwing Failure;
// everything that happens later arrives as a signal from the event loop, never from
// inside an operation.
class Line : public QObject
{
    Q_OBJECT

public:
    enum State {
        Closed = 0,
        Open = 1,
        Listening = 2,
        ConnectionPending = 3,
        ResolvingHost = 4,
        HostResolved = 5,
        Connecting = 6,
        Connected = 7,
        Closing = 8, // the peer has closed and we have not
        Error = 9,
    };

    // Who sent an arrival, and where a reply to it goes.
    struct Peer
    {
        QHostAddress address;
        quint16 port = 0;
    };

    explicit Line(int index, QObject *parent = nullptr);
    ~Line() override;

    int index() const { return mIndex; }
    // Different for every connection or socket a line holds, and changed by close(),
    // so a number that meanwhile belongs to another connection is told apart.
    virtual quint64 connectionId() const = 0;
    // A line that only accepts connections and carries no data of its own.
    virtual bool isListener() const = 0;

    virtual QString localIP() const = 0;
    virtual int localPort() const = 0;
    virtual QString remoteHost() const = 0;
    virtual QString remoteHostIP() const = 0;
    virtual int remotePort() const = 0;
    virtual int state() const = 0;
    // What the next takeData() gives.
    virtual qint64 bytesReceived() const = 0;

    // Each arrival keeps its own bounds (a datagram is one arrival, never merged or
    // split); a stream's arrivals are only how its bytes happened to be read.
    virtual bool keepsBoundaries() const { return false; }
    // Who sent what the next takeData() gives (for a stream, its peer).
    virtual Peer arrivalPeer() const = 0;
    // The sender as the log, the Data Arrival header and the views name it: a stream's
    // peer address alone, since the line has one peer.
    virtual QString arrivalFrom() const { return remoteHostIP(); }

    virtual void sendData(const QString &text) = 0;
    // The same text, to the sender of an arrival (a stream has only its peer).
    virtual void sendDataTo(const QString &text, const Peer &to)
    {
        Q_UNUSED(to);
        sendData(text);
    }
    virtual void sendFile(const QString &path) = 0;
    // What arrived and was not taken yet, each byte one character (Latin-1).
    virtual QString getData() = 0;
    virtual QByteArray takeData() = 0;
    // Lets the connection go; returns the bytes asked to be sent that never left (a stream
    // then resets its peer).
    virtual qint64 close() = 0;

    // From now on every byte read by getData() or takeData() is also appended to the file. A
    // running recording ends first (recordingEnded). Throws Failure when the file cannot be
    // opened.
    void startRecording(const QString &path);
    void stopRecording();
    bool isRecording() const { return mRecorder != nullptr; }

    // From now on every byte the line reads from its connection or hands to it is also written to
    // the file as pcapng, with the real addresses and ports, until stopCapture(), the line's close,
    // or the peer's close or reset. A running capture ends first (captureEnded). Throws Failure
    // when the line has no connection, or the file cannot be opened or is there and not a capture
    // of ours; an existing capture gets a new section, and a file that other lines capture into, by
    // whatever name, gets this one's conversation beside theirs. On a line of a relay pair (see
    // setCapturePair) the file holds the pair's one conversation, client to target as if the relay
    // were not there, each byte where a line hands it to the peer it goes to, and both lines write
    // into it; it ends when stopped on either line or once both sides have ended, and captureEnded
    // comes from the line it was started on (from the other one once that line is gone). A pair
    // whose other line has no connection is captured as this line alone.
    void startCapture(const QString &path);
    void stopCapture();
    bool isCapturing() const { return mCapture != nullptr; }

    // A relay couples this line with other (nullptr: no longer); clientSide: this line is the
    // one the relay accepted from its client. Decides how a capture started from now on is
    // written; a running one goes on as it began, without this line relaying once let go.
    void setCapturePair(Line *other, bool clientSide);
    Line *capturePartner() const { return mCapturePartner; }

    // Datagram lines only; other kinds throw Failure (10022) from these and have no
    // destination or groups.
    // Send To: where a bound line's sends go, in place of the latest sender.
    virtual void setDestination(const QString &host, qint32 port);
    // As the table shows it; empty when there is none.
    virtual QString destinationText() const { return QString(); }
    // Multicast on a bound line; interfaceName empty: the system's default.
    virtual void joinGroup(const QString &group, const QString &interfaceName);
    virtual void leaveGroup(const QString &group);
    virtual QStringList groups() const { return {}; }

    // TLS; a kind of line that cannot carry it throws Failure from the starts.
    virtual void startClientEncryption(const QSslConfiguration &config, const QString &peerName,
                                       bool verify) = 0;
    virtual void startServerEncryption(const QSslConfiguration &config, bool verify) = 0;
    virtual void setHandshakeLimit(int milliseconds) { Q_UNUSED(milliseconds); }
    virtual bool isEncrypted() const { return false; }
    virtual bool acceptsWithVerify() const { return false; }
    virtual bool hasTlsStarted() const { return false; }
    virtual bool tlsTruncated() const { return false; }
    // The connection ended because this side closed it (a relay passing a close on to a TLS
    // session, which cannot end one way only), not because the peer did.
    virtual bool closedBySelf() const { return false; }

signals:
    void connected(int index);
    void connectionRequest(int index, qint32 requestId);
    void dataArrival(int index, qint64 totalBytes);
    void sendProgress(int index, qint64 bytesSent, qint64 bytesRemaining);
    void sendComplete(int index);
    void peerClosed(int index);
    // The line failed and is of no more use.
    void errorOccurred(int index, qint16 number, const QString &description);
    // An error the line outlives (a UDP peer's port unreachable): logged, the line stays.
    void transientError(int index, qint16 number, const QString &description);
    // bytesSent: what was handed to the connection before the send failed.
    void sendFailed(int index, const QString &description, qint64 bytesSent);
    // error is empty unless a write to the file failed.
    void recordingEnded(int index, const QString &path, qint64 bytes, const QString &error);
    // packets as the file counts them, bytes those of both sides' data; error is empty
    // unless a write to the file failed.
    void captureEnded(int index, const QString &path, qint64 packets, qint64 bytes,
                      const QString &error);
    // A completed handshake: the session's version, cipher, ALPN and peer certificate.
    void encrypted(int index, const QSslConfiguration &session);
    // Each problem found with the peer's certificate, before it is let pass or fails the line.
    void tlsProblem(int index, const QSslError &error);

protected:
    // What getData() or takeData() gave, for the recording; a write that fails ends it.
    void record(const QByteArray &bytes);
    // Ends a recording, if one runs, with recordingEnded.
    void endRecording(const QString &error = QString());
    // Ends it without a word, when nobody is left to hear it.
    void dropRecording();

    // The connection as a capture writes it; none when there is nothing to capture.
    virtual std::optional<PcapngWriter::Conversation> captureConversation() const = 0;
    // Each kind calls these where it reads, hands bytes to its connection, and ends it.
    // peer: who sent a datagram, or where one went; a stream has its one peer.
    void captureRead(QByteArrayView bytes, const Peer &peer)
    {
        if (mCapture)
            capture(PcapngWriter::Direction::Received, bytes, peer, false);
    }
    // relayed: bytes a relay forwards from the other line of its pair. A capture of the pair
    // writes each byte where it leaves towards its peer: the other line's read is held until
    // it comes by here.
    void captureWrite(QByteArrayView bytes, const Peer &peer, bool relayed = false)
    {
        if (mCapture)
            capture(PcapngWriter::Direction::Sent, bytes, peer, relayed);
    }
    void captureEnd(PcapngWriter::End end, PcapngWriter::Direction who);
    // STARTTLS: what follows is written decrypted, and the file says so.
    void captureTlsStart();
    // Without a word: the line goes with the window, and nobody is left to tell.
    void dropCapture();

private:
    struct CaptureRun;

    void capture(PcapngWriter::Direction direction, QByteArrayView bytes, const Peer &peer,
                 bool relayed);
    // This line's directions as the run writes them.
    PcapngWriter::Direction runDirection(PcapngWriter::Direction direction) const;
    // A pair's line still writing into the run that hands flow's bytes to their peer.
    bool forwarded(PcapngWriter::Direction flow) const;
    // What the other line read and this one has not handed on yet: written when it still
    // goes to this line's peer (a relay's tail or queue takes it), dropped when it does not.
    void settleForwarding(bool goesOn);
    // False when the write failed and ended the run; queued: told from the event loop.
    bool addToFile(PcapngWriter::Direction flow, QByteArrayView bytes, const Peer &peer,
                   bool queued);
    bool halfCloseInFile(PcapngWriter::Direction flow, bool queued);
    std::optional<PcapngWriter::Conversation> pairConversation() const;
    // Ends the whole run, for every line writing into it.
    void endCapture(const QString &error, bool queued);
    // This line writes no more into its run, which goes on while another line does.
    void leaveCapture();

    const int mIndex;
    std::unique_ptr<LineRecorder> mRecorder;
    std::shared_ptr<CaptureRun> mCapture;
    QPointer<Line> mCapturePartner;
    bool mCaptureClientSide = false;
};
