// Arrivals are cut wherever the network cuts them. Checks: the line's decoder gives, over
// any cuts and in either form of the bytes, what a plain one-shot reference gives for the
// whole; text without faults agrees with Qt's own decoder; a cut sequence waits at most 3
// bytes.
#include "base/utf8decoder.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

// Valid sequences by the Unicode standard's table of well-formed byte sequences: the range
// of each byte for a given lead byte.
struct Form
{
    int length;
    unsigned char low[4], high[4];
};

bool formOf(unsigned char lead, Form &form)
{
    static const Form forms[] = {
        {1, {0x00}, {0x7F}},
        {2, {0xC2, 0x80}, {0xDF, 0xBF}},
        {3, {0xE0, 0xA0, 0x80}, {0xE0, 0xBF, 0xBF}},
        {3, {0xE1, 0x80, 0x80}, {0xEC, 0xBF, 0xBF}},
        {3, {0xED, 0x80, 0x80}, {0xED, 0x9F, 0xBF}},
        {3, {0xEE, 0x80, 0x80}, {0xEF, 0xBF, 0xBF}},
        {4, {0xF0, 0x90, 0x80, 0x80}, {0xF0, 0xBF, 0xBF, 0xBF}},
        {4, {0xF1, 0x80, 0x80, 0x80}, {0xF3, 0xBF, 0xBF, 0xBF}},
        {4, {0xF4, 0x80, 0x80, 0x80}, {0xF4, 0x8F, 0xBF, 0xBF}},
    };
    for (const Form &f : forms) {
        if (lead >= f.low[0] && lead <= f.high[0]) {
            form = f;
            return true;
        }
    }
    return false;
}

// At each place: the longest run of bytes that fits one form; all of it is a character, a
// shorter run is one replacement (a maximal subpart), no run at all is one replacement.
QString reference(const QByteArray &bytes, bool &faults)
{
    QList<char32_t> out;
    faults = false;
    qsizetype i = 0;
    while (i < bytes.size()) {
        Form form;
        if (!formOf(uchar(bytes[i]), form)) {
            out.append(0xFFFD);
            faults = true;
            ++i;
            continue;
        }
        int fit = 1;
        while (fit < form.length && i + fit < bytes.size() &&
               uchar(bytes[i + fit]) >= form.low[fit] && uchar(bytes[i + fit]) <= form.high[fit])
            ++fit;
        if (fit < form.length) {
            out.append(0xFFFD);
            faults = true;
            i += fit;
            continue;
        }
        char32_t code = uchar(bytes[i]) & (form.length == 1 ? 0x7F : 0x3F >> (form.length - 1));
        for (int k = 1; k < form.length; ++k)
            code = code << 6 | (uchar(bytes[i + k]) & 0x3F);
        out.append(code);
        i += form.length;
    }
    return QString::fromUcs4(out.constData(), out.size());
}

} // namespace

// The first byte sets where the arrivals are cut; the rest are the line's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const unsigned stride = data[0] % 7 + 1;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    bool faults = false;
    const QString expected = reference(bytes, faults);

    if (Utf8Decoder::decodeAll(bytes) != expected)
        abort();
    if (!faults && QString::fromUtf8(bytes) != expected)
        abort();

    // Cuts of varying length, so they fall at every offset within sequences.
    Utf8Decoder decoder, fromPane;
    QString shown, shownFromPane;
    qsizetype at = 0;
    for (unsigned k = 0; at < bytes.size(); ++k) {
        const qsizetype n = qMin<qsizetype>((stride * (k + 1)) % 11, bytes.size() - at);
        shown += decoder.decode(QByteArrayView(bytes).sliced(at, n));
        shownFromPane += fromPane.decodeLatin1(QString::fromLatin1(bytes.mid(at, n)));
        if (decoder.waiting() > 3)
            abort();
        at += n;
    }
    shown += decoder.finish();
    shownFromPane += fromPane.finish();
    if (shown != expected || shownFromPane != expected)
        abort();
    return 0;
}
