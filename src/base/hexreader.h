#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringView>

// Bytes typed as hex text: two hex digits a byte (0-9, A-F, a-f), with blanks, tabs and
// line breaks allowed between bytes but not inside one.
struct HexText
{
    enum class Fault { None, StrayCharacter, LoneDigit };

    QByteArray bytes; // what the text spells; empty unless the whole text reads
    Fault fault = Fault::None;
    // The first bad character: its index in the text, the line and column it stands at
    // (from 1; CR LF, a lone CR and a lone LF each end a line) and the character itself.
    qsizetype position = -1;
    qsizetype line = 0;
    qsizetype column = 0;
    QChar found;

    bool ok() const { return fault == Fault::None; }
};

HexText readHexText(QStringView text);

// A character as the user can find it: printable ones quoted, all with their code.
QString describeCharacter(QChar c);

// Says where a text that did not read went wrong and what stands there, for the user,
// after lead ("Not sent: line 2, column 5 of the hex text holds ...").
QString hexFaultMessage(const HexText &read, QStringView lead = u"Not sent");
