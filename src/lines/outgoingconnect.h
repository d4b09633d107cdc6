#pragma once

#include "base/failure.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class QSocketNotifier;

// The TCP handshake of an outgoing line, done on a descriptor of our own so that a
// connection the peer resets at once is reported instead of silently retried, and
// the local address is known as soon as the request is made. Tries each address a
// host name resolves to in turn; hands a connected descriptor over to its caller.
// Every signal comes from the event loop, never from inside start().
class OutgoingConnect final : public QObject
{
    Q_OBJECT

public:
    explicit OutgoingConnect(QObject *parent = nullptr);
    ~OutgoingConnect() override;

    // Throws Failure for what fails at once: an interface name that is not here, a local
    // port that cannot be had.
    void start(const QString &host, quint16 port, quint16 localPort);

    // Stops at once: no lookup, no descriptor, no further signal.
    void cancel();

    bool resolving() const { return mLookupId >= 0; }
    QHostAddress localAddress() const;
    quint16 localPort() const;

signals:
    // The descriptor now belongs to the receiver.
    void established(qintptr descriptor);
    void failed(int number, const QString &description);

private slots:
    void onLookedUp(const QHostInfo &info);

private:
    void tryNext();
    void onWritable();
    void fail(int number, const QString &description);
    void closeDescriptor();
    // Returns 0 or the errno of the failed step.
    int openAndBind(const QHostAddress &address);

    QList<QHostAddress> mAddresses;
    quint16 mPort = 0;
    quint16 mLocalPort = 0;
    int mLookupId = -1;
    qintptr mFd = -1;
    QSocketNotifier *mNotifier = nullptr;
    std::optional<Failure> mLastFailure; // of the latest address tried
};
