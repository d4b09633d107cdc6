#include "window/paneutf8.h"

#include "base/utf8decoder.h"

#include <algorithm>
#include <functional>
#include <map>
#include <tuple>

namespace PaneUtf8 {

QString decode(QStringView exact, const QList<PaneMarks::Range> &ranges)
{
    // A line number is taken again by the next connection: its address and port tell the
    // streams apart, so one peer's cut character is not finished by another's bytes.
    using Stream = std::tuple<int, QString, quint16>;
    struct State
    {
        Utf8Decoder decoder;
        qsizetype end = 0; // where its last arrival ends in the decoded text
    };
    std::map<Stream, State> streams;
    QString out;
    out.reserve(exact.size() + 1);
    qsizetype at = 0;
    for (const PaneMarks::Range &range : ranges) {
        const qsizetype start = std::clamp<qsizetype>(range.start, at, exact.size());
        const qsizetype end =
            std::clamp<qsizetype>(range.start + range.length, start, exact.size());
        out += exact.mid(at, start - at);
        if (range.mark.kind == PaneMark::Arrival && range.mark.bounded) {
            // A datagram is whole: a character it cuts short is never finished by the next.
            Utf8Decoder alone;
            out += alone.decodeLatin1(exact.mid(start, end - start));
            out += alone.finish();
        } else if (range.mark.kind == PaneMark::Arrival) {
            State &state = streams[Stream(range.mark.line, range.mark.address, range.mark.port)];
            out += state.decoder.decodeLatin1(exact.mid(start, end - start));
            state.end = out.size();
        } else {
            out += exact.mid(start, end - start);
        }
        at = end;
    }
    out += exact.mid(at);
    // Cut characters in the order of their places, from the last, so earlier places hold.
    QList<qsizetype> cut;
    for (const auto &[stream, state] : streams) {
        if (state.decoder.waiting() > 0)
            cut.append(state.end);
    }
    std::sort(cut.begin(), cut.end(), std::greater<>());
    for (qsizetype place : cut)
        out.insert(place, QChar(QChar::ReplacementCharacter));
    return out;
}

QList<qsizetype> rowStarts(QStringView text, qsizetype width)
{
    QList<qsizetype> starts;
    const qsizetype n = text.size();
    width = std::max<qsizetype>(width, 2);
    qsizetype i = 0;
    while (i < n) {
        starts.append(i);
        const qsizetype limit = std::min(n, i + width);
        qsizetype j = i;
        while (j < limit && text[j] != u'\r' && text[j] != u'\n')
            ++j;
        if (j < n && text[j] == u'\r') {
            j += j + 1 < n && text[j + 1] == u'\n' ? 2 : 1;
        } else if (j < n && text[j] == u'\n') {
            ++j;
        } else if (j < n && text[j].isLowSurrogate() && text[j - 1].isHighSurrogate()) {
            --j;
        }
        i = j;
    }
    if (n > 0)
        starts.append(n);
    return starts;
}

QStringView rowText(QStringView text, const QList<qsizetype> &starts, qsizetype row)
{
    if (row < 0 || row + 1 >= starts.size())
        return {};
    const qsizetype start = starts[row];
    qsizetype end = starts[row + 1];
    if (end > start && text[end - 1] == u'\n')
        --end;
    if (end > start && text[end - 1] == u'\r')
        --end;
    return text.mid(start, end - start);
}

} // namespace PaneUtf8
