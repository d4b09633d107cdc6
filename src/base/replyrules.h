#pragma once

#include <QByteArray>
#include <QByteArrayMatcher>
#include <QByteArrayView>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QVariantMap>

#include <optional>

// One Auto Reply rule as the user wrote it. Text stands for its bytes one character a byte
// (Latin-1); hex is read as the send pane reads it. An expression is matched against each
// arrival's bytes as Latin-1 text, with "." matching any byte; its reply may insert the
// captured groups with \1..\9 (\\ is one backslash), in a hex reply between bytes.
struct ReplyRule
{
    enum class Match { Text, Hex, Expression };
    enum class Form { Text, Hex };

    QString name;
    Match matchKind = Match::Text;
    QString match;
    Form replyForm = Form::Text;
    QString reply;
    int delayMs = 0;
    bool enabled = true;

    bool operator==(const ReplyRule &) const = default;
};

// Why a rule cannot be kept: which field, where in it (an index into its text) and a
// message for the user that names the line and column.
struct RuleFault
{
    enum class Field { None, Name, Match, Reply, Delay };
    Field field = Field::None;
    qsizetype position = -1;
    QString message;

    bool ok() const { return field == Field::None; }
};

RuleFault checkRule(const ReplyRule &rule);

// How a rule is kept in the preferences.
QVariantMap ruleToMap(const ReplyRule &rule);
ReplyRule ruleFromMap(const QVariantMap &map);

// What a line carries from one arrival to the next: the last bytes seen, so a literal
// pattern split across arrivals still matches, and bytes already answered are not again.
struct MatchState
{
    QByteArray tail;
};

struct ReplyMatch
{
    int rule = -1; // its index in the list given
    QString name;
    QByteArray reply;
    int delayMs = 0;
    bool closeAfter = false; // the line closes once this reply has gone out
};

// A stretch of a reply: bytes, or a captured group (1..9) put in their place.
struct ReplyPiece
{
    QByteArray bytes;
    int group = 0;
};

// The rules that are on and read, ready to match. At most one reply an arrival: the
// first rule, in order, that matches it.
class ReplyRules final
{
public:
    ReplyRules() = default;
    explicit ReplyRules(const QList<ReplyRule> &rules);

    bool isEmpty() const { return mRules.isEmpty(); }
    // The arrival's matches in stream order.
    QList<ReplyMatch> match(MatchState &state, QByteArrayView arrival) const;

private:
    struct Compiled
    {
        int index = -1;
        QString name;
        QByteArrayMatcher literal;
        QByteArray bytes; // the literal's
        qsizetype literalSize = 0;
        qsizetype anchor = 0; // where in the literal its anchor byte is
        QRegularExpression expression;
        QList<ReplyPiece> reply;
        int delayMs = 0;
    };

    // Literals are found through one byte of each, the least common in text, with one
    // memchr pass a distinct byte: searching for each literal in turn cost a pass a rule.
    struct Anchor
    {
        char byte = 0;
        QList<int> rules; // indices into mRules
    };

    void findLiterals(QByteArrayView arrival, QList<qsizetype> &at) const;

    QList<Compiled> mRules;
    QList<Anchor> mAnchors;
    qsizetype mKeep = 0; // bytes a line must keep: the longest literal less one
    bool mExpressions = false;
};
