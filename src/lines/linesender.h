#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QFile;
class QSslSocket;
class QTcpSocket;

// What a line was asked to send and its socket has not yet taken: typed texts and
// files, turned into bytes and handed over a chunk at a time as the socket drains,
// so a big send never holds a second copy of itself. Counts the send's progress.
// Bytes relayed from another line go out in the same order, but belong to no send.
class LineSender final
{
public:
    // How much a plain socket is given to hold before it asks for more.
    static constexpr qint64 WriteChunk = 1024 * 1024;
    // Text is turned into bytes and handed over this much at a time. Each piece passes
    // through buffers of its size (the converted text, the socket's queue, and under TLS
    // the encrypted copy); at this size the allocator reuses them, where fresh megabyte
    // buffers were mapped and faulted in page by page for every megabyte sent.
    static constexpr qint64 Piece = 64 * 1024;
    // Under TLS the socket holds only one piece: what it holds is encrypted at once.
    static constexpr qint64 TlsChunk = Piece;

    LineSender();
    ~LineSender();

    // Starts over on another socket, or on none: nothing queued, nothing counted.
    void reset(QTcpSocket *socket);
    // Told every piece the socket takes, in order (a capture watches the line's sends);
    // relayed: the piece came from another line, not from a send.
    using HandOverWatch = std::function<void(QByteArrayView, bool relayed)>;
    void setHandOverWatch(HandOverWatch watch) { mWatch = std::move(watch); }

    // Both throw Failure when the send cannot start; nothing of it is then queued.
    // True when the socket has nothing to write, so no write will report on this send.
    // A file whose size the system gives as 0 (procfs, sysfs) is read to its end.
    bool sendText(const QString &text);
    bool sendFile(const QString &path);

    // Queued behind everything asked for so far; counted in no send's progress.
    void sendRelayed(const QByteArray &bytes);
    // Unsent bytes held in memory: the socket's, and relayed ones waiting here.
    qint64 backlog() const { return unsent() + mQueueRelayed; }
    // Nothing at all is left to write.
    bool drained() const { return mQueue.empty() && unsent() == 0; }
    // Every byte asked for that has not left for the system: in the socket, relayed bytes
    // waiting, and what typed sends have not handed over yet.
    qint64 undelivered() const { return mSocket ? unsent() + mQueueRelayed + mQueueLeft : 0; }
    // Keeps what the socket holds until the system takes it, so that when the socket is
    // closed under it (a peer's half-close) the rest can still be written another way.
    void keepHandedOver(bool keep);
    // Plain connections: what was handed to the socket and the system had not taken, then
    // the relayed bytes waiting here, in order. Typed sends not yet handed over are dropped.
    std::deque<QByteArray> takeUnsent();

    // The socket took bytes: counts them and hands over more. A file that cannot be
    // read ends its send without completing; the description says why.
    std::optional<QString> written(qint64 bytes);
    // Before the socket goes: hands over all the system takes now, but does not read a
    // file to its end inside a click.
    void handOverBeforeClose();

    qint64 sent() const { return mSent; }
    // False from a read fault until the next send: nothing more is reported of it.
    bool reporting() const { return mReporting; }
    qint64 remaining() const;
    // Every byte asked for is in the socket's buffer: writing it out takes no more reads.
    bool handedOver() const { return mQueue.empty(); }
    // True once, when the send in progress has gone out whole.
    bool takeCompletion();

private:
    struct Item;
    // A piece in the socket's buffer, the system has not taken it yet.
    struct Handed
    {
        QByteArray bytes; // kept only when asked to
        qint64 size = 0;
        bool relayed = false;
    };
    // Counts what the socket no longer holds as taken, oldest first.
    void settle();
    // Typed bytes the system has not taken; with no relayed bytes around, as before,
    // including what TLS has encrypted and not yet sent.
    qint64 typedUnsent() const;
    // What the socket holds that the system has not taken. Under TLS the socket counts
    // bytes as written once they are encrypted; the encrypted bytes wait behind them.
    qint64 unsent() const;
    qint64 chunk() const;
    bool add(Item item);
    void feed();
    // Bytes of a plain socket with an empty buffer written to the system at once; how many.
    qint64 sendDirect(const QByteArray &bytes);
    // typedOnly: a send that failed to read its file; relayed bytes still go out.
    void drop(bool typedOnly = false);

    QTcpSocket *mSocket = nullptr;
    HandOverWatch mWatch;
    QSslSocket *mTls = nullptr; // the same socket, when it can encrypt
    bool mSending = false;
    bool mReporting = false;
    qint64 mSent = 0;
    std::deque<Item> mQueue;
    qint64 mQueueLeft = 0;     // bytes of the typed sends in the queue
    qint64 mQueueRelayed = 0;  // relayed bytes in the queue
    qsizetype mQueueTyped = 0; // typed sends in the queue
    std::deque<Handed> mHanded;
    qint64 mHandedBytes = 0;
    qint64 mHandedTyped = 0;
    qint64 mHandedRelayed = 0;
    bool mKeep = false;
};
