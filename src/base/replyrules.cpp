#include "base/replyrules.h"

#include "base/characters.h"
#include "base/escapereader.h"
#include "base/hexreader.h"

#include <algorithm>
#include <cstring>

namespace {

// Line and column (from 1) of an index, counting line ends as the hex reader does.
QString place(QStringView text, qsizetype at)
{
    qsizetype line = 1, lineStart = 0;
    for (qsizetype i = 0; i < at && i < text.size(); ++i) {
        if (text[i] == u'\n' ||
            (text[i] == u'\r' && (i + 1 >= text.size() || text[i + 1] != u'\n'))) {
            ++line;
            lineStart = i + 1;
        }
    }
    return QStringLiteral("line %1, column %2").arg(line).arg(at - lineStart + 1);
}

RuleFault fault(RuleFault::Field field, qsizetype at, const QString &message)
{
    return {field, at, message};
}

QString fieldName(RuleFault::Field field)
{
    return field == RuleFault::Field::Match ? QStringLiteral("Match") : QStringLiteral("Reply");
}

// Text stands for its bytes one character a byte.
RuleFault checkLatin1(QStringView text, RuleFault::Field field)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].unicode() > 0xff)
            return fault(field, i,
                         fieldName(field) + QStringLiteral(": ") + place(text, i) +
                             QStringLiteral(" holds ") + describeCharacter(text[i].unicode()) +
                             QStringLiteral(", which is not one byte; write it in hex."));
    }
    return {};
}

// Says what stands where an escape in a reply goes wrong (at, an index into the reply).
QString escapeFault(QStringView text, const EscapedText &read, qsizetype at, bool groups)
{
    const QString escapes =
        groups ? QStringLiteral("; an escape is \\r, \\n, \\t, \\0, \\\\, \\x and two hex "
                                "digits, or \\1..\\9 for a group.")
               : QStringLiteral("; an escape is \\r, \\n, \\t, \\0, \\\\ or \\x and two hex "
                                "digits.");
    const QString after = QStringLiteral(" after \"") + read.escape + QLatin1Char('"');
    if (at < text.size())
        return QStringLiteral("Reply: ") + place(text, at) + QStringLiteral(" holds ") +
               describeCharacter(codePointAt(text, at)) + after + escapes;
    return QStringLiteral("Reply: the text ends at ") + place(text, at) + after + escapes;
}

// The reply as bytes and groups; groups counts the expression's groups (-1: no expression).
RuleFault readReply(const ReplyRule &rule, int groups, QList<ReplyPiece> *pieces)
{
    const QString &text = rule.reply;
    const auto Field = RuleFault::Field::Reply;
    QList<qsizetype> cuts; // where each group reference stands
    for (qsizetype i = 0; groups >= 0 && i + 1 < text.size(); ++i) {
        if (text[i] != u'\\')
            continue;
        const QChar next = text[i + 1];
        if (next >= u'1' && next <= u'9') {
            const int group = next.unicode() - u'0';
            if (group > groups)
                return fault(Field, i,
                             QStringLiteral("Reply: ") + place(text, i) +
                                 QStringLiteral(" asks for \\") + next +
                                 QStringLiteral(" but the expression has %1 group%2.")
                                     .arg(groups)
                                     .arg(groups == 1 ? "" : "s"));
            cuts.append(i);
        }
        ++i; // an escaped backslash starts nothing
    }
    if (rule.replyForm == ReplyRule::Form::Hex) {
        QString blanked = text;
        for (qsizetype cut : cuts)
            blanked[cut] = blanked[cut + 1] = u' ';
        const HexText read = readHexText(blanked);
        if (!read.ok())
            return fault(Field, read.position, hexFaultMessage(read, u"Reply"));
        qsizetype from = 0;
        for (qsizetype cut : cuts) {
            pieces->append({readHexText(QStringView(text).sliced(from, cut - from)).bytes, 0});
            pieces->append({{}, text[cut + 1].unicode() - u'0'});
            from = cut + 2;
        }
        pieces->append({readHexText(QStringView(text).sliced(from)).bytes, 0});
        return {};
    }
    if (rule.replyForm == ReplyRule::Form::Text) {
        if (RuleFault bad = checkLatin1(text, Field); !bad.ok())
            return bad;
    }
    const auto encoding = rule.replyForm == ReplyRule::Form::Utf8 ? EscapedText::Encoding::Utf8
                                                                  : EscapedText::Encoding::Latin1;
    cuts.append(text.size());
    qsizetype from = 0;
    for (qsizetype cut : std::as_const(cuts)) {
        const EscapedText read =
            readEscapedText(QStringView(text).sliced(from, cut - from), encoding);
        if (!read.ok()) {
            const qsizetype at = from + read.position;
            return fault(Field, at, escapeFault(text, read, at, groups >= 0));
        }
        pieces->append({read.bytes, 0});
        if (cut < text.size())
            pieces->append({{}, text[cut + 1].unicode() - u'0'});
        from = cut + 2;
    }
    return {};
}

// A text reply as kept before replies had escapes, written so that it makes the same bytes:
// its backslashes were its own, but for \1..\9 and \\ after an expression.
QString escapedOldReply(const QString &reply, bool expression)
{
    QString out;
    out.reserve(reply.size());
    for (qsizetype i = 0; i < reply.size(); ++i) {
        if (reply[i] != u'\\') {
            out += reply[i];
            continue;
        }
        const QChar next = i + 1 < reply.size() ? reply[i + 1] : QChar();
        if (expression && (next == u'\\' || (next >= u'1' && next <= u'9'))) {
            out += reply[i];
            out += next;
            ++i;
        } else {
            out += QStringLiteral("\\\\");
        }
    }
    return out;
}

QRegularExpression expressionOf(const ReplyRule &rule)
{
    return QRegularExpression(rule.match, QRegularExpression::DotMatchesEverythingOption);
}

// The literal bytes of a rule that matches literally.
RuleFault readLiteral(const ReplyRule &rule, QByteArray *bytes)
{
    const auto Field = RuleFault::Field::Match;
    if (rule.matchKind == ReplyRule::Match::Hex) {
        const HexText read = readHexText(rule.match);
        if (!read.ok())
            return fault(Field, read.position, hexFaultMessage(read, u"Match"));
        *bytes = read.bytes;
    } else {
        if (RuleFault bad = checkLatin1(rule.match, Field); !bad.ok())
            return bad;
        *bytes = rule.match.toLatin1();
    }
    if (bytes->isEmpty())
        return fault(Field, 0, QStringLiteral("Match: there is nothing to match."));
    return {};
}

// Checks the rule and, when it reads, gives what it matches and answers.
RuleFault compile(const ReplyRule &rule, QByteArray *literal, QRegularExpression *expression,
                  QList<ReplyPiece> *reply)
{
    if (rule.name.trimmed().isEmpty())
        return fault(RuleFault::Field::Name, 0, QStringLiteral("Name: the rule needs a name."));
    if (rule.delayMs < 0)
        return fault(RuleFault::Field::Delay, 0, QStringLiteral("Delay: a delay is 0 ms or more."));
    int groups = -1;
    if (rule.matchKind == ReplyRule::Match::Expression) {
        *expression = expressionOf(rule);
        if (!expression->isValid()) {
            const qsizetype at =
                std::clamp<qsizetype>(expression->patternErrorOffset(), 0, rule.match.size());
            return fault(RuleFault::Field::Match, at,
                         QStringLiteral("Match: the expression does not read at ") +
                             place(rule.match, at) + QStringLiteral(": ") +
                             expression->errorString() + QLatin1Char('.'));
        }
        if (rule.match.isEmpty())
            return fault(RuleFault::Field::Match, 0,
                         QStringLiteral("Match: there is nothing to match."));
        // A match of no bytes would answer again at the same place for ever.
        if (expression->match(QString()).hasMatch())
            return fault(RuleFault::Field::Match, 0,
                         QStringLiteral("Match: the expression matches without taking a byte; "
                                        "make it take at least one."));
        groups = expression->captureCount();
    } else if (RuleFault bad = readLiteral(rule, literal); !bad.ok()) {
        return bad;
    }
    return readReply(rule, groups, reply);
}

const QString NameKey = QStringLiteral("name");
const QString MatchKindKey = QStringLiteral("matchKind");
const QString MatchKey = QStringLiteral("match");
const QString ReplyFormKey = QStringLiteral("replyForm");
const QString ReplyKey = QStringLiteral("reply");
const QString DelayKey = QStringLiteral("delayMs");
const QString EnabledKey = QStringLiteral("enabled");
const QString CloseAfterKey = QStringLiteral("closeAfter");
// Present in every rule kept since replies have escapes.
const QString EscapesKey = QStringLiteral("replyEscapes");

} // namespace

RuleFault checkRule(const ReplyRule &rule)
{
    QByteArray literal;
    QRegularExpression expression;
    QList<ReplyPiece> reply;
    return compile(rule, &literal, &expression, &reply);
}

QVariantMap ruleToMap(const ReplyRule &rule)
{
    const auto matchKind = rule.matchKind == ReplyRule::Match::Hex          ? "hex"
                           : rule.matchKind == ReplyRule::Match::Expression ? "expression"
                                                                            : "text";
    const auto replyForm = rule.replyForm == ReplyRule::Form::Hex    ? "hex"
                           : rule.replyForm == ReplyRule::Form::Utf8 ? "utf8"
                                                                     : "text";
    return {{NameKey, rule.name},
            {MatchKindKey, QString::fromLatin1(matchKind)},
            {MatchKey, rule.match},
            {ReplyFormKey, QString::fromLatin1(replyForm)},
            {ReplyKey, rule.reply},
            {EscapesKey, true},
            {DelayKey, rule.delayMs},
            {EnabledKey, rule.enabled},
            {CloseAfterKey, rule.closeAfter}};
}

ReplyRule ruleFromMap(const QVariantMap &map)
{
    ReplyRule rule;
    rule.name = map.value(NameKey).toString();
    const QString kind = map.value(MatchKindKey).toString();
    rule.matchKind = kind == u"hex"          ? ReplyRule::Match::Hex
                     : kind == u"expression" ? ReplyRule::Match::Expression
                                             : ReplyRule::Match::Text;
    rule.match = map.value(MatchKey).toString();
    const QString form = map.value(ReplyFormKey).toString();
    rule.replyForm = form == u"hex"    ? ReplyRule::Form::Hex
                     : form == u"utf8" ? ReplyRule::Form::Utf8
                                       : ReplyRule::Form::Text;
    rule.reply = map.value(ReplyKey).toString();
    if (rule.replyForm == ReplyRule::Form::Text && !map.value(EscapesKey).toBool())
        rule.reply = escapedOldReply(rule.reply, rule.matchKind == ReplyRule::Match::Expression);
    rule.delayMs = std::max(0, map.value(DelayKey).toInt());
    rule.enabled = map.value(EnabledKey, true).toBool();
    rule.closeAfter = map.value(CloseAfterKey, false).toBool();
    return rule;
}

namespace {

// How often a byte comes in text: lower is rarer. Binary data has every byte alike.
int commonness(uchar b)
{
    if ((b >= 'a' && b <= 'z') || b == ' ')
        return 3;
    if ((b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '\r' || b == '\n' || b == '\t' ||
        b == 0)
        return 2;
    if (b >= 0x20 && b < 0x7f)
        return 1;
    return b >= 0x80 ? 1 : 0;
}

} // namespace

ReplyRules::ReplyRules(const QList<ReplyRule> &rules)
{
    for (int i = 0; i < rules.size(); ++i) {
        const ReplyRule &rule = rules[i];
        QByteArray literal;
        QRegularExpression expression;
        QList<ReplyPiece> reply;
        // A rule hand-edited into the file that does not read never answers.
        if (!rule.enabled || !compile(rule, &literal, &expression, &reply).ok())
            continue;
        Compiled compiled;
        compiled.index = i;
        compiled.name = rule.name;
        compiled.delayMs = rule.delayMs;
        compiled.closeAfter = rule.closeAfter;
        if (rule.matchKind == ReplyRule::Match::Expression) {
            expression.optimize();
            compiled.expression = expression;
            mExpressions = true;
        } else {
            compiled.literal.setPattern(literal);
            compiled.bytes = literal;
            compiled.literalSize = literal.size();
            mKeep = std::max(mKeep, literal.size() - 1);
        }
        compiled.reply = reply;
        mRules.append(compiled);
    }
    // Each literal's anchor is one of its rarest bytes, the one another literal already
    // uses when there is one, so that fewer passes are made.
    for (int r = 0; r < mRules.size(); ++r) {
        Compiled &rule = mRules[r];
        if (rule.literalSize == 0)
            continue;
        int rarest = 4;
        for (const char c : std::as_const(rule.bytes))
            rarest = std::min(rarest, commonness(uchar(c)));
        qsizetype pick = -1;
        for (qsizetype i = 0; i < rule.literalSize; ++i) {
            if (commonness(uchar(rule.bytes[i])) != rarest)
                continue;
            if (pick < 0)
                pick = i;
            const bool shared =
                std::any_of(mAnchors.cbegin(), mAnchors.cend(),
                            [&](const Anchor &a) { return a.byte == rule.bytes[i]; });
            if (shared) {
                pick = i;
                break;
            }
        }
        rule.anchor = pick;
        auto anchor = std::find_if(mAnchors.begin(), mAnchors.end(),
                                   [&](const Anchor &a) { return a.byte == rule.bytes[pick]; });
        if (anchor == mAnchors.end())
            anchor = mAnchors.insert(mAnchors.end(), Anchor{rule.bytes[pick], {}});
        anchor->rules.append(r);
    }
}

void ReplyRules::findLiterals(QByteArrayView arrival, QList<qsizetype> &at) const
{
    at.fill(-1, mRules.size());
    const char *data = arrival.data();
    const qsizetype size = arrival.size();
    // A stretch at a time, small enough to stay in the nearest cache for every pass.
    constexpr qsizetype Stretch = 16384;
    qsizetype unfound = 0;
    for (const Compiled &rule : mRules)
        unfound += rule.literalSize > 0;
    for (qsizetype begin = 0; begin < size && unfound > 0; begin += Stretch) {
        const qsizetype stop = std::min(size, begin + Stretch);
        for (const Anchor &anchor : mAnchors) {
            qsizetype from = begin;
            while (from < stop) {
                const void *hit = std::memchr(data + from, anchor.byte, size_t(stop - from));
                if (!hit)
                    break;
                const qsizetype p = static_cast<const char *>(hit) - data;
                for (int r : anchor.rules) {
                    const Compiled &rule = mRules[r];
                    const qsizetype start = p - rule.anchor;
                    // Anchors come in order, so the first found is the first in the arrival.
                    if (at[r] < 0 && start >= 0 && start + rule.literalSize <= size &&
                        std::memcmp(data + start, rule.bytes.constData(),
                                    size_t(rule.literalSize)) == 0) {
                        at[r] = start;
                        --unfound;
                    }
                }
                from = p + 1;
            }
        }
    }
}

QList<ReplyMatch> ReplyRules::match(MatchState &state, QByteArrayView arrival) const
{
    // The bytes looked at are the kept tail followed by the arrival; places below count
    // from the tail's start.
    const QByteArray old = std::exchange(state.tail, QByteArray());
    const qsizetype oldSize = old.size();
    const qsizetype size = oldSize + arrival.size();
    qsizetype pos = state.atStart || old.isEmpty() ? 0 : 1; // the first unanswered byte
    bool posIsStart = state.atStart || old.isEmpty();       // whether ^ matches at pos
    const QString text =
        mExpressions ? QString::fromLatin1(old) + QString::fromLatin1(arrival) : QString();

    // Literals: where each is next found at or after pos; -1 when it is not.
    QList<qsizetype> literalAt;
    findLiterals(arrival, literalAt);
    // Bytes where a literal may run from the tail into the arrival.
    const qsizetype seamStart = pos;
    QByteArray seam;
    if (pos < oldSize)
        seam = old.sliced(pos) + arrival.first(std::min(arrival.size(), mKeep)).toByteArray();
    const auto findLiteral = [&](const Compiled &rule, qsizetype from) -> qsizetype {
        if (from < oldSize) {
            const qsizetype at = rule.literal.indexIn(seam, from - seamStart);
            if (at >= 0)
                return seamStart + at;
            from = oldSize;
        }
        const qsizetype at = rule.literal.indexIn(arrival, from - oldSize);
        return at < 0 ? -1 : oldSize + at;
    };
    for (qsizetype r = 0; r < mRules.size(); ++r) {
        const Compiled &rule = mRules[r];
        if (rule.literalSize == 0)
            continue;
        const qsizetype inSeam = seam.isEmpty() ? -1 : rule.literal.indexIn(seam);
        literalAt[r] = inSeam >= 0         ? seamStart + inSeam
                       : literalAt[r] >= 0 ? oldSize + literalAt[r]
                                           : -1;
    }

    // Expressions: the last search made for each, from where, and what it found.
    struct Search
    {
        qsizetype from = -1;
        QRegularExpressionMatch found;
        qsizetype start = -1; // of the complete match, or of the partial one
        bool complete = false;
    };
    QList<Search> searches; // a match object costs an allocation, so only with expressions
    if (mExpressions)
        searches.resize(mRules.size());
    // The subject begins at pos, or one byte before it so that ^ cannot match at pos.
    const auto search = [&](const Compiled &rule, Search &s, bool anchored) {
        const qsizetype begin = posIsStart ? pos : pos - 1;
        const QStringView subject = QStringView(text).sliced(begin);
        qsizetype offset = pos - begin;
        for (;;) {
            // Text made from bytes is always whole UTF-16; checking it would cost a pass over
            // the rest of the subject at every match.
            QRegularExpression::MatchOptions options =
                QRegularExpression::DontCheckSubjectStringMatchOption;
            if (anchored)
                options |= QRegularExpression::AnchorAtOffsetMatchOption;
            QRegularExpressionMatch found =
                rule.expression.match(subject, offset,
                                      anchored ? QRegularExpression::NormalMatch
                                               : QRegularExpression::PartialPreferCompleteMatch,
                                      options);
            // A match of no bytes answers nothing; look on past it.
            if (found.hasMatch() && found.capturedLength() == 0 && !anchored &&
                found.capturedEnd() < subject.size()) {
                offset = found.capturedEnd() + 1;
                continue;
            }
            const bool complete = found.hasMatch() && found.capturedLength() > 0;
            if (anchored && !complete)
                return false;
            s.from = pos;
            s.complete = complete;
            s.start = complete || found.hasPartialMatch() ? begin + found.capturedStart() : -1;
            s.found = std::move(found);
            return true;
        }
    };
    const auto searchExpression = [&](const Compiled &rule, Search &s) {
        if (s.from == pos)
            return;
        // Nothing the last search passed over has changed but what lies at pos: ^, and a
        // word boundary there.
        if (s.from >= 0 && (!s.complete || s.start >= pos) && search(rule, s, true))
            return;
        if (s.from < 0 || (s.complete && s.start < pos))
            search(rule, s, false);
    };

    QList<ReplyMatch> replies;
    for (;;) {
        qsizetype bestStart = -1, bestEnd = -1;
        qsizetype best = -1;
        for (qsizetype r = 0; r < mRules.size(); ++r) {
            const Compiled &rule = mRules[r];
            qsizetype start = -1, end = -1;
            if (rule.literalSize > 0) {
                if (literalAt[r] >= 0 && literalAt[r] < pos)
                    literalAt[r] = findLiteral(rule, pos);
                start = literalAt[r];
                end = start + rule.literalSize;
            } else {
                Search &s = searches[r];
                searchExpression(rule, s);
                if (s.complete) {
                    start = s.start;
                    end = start + s.found.capturedLength();
                }
            }
            if (start >= 0 && (best < 0 || start < bestStart)) {
                best = r;
                bestStart = start;
                bestEnd = end;
            }
        }
        if (best < 0)
            break;
        const Compiled &rule = mRules[best];
        ReplyMatch reply{rule.index, rule.name, QByteArray(), rule.delayMs, rule.closeAfter};
        for (const ReplyPiece &piece : rule.reply)
            reply.reply +=
                piece.group ? searches[best].found.captured(piece.group).toLatin1() : piece.bytes;
        replies.append(reply);
        pos = bestEnd;
        posIsStart = true;
    }

    // What is kept: the bytes a literal may yet end in and those from where an expression
    // could still match, within the window; never bytes already answered.
    qsizetype keep = size - mKeep;
    for (qsizetype r = 0; r < mRules.size(); ++r) {
        if (mRules[r].literalSize > 0)
            continue;
        Search &s = searches[r];
        if (s.from != pos)
            search(mRules[r], s, false);
        if (s.start >= 0)
            keep = std::min(keep, s.start);
    }
    keep = std::max({keep, pos, size - Window});
    state.atStart = keep == pos && posIsStart;
    if (!state.atStart)
        --keep; // the byte before, so that ^ does not match where bytes were let go
    if (keep < oldSize)
        state.tail = old.sliced(keep) + arrival.toByteArray();
    else
        state.tail = arrival.sliced(keep - oldSize).toByteArray();
    return replies;
}
