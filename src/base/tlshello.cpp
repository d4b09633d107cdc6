#include "base/tlshello.h"

#include <optional>

namespace {

constexpr qsizetype RecordHeader = 5;
constexpr qsizetype LongestRecord = 16384;
constexpr quint16 AlpnExtension = 16;
// A record header, the hello's type and length, and its legacy version.
constexpr qsizetype EnoughToTell = RecordHeader + 4 + 2;

uchar byteAt(QByteArrayView bytes, qsizetype i)
{
    return uchar(bytes[i]);
}

// A handshake record of TLS 1.0 to 1.3 as far as its header has come: nullopt when its
// length is not there yet.
std::optional<qsizetype> recordLength(QByteArrayView bytes, bool &possible)
{
    const qsizetype n = bytes.size();
    possible = byteAt(bytes, 0) == 0x16 && (n < 2 || byteAt(bytes, 1) == 0x03) &&
               (n < 3 || byteAt(bytes, 2) <= 0x04);
    if (!possible || n < RecordHeader)
        return std::nullopt;
    const qsizetype length = byteAt(bytes, 3) << 8 | byteAt(bytes, 4);
    possible = length > 0 && length <= LongestRecord;
    return length;
}

// Whether a ClientHello may begin here, judged by the bytes there are.
bool mayBeginHello(QByteArrayView bytes)
{
    bool possible = false;
    recordLength(bytes, possible);
    const qsizetype n = bytes.size();
    // type client_hello, then (after its length) the legacy version 3.x
    return possible && (n < 6 || byteAt(bytes, 5) == 0x01) && (n < 10 || byteAt(bytes, 9) == 0x03);
}

// Reads a hello's fields front to back; any read past its end marks it broken.
class Fields
{
public:
    explicit Fields(QByteArrayView bytes) : mBytes(bytes) {}

    bool broken() const { return mBroken; }
    bool atEnd() const { return mAt == mBytes.size(); }
    qsizetype left() const { return mBytes.size() - mAt; }

    quint32 number(int size)
    {
        if (left() < size) {
            mBroken = true;
            return 0;
        }
        quint32 value = 0;
        for (int i = 0; i < size; ++i)
            value = value << 8 | byteAt(mBytes, mAt++);
        return value;
    }

    QByteArrayView take(qsizetype size)
    {
        if (left() < size) {
            mBroken = true;
            mAt = mBytes.size();
            return {};
        }
        const QByteArrayView part = mBytes.sliced(mAt, size);
        mAt += size;
        return part;
    }

private:
    QByteArrayView mBytes;
    qsizetype mAt = 0;
    bool mBroken = false;
};

// The protocols of an ALPN extension, or nullopt when it does not read.
std::optional<QByteArrayList> alpnList(QByteArrayView data)
{
    Fields fields(data);
    Fields list(fields.take(fields.number(2)));
    if (fields.broken() || !fields.atEnd() || list.atEnd())
        return std::nullopt;
    QByteArrayList protocols;
    while (!list.atEnd()) {
        const QByteArrayView name = list.take(list.number(1));
        if (list.broken() || name.isEmpty())
            return std::nullopt;
        protocols.append(name.toByteArray());
    }
    return protocols;
}

// The body of a ClientHello (after its type and length): the ALPN protocols it offers, or
// nullopt when it does not read.
std::optional<QByteArrayList> helloOffers(QByteArrayView body)
{
    Fields fields(body);
    fields.take(2 + 32); // legacy version, random
    const quint32 session = fields.number(1);
    fields.take(session);
    const quint32 suites = fields.number(2);
    fields.take(suites);
    const quint32 compressions = fields.number(1);
    fields.take(compressions);
    if (fields.broken() || session > 32 || suites < 2 || suites % 2 != 0 || compressions < 1)
        return std::nullopt;
    QByteArrayList offered;
    if (fields.atEnd())
        return offered; // no extensions at all
    Fields extensions(fields.take(fields.number(2)));
    if (fields.broken() || !fields.atEnd())
        return std::nullopt;
    bool seen = false;
    while (!extensions.atEnd()) {
        const quint32 type = extensions.number(2);
        const QByteArrayView data = extensions.take(extensions.number(2));
        if (extensions.broken())
            return std::nullopt;
        if (type != AlpnExtension)
            continue;
        const std::optional<QByteArrayList> protocols = alpnList(data);
        // Twice is as wrong as unreadable.
        if (seen || !protocols)
            return std::nullopt;
        seen = true;
        offered = *protocols;
    }
    return offered;
}

// A hello beginning at the start of bytes, gathered from as many records as it spans.
TlsHello::Status readHello(QByteArrayView bytes, QByteArrayList &alpn)
{
    using TlsHello::Status;
    QByteArray message;
    qsizetype need = -1; // the whole message, once its length is known
    qsizetype at = 0;
    // A hello too long to read is told by its length, before the rest of it comes.
    if ((byteAt(bytes, 3) << 8 | byteAt(bytes, 4)) >= 4 &&
        4 + (qsizetype(byteAt(bytes, 6)) << 16 | byteAt(bytes, 7) << 8 | byteAt(bytes, 8)) >
            TlsHello::MostBytes)
        return Status::Unreadable;
    while (need < 0 || message.size() < need) {
        if (bytes.size() - at < RecordHeader)
            return Status::NeedMore;
        bool possible = false;
        const qsizetype length = recordLength(bytes.sliced(at), possible).value_or(0);
        if (!possible)
            return Status::Unreadable;
        if (at + RecordHeader + length > TlsHello::MostBytes)
            return Status::Unreadable;
        if (bytes.size() - at - RecordHeader < length)
            return Status::NeedMore;
        message.append(bytes.sliced(at + RecordHeader, length));
        at += RecordHeader + length;
        if (need < 0 && message.size() >= 4) {
            need = 4 + (qsizetype(uchar(message[1])) << 16 | uchar(message[2]) << 8 |
                        uchar(message[3]));
            if (need > TlsHello::MostBytes)
                return Status::Unreadable;
        }
    }
    const std::optional<QByteArrayList> offered =
        helloOffers(QByteArrayView(message).sliced(4, need - 4));
    if (!offered)
        return Status::Unreadable;
    alpn = *offered;
    return Status::Hello;
}

} // namespace

namespace TlsHello {

Reading read(QByteArrayView bytes)
{
    Reading reading;
    while (reading.plaintext < bytes.size() && !mayBeginHello(bytes.sliced(reading.plaintext)))
        ++reading.plaintext;
    // Nothing is decided before the bytes that tell a hello from other records are there.
    if (bytes.size() - reading.plaintext >= EnoughToTell)
        reading.status = readHello(bytes.sliced(reading.plaintext), reading.alpn);
    return reading;
}

QByteArray choose(const QByteArrayList &ours, const QByteArrayList &offered)
{
    for (const QByteArray &protocol : ours) {
        if (offered.contains(protocol))
            return protocol;
    }
    return QByteArray();
}

} // namespace TlsHello
