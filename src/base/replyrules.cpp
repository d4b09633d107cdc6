/*
 * Turns auto-reply rules into a matcher and picks the reply that an arrival of bytes earns.
 * Checking and building share one path: checkRule and the ReplyRules constructor both run compile,
 * which reads the match first and then the reply, so a rule is judged alike in both. The
 * constructor also gives each literal an anchor byte, by which findLiterals looks for it. Matching
 * leaves the rules unchanged; what passes between arrivals is in the caller's MatchState, so the
 * arrivals of one stream must come in order with the same state.
 */
#include "base/replyrules.h"

#include "base/characters.h"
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

// Only Match and Reply get here, through checkLatin1; another field would be called Reply.
QString fieldName(RuleFault::Field field)
{
    return field == RuleFault::Field::Match ? QStringLiteral("Match") : QStringLiteral("Reply");
}

// Text stands for its bytes one character a byte.
RuleFault checkLatin1(QStringView text, RuleFault::Field field)
{
    // Stops at the first character above U+00FF, so its index is the fault's position. The callers
    // run this before toLatin1, which has no byte for such a character.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].unicode() > 0xff)
            return fault(field, i,
                         fieldName(field) + QStringLiteral(": ") + place(text, i) +
                             QStringLiteral(" holds ") + describeCharacter(text[i].unicode()) +
                             QStringLiteral(", which is not one byte; write it in hex."));
    }
    // A default RuleFault has Field::None, which ok() takes as success.
    return {};
}

// The reply as bytes and groups; groups counts the expression's groups (-1: no expression).
RuleFault readReply(const ReplyRule &rule, int groups, QList<ReplyPiece> *pieces)
{
    const QString &text = rule.reply;
    const auto Field = RuleFault::Field::Reply;
    QString literal;        // Text: characters not yet turned into bytes
    QString blanked = text; // Hex: the text with each group reference made blanks
    QList<qsizetype> cuts;  // Hex: where each group reference stands
    // Checks the group references before anything is appended to pieces, so a fault leaves the
    // list as it was. With groups at -1 the loop does not run and a backslash has no special
    // meaning; with 0 it does run, and \1 is a fault. A backslash at the very end has nothing
    // after it and is left as it stands.
    for (qsizetype i = 0; groups >= 0 && i + 1 < text.size(); ++i) {
        const QChar next = text[i + 1];
        if (text[i] != u'\\')
            continue;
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
            // Two characters give way to two blanks, so a position the hex reader reports in
            // blanked is also right for the user's text.
            blanked[i] = blanked[i + 1] = u' ';
            ++i;
        } else if (next == u'\\' && rule.replyForm == ReplyRule::Form::Text) {
            // Steps over both backslashes, or the second would be taken with a following digit:
            // the text \\1 means a backslash and a 1, not group 1.
            ++i;
        }
    }
    if (rule.replyForm == ReplyRule::Form::Hex) {
        // The reply is read whole first, so that a fault's position counts from the start of the
        // text and not from the start of a piece.
        const HexText read = readHexText(blanked);
        if (!read.ok())
            return fault(Field, read.position, hexFaultMessage(read, u"Reply"));
        qsizetype from = 0;
        // Each cut ends a stretch of bytes and is followed by its group. For 41 \1 42 the cut is
        // at 3: the pieces are byte 0x41, group 1 and, from index 5 on, byte 0x42. Group 0 marks a
        // piece as plain bytes.
        for (qsizetype cut : cuts) {
            pieces->append({readHexText(QStringView(text).sliced(from, cut - from)).bytes, 0});
            pieces->append({{}, text[cut + 1].unicode() - u'0'});
            from = cut + 2;
        }
        pieces->append({readHexText(QStringView(text).sliced(from)).bytes, 0});
        return {};
    }
    if (RuleFault bad = checkLatin1(text, Field); !bad.ok())
        return bad;
    qsizetype from = 0;
    for (qsizetype i = 0; groups >= 0 && i + 1 < text.size(); ++i) {
        if (text[i] != u'\\')
            continue;
        const QChar next = text[i + 1];
        if (next == u'\\') {
            // The slice takes in the first backslash of the pair, and from skips the second.
            literal += QStringView(text).sliced(from, i + 1 - from);
            from = i + 2;
            ++i;
        } else if (next >= u'1' && next <= u'9') {
            literal += QStringView(text).sliced(from, i - from);
            pieces->append({literal.toLatin1(), 0});
            pieces->append({{}, next.unicode() - u'0'});
            literal.clear();
            from = i + 2;
            ++i;
        }
    }
    literal += QStringView(text).sliced(from);
    pieces->append({literal.toLatin1(), 0});
    return {};
}

QRegularExpression expressionOf(const ReplyRule &rule)
{
    // Without the multiline option, ^ holds only at the start of the arrival, not after each line
    // end in it.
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
    // Tested on the bytes and not on the text, so hex that reads well but gives no bytes is
    // refused too. The constructor relies on this: a literalSize of 0 is how it and match tell an
    // expression from a literal.
    if (bytes->isEmpty())
        return fault(Field, 0, QStringLiteral("Match: there is nothing to match."));
    return {};
}

// Checks the rule and, when it reads, gives what it matches and answers.
RuleFault compile(const ReplyRule &rule, QByteArray *literal, QRegularExpression *expression,
                  QList<ReplyPiece> *reply)
{
    // The first fault found is the one returned, in the order name, delay, match, reply. The reply
    // has to come last, since its group references are checked against the expression's count.
    if (rule.name.trimmed().isEmpty())
        return fault(RuleFault::Field::Name, 0, QStringLiteral("Name: the rule needs a name."));
    if (rule.delayMs < 0)
        return fault(RuleFault::Field::Delay, 0, QStringLiteral("Delay: a delay is 0 ms or more."));
    int groups = -1;
    if (rule.matchKind == ReplyRule::Match::Expression) {
        *expression = expressionOf(rule);
        if (!expression->isValid()) {
            // The offset is held within the text because place and the fault's position need a
            // real index, and Qt gives -1 when it has no error offset.
            const qsizetype at =
                std::clamp<qsizetype>(expression->patternErrorOffset(), 0, rule.match.size());
            return fault(RuleFault::Field::Match, at,
                         QStringLiteral("Match: the expression does not read at ") +
                             place(rule.match, at) + QStringLiteral(": ") +
                             expression->errorString() + QLatin1Char('.'));
        }
        // An empty expression is valid to Qt and would match every arrival, so it needs its own
        // test.
        if (rule.match.isEmpty())
            return fault(RuleFault::Field::Match, 0,
                         QStringLiteral("Match: there is nothing to match."));
        groups = expression->captureCount();
    } else if (RuleFault bad = readLiteral(rule, literal); !bad.ok()) {
        return bad;
    }
    return readReply(rule, groups, reply);
}

// Both ruleToMap and ruleFromMap go by these keys; if one is changed, maps stored earlier read
// back with that field's default.
const QString NameKey = QStringLiteral("name");
const QString MatchKindKey = QStringLiteral("matchKind");
const QString MatchKey = QStringLiteral("match");
const QString ReplyFormKey = QStringLiteral("replyForm");
const QString ReplyKey = QStringLiteral("reply");
const QString DelayKey = QStringLiteral("delayMs");
const QString EnabledKey = QStringLiteral("enabled");

} // namespace

RuleFault checkRule(const ReplyRule &rule)
{
    QByteArray literal;
    QRegularExpression expression;
    QList<ReplyPiece> reply;
    // The compiled parts are thrown away; only the fault matters here.
    return compile(rule, &literal, &expression, &reply);
}

QVariantMap ruleToMap(const ReplyRule &rule)
{
    const auto matchKind = rule.matchKind == ReplyRule::Match::Hex          ? "hex"
                           : rule.matchKind == ReplyRule::Match::Expression ? "expression"
                                                                            : "text";
    return {{NameKey, rule.name},
            {MatchKindKey, QString::fromLatin1(matchKind)},
            {MatchKey, rule.match},
            {ReplyFormKey, rule.replyForm == ReplyRule::Form::Hex ? QStringLiteral("hex")
                                                                  : QStringLiteral("text")},
            {ReplyKey, rule.reply},
            {DelayKey, rule.delayMs},
            {EnabledKey, rule.enabled}};
}

ReplyRule ruleFromMap(const QVariantMap &map)
{
    ReplyRule rule;
    rule.name = map.value(NameKey).toString();
    const QString kind = map.value(MatchKindKey).toString();
    // An unknown or missing word falls back to Text, the same default that ReplyRule has.
    rule.matchKind = kind == u"hex"          ? ReplyRule::Match::Hex
                     : kind == u"expression" ? ReplyRule::Match::Expression
                                             : ReplyRule::Match::Text;
    rule.match = map.value(MatchKey).toString();
    rule.replyForm =
        map.value(ReplyFormKey).toString() == u"hex" ? ReplyRule::Form::Hex : ReplyRule::Form::Text;
    rule.reply = map.value(ReplyKey).toString();
    // A negative stored delay becomes 0, which compile accepts; a value that is no number also
    // gives 0.
    rule.delayMs = std::max(0, map.value(DelayKey).toInt());
    // The default is given because a missing key would otherwise read as false and turn the rule
    // off.
    rule.enabled = map.value(EnabledKey, true).toBool();
    return rule;
}

namespace {

// How often a byte comes in text: lower is rarer. Binary data has every byte alike.
int commonness(uchar b)
{
    // The ranks run from 3, small letters and space, down to 0, the control characters not named
    // below and 0x7f. Only their order counts, but the constructor's starting value of 4 must stay
    // above the highest.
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
        // The index is the place in the list given, skipped rules included, so it can differ from
        // the place in mRules.
        compiled.index = i;
        compiled.name = rule.name;
        compiled.delayMs = rule.delayMs;
        if (rule.matchKind == ReplyRule::Match::Expression) {
            // Compiles the pattern now, so the first arrival does not have to wait for it.
            expression.optimize();
            compiled.expression = expression;
            mExpressions = true;
        } else {
            compiled.literal.setPattern(literal);
            compiled.bytes = literal;
            compiled.literalSize = literal.size();
            // A literal split across arrivals has at most its size less one in the earlier ones.
            // Expressions add nothing here, as they are matched within one arrival.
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
            // The first of the rarest bytes is the choice unless a later one is shared. With "OK"
            // already anchored on O, "ERROR" has only bytes of rank 2; E at 0 is picked first,
            // then the O at 3 is found shared and taken, so one pass serves both.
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
    // Entries run parallel to mRules; -1 stands for not found, and stays so for expressions.
    at.fill(-1, mRules.size());
    const char *data = arrival.data();
    const qsizetype size = arrival.size();
    // A stretch at a time, small enough to stay in the nearest cache for every pass.
    constexpr qsizetype Stretch = 16384;
    qsizetype unfound = 0;
    for (const Compiled &rule : mRules)
        unfound += rule.literalSize > 0;
    // Stretches divide only the anchor search. The comparison below reaches over the whole
    // arrival, so a literal lying across two stretches is still found.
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
                    // The hit is the anchor, not the start of the literal. In "xERROR" with anchor
                    // 3, the O at 4 gives start 1. The bounds below come before memcmp, which
                    // would otherwise read outside the arrival.
                    const qsizetype start = p - rule.anchor;
                    // Anchors come in order, so the first found is the first in the arrival.
                    if (at[r] < 0 && start >= 0 && start + rule.literalSize <= size &&
                        std::memcmp(data + start, rule.bytes.constData(),
                                    size_t(rule.literalSize)) == 0) {
                        at[r] = start;
                        --unfound;
                    }
                }
                // Goes on one byte after the hit and not after the literal, since the same byte
                // may anchor another rule or a later try.
                from = p + 1;
            }
        }
    }
}

QList<ReplyMatch> ReplyRules::match(MatchState &state, QByteArrayView arrival) const
{
    QByteArray &tail = state.tail;
    // The state may hold more than these rules keep, for instance if it was last used with rules
    // that had a longer literal.
    if (tail.size() > mKeep)
        tail.remove(0, tail.size() - mKeep);
    // The bytes where a pattern may run from the last arrivals into this one.
    QByteArray seam;
    // A literal that begins in the tail has at most mKeep bytes in the arrival, so that much of it
    // is enough.
    if (!tail.isEmpty())
        seam = tail + arrival.first(std::min(arrival.size(), mKeep)).toByteArray();
    const QString text = mExpressions ? QString::fromLatin1(arrival) : QString();

    QList<qsizetype> found;
    findLiterals(arrival, found);

    qsizetype end = -1; // where the match ends in the arrival
    const Compiled *answering = nullptr;
    QRegularExpressionMatch captured;
    // The order of the rules decides, not the place of the match: an earlier rule wins even if a
    // later one matches nearer the start.
    for (qsizetype r = 0; r < mRules.size(); ++r) {
        const Compiled &rule = mRules[r];
        if (rule.literalSize > 0) {
            // Only a match that ends in this arrival is new.
            qsizetype at = seam.isEmpty() ? -1 : rule.literal.indexIn(seam);
            // Passes over matches that lie wholly in the tail. With tail "ab" and arrival "cd",
            // "abc" is found at 0 and reaches past the tail, so end is 3 - 2 = 1.
            while (at >= 0 && at + rule.literalSize <= tail.size())
                at = rule.literal.indexIn(seam, at + 1);
            if (at >= 0)
                end = at + rule.literalSize - tail.size();
            else if (found[r] >= 0)
                end = found[r] + rule.literalSize;
        } else {
            captured = rule.expression.match(text);
            // Each byte became one character, so the captured end is also a byte offset. It can be
            // 0 when the expression matches empty text, which still counts as a match.
            if (captured.hasMatch())
                end = captured.capturedEnd();
        }
        if (end >= 0) {
            answering = &rule;
            break;
        }
    }

    // What is kept: the newest bytes, but none that an answered match has used.
    const QByteArrayView after = answering ? arrival.sliced(end) : arrival;
    // The new bytes alone fill the tail, so the old one is dropped whole.
    if (after.size() >= mKeep) {
        tail = after.last(mKeep).toByteArray();
    } else {
        // The old tail comes before the end of the match, so it is spent. Without an answer it
        // stays and grows: with mKeep 3, tail "ab" and arrival "cd" leave "bcd".
        if (answering)
            tail.clear();
        tail.append(after);
        if (tail.size() > mKeep)
            tail.remove(0, tail.size() - mKeep);
    }
    if (!answering)
        return {};

    ReplyMatch reply{answering->index, answering->name, QByteArray(), answering->delayMs};
    // Group pieces occur only in an expression's reply, and then captured is that rule's own
    // match, as the loop stopped there. A group that took no part in the match adds no bytes.
    for (const ReplyPiece &piece : answering->reply)
        reply.reply += piece.group ? captured.captured(piece.group).toLatin1() : piece.bytes;
    return {reply};
}
