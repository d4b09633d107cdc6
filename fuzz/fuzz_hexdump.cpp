// The dump rows meet any bytes a peer sends; the row test meets any text pasted to send.
// Properties: every row the dump makes, at either width, has its width and is taken for
// a row (so Send Hex refuses it), while the byte values Copy Hex Bytes gives read back as
// the same bytes; the row test never crashes and never passes a line that sends.
#include "base/hexdump.h"
#include "base/hexreader.h"

#include <cstdint>
#include <cstdlib>

namespace {

void checkRows(const QByteArray &bytes, qsizetype rowBytes)
{
    for (qsizetype at = 0; at < bytes.size(); at += rowBytes) {
        const qsizetype count = std::min(rowBytes, bytes.size() - at);
        const QString row = HexDump::row(bytes.sliced(at), at, rowBytes);
        if (row.size() != HexDump::rowWidth(rowBytes) - (rowBytes - count))
            abort();
        for (QChar c : row) {
            if (c.unicode() < 0x20 || c.unicode() > 0x7E)
                abort(); // control bytes never reach the dump as themselves
        }
        if (!HexDump::isRow(row) || readHexText(row).fault != HexText::Fault::DumpRow)
            abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    checkRows(bytes, HexDump::WideRowBytes);
    checkRows(bytes, HexDump::NarrowRowBytes);

    const HexText values = readHexText(HexDump::byteValues(bytes));
    if (!values.ok() || values.bytes != bytes)
        abort();

    // The same bytes taken as a line: a row or not, never a crash; a row is never sent.
    const QString line = QString::fromLatin1(bytes);
    if (HexDump::isRow(line) && !line.contains(u'\r') && !line.contains(u'\n') &&
        readHexText(line).ok())
        abort();
    return 0;
}
