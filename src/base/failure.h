#pragma once

#include <QString>
#include <exception>

// A failed operation: a number the user can look up and a text they can read.
class Failure : public std::exception
{
public:
    Failure(int number, QString description) : mNumber(number), mDescription(std::move(description))
    {}

    int number() const { return mNumber; }
    const QString &description() const { return mDescription; }
    const char *what() const noexcept override { return "Peerlane failure"; }

private:
    int mNumber;
    QString mDescription;
};

namespace FailureNumber {
constexpr int Overflow = 6;
constexpr int OutOfMemory = 7;
constexpr int PermissionDenied = 10013;
constexpr int InvalidArgument = 10022;
constexpr int AddressInUse = 10048;
constexpr int AddressNotAvailable = 10049;
constexpr int ConnectionAborted = 10053;
constexpr int ConnectionReset = 10054;
constexpr int NotConnected = 10057;
constexpr int TimedOut = 10060;
constexpr int ConnectionRefused = 10061;
constexpr int HostNotFound = 11001;
// TLS: a peer's certificate refused while verifying, a handshake that failed, and a
// certificate or key of ours that cannot be read or made.
constexpr int TlsCertificateRejected = 12001;
constexpr int TlsHandshakeFailed = 12002;
constexpr int TlsKey = 12003;
} // namespace FailureNumber
