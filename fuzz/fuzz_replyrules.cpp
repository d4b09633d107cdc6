// Auto Reply rules meet whatever the user types into the rules dialog and whatever a peer
// sends. Checks: nothing crashes; a rule that is refused names a place inside the field at
// fault and never answers; a literal rule answers a stream that holds its pattern however
// the stream is cut in two, and never one that does not; every reply is the one written.
#include "base/replyrules.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

QString fieldText(const ReplyRule &rule, RuleFault::Field field)
{
    switch (field) {
    case RuleFault::Field::Match:
        return rule.match;
    case RuleFault::Field::Reply:
        return rule.reply;
    default:
        return rule.name;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t kinds = data[0];
    const uint8_t cutByte = data[1];
    // match \0 reply \0 stream, the texts one character a byte
    const QList<QByteArray> parts =
        QByteArray(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2)).split('\0');
    ReplyRule rule;
    rule.name = QStringLiteral("r");
    rule.matchKind = ReplyRule::Match(kinds % 3);
    rule.replyForm = ReplyRule::Form((kinds / 3) % 2);
    rule.match = QString::fromLatin1(parts.value(0));
    rule.reply = QString::fromLatin1(parts.value(1));
    const QByteArray stream = parts.value(2);

    const RuleFault fault = checkRule(rule);
    const ReplyRules rules({rule});
    if (!fault.ok()) {
        const QString text = fieldText(rule, fault.field);
        if (fault.message.isEmpty() || fault.position < 0 ||
            fault.position > std::max<qsizetype>(0, text.size()) || !rules.isEmpty())
            abort();
        return 0;
    }
    if (rules.isEmpty())
        abort();

    MatchState whole;
    const auto once = rules.match(whole, stream);
    if (rule.matchKind == ReplyRule::Match::Expression)
        return 0;
    const QByteArray pattern = rule.matchKind == ReplyRule::Match::Text
                                   ? rule.match.toLatin1()
                                   : QByteArray::fromHex(rule.match.toLatin1());
    const bool holds = stream.contains(pattern);
    if (once.isEmpty() == holds)
        abort();
    const qsizetype cut = stream.isEmpty() ? 0 : cutByte % (stream.size() + 1);
    MatchState split;
    const auto first = rules.match(split, stream.first(cut));
    const auto second = rules.match(split, stream.sliced(cut));
    if (holds != (!first.isEmpty() || !second.isEmpty()))
        abort();
    MatchState fresh;
    const QByteArray written = rules.match(fresh, pattern).value(0).reply;
    for (const auto &replies : {once, first, second}) {
        if (!replies.isEmpty() && replies.first().reply != written)
            abort();
    }
    return 0;
}
