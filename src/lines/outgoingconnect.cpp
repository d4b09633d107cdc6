/*
 * Makes a TCP connection without blocking the event loop and hands over the bare descriptor. A
 * literal address is bound and tried inside start(); a name waits for its lookup and onLookedUp()
 * first. From there tryNext() and onWritable() work through mAddresses in order, with one
 * descriptor at a time in mFd, until one connects or the list runs out. Outcomes arrive as queued
 * signals, except that start() throws for a literal it cannot prepare.
 */
#include "lines/outgoingconnect.h"

#include "base/failure.h"
#include "lines/nativeaddress.h"
#include "lines/socketfailure.h"

#include <QHostInfo>
#include <QSocketNotifier>

#include <cerrno>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

OutgoingConnect::OutgoingConnect(QObject *parent) : QObject(parent) {}

OutgoingConnect::~OutgoingConnect()
{
    cancel();
}

// Stops whichever stage is running. Each step does nothing when its stage is idle, so the
// destructor can call this at any point.
void OutgoingConnect::cancel()
{
    if (mLookupId >= 0)
        QHostInfo::abortHostLookup(mLookupId);
    mLookupId = -1;
    mAddresses.clear();
    closeDescriptor();
}

void OutgoingConnect::start(const QString &host, quint16 port, quint16 localPort)
{
    mPort = port;
    mLocalPort = localPort;
    QHostAddress literal;
    if (literal.setAddress(host)) {
        // An interface name that is not here, or a local port that cannot be had, is
        // known now, and said now.
        toNative(literal, port);
        // The bound socket stays in mFd and tryNext() connects that same one, so the port checked
        // here is the port used.
        if (const int error = openAndBind(literal)) {
            closeDescriptor();
            throw errnoFailure(error);
        }
        mAddresses = {literal};
        // The request goes out now, so the local end is known at once; its outcome is
        // reported later from the event loop.
        tryNext();
        return;
    }
    // The slot form: Qt 6.4 never frees a functor's holder when a lookup is aborted.
    mLookupId = QHostInfo::lookupHost(host, this, SLOT(onLookedUp(QHostInfo)));
}

void OutgoingConnect::onLookedUp(const QHostInfo &info)
{
    mLookupId = -1;
    mAddresses = info.addresses();
    if (info.error() != QHostInfo::NoError || mAddresses.isEmpty()) {
        fail(FailureNumber::HostNotFound, QStringLiteral("Host not found"));
        return;
    }
    tryNext();
}

// Returns 0 or an errno value. mFd is set before the bind, so after a failure the caller still has
// a descriptor to close.
int OutgoingConnect::openAndBind(const QHostAddress &address)
{
    const int family = nativeFamily(address);
    const int fd = ::socket(family, SOCK_STREAM, 0);
    if (fd < 0)
        return errno;
    mFd = fd;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (mLocalPort != 0) {
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // The wildcard address must be of the socket's own family, or the bind is refused.
        const QHostAddress any = family == AF_INET6 ? QHostAddress(QHostAddress::AnyIPv6)
                                                    : QHostAddress(QHostAddress::AnyIPv4);
        const NativeAddress local = toNative(any, mLocalPort);
        if (::bind(fd, local.data(), local.length) != 0)
            return errno;
    }
    return 0;
}

void OutgoingConnect::tryNext()
{
    while (!mAddresses.isEmpty()) {
        const QHostAddress address = mAddresses.takeFirst();
        NativeAddress remote;
        try {
            remote = toNative(address, mPort);
        } catch (const Failure &failure) {
            mLastFailure = failure;
            closeDescriptor();
            continue;
        }
        // Only a literal arrives with its socket already open. Every failure resets mFd to -1, so
        // the next address gets a new socket of its own family.
        if (mFd < 0) {
            if (const int error = openAndBind(address)) {
                mLastFailure = errnoFailure(error);
                closeDescriptor();
                continue;
            }
        }
        int result;
        do {
            result = ::connect(int(mFd), remote.data(), remote.length);
        } while (result != 0 && errno == EINTR);
        if (result == 0) {
            onWritable();
            return;
        }
        // The socket turns writable when the attempt ends, whether it succeeded or not;
        // onWritable() finds out which.
        if (errno == EINPROGRESS) {
            mNotifier = new QSocketNotifier(mFd, QSocketNotifier::Write, this);
            connect(mNotifier, &QSocketNotifier::activated, this, &OutgoingConnect::onWritable);
            return;
        }
        mLastFailure = errnoFailure(errno);
        closeDescriptor();
    }
    // Each failure overwrites the one before, so the caller hears about the last address tried.
    const Failure failure = mLastFailure.value_or(errnoFailure(ECONNREFUSED));
    fail(failure.number(), failure.description());
}

void OutgoingConnect::onWritable()
{
    // This may be running inside the notifier's own signal, so it is deleted later. Disabling it
    // first keeps a socket that stays writable from firing again. After an immediate connect there
    // is no notifier.
    if (mNotifier) {
        mNotifier->setEnabled(false);
        mNotifier->deleteLater();
        mNotifier = nullptr;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(int(mFd), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error == 0) {
        // A reset right after the handshake shows here rather than in SO_ERROR.
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        if (::getpeername(int(mFd), reinterpret_cast<sockaddr *>(&peer), &peerLength) != 0)
            error = errno == ENOTCONN ? ECONNRESET : errno;
    }
    if (error != 0) {
        mLastFailure = errnoFailure(error);
        closeDescriptor();
        // A failure is reported only when no address is left. With two addresses, a refusal by the
        // first just starts the second.
        if (mAddresses.isEmpty()) {
            const Failure failure = errnoFailure(error);
            fail(failure.number(), failure.description());
        } else {
            tryNext();
        }
        return;
    }
    // Kept until handed over, so a line closed in between does not leak it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // mFd is cleared before the signal, so the receiver owns the descriptor and a cancel()
            // from its slot does not close it.
            const qintptr fd = mFd;
            mFd = -1;
            emit established(fd);
        },
        Qt::QueuedConnection);
}

// Queued, so a literal that fails at once is still reported after start() has returned.
void OutgoingConnect::fail(int number, const QString &description)
{
    QMetaObject::invokeMethod(
        this, [this, number, description] { emit failed(number, description); },
        Qt::QueuedConnection);
}

void OutgoingConnect::closeDescriptor()
{
    // The notifier goes before the descriptor, so it never watches a number that is closed or
    // already reused.
    delete mNotifier;
    mNotifier = nullptr;
    if (mFd >= 0)
        ::close(int(mFd));
    mFd = -1;
}

// Null before a socket exists and again once the descriptor has been handed over.
QHostAddress OutgoingConnect::localAddress() const
{
    if (mFd < 0)
        return QHostAddress();
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(int(mFd), reinterpret_cast<sockaddr *>(&local), &length) != 0)
        return QHostAddress();
    return QHostAddress(reinterpret_cast<const sockaddr *>(&local));
}

quint16 OutgoingConnect::localPort() const
{
    if (mFd < 0)
        return 0;
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(int(mFd), reinterpret_cast<sockaddr *>(&local), &length) != 0)
        return 0;
    // The family the system filled in decides which layout holds the port; 0 means there is none
    // to report.
    if (local.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(&local)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in *>(&local)->sin_port);
}
