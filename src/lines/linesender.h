#pragma once

#include <QString>

#include <QByteArrayView>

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
    // Told every piece the socket takes, in order (a capture watches the line's sends).
    void setHandOverWatch(std::function<void(QByteArrayView)> watch) { mWatch = std::move(watch); }

    // Both throw Failure when the send cannot start; nothing of it is then queued.
    // True when the socket has nothing to write, so no write will report on this send.
    // A file whose size the system gives as 0 (procfs, sysfs) is read to its end.
    bool sendText(const QString &text);
    bool sendFile(const QString &path);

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
    // What the socket holds that the system has not taken. Under TLS the socket counts
    // bytes as written once they are encrypted; the encrypted bytes wait behind them.
    qint64 unsent() const;
    qint64 chunk() const;
    bool add(Item item);
    void feed();
    void drop();

    QTcpSocket *mSocket = nullptr;
    std::function<void(QByteArrayView)> mWatch;
    QSslSocket *mTls = nullptr; // the same socket, when it can encrypt
    bool mSending = false;
    bool mReporting = false;
    qint64 mSent = 0;
    std::deque<Item> mQueue;
    qint64 mQueueLeft = 0; // bytes in all of the queue
};
