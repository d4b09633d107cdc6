/*
 * Checks a set of reply rules from the outside: arrivals go in one at a time, and the chosen
 * reply, its rule or a fault comes out. The rules object stays constant; what must be remembered
 * between arrivals lives in a MatchState that the caller passes to each match call. Pieces of one
 * stream therefore share a state, while independent arrivals get a fresh one. checkRule explains
 * why a rule does not read, and ReplyRules leaves such a rule out, which isEmpty shows. The last
 * test takes rules through a map and back.
 */
#include "base/replyrules.h"

#include <QTest>

// QTest keeps table cells by metatype, which is what lets addColumn and QFETCH take a ReplyRule.
// The macro belongs at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(ReplyRule)

// Auto Reply rules: what they match across arrivals, what they answer, and why one
// that does not read is refused.
class tst_ReplyRules : public QObject
{
    Q_OBJECT

private slots:
    void literalSplitAnywhereIsAnsweredOnce_data();
    void literalSplitAnywhereIsAnsweredOnce();
    void eachOccurrenceIsAnsweredOnce_data();
    void eachOccurrenceIsAnsweredOnce();
    void firstMatchingRuleAnswers();
    void literalsSharingBytesMatchAsEachAlone();
    void expressionCapturesGoIntoReply_data();
    void expressionCapturesGoIntoReply();
    void expressionSeesOneArrivalOnly();
    void faultNamesFieldAndPlace_data();
    void faultNamesFieldAndPlace();
    void keptAndReadBack();
};

namespace {

// Leaves enabled and delayMs at their defaults; tests that need other values set them on the
// returned rule.
ReplyRule rule(const QString &name, ReplyRule::Match kind, const QString &match,
               ReplyRule::Form form, const QString &reply)
{
    ReplyRule r;
    r.name = name;
    r.matchKind = kind;
    r.match = match;
    r.replyForm = form;
    r.reply = reply;
    return r;
}

// Feeds the arrivals in turn; gives the replies in order, "-" for an arrival with none.
QList<QByteArray> feed(const ReplyRules &rules, const QList<QByteArray> &arrivals)
{
    // One state for the whole list, so a literal can begin in one arrival and end in a later one;
    // a new feed call starts with nothing remembered.
    MatchState state;
    QList<QByteArray> replies;
    for (const QByteArray &arrival : arrivals) {
        const auto match = rules.match(state, arrival);
        // Only the first match is looked at. An empty reply is still a match and is recorded as
        // empty, not as "-".
        replies.append(!match.isEmpty() ? match.first().reply : QByteArray("-"));
    }
    return replies;
}

// The six bytes 00 04 4d 51 54 54 stand at offsets 2 to 7, which gives the row below its lastByte
// of 7.
const QByteArray MqttConnect = QByteArray::fromHex("101000044d5154540402003c0004636c6931");

} // namespace

void tst_ReplyRules::literalSplitAnywhereIsAnsweredOnce_data()
{
    QTest::addColumn<ReplyRule>("rule");
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<qsizetype>("lastByte"); // of the match, in the stream
    QTest::newRow("hex pattern inside a packet")
        << rule("CONNECT", ReplyRule::Match::Hex, "00 04 4D 51 54 54", ReplyRule::Form::Hex,
                "20 02 00 00")
        << MqttConnect << QByteArray::fromHex("20020000") << qsizetype(7);
    QTest::newRow("text pattern that is the whole stream")
        << rule("hello", ReplyRule::Match::Text, "HELO", ReplyRule::Form::Text, "250 ok\r\n")
        << QByteArray("HELO") << QByteArray("250 ok\r\n") << qsizetype(3);
    // After "aaa" the search must still hold the last two bytes as a possible start. One that
    // began again from nothing at the third "a" would miss the match at offsets 2 to 4.
    QTest::newRow("pattern that overlaps itself")
        << rule("aab", ReplyRule::Match::Text, "aab", ReplyRule::Form::Text, "x")
        << QByteArray("aaaab") << QByteArray("x") << qsizetype(4);
}

void tst_ReplyRules::literalSplitAnywhereIsAnsweredOnce()
{
    // This local hides the helper function of the same name, which is why the helper is called as
    // ::rule below.
    QFETCH(ReplyRule, rule);
    QFETCH(QByteArray, stream);
    QFETCH(QByteArray, reply);
    QFETCH(qsizetype, lastByte);
    // Another rule keeps a longer tail than this one needs.
    const ReplyRules rules({rule, ::rule("long", ReplyRule::Match::Text, QString(40, u'#'),
                                         ReplyRule::Form::Text, "")});
    // Tries every cut, including 0 and the full size, where one of the two arrivals is empty. The
    // first arrival holds offsets 0 to cut - 1, so it completes the match when cut > lastByte:
    // with "HELO" only cut 4 answers at once. The third arrival must not bring the same match up
    // again.
    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        const QList<QByteArray> replies = feed(rules, {stream.left(cut), stream.mid(cut), "more"});
        const QList<QByteArray> expected{cut > lastByte ? reply : "-", cut > lastByte ? "-" : reply,
                                         "-"};
        QVERIFY2(replies == expected, qPrintable(QStringLiteral("cut at %1").arg(cut)));
    }
    // One byte an arrival still makes one reply, on the arrival with the last byte.
    QList<QByteArray> bytes;
    for (char c : stream)
        bytes.append(QByteArray(1, c));
    const QList<QByteArray> replies = feed(rules, bytes);
    QCOMPARE(replies.count(reply), 1);
    // Arrival i carries byte i here, so the index of the reply is the offset of the last matched
    // byte.
    QCOMPARE(replies.indexOf(reply), lastByte);
}

void tst_ReplyRules::eachOccurrenceIsAnsweredOnce_data()
{
    QTest::addColumn<QList<QByteArray>>("arrivals");
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::newRow("two pings in two arrivals")
        << QList<QByteArray>{"PING", "PING"} << QList<QByteArray>{"PONG", "PONG"};
    // The final "NG" must not join the "PI" of the first arrival, which has been answered already.
    QTest::newRow("a match stays answered when more bytes follow")
        << QList<QByteArray>{"PI", "NG", "x", "NG"} << QList<QByteArray>{"-", "PONG", "-", "-"};
    // If the "PIN" of the second PING were kept, the "G" would complete it and be answered.
    QTest::newRow("one reply an arrival, the rest is used up")
        << QList<QByteArray>{"PINGPING", "G"} << QList<QByteArray>{"PONG", "-"};
    QTest::newRow("bytes after a match can start the next one")
        << QList<QByteArray>{"PINGPI", "NG"} << QList<QByteArray>{"PONG", "PONG"};
    // Matching is case-sensitive, so "g" does not complete "PIN".
    QTest::newRow("nothing matches")
        << QList<QByteArray>{"PIN", "", "g"} << QList<QByteArray>{"-", "-", "-"};
}

void tst_ReplyRules::eachOccurrenceIsAnsweredOnce()
{
    QFETCH(QList<QByteArray>, arrivals);
    QFETCH(QList<QByteArray>, replies);
    const ReplyRules rules(
        {rule("ping", ReplyRule::Match::Text, "PING", ReplyRule::Form::Text, "PONG")});
    QCOMPARE(feed(rules, arrivals), replies);
}

// Position in the list decides, not position in the data: "A" comes before "B" in the arrival, yet
// the rule for "B" stands earlier and answers.
void tst_ReplyRules::firstMatchingRuleAnswers()
{
    ReplyRule off = rule("off", ReplyRule::Match::Text, "A", ReplyRule::Form::Text, "off");
    off.enabled = false;
    // A lone hex digit is not a byte, so this rule is left out of matching.
    const ReplyRule bad = rule("bad", ReplyRule::Match::Hex, "4", ReplyRule::Form::Text, "bad");
    ReplyRule slow = rule("slow", ReplyRule::Match::Text, "B", ReplyRule::Form::Text, "first");
    slow.delayMs = 250;
    const ReplyRules rules(
        {off, bad, slow,
         rule("later", ReplyRule::Match::Text, "A", ReplyRule::Form::Text, "second")});
    MatchState state;
    const auto matches = rules.match(state, "xAxBx");
    QCOMPARE(matches.size(), 1);
    const ReplyMatch &match = matches.first();
    // The index counts the disabled and the unreadable rule too, so it refers to the list as the
    // caller gave it.
    QCOMPARE(match.rule, 2);
    QCOMPARE(match.name, QStringLiteral("slow"));
    QCOMPARE(match.reply, QByteArray("first"));
    QCOMPARE(match.delayMs, 250);
    // value(0) gives a default match if the list is empty, so a miss fails the comparison instead
    // of reading out of range.
    QCOMPARE(rules.match(state, "A").value(0).name, QStringLiteral("later"));
    QVERIFY(ReplyRules({off, bad}).isEmpty());
}

void tst_ReplyRules::literalsSharingBytesMatchAsEachAlone()
{
    // Rare bytes shared between literals, at their start, middle and end, and a literal that
    // is one byte; the answer must be that of the first rule found by a plain search.
    const QList<QByteArray> literals{"a:b", "x:y:z", "::", "b:", ":", "ab", "{:", "y:a"};
    // The order matters: ":" at index 4 is found in whatever holds "{:" or "y:a", so those two can
    // never answer, and "ab" answers only when no colon is there.
    QList<ReplyRule> rules;
    for (const QByteArray &literal : literals)
        rules.append(rule(QString::fromLatin1(literal), ReplyRule::Match::Text,
                          QString::fromLatin1(literal), ReplyRule::Form::Text, "r"));
    const QByteArray alphabet("ab:xyz{");
    // A fixed seed and unsigned wrap-around give the same 3000 arrivals on each run, so a failure
    // can be repeated. Lengths run from 0 to 13, which includes the empty arrival.
    quint32 seed = 1;
    for (int round = 0; round < 3000; ++round) {
        QByteArray arrival;
        seed = seed * 1103515245 + 12345;
        const int length = int(seed >> 16) % 14;
        for (int i = 0; i < length; ++i) {
            seed = seed * 1103515245 + 12345;
            arrival.append(alphabet[int(seed >> 16) % alphabet.size()]);
        }
        // The first four too, without the one-byte rule, so that an arrival can match none.
        for (const qsizetype used : {qsizetype(4), literals.size()}) {
            int expected = -1;
            for (qsizetype r = 0; r < used && expected < 0; ++r) {
                if (arrival.contains(literals[r]))
                    expected = int(r);
            }
            // A fresh state for each search, as bytes kept from an earlier arrival could match
            // where the plain search sees nothing.
            MatchState state;
            const auto match = ReplyRules(rules.mid(0, used)).match(state, arrival);
            QVERIFY2((match.isEmpty() ? -1 : match.first().rule) == expected,
                     arrival.constData() + QByteArray(" with ") + QByteArray::number(used));
        }
    }
    // Large arrivals are searched a stretch at a time: a literal found through its first
    // byte is found across any boundary of a power of two, and one that is not there is not.
    const ReplyRules large(
        {rule("json", ReplyRule::Match::Text, "{cmd:1}", ReplyRule::Form::Text, "ok"),
         rule("colons", ReplyRule::Match::Text, "::", ReplyRule::Form::Text, "::")});
    for (qsizetype boundary = 1024; boundary <= 65536; boundary *= 2) {
        // The seven-byte literal moves from ending just before the boundary to starting on it: for
        // 1024, from offsets 1017-1023 to 1024-1030. Even at 65536 it ends well inside the 70000
        // bytes.
        for (qsizetype at = boundary - 7; at <= boundary; ++at) {
            QByteArray arrival(70000, 'a');
            arrival.replace(at, 7, "{cmd:1}");
            MatchState state;
            const auto match = large.match(state, arrival);
            QVERIFY2(match.size() == 1 && match.first().rule == 0, qPrintable(QString::number(at)));
            // Differs only in the sixth byte, so the search finds the same first byte and must
            // then reject the rest.
            arrival.replace(at, 7, "{cmd:2}");
            QVERIFY(large.match(state, arrival).isEmpty());
        }
    }
}

void tst_ReplyRules::expressionCapturesGoIntoReply_data()
{
    QTest::addColumn<ReplyRule>("rule");
    QTest::addColumn<QByteArray>("arrival");
    QTest::addColumn<QByteArray>("reply");
    // The group takes offsets 2 and 3, 0a 0d, and they enter the hex reply as raw bytes: 90 03,
    // then 0a 0d, then 00. The dot before the group has to match 0a, a line feed.
    QTest::newRow("SUBSCRIBE's packet id into SUBACK, any byte values")
        << rule("SUBSCRIBE", ReplyRule::Match::Expression, "^\\x82.(..)", ReplyRule::Form::Hex,
                "90 03\\1 00")
        << QByteArray::fromHex("820a0a0d0005746f7069630a") << QByteArray::fromHex("90030a0d00");
    // Group 3 took no part and leaves the brackets empty. The doubled backslash becomes a single
    // one, and the 2 after it is then plain text, not a group number.
    QTest::newRow("text groups, a group that took no part, an escaped backslash")
        << rule("GET", ReplyRule::Match::Expression, "GET (\\S+)( HTTP)?(x)?",
                ReplyRule::Form::Text, "\\1[\\3]\\\\2\\\\")
        << QByteArray("GET /index HTTP/1.1\r\n") << QByteArray("/index[]\\2\\");
    QTest::newRow("backslash with no group is kept")
        << rule("any", ReplyRule::Match::Expression, "a", ReplyRule::Form::Text, "\\n\\0")
        << QByteArray("a") << QByteArray("\\n\\0");
    QTest::newRow("a literal rule leaves backslashes alone")
        << rule("lit", ReplyRule::Match::Text, "a", ReplyRule::Form::Text, "\\1\\\\")
        << QByteArray("a") << QByteArray("\\1\\\\");
    QTest::newRow("dot matches a line end and high bytes")
        << rule("dot", ReplyRule::Match::Expression, "^(.)(.)$", ReplyRule::Form::Hex, "\\2\\1")
        << QByteArray("\n\xff") << QByteArray("\xff\n");
}

void tst_ReplyRules::expressionCapturesGoIntoReply()
{
    QFETCH(ReplyRule, rule);
    QFETCH(QByteArray, arrival);
    QFETCH(QByteArray, reply);
    // Checked first, so that a rule that does not read shows its fault message and not just a
    // missing match.
    QVERIFY2(checkRule(rule).ok(), qPrintable(checkRule(rule).message));
    MatchState state;
    const auto match = ReplyRules({rule}).match(state, arrival);
    QCOMPARE(match.size(), 1);
    QCOMPARE(match.first().reply, reply);
}

// Unlike a literal, an expression is not carried over: "xa" and "bx" hold "ab" across their border
// and get no reply.
void tst_ReplyRules::expressionSeesOneArrivalOnly()
{
    const ReplyRules rules(
        {rule("ab", ReplyRule::Match::Expression, "ab", ReplyRule::Form::Text, "hit")});
    QCOMPARE(feed(rules, {"xa", "bx", "ab"}), (QList<QByteArray>{"-", "-", "hit"}));
}

// position counts characters from 0 over the whole field, while the message counts lines and
// columns from 1.
void tst_ReplyRules::faultNamesFieldAndPlace_data()
{
    QTest::addColumn<ReplyRule>("rule");
    QTest::addColumn<RuleFault::Field>("field");
    QTest::addColumn<qsizetype>("position");
    QTest::addColumn<QString>("message");
    using M = ReplyRule::Match;
    using F = ReplyRule::Form;
    using Field = RuleFault::Field;
    QTest::newRow("no name") << rule(" ", M::Text, "a", F::Text, "") << Field::Name << qsizetype(0)
                             << "Name: the rule needs a name.";
    QTest::newRow("stray character in hex match")
        << rule("r", M::Hex, "10 0G", F::Text, "") << Field::Match << qsizetype(4)
        << "Match: line 1, column 5 of the hex text holds \"G\" (U+0047), which is not a hex "
           "digit.";
    QTest::newRow("lone digit in hex reply on its second line")
        << rule("r", M::Text, "a", F::Hex, "20\r\n 2 00") << Field::Reply << qsizetype(5)
        << "Reply: line 2, column 2 of the hex text holds the lone digit \"2\"; a byte is two hex "
           "digits with nothing between them.";
    QTest::newRow("empty literal") << rule("r", M::Hex, " ", F::Text, "") << Field::Match
                                   << qsizetype(0) << "Match: there is nothing to match.";
    QTest::newRow("character that is not one byte")
        << rule("r", M::Text, "a", F::Text, "ok \u20ac") << Field::Reply << qsizetype(3)
        << "Reply: line 1, column 4 holds \"\u20ac\" (U+20AC), which is not one byte; write it in "
           "hex.";
    // The fault is found at the end of the text, so position 4 is one past the last character.
    QTest::newRow("expression that does not read")
        << rule("r", M::Expression, "ab(c", F::Text, "") << Field::Match << qsizetype(4)
        << "Match: the expression does not read at line 1, column 5: missing closing "
           "parenthesis.";
    QTest::newRow("group the expression does not have")
        << rule("r", M::Expression, "(a)", F::Text, "x\\1\\2") << Field::Reply << qsizetype(3)
        << "Reply: line 1, column 4 asks for \\2 but the expression has 1 group.";
    // The "2" has no second digit before the group begins, and a captured byte cannot supply half
    // of one.
    QTest::newRow("group in a hex reply splits a byte")
        << rule("r", M::Expression, "(a)", F::Hex, "2\\10") << Field::Reply << qsizetype(0)
        << "Reply: line 1, column 1 of the hex text holds the lone digit \"2\"; a byte is two hex "
           "digits with nothing between them.";
}

void tst_ReplyRules::faultNamesFieldAndPlace()
{
    QFETCH(ReplyRule, rule);
    QFETCH(RuleFault::Field, field);
    QFETCH(qsizetype, position);
    QFETCH(QString, message);
    const RuleFault fault = checkRule(rule);
    QCOMPARE(fault.field, field);
    QCOMPARE(fault.position, position);
    QCOMPARE(fault.message, message);
    // A rule with a fault must not take part in matching either, so the set built from it is
    // empty.
    QVERIFY(ReplyRules({rule}).isEmpty());
}

void tst_ReplyRules::keptAndReadBack()
{
    ReplyRule r = rule("SUBSCRIBE", ReplyRule::Match::Expression, "^\\x82.(..)",
                       ReplyRule::Form::Hex, "90 03 \\1 00");
    // Values other than the defaults, so that a field lost on the way through the map makes the
    // comparison fail.
    r.delayMs = 15;
    r.enabled = false;
    QCOMPARE(ruleFromMap(ruleToMap(r)), r);
    const ReplyRule plain = rule("t", ReplyRule::Match::Text, "x", ReplyRule::Form::Text, "y");
    QCOMPARE(ruleFromMap(ruleToMap(plain)), plain);
    // A hand-edited entry falls back to what is safe.
    const ReplyRule odd = ruleFromMap({{"matchKind", "??"}, {"delayMs", -5}});
    QCOMPARE(odd.matchKind, ReplyRule::Match::Text);
    QCOMPARE(odd.delayMs, 0);
    // The map has no such entry, so a rule counts as enabled unless it says otherwise.
    QVERIFY(odd.enabled);
}

QTEST_APPLESS_MAIN(tst_ReplyRules)
#include "tst_replyrules.moc"
