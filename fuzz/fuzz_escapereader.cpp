// The escape reader meets whatever the user types or pastes into the send pane.
// Checks: it never crashes; what reads agrees with a plain character-by-character reference
// in both encodings; a fault is reported at the first position no valid text could have,
// with its line, column, character and the escape it breaks.
#include "base/escapereader.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

struct Reference
{
    QByteArray bytes;
    qsizetype bad = -1; // the first position no valid text could have
    EscapedText::Fault fault = EscapedText::Fault::None;
    qsizetype escapeStart = -1;
};

// One character at a time: plain, just after a backslash, or waiting for a hex digit.
Reference readReference(const QString &text, EscapedText::Encoding encoding)
{
    enum { Plain, Backslash, Hex1, Hex2 } state = Plain;
    Reference ref;
    QString literal;
    auto flush = [&] {
        if (encoding == EscapedText::Encoding::Utf8) {
            ref.bytes += literal.toUtf8();
        } else {
            // One byte a character: a pair beyond the BMP is one '?'.
            for (const char32_t c : literal.toUcs4())
                ref.bytes.append(c <= 0xff ? char(c) : '?');
        }
        literal.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        switch (state) {
        case Plain:
            if (c == u'\\') {
                flush();
                state = Backslash;
                ref.escapeStart = i;
            } else {
                literal.append(c);
            }
            break;
        case Backslash: {
            const QString plain = QStringLiteral("rnt0\\");
            const char values[] = {'\r', '\n', '\t', '\0', '\\'};
            const qsizetype k = plain.indexOf(c);
            if (c == u'x') {
                state = Hex1;
            } else if (k >= 0) {
                ref.bytes.append(values[k]);
                state = Plain;
            } else {
                ref.bad = i;
                ref.fault = EscapedText::Fault::UnknownEscape;
                return ref;
            }
            break;
        }
        case Hex1:
        case Hex2:
            if (!isHexDigit(c)) {
                ref.bad = i;
                ref.fault = EscapedText::Fault::BadHexDigit;
                return ref;
            }
            if (state == Hex2) {
                ref.bytes.append(char(text.mid(i - 1, 2).toInt(nullptr, 16)));
                state = Plain;
            } else {
                state = Hex2;
            }
            break;
        }
    }
    if (state != Plain) {
        ref.bad = text.size();
        ref.fault = EscapedText::Fault::CutShort;
        return ref;
    }
    flush();
    return ref;
}

void check(const QString &text, EscapedText::Encoding encoding)
{
    const EscapedText read = readEscapedText(text, encoding);
    const Reference ref = readReference(text, encoding);
    if (read.fault != ref.fault)
        abort();
    if (read.ok()) {
        if (read.bytes != ref.bytes || read.position != -1)
            abort();
        return;
    }
    const qsizetype at = ref.bad;
    if (read.position != at || !read.bytes.isEmpty())
        abort();
    char32_t found = 0;
    if (at < text.size()) {
        found = text[at].unicode();
        if (text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate())
            found = QChar::surrogateToUcs4(text[at], text[at + 1]);
    }
    if (read.found != found)
        abort();
    if (read.escape != text.mid(ref.escapeStart, at - ref.escapeStart))
        abort();
    qsizetype line = 1, lineStart = 0;
    for (qsizetype i = 0; i < at; ++i) {
        if (text[i] == u'\n' ||
            (text[i] == u'\r' && (i + 1 >= text.size() || text[i + 1] != u'\n'))) {
            ++line;
            lineStart = i + 1;
        }
    }
    // Columns count characters: the second half of a pair adds none.
    qsizetype column = 1;
    for (qsizetype i = lineStart; i < at; ++i) {
        if (!(text[i].isLowSurrogate() && i > lineStart && text[i - 1].isHighSurrogate()))
            ++column;
    }
    if (read.line != line || read.column != column)
        abort();
    if (escapeFaultMessage(read).isEmpty())
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    for (auto encoding : {EscapedText::Encoding::Latin1, EscapedText::Encoding::Utf8}) {
        check(QString::fromLatin1(bytes, qsizetype(size)), encoding);
        check(QString(reinterpret_cast<const QChar *>(bytes), qsizetype(size / 2)), encoding);
    }
    return 0;
}
