#include "base/utf8decoder.h"

namespace {

constexpr char16_t Replacement = 0xFFFD;

inline unsigned char byteAt(const char *bytes, qsizetype i)
{
    return static_cast<unsigned char>(bytes[i]);
}

// Anything above U+00FF cannot be a byte; it reads as one that is never valid.
inline unsigned char byteAt(const QChar *bytes, qsizetype i)
{
    const char16_t u = bytes[i].unicode();
    return u > 0xFF ? 0xFF : static_cast<unsigned char>(u);
}

} // namespace

template <typename Byte> QString Utf8Decoder::run(const Byte *bytes, qsizetype size)
{
    // Each byte gives at most one unit, but the last of a cut four-byte sequence gives two.
    QString text(size + 1, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    qsizetype i = 0;
    while (i < size) {
        const unsigned char b = byteAt(bytes, i);
        if (mNeed == 0) {
            ++i;
            if (b < 0x80) {
                *out++ = b;
                continue;
            }
            // Lead bytes and the range each allows for the byte after it, so that overlong
            // forms, surrogates and values above U+10FFFF fail at their second byte.
            mLow = 0x80;
            mHigh = 0xBF;
            if (b >= 0xC2 && b <= 0xDF) {
                mNeed = 1;
                mCode = b & 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                mNeed = 2;
                mCode = b & 0x0F;
                if (b == 0xE0)
                    mLow = 0xA0;
                else if (b == 0xED)
                    mHigh = 0x9F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                mNeed = 3;
                mCode = b & 0x07;
                if (b == 0xF0)
                    mLow = 0x90;
                else if (b == 0xF4)
                    mHigh = 0x8F;
            } else {
                *out++ = Replacement;
                continue;
            }
            mHave = 1;
            continue;
        }
        if (b < mLow || b > mHigh) {
            // The bytes so far are one maximal subpart; this byte may start what follows.
            *out++ = Replacement;
            mNeed = 0;
            mHave = 0;
            continue;
        }
        ++i;
        mCode = mCode << 6 | (b & 0x3F);
        mLow = 0x80;
        mHigh = 0xBF;
        ++mHave;
        if (--mNeed > 0)
            continue;
        mHave = 0;
        if (mCode >= 0x10000) {
            *out++ = char16_t(0xD800 + ((mCode - 0x10000) >> 10));
            *out++ = char16_t(0xDC00 + ((mCode - 0x10000) & 0x3FF));
        } else {
            *out++ = char16_t(mCode);
        }
    }
    text.truncate(out - reinterpret_cast<const char16_t *>(text.constData()));
    return text;
}

QString Utf8Decoder::decode(QByteArrayView bytes)
{
    return run(bytes.data(), bytes.size());
}

QString Utf8Decoder::decodeLatin1(QStringView bytes)
{
    return run(bytes.data(), bytes.size());
}

QString Utf8Decoder::finish()
{
    if (mNeed == 0)
        return QString();
    mNeed = 0;
    mHave = 0;
    return QString(QChar(Replacement));
}

QString Utf8Decoder::decodeAll(QByteArrayView bytes)
{
    Utf8Decoder decoder;
    QString text = decoder.decode(bytes);
    return text + decoder.finish();
}
