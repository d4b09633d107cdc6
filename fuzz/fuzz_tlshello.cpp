// A client's first bytes arrive cut anywhere. Checks: more bytes never undo what fewer
// decided; the bytes counted as plaintext hold no start of a hello; only a hello that
// reads offers protocols, each of 1 to 255 bytes.
#include "base/tlshello.h"

#include <cstdint>
#include <cstdlib>

namespace {

bool same(const TlsHello::Reading &a, const TlsHello::Reading &b)
{
    return a.status == b.status && a.plaintext == b.plaintext && a.alpn == b.alpn;
}

} // namespace

// The first two bytes set where the bytes are cut; the rest are the client's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const QByteArrayView bytes(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    const qsizetype cut = (data[0] << 8 | data[1]) % (bytes.size() + 1);

    const TlsHello::Reading whole = TlsHello::read(bytes);
    if (whole.plaintext < 0 || whole.plaintext > bytes.size())
        abort();
    if (whole.status != TlsHello::Status::Hello && !whole.alpn.isEmpty())
        abort();
    for (const QByteArray &protocol : whole.alpn) {
        if (protocol.isEmpty() || protocol.size() > 255)
            abort();
    }
    if (!whole.alpn.isEmpty() && TlsHello::choose(whole.alpn, whole.alpn) != whole.alpn.first())
        abort();

    const TlsHello::Reading part = TlsHello::read(bytes.first(cut));
    if (part.plaintext > whole.plaintext)
        abort();
    if (part.status != TlsHello::Status::NeedMore && !same(part, whole))
        abort();

    // What follows the plaintext reads the same on its own.
    TlsHello::Reading rest = TlsHello::read(bytes.sliced(whole.plaintext));
    rest.plaintext += whole.plaintext;
    if (!same(rest, whole))
        abort();
    return 0;
}
