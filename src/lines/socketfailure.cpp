/*
 * Turns low-level socket errors into Failure objects, so that errors from system calls and from Qt
 * are reported in one set of numbers and texts. errnoFailure() and socketFailure() each scan a
 * constant table of their own and return at the first match. An error without a row still gives a
 * Failure, with the general number 10000 and the system's or Qt's own text.
 */
#include "lines/socketfailure.h"

#include <cerrno>
#include <cstring>

namespace {

using namespace FailureNumber;

struct ErrnoEntry
{
    int error;
    int number;
    const char *description;
};

// Several errors may share a number, as EACCES and EPERM do, but a second row for the same errno
// would never be reached.
constexpr ErrnoEntry ErrnoTable[] = {
    {ECONNREFUSED, ConnectionRefused, "Connection refused"},
    {ECONNRESET, ConnectionReset, "Connection reset by peer"},
    {ECONNABORTED, ConnectionAborted, "Connection aborted"},
    {ETIMEDOUT, TimedOut, "Connection timed out"},
    {EADDRINUSE, AddressInUse, "Address already in use"},
    {EADDRNOTAVAIL, AddressNotAvailable, "Address not available"},
    {EACCES, PermissionDenied, "Permission denied"},
    {EPERM, PermissionDenied, "Permission denied"},
    {ENETUNREACH, 10051, "Network is unreachable"},
    {EHOSTUNREACH, 10065, "No route to host"},
    {EMFILE, 10024, "Too many open sockets"},
    {ENFILE, 10024, "Too many open sockets"},
    {EAFNOSUPPORT, 10047, "Address family not supported"},
    {EMSGSIZE, 10040, "Message too long"},
    {ENOBUFS, 10055, "No buffer space available"},
    {EAGAIN, 10055, "No buffer space available"},
};

struct SocketErrorEntry
{
    QAbstractSocket::SocketError error;
    int number;
    const char *description;
    bool withDetail; // Qt's own words follow
};

// RemoteHostClosedError gets the number and text that ECONNRESET has above, so both sources report
// it alike. Rows with withDetail set end in a colon and a space, as the detail is appended
// directly.
constexpr SocketErrorEntry SocketErrorTable[] = {
    {QAbstractSocket::ConnectionRefusedError, ConnectionRefused, "Connection refused", false},
    {QAbstractSocket::RemoteHostClosedError, ConnectionReset, "Connection reset by peer", false},
    {QAbstractSocket::HostNotFoundError, HostNotFound, "Host not found", false},
    {QAbstractSocket::SocketAccessError, PermissionDenied, "Permission denied", false},
    {QAbstractSocket::SocketResourceError, 10055, "Out of socket resources", false},
    {QAbstractSocket::SocketTimeoutError, TimedOut, "Connection timed out", false},
    {QAbstractSocket::AddressInUseError, AddressInUse, "Address already in use", false},
    {QAbstractSocket::SocketAddressNotAvailableError, AddressNotAvailable, "Address not available",
     false},
    {QAbstractSocket::NetworkError, 10051, "Network error: ", true},
    {QAbstractSocket::UnsupportedSocketOperationError, 10045, "Operation not supported: ", true},
};

} // namespace

Failure errnoFailure(int error)
{
    for (const ErrnoEntry &entry : ErrnoTable) {
        if (entry.error == error)
            return Failure(entry.number, QString::fromLatin1(entry.description));
    }
    // EPIPE, for one, has no row and ends here. The system's text comes in the locale's encoding,
    // unlike the plain ASCII of the table.
    return Failure(10000,
                   QStringLiteral("Socket error: ") + QString::fromLocal8Bit(std::strerror(error)));
}

Failure socketFailure(QAbstractSocket::SocketError error, const QString &detail)
{
    for (const SocketErrorEntry &entry : SocketErrorTable) {
        // NetworkError with the detail "x" gives 10051 and "Network error: x"; for
        // ConnectionRefusedError the detail is dropped.
        if (entry.error == error)
            return Failure(entry.number, entry.withDetail
                                             ? QString::fromLatin1(entry.description) + detail
                                             : QString::fromLatin1(entry.description));
    }
    // Qt's TLS and proxy errors have no row, so the detail is all that tells them apart.
    return Failure(10000, QStringLiteral("Socket error: ") + detail);
}
