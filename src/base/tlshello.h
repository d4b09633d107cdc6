#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>

// What a TLS client sends first, read without taking it: a server line answers with what
// the client offered, and a STARTTLS client that sent a command and its hello together has
// the command shown as plaintext.
namespace TlsHello {

// At most this much is looked at: two full records, more than any hello a client sends.
// A longer hello is not read.
constexpr qsizetype MostBytes = 2 * (5 + 16384);

enum class Status {
    NeedMore,   // the bytes from plaintext on may begin a hello that has not all arrived
    Hello,      // a whole ClientHello begins at plaintext
    Unreadable, // a TLS record begins at plaintext, but no ClientHello that can be read
};

struct Reading
{
    Status status = Status::NeedMore;
    // Bytes before anything that may begin a TLS record: all of them when none does.
    qsizetype plaintext = 0;
    // The ALPN protocols the hello offers, in the client's order.
    QByteArrayList alpn;
};

Reading read(QByteArrayView bytes);

// The protocol to agree on: the first of ours that the client offered, or none.
QByteArray choose(const QByteArrayList &ours, const QByteArrayList &offered);

} // namespace TlsHello
