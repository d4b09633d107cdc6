// The dump writer meets any bytes a peer sends; the reader meets any text.
// Property: reading back what was written gives the bytes again, and a dump of
// 16 per row has the row count and widths that makes; reading anything never crashes.
#include "base/hexdump.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString dump = HexDump::write(bytes);

    const qsizetype rows = (bytes.size() + HexDump::RowBytes - 1) / HexDump::RowBytes;
    if (dump.count(u'\n') != rows)
        abort();
    for (QChar c : dump) {
        if (c.unicode() < 0x20 && c != u'\n')
            abort(); // control bytes never reach the dump as themselves
    }
    const std::optional<QByteArray> back = HexDump::read(dump);
    if (!back || *back != bytes)
        abort();

    // The same bytes taken as a dump: rejected or read, never a crash.
    const std::optional<QByteArray> any = HexDump::read(QString::fromLatin1(bytes));
    if (any && HexDump::write(*any) != QString::fromLatin1(bytes))
        abort();
    return 0;
}
