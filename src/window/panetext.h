#pragma once

#include <QList>
#include <QString>
#include <QStringView>

// A pane keeps its exact text (CR LF counts two); the text widget shows every
// line end (CR LF, lone CR, lone LF) as one paragraph break. These map between the two.
namespace PaneText {

constexpr qsizetype Limit = 65000;

// A run this long with no line end is shown broken into paragraphs ("soft" breaks),
// so the widget never lays out more than this in one piece. A soft break is the
// view's alone: it stands for no character of the exact text.
constexpr qsizetype SoftWidth = 2048;

// What the widget shows for a character it would take as a paragraph or frame mark.
constexpr QChar StandIn = QChar::ReplacementCharacter;

// True for the characters the widget cannot hold as they are.
inline bool needsStandIn(QChar c)
{
    return c == QChar::ParagraphSeparator || c == QChar(0xfdd0) || c == QChar(0xfdd1);
}

// Where the widget's text and the exact text differ in length: breaks that stand for a
// CR LF (two characters) and soft breaks (none). Every other character is one for one.
// Positions are in the widget's text, in order.
class Breaks final
{
public:
    const QList<qsizetype> &crLf() const { return mCrLf; }
    const QList<qsizetype> &soft() const { return mSoft; }
    bool isCrLf(qsizetype shownPos) const;
    bool isSoft(qsizetype shownPos) const;

    void clear();
    void addCrLf(qsizetype shownPos);
    void addSoft(qsizetype shownPos);
    // The widget's text at [at, at + removed) became added characters with no break of
    // these kinds: those inside go, those after move.
    void replace(qsizetype at, qsizetype removed, qsizetype added);
    // The breaks of a piece of widget text now placed at at (where replace made room).
    void insert(const Breaks &piece, qsizetype at);

    // Index into the exact text of the character shown at shownPos.
    qsizetype exactIndex(qsizetype shownPos) const;
    // The first widget position whose character is at or after exactPos.
    qsizetype shownIndex(qsizetype exactPos) const;

private:
    friend QString display(QStringView exact, qsizetype *column, Breaks *breaks);

    QList<qsizetype> mCrLf;
    QList<qsizetype> mSoft;
};

// The text as the widget shows it: each line end becomes one '\n', a run of SoftWidth
// characters is followed by a soft '\n' when more characters follow, and the characters
// of needsStandIn() show as StandIn.
// column is how many characters stand shown since the last break before exact;
// it is updated to the count after it, so a text can be shown piece by piece.
// breaks, if given, gets the CR LF and soft breaks of what is returned.
QString display(QStringView exact, qsizetype *column = nullptr, Breaks *breaks = nullptr);

// Index into the exact text of the character shown at displayPos.
qsizetype exactIndex(QStringView exact, qsizetype displayPos);

// What a user typed, in the exact form: every line end becomes lineEnd.
QString fromTyped(QStringView typed, QStringView lineEnd = u"\r\n");

} // namespace PaneText
