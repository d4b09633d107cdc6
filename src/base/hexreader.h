#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

// Bytes typed as hex text: two hex digits a byte (0-9, A-F, a-f), with blanks, tabs and
// line breaks allowed between bytes but not inside one. A line in the form of a Hex View
// row is refused: its offset (and a character column of hex letters) would read as bytes.
struct HexText
{
    enum class Fault { None, StrayCharacter, LoneDigit, DumpRow };

    QByteArray bytes; // what the text spells; empty unless the whole text reads
    Fault fault = Fault::None;
    // The first bad character (for a dump row, the start of the first such line): its index
    // in the text, the line and column it stands at (from 1, the column in characters, so a
    // pair of UTF-16 halves counts once; CR LF, a lone CR and a lone LF each end a line)
    // and the character itself.
    qsizetype position = -1;
    qsizetype line = 0;
    qsizetype column = 0;
    char32_t found = 0;

    bool ok() const { return fault == Fault::None; }
};

HexText readHexText(QStringView text);

// Says where a text that did not read went wrong and what stands there, for the user,
// after lead ("Not sent: line 2, column 5 of the hex text holds ...").
QString hexFaultMessage(const HexText &read, QStringView lead = u"Not sent");
