#include "base/replyrules.h"

#include <QTest>

Q_DECLARE_METATYPE(ReplyRule)
Q_DECLARE_METATYPE(ReplyRule::Form)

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
    void pipelinedRequestsAreEachAnsweredInOrder_data();
    void pipelinedRequestsAreEachAnsweredInOrder();
    void earliestMatchInTheStreamAnswersFirst();
    void literalsSharingBytesMatchAsEachAlone();
    void expressionCapturesGoIntoReply_data();
    void expressionCapturesGoIntoReply();
    void expressionsMatchTheUnansweredStream_data();
    void expressionsMatchTheUnansweredStream();
    void keptBytesStayBounded();
    void replyEscapesAndForms_data();
    void replyEscapesAndForms();
    void faultNamesFieldAndPlace_data();
    void faultNamesFieldAndPlace();
    void keptAndReadBack();
    void ruleKeptBeforeEscapesMakesTheSameBytes_data();
    void ruleKeptBeforeEscapesMakesTheSameBytes();
};

namespace {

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

// Feeds the arrivals in turn; gives each one's replies in order joined by "+", "-" for an
// arrival with none.
QList<QByteArray> feed(const ReplyRules &rules, const QList<QByteArray> &arrivals)
{
    MatchState state;
    QList<QByteArray> replies;
    for (const QByteArray &arrival : arrivals) {
        QByteArrayList answers;
        for (const ReplyMatch &match : rules.match(state, arrival))
            answers.append(match.reply);
        replies.append(answers.isEmpty() ? QByteArray("-") : answers.join('+'));
    }
    return replies;
}

ReplyRule textRule(const QString &match, const QString &reply)
{
    return rule(match, ReplyRule::Match::Text, match, ReplyRule::Form::Text, reply);
}

ReplyRule expressionRule(const QString &match, const QString &reply)
{
    return rule(match, ReplyRule::Match::Expression, match, ReplyRule::Form::Text, reply);
}

const QByteArray MqttConnect = QByteArray::fromHex("101000044d5154540402003c0004636c6931");
const QByteArray MqttSubscribe = QByteArray::fromHex("820800010003612f6200");
const QByteArray MqttPing = QByteArray::fromHex("c000");

// The README's stand-in broker, with replies that say which rule answered.
QList<ReplyRule> brokerRules()
{
    using M = ReplyRule::Match;
    return {rule("CONNECT", M::Hex, "00 04 4D 51 54 54", ReplyRule::Form::Text, "CONNACK"),
            rule("SUBSCRIBE", M::Expression, "\\x82[\\x00-\\x7f](..)", ReplyRule::Form::Hex,
                 "90 03 \\1 00"),
            rule("PINGREQ", M::Hex, "C0 00", ReplyRule::Form::Text, "PINGRESP")};
}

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
    QTest::newRow("pattern that overlaps itself")
        << rule("aab", ReplyRule::Match::Text, "aab", ReplyRule::Form::Text, "x")
        << QByteArray("aaaab") << QByteArray("x") << qsizetype(4);
}

void tst_ReplyRules::literalSplitAnywhereIsAnsweredOnce()
{
    QFETCH(ReplyRule, rule);
    QFETCH(QByteArray, stream);
    QFETCH(QByteArray, reply);
    QFETCH(qsizetype, lastByte);
    // Another rule keeps a longer tail than this one needs.
    const ReplyRules rules({rule, ::rule("long", ReplyRule::Match::Text, QString(40, u'#'),
                                         ReplyRule::Form::Text, "")});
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
    QCOMPARE(replies.indexOf(reply), lastByte);
}

void tst_ReplyRules::eachOccurrenceIsAnsweredOnce_data()
{
    QTest::addColumn<QList<QByteArray>>("arrivals");
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::newRow("two pings in two arrivals")
        << QList<QByteArray>{"PING", "PING"} << QList<QByteArray>{"PONG", "PONG"};
    QTest::newRow("a match stays answered when more bytes follow")
        << QList<QByteArray>{"PI", "NG", "x", "NG"} << QList<QByteArray>{"-", "PONG", "-", "-"};
    QTest::newRow("two in one arrival, then one byte that ends neither")
        << QList<QByteArray>{"PINGPING", "G"} << QList<QByteArray>{"PONG+PONG", "-"};
    QTest::newRow("one ending inside the next arrival, two more whole in it")
        << QList<QByteArray>{"xPI", "NGPINGyPING"} << QList<QByteArray>{"-", "PONG+PONG+PONG"};
    QTest::newRow("bytes after a match can start the next one")
        << QList<QByteArray>{"PINGPI", "NG"} << QList<QByteArray>{"PONG", "PONG"};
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

void tst_ReplyRules::pipelinedRequestsAreEachAnsweredInOrder_data()
{
    QTest::addColumn<QList<QByteArray>>("arrivals");
    QTest::addColumn<QList<QByteArray>>("replies");
    const QByteArray suback = QByteArray::fromHex("9003000100");
    QTest::newRow("CONNECT, SUBSCRIBE and PINGREQ in one arrival")
        << QList<QByteArray>{MqttConnect + MqttSubscribe + MqttPing}
        << QList<QByteArray>{"CONNACK+" + suback + "+PINGRESP"};
    QTest::newRow("SUBSCRIBE in the same arrival as the tail of CONNECT")
        << QList<QByteArray>{MqttConnect.left(12), MqttConnect.mid(12) + MqttSubscribe}
        << QList<QByteArray>{"CONNACK", suback};
    QTest::newRow("SUBSCRIBE cut inside its packet id, then two pings")
        << QList<QByteArray>{MqttConnect + MqttSubscribe.left(3),
                             MqttSubscribe.mid(3) + MqttPing + MqttPing}
        << QList<QByteArray>{"CONNACK", suback + "+PINGRESP+PINGRESP"};
}

void tst_ReplyRules::pipelinedRequestsAreEachAnsweredInOrder()
{
    QFETCH(QList<QByteArray>, arrivals);
    QFETCH(QList<QByteArray>, replies);
    QCOMPARE(feed(ReplyRules(brokerRules()), arrivals), replies);
}

void tst_ReplyRules::earliestMatchInTheStreamAnswersFirst()
{
    ReplyRule off = rule("off", ReplyRule::Match::Text, "A", ReplyRule::Form::Text, "off");
    off.enabled = false;
    const ReplyRule bad = rule("bad", ReplyRule::Match::Hex, "4", ReplyRule::Form::Text, "bad");
    ReplyRule slow = rule("slow", ReplyRule::Match::Text, "B", ReplyRule::Form::Text, "b");
    slow.delayMs = 250;
    slow.closeAfter = true;
    const ReplyRules rules(
        {off, bad, slow, textRule("A", "a"), textRule("AB", "ab"), expressionRule("B.", "b.")});
    MatchState state;
    // A comes first in the stream though its rule is later; at B two rules match, and the
    // first in the list answers.
    const QList<ReplyMatch> matches = rules.match(state, "xAxBx");
    QCOMPARE(matches.size(), 2);
    QCOMPARE(matches[0].rule, 3);
    QCOMPARE(matches[0].reply, QByteArray("a"));
    QVERIFY(!matches[0].closeAfter);
    QCOMPARE(matches[1].rule, 2);
    QCOMPARE(matches[1].name, QStringLiteral("slow"));
    QCOMPARE(matches[1].delayMs, 250);
    QVERIFY(matches[1].closeAfter);
    // A match uses its bytes up: AB's rule answers, not A's and then B's.
    QCOMPARE(
        feed(ReplyRules({textRule("AB", "ab"), textRule("A", "a"), textRule("B", "b")}), {"ABB"}),
        QList<QByteArray>{"ab+b"});
    QVERIFY(ReplyRules({off, bad}).isEmpty());
}

void tst_ReplyRules::literalsSharingBytesMatchAsEachAlone()
{
    // Rare bytes shared between literals, at their start, middle and end, and a literal that
    // is one byte; the answer must be that of the first rule found by a plain search.
    const QList<QByteArray> literals{"a:b", "x:y:z", "::", "b:", ":", "ab", "{:", "y:a"};
    QList<ReplyRule> rules;
    for (const QByteArray &literal : literals)
        rules.append(rule(QString::fromLatin1(literal), ReplyRule::Match::Text,
                          QString::fromLatin1(literal), ReplyRule::Form::Text, "r"));
    const QByteArray alphabet("ab:xyz{");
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
            // A plain search: the match that starts first, the first rule on a tie, and on
            // from its end.
            QList<int> expected;
            for (qsizetype from = 0;;) {
                qsizetype start = -1;
                int best = -1;
                for (qsizetype r = 0; r < used; ++r) {
                    const qsizetype at = arrival.indexOf(literals[r], from);
                    if (at >= 0 && (best < 0 || at < start)) {
                        start = at;
                        best = int(r);
                    }
                }
                if (best < 0)
                    break;
                expected.append(best);
                from = start + literals[best].size();
            }
            MatchState state;
            QList<int> answered;
            for (const ReplyMatch &match : ReplyRules(rules.mid(0, used)).match(state, arrival))
                answered.append(match.rule);
            QVERIFY2(answered == expected,
                     arrival.constData() + QByteArray(" with ") + QByteArray::number(used));
        }
    }
    // Large arrivals are searched a stretch at a time: a literal found through its first
    // byte is found across any boundary of a power of two, and one that is not there is not.
    const ReplyRules large(
        {rule("json", ReplyRule::Match::Text, "{cmd:1}", ReplyRule::Form::Text, "ok"),
         rule("colons", ReplyRule::Match::Text, "::", ReplyRule::Form::Text, "::")});
    for (qsizetype boundary = 1024; boundary <= 65536; boundary *= 2) {
        for (qsizetype at = boundary - 7; at <= boundary; ++at) {
            QByteArray arrival(70000, 'a');
            arrival.replace(at, 7, "{cmd:1}");
            MatchState state;
            const QList<ReplyMatch> matches = large.match(state, arrival);
            QVERIFY2(matches.size() == 1 && matches[0].rule == 0, qPrintable(QString::number(at)));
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
    QTest::newRow("SUBSCRIBE's packet id into SUBACK, any byte values")
        << rule("SUBSCRIBE", ReplyRule::Match::Expression, "^\\x82.(..)", ReplyRule::Form::Hex,
                "90 03\\1 00")
        << QByteArray::fromHex("820a0a0d0005746f7069630a") << QByteArray::fromHex("90030a0d00");
    QTest::newRow("text groups, a group that took no part, an escaped backslash")
        << rule("GET", ReplyRule::Match::Expression, "GET (\\S+)( HTTP)?(x)?",
                ReplyRule::Form::Text, "\\1[\\3]\\\\2\\\\")
        << QByteArray("GET /index HTTP/1.1\r\n") << QByteArray("/index[]\\2\\");
    QTest::newRow("escapes beside groups") << rule("any", ReplyRule::Match::Expression, "(a)",
                                                   ReplyRule::Form::Text, "\\n\\0\\1\\x41\\\\1")
                                           << QByteArray("a") << QByteArray("\n\0aA\\1", 6);
    QTest::newRow("UTF-8 reply keeps captured bytes as they came")
        << rule("utf8", ReplyRule::Match::Expression, "<(.)>", ReplyRule::Form::Utf8, "\u00e9\\1")
        << QByteArray("<\xff>") << QByteArray("\xc3\xa9\xff");
    QTest::newRow("dot matches a line end and high bytes")
        << rule("dot", ReplyRule::Match::Expression, "^(.)(.)$", ReplyRule::Form::Hex, "\\2\\1")
        << QByteArray("\n\xff") << QByteArray("\xff\n");
}

void tst_ReplyRules::expressionCapturesGoIntoReply()
{
    QFETCH(ReplyRule, rule);
    QFETCH(QByteArray, arrival);
    QFETCH(QByteArray, reply);
    QVERIFY2(checkRule(rule).ok(), qPrintable(checkRule(rule).message));
    MatchState state;
    const QList<ReplyMatch> matches = ReplyRules({rule}).match(state, arrival);
    QCOMPARE(matches.size(), 1);
    QCOMPARE(matches[0].reply, reply);
}

void tst_ReplyRules::expressionsMatchTheUnansweredStream_data()
{
    QTest::addColumn<QList<ReplyRule>>("rules");
    QTest::addColumn<QList<QByteArray>>("arrivals");
    QTest::addColumn<QList<QByteArray>>("replies");
    const auto rules = [](std::initializer_list<ReplyRule> list) { return QList<ReplyRule>(list); };
    QTest::newRow("split across arrivals")
        << rules({expressionRule("ab", "hit")}) << QList<QByteArray>{"xa", "bx", "ab"}
        << QList<QByteArray>{"-", "hit", "hit"};
    QTest::newRow("one after the other in one arrival, each with its groups")
        << rules({expressionRule("(\\d+);", "<\\1>")}) << QList<QByteArray>{"12;3", "4;"}
        << QList<QByteArray>{"<12>", "<34>"};
    QTest::newRow("a line kept until its end comes")
        << rules({expressionRule("^HELO (\\w+)\r\n", "hi \\1")})
        << QList<QByteArray>{"HE", "LO bob\r", "\n"} << QList<QByteArray>{"-", "-", "hi bob"};
    QTest::newRow("^ right after the end of the last match")
        << rules({textRule("A", "a"), expressionRule("^B", "b")})
        << QList<QByteArray>{"AB", "A", "B", "AxB"} << QList<QByteArray>{"a+b", "a", "b", "a"};
    QTest::newRow("^ is not the start of a later arrival")
        << rules({expressionRule("^B", "b")}) << QList<QByteArray>{"x", "B", "B"}
        << QList<QByteArray>{"-", "-", "-"};
    QTest::newRow("^ is not where bytes no rule needs were let go")
        << rules({textRule("QQ", "q"), expressionRule("^B", "b")}) << QList<QByteArray>{"xy", "zB"}
        << QList<QByteArray>{"-", "-"};
    QTest::newRow("a match spread over many arrivals within the window")
        << rules({expressionRule("<[^>]*>", "tag")})
        << QList<QByteArray>{"<", QByteArray(30000, 'a'), QByteArray(30000, 'b'), ">"}
        << QList<QByteArray>{"-", "-", "-", "tag"};
    QTest::newRow("the start of a match older than the window is let go")
        << rules({expressionRule("<[^>]*>", "tag")})
        << QList<QByteArray>{"<", QByteArray(40000, 'a'), QByteArray(40000, 'b'), ">"}
        << QList<QByteArray>{"-", "-", "-", "-"};
    QTest::newRow("the window is counted from the newest byte, not from the arrivals")
        << rules({expressionRule("<[^>]*>", "tag")})
        << QList<QByteArray>{"<" + QByteArray(70000, 'a') + ">", "<b", ">"}
        << QList<QByteArray>{"tag", "-", "tag"};
}

void tst_ReplyRules::expressionsMatchTheUnansweredStream()
{
    QFETCH(QList<ReplyRule>, rules);
    QFETCH(QList<QByteArray>, arrivals);
    QFETCH(QList<QByteArray>, replies);
    QCOMPARE(feed(ReplyRules(rules), arrivals), replies);
}

void tst_ReplyRules::keptBytesStayBounded()
{
    const ReplyRule longest = textRule("0123456789", "x");
    const struct
    {
        QList<ReplyRule> rules;
        qsizetype bound;
    } cases[] = {
        {{longest, textRule("ab", "y")}, 10},
        // An expression that could always still match keeps the window, no more.
        {{longest, expressionRule("<.*>", "z")}, ReplyRules::Window + 1},
        // One that cannot keeps only what the literals need.
        {{longest, expressionRule("^>", "z")}, 10},
    };
    for (const auto &c : cases) {
        const ReplyRules rules(c.rules);
        MatchState state;
        QByteArray flood("<");
        for (int i = 0; i < 40; ++i) {
            flood += QByteArray(5000 + i, char('c' + i % 20));
            QVERIFY(rules.match(state, flood).isEmpty());
            QVERIFY2(state.tail.size() <= c.bound, qPrintable(QString::number(state.tail.size())));
            flood = QByteArray();
        }
    }
}

void tst_ReplyRules::replyEscapesAndForms_data()
{
    QTest::addColumn<ReplyRule::Form>("form");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QByteArray>("bytes");
    using F = ReplyRule::Form;
    QTest::newRow("an HTTP answer with CR LF")
        << F::Text << "HTTP/1.0 200 OK\\r\\nContent-Length: 2\\r\\n\\r\\nok"
        << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    QTest::newRow("every escape") << F::Text << "\\t\\0\\\\\\xFf\\x0a|"
                                  << QByteArray("\t\0\\\xff\n|", 6);
    QTest::newRow("text is one byte a character")
        << F::Text << "caf\u00e9" << QByteArray("caf\xe9");
    QTest::newRow("UTF-8 encodes characters, escapes stay bytes")
        << F::Utf8 << "caf\u00e9 \u20ac\\xff\\n"
        << QByteArray("caf\xc3\xa9 \xe2\x82\xac\xff\n");
    QTest::newRow("a character beyond the BMP in UTF-8")
        << F::Utf8 << QString::fromUtf8("\xf0\x9f\x98\x80") << QByteArray("\xf0\x9f\x98\x80");
}

void tst_ReplyRules::replyEscapesAndForms()
{
    QFETCH(ReplyRule::Form, form);
    QFETCH(QString, reply);
    QFETCH(QByteArray, bytes);
    const ReplyRule r = rule("r", ReplyRule::Match::Text, "GET", form, reply);
    QVERIFY2(checkRule(r).ok(), qPrintable(checkRule(r).message));
    MatchState state;
    const QList<ReplyMatch> matches = ReplyRules({r}).match(state, "GET / HTTP/1.0\r\n\r\n");
    QCOMPARE(matches.size(), 1);
    QCOMPARE(matches[0].reply, bytes);
}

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
    QTest::newRow("expression that does not read")
        << rule("r", M::Expression, "ab(c", F::Text, "") << Field::Match << qsizetype(4)
        << "Match: the expression does not read at line 1, column 5: missing closing "
           "parenthesis.";
    QTest::newRow("group the expression does not have")
        << rule("r", M::Expression, "(a)", F::Text, "x\\1\\2") << Field::Reply << qsizetype(3)
        << "Reply: line 1, column 4 asks for \\2 but the expression has 1 group.";
    QTest::newRow("escape that does not exist")
        << rule("r", M::Text, "a", F::Text, "\\q") << Field::Reply << qsizetype(1)
        << "Reply: line 1, column 2 holds \"q\" (U+0071) after \"\\\"; an escape is \\r, \\n, "
           "\\t, \\0, \\\\ or \\x and two hex digits.";
    QTest::newRow("group reference without an expression")
        << rule("r", M::Hex, "61", F::Utf8, "ok\\1") << Field::Reply << qsizetype(3)
        << "Reply: line 1, column 4 holds \"1\" (U+0031) after \"\\\"; an escape is \\r, \\n, "
           "\\t, \\0, \\\\ or \\x and two hex digits.";
    QTest::newRow("hex escape cut short by a group")
        << rule("r", M::Expression, "(a)", F::Text, "\\x4\\1") << Field::Reply << qsizetype(3)
        << "Reply: line 1, column 4 holds \"\\\" (U+005C) after \"\\x4\"; an escape is \\r, "
           "\\n, \\t, \\0, \\\\, \\x and two hex digits, or \\1..\\9 for a group.";
    QTest::newRow("text ends inside an escape")
        << rule("r", M::Text, "a", F::Utf8, "ok\\x") << Field::Reply << qsizetype(4)
        << "Reply: the text ends at line 1, column 5 after \"\\x\"; an escape is \\r, \\n, "
           "\\t, \\0, \\\\ or \\x and two hex digits.";
    QTest::newRow("expression that can take no byte")
        << rule("r", M::Expression, "a*", F::Text, "") << Field::Match << qsizetype(0)
        << "Match: the expression matches without taking a byte; make it take at least one.";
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
    QVERIFY(ReplyRules({rule}).isEmpty());
}

void tst_ReplyRules::keptAndReadBack()
{
    ReplyRule r = rule("SUBSCRIBE", ReplyRule::Match::Expression, "^\\x82.(..)",
                       ReplyRule::Form::Hex, "90 03 \\1 00");
    r.delayMs = 15;
    r.enabled = false;
    r.closeAfter = true;
    QCOMPARE(ruleFromMap(ruleToMap(r)), r);
    for (const ReplyRule::Form form : {ReplyRule::Form::Text, ReplyRule::Form::Utf8}) {
        const ReplyRule plain = rule("t", ReplyRule::Match::Text, "x", form, "a\\\\b\\r\\n");
        QCOMPARE(ruleFromMap(ruleToMap(plain)), plain);
    }
    // A hand-edited entry falls back to what is safe.
    const ReplyRule odd = ruleFromMap({{"matchKind", "??"}, {"delayMs", -5}});
    QCOMPARE(odd.matchKind, ReplyRule::Match::Text);
    QCOMPARE(odd.delayMs, 0);
    QVERIFY(odd.enabled);
    QVERIFY(!odd.closeAfter);
}

void tst_ReplyRules::ruleKeptBeforeEscapesMakesTheSameBytes_data()
{
    QTest::addColumn<QString>("matchKind");
    QTest::addColumn<QString>("replyForm");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("literal rule: every backslash is its own byte")
        << "text"
        << "text"
        << "a\\1\\\\\\n\\" << QByteArray("a\\1\\\\\\n\\");
    QTest::newRow("expression: groups and \\\\ kept, other backslashes their own byte")
        << "expression"
        << "text"
        << "<\\1>\\\\\\n\\" << QByteArray("<x>\\\\n\\");
    QTest::newRow("hex reply as it was") << "expression"
                                         << "hex"
                                         << "3C \\1 3E" << QByteArray("<x>");
}

void tst_ReplyRules::ruleKeptBeforeEscapesMakesTheSameBytes()
{
    QFETCH(QString, matchKind);
    QFETCH(QString, replyForm);
    QFETCH(QString, reply);
    QFETCH(QByteArray, bytes);
    // As an older version wrote it: no escapes mark, no Close after reply.
    const ReplyRule r = ruleFromMap({{"name", "old"},
                                     {"matchKind", matchKind},
                                     {"match", matchKind == u"text" ? "x" : "(x)"},
                                     {"replyForm", replyForm},
                                     {"reply", reply},
                                     {"delayMs", 0},
                                     {"enabled", true}});
    QVERIFY(!r.closeAfter);
    QVERIFY2(checkRule(r).ok(), qPrintable(checkRule(r).message));
    MatchState state;
    const QList<ReplyMatch> matches = ReplyRules({r}).match(state, "x");
    QCOMPARE(matches.size(), 1);
    QCOMPARE(matches[0].reply, bytes);
    // Kept again, it reads the same.
    QCOMPARE(ruleFromMap(ruleToMap(r)), r);
}

QTEST_APPLESS_MAIN(tst_ReplyRules)
#include "tst_replyrules.moc"
