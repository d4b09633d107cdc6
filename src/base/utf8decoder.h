#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

// UTF-8 bytes to text, one stream at a time (a line's arrivals): a sequence cut at the end
// of one arrival is finished by the next. Bytes that are not UTF-8 become U+FFFD, one for
// each maximal subpart (the longest start of a valid sequence, or else one byte), so the
// valid text after them is never lost.
class Utf8Decoder
{
public:
    QString decode(QByteArrayView bytes);
    // The same for bytes carried one a character (U+0000..U+00FF, Latin-1).
    QString decodeLatin1(QStringView bytes);
    // Ends the stream: a sequence still waiting becomes U+FFFD.
    QString finish();

    // Bytes of a cut sequence held for the next arrival (0..3).
    int waiting() const { return mHave; }

    static QString decodeAll(QByteArrayView bytes);

private:
    template <typename Byte> QString run(const Byte *bytes, qsizetype size);

    char32_t mCode = 0;                      // value so far of the sequence being read
    int mNeed = 0;                           // continuation bytes it still needs
    int mHave = 0;                           // bytes of it read
    unsigned char mLow = 0x80, mHigh = 0xBF; // range of its next continuation byte
};
