#pragma once

#include <QObject>
#include <QString>

#include <memory>

class RelayEnd;

// Couples the two ends of one relayed connection: what one reads goes out on the other,
// in order and unchanged, and a side whose partner holds too much unsent stops reading,
// so a slow peer slows the fast one. A peer's half-close is passed on as a half-close, a
// reset as a reset. Owns nothing but the coupling: the lines stay the window's, which shows
// what each reads as for any line, and may send on either between the relayed bytes.
class RelayPair final : public QObject
{
    Q_OBJECT

public:
    // Relayed bytes one side may hold unsent before the other side stops reading.
    static constexpr qint64 Bound = 1024 * 1024;

    // client: accepted from the relay's listener (TLS towards clients already awaiting its
    // hello, if chosen). target: connectTo() already called (startClientEncryption already
    // called if chosen). What the client sends before the target's connection stands (and
    // its TLS, if any) is held, not lost. Lines stay owned by the window.
    RelayPair(RelayEnd *client, RelayEnd *target, QObject *parent = nullptr);
    // Uncouples; a half-closed side's kept connection is closed (FIN).
    ~RelayPair() override;

    // Null once that end has left the pair.
    RelayEnd *client() const;
    RelayEnd *target() const;
    // The other end, or null.
    RelayEnd *partner(const RelayEnd *end) const;
    bool isClientSide(const RelayEnd *end) const;
    // Line numbers as paired (for the table).
    int clientIndex() const { return mClientIndex; }
    int targetIndex() const { return mTargetIndex; }
    // Before the window closes a line of the pair because of a failure on the other side:
    // makes that close a reset (RST), so its peer learns the other side was reset.
    void closeAsReset(RelayEnd *end);
    // Relayed bytes read and not yet taken by the system on the other side, both ways.
    qint64 heldBytes() const;

signals:
    // A side failed (error, reset, refused, unresolvable, TLS failure): the other line must
    // go. The window logs why and releases it. reset: the failure was a peer's reset,
    // passed on as one.
    void partnerLost(int survivorIndex, int failedIndex, bool reset, const QString &why);
    // Both directions have ended (each side's close passed on and its bytes delivered).
    void finished();

private:
    struct Side;
    Side &other(const Side &side) const;
    Side *sideOf(const RelayEnd *end) const;
    void couple(Side &side);
    void onRead(Side &from, const QByteArray &bytes);
    void onReady(Side &side);
    void onPeerClosed(Side &side);
    void onClosing(Side &side);
    void progress(Side &to);
    void passFin(Side &to);
    void lose(Side &failed, bool reset, const QString &why);
    // Nothing more is read from it or written to it; its kept connection goes.
    void stop(Side &side);
    void endOutput(Side &side);
    void leave(Side &side);
    void updateHold(Side &from);
    qint64 backlog(const Side &to) const;
    void checkFinished();

    const int mClientIndex;
    const int mTargetIndex;
    std::unique_ptr<Side> mClient;
    std::unique_ptr<Side> mTarget;
    bool mFinished = false;
};
