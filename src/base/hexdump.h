#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

// Bytes as rows of a dump: offset, 16 byte values, then the printable characters.
//   00000000  48 65 6C 6C 6F 0D 0A 00  FF 20 41 42 43 44 45 46  Hello.... ABCDEF
// A last, shorter row keeps the character column where the full rows have it.
namespace HexDump {

constexpr qsizetype RowBytes = 16;
// Characters of a full row.
constexpr qsizetype RowWidth = 8 + 2 + RowBytes * 3 + 1 + 1 + RowBytes;

// One row of up to RowBytes bytes (more are ignored), offset being that of its first byte.
QString row(QByteArrayView bytes, qint64 offset);

// Every row of bytes, each followed by '\n'; nothing for no bytes.
QString write(QByteArrayView bytes);

// The bytes of what write() gave, read back from the offsets and byte columns alone;
// nothing when a row is not one write() would give at its place.
std::optional<QByteArray> read(QStringView dump);

} // namespace HexDump
