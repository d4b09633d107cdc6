#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Bytes as rows of a dump: offset, 16 (or 8) byte values, then the printable characters.
//   00000000  48 65 6C 6C 6F 0D 0A 00  FF 20 41 42 43 44 45 46  Hello.... ABCDEF
//   00000000  48 65 6C 6C 6F 0D 0A 00  Hello...
// A last, shorter row keeps the character column where the full rows have it.
namespace HexDump {

constexpr qsizetype WideRowBytes = 16;
constexpr qsizetype NarrowRowBytes = 8;

// Characters of a full row of rowBytes; only rows of 16 have the blank after the eighth byte.
constexpr qsizetype rowWidth(qsizetype rowBytes)
{
    return 8 + 2 + rowBytes * 3 + (rowBytes > 8 ? 1 : 0) + 1 + rowBytes;
}

// One row of up to rowBytes bytes (more are ignored), offset being that of its first byte.
QString row(QByteArrayView bytes, qint64 offset, qsizetype rowBytes = WideRowBytes);

// The byte values alone, "48 65 6C", as the send pane reads hex.
QString byteValues(QByteArrayView bytes);

// Whether a line has a row's form: an offset of 8 hex digits at a multiple of 8, two
// blanks, then 1 to 16 byte values one blank apart, ending the line or followed by
// two blanks (and the character column). Blanks before the offset are allowed.
bool isRow(QStringView line);

} // namespace HexDump
