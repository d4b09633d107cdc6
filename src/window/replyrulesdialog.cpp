/*
 * Edits a copy of the rules through one set of fields beside a list. mCurrent is the row whose
 * rule the fields hold, or -1 for none; keepCurrent() checks the fields and writes them to mRules,
 * and showRule() loads them from it. Changing row, adding and moving run the first before the
 * second, so a rule with a fault holds the user where they are. Rows of lstRules and entries of
 * mRules must keep the same order, because a row number is the only link between them.
 */
#include "window/replyrulesdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// Hands the widget back with its own type, so that a member can be created and named in one
// expression of the initializer list.
template <typename W> W *named(W *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

} // namespace

ReplyRulesDialog::ReplyRulesDialog(const QList<ReplyRule> &rules, QWidget *parent)
    : QDialog(parent), mRules(rules), lstRules(named(new QListWidget(this), "lstRules")),
      txtRuleName(named(new QLineEdit(this), "txtRuleName")),
      txtMatch(named(new QLineEdit(this), "txtMatch")),
      txtReply(named(new QLineEdit(this), "txtReply")),
      cboMatchKind(named(new QComboBox(this), "cboMatchKind")),
      cboReplyForm(named(new QComboBox(this), "cboReplyForm")),
      spnDelay(named(new QSpinBox(this), "spnDelay")),
      chkCloseAfter(named(new QCheckBox(tr("Close a&fter reply"), this), "chkCloseAfter")),
      lblRuleFault(named(new QLabel(this), "lblRuleFault")),
      cmdAddRule(named(new QPushButton(tr("Add"), this), "cmdAddRule")),
      cmdRemoveRule(named(new QPushButton(tr("Remove"), this), "cmdRemoveRule")),
      cmdRuleUp(named(new QPushButton(tr("Up"), this), "cmdRuleUp")),
      cmdRuleDown(named(new QPushButton(tr("Down"), this), "cmdRuleDown")),
      buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
{
    setObjectName(QStringLiteral("dlgAutoReplyRules"));
    setWindowTitle(tr("Auto Reply Rules"));
    // The order of the entries is the order of the enums.
    cboMatchKind->addItems({tr("Text"), tr("Hex"), tr("Regular expression")});
    cboReplyForm->addItems({tr("Text"), tr("Hex"), tr("UTF-8")});
    // Up to 24 hours, 86,400,000 ms, which still fits the int a QSpinBox holds.
    spnDelay->setRange(0, 24 * 60 * 60 * 1000);
    spnDelay->setSuffix(tr(" ms"));
    lblRuleFault->setWordWrap(true);
    lblRuleFault->setStyleSheet(QStringLiteral("color: #b00000"));
    // Left to itself a QLabel guesses the format, and a message with something like a tag in it
    // could be drawn as rich text.
    lblRuleFault->setTextFormat(Qt::PlainText);
    lblRuleFault->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Room for a fault of three lines whether one is shown or not, so that the fields
    // never move under the mouse.
    lblRuleFault->setFixedHeight(3 * lblRuleFault->fontMetrics().lineSpacing() +
                                 2 * lblRuleFault->margin());
    txtMatch->setToolTip(tr("Text or hex bytes to find, or a regular expression over the bytes "
                            "as Latin-1 text"));
    txtReply->setToolTip(tr("Escapes in Text and UTF-8: \\r \\n \\t \\0 \\\\ \\xHH; for a "
                            "regular expression, \\1..\\9 put in what its groups took"));
    chkCloseAfter->setToolTip(tr("Close the connection once the reply has gone"));

    auto *form = new QFormLayout;
    const auto row = [&](const QString &label, QWidget *field) {
        auto *text = new QLabel(label, this);
        text->setBuddy(field);
        form->addRow(text, field);
    };
    // No letter here is one of the buttons' (Add, Remove, Up, Down, OK, Cancel).
    row(tr("&Name:"), txtRuleName);
    row(tr("&Match as:"), cboMatchKind);
    row(tr("Ma&tch:"), txtMatch);
    row(tr("Reply a&s:"), cboReplyForm);
    row(tr("Re&ply:"), txtReply);
    row(tr("De&lay:"), spnDelay);
    form->addRow(QString(), chkCloseAfter);
    auto *listButtons = new QHBoxLayout;
    for (QPushButton *button : {cmdAddRule, cmdRemoveRule, cmdRuleUp, cmdRuleDown}) {
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then
        // press one of these instead of OK.
        button->setAutoDefault(false);
        listButtons->addWidget(button);
    }
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lstRules);
    layout->addLayout(listButtons);
    layout->addLayout(form);
    layout->addWidget(lblRuleFault);
    layout->addWidget(buttons);
    // Top to bottom, as the box shows them.
    QWidget *previous = lstRules;
    for (QWidget *next : std::initializer_list<QWidget *>{
             cmdAddRule, cmdRemoveRule, cmdRuleUp, cmdRuleDown, txtRuleName, cboMatchKind, txtMatch,
             cboReplyForm, txtReply, spnDelay, chkCloseAfter, buttons}) {
        setTabOrder(previous, next);
        previous = next;
    }

    // The items are made before the signals are connected, so setting their ticks does not call
    // back into the dialog.
    for (const ReplyRule &rule : mRules) {
        auto *item = new QListWidgetItem(rule.name, lstRules);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(rule.enabled ? Qt::Checked : Qt::Unchecked);
    }
    connect(lstRules, &QListWidget::currentRowChanged, this,
            &ReplyRulesDialog::onCurrentRowChanged);
    // The tick goes straight to mRules, past keepCurrent(), because it can be clicked on a row
    // that is not the current one. The signal also comes when an item's text changes; the same
    // tick is then written again.
    connect(lstRules, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        const int row = lstRules->row(item);
        if (row >= 0 && row < mRules.size())
            mRules[row].enabled = item->checkState() == Qt::Checked;
    });
    // textEdited comes from typing and not from the setText() in showRule(), so loading a rule
    // leaves the list alone. Only the item's text follows each key; the name in mRules waits for
    // keepCurrent(). With no current rule item() gives null.
    connect(txtRuleName, &QLineEdit::textEdited, this, [this](const QString &name) {
        if (QListWidgetItem *item = lstRules->item(mCurrent))
            item->setText(name);
    });
    connect(cmdAddRule, &QPushButton::clicked, this, &ReplyRulesDialog::addRule);
    connect(cmdRemoveRule, &QPushButton::clicked, this, &ReplyRulesDialog::removeRule);
    connect(cmdRuleUp, &QPushButton::clicked, this, [this] { moveRule(-1); });
    connect(cmdRuleDown, &QPushButton::clicked, this, [this] { moveRule(1); });
    connect(buttons, &QDialogButtonBox::accepted, this, &ReplyRulesDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ReplyRulesDialog::reject);

    showRule(mRules.isEmpty() ? -1 : 0);
}

bool ReplyRulesDialog::keepCurrent()
{
    // With no rule in the editor there is nothing to check, and true lets the caller go on.
    if (mCurrent < 0 || mCurrent >= mRules.size())
        return true;
    // Filling a copy keeps enabled, which has no field here, and leaves the list untouched if the
    // check fails.
    ReplyRule rule = mRules[mCurrent];
    rule.name = txtRuleName->text();
    // The entry's index is cast straight to the enum, and showRule() casts it back, so a new kind
    // must take the same place in both.
    rule.matchKind = ReplyRule::Match(cboMatchKind->currentIndex());
    rule.match = txtMatch->text();
    rule.replyForm = ReplyRule::Form(cboReplyForm->currentIndex());
    rule.reply = txtReply->text();
    rule.delayMs = spnDelay->value();
    rule.closeAfter = chkCloseAfter->isChecked();
    const RuleFault fault = checkRule(rule);
    if (!fault.ok()) {
        lblRuleFault->setText(fault.message);
        // A fault in neither the match nor the reply is shown at the name. The fault's position
        // becomes the caret's place in the chosen field.
        QLineEdit *field = fault.field == RuleFault::Field::Match   ? txtMatch
                           : fault.field == RuleFault::Field::Reply ? txtReply
                                                                    : txtRuleName;
        field->setFocus();
        field->setCursorPosition(int(fault.position));
        return false;
    }
    lblRuleFault->clear();
    mRules[mCurrent] = rule;
    return true;
}

void ReplyRulesDialog::accept()
{
    if (keepCurrent())
        QDialog::accept();
}

void ReplyRulesDialog::onCurrentRowChanged(int row)
{
    if (row == mCurrent)
        return;
    if (!keepCurrent()) {
        // The rule that does not read stays in front of the user.
        const QSignalBlocker quiet(lstRules);
        lstRules->setCurrentRow(mCurrent);
        return;
    }
    showRule(row);
}

void ReplyRulesDialog::showRule(int row)
{
    // Whatever the fields held is overwritten unchecked, so the caller must have kept or given up
    // the old rule first. A row outside the list loads a default ReplyRule, which clears the last
    // rule's text away.
    mCurrent = row;
    const ReplyRule rule = row >= 0 && row < mRules.size() ? mRules[row] : ReplyRule();
    txtRuleName->setText(rule.name);
    cboMatchKind->setCurrentIndex(int(rule.matchKind));
    txtMatch->setText(rule.match);
    cboReplyForm->setCurrentIndex(int(rule.replyForm));
    txtReply->setText(rule.reply);
    spnDelay->setValue(rule.delayMs);
    chkCloseAfter->setChecked(rule.closeAfter);
    {
        const QSignalBlocker quiet(lstRules);
        lstRules->setCurrentRow(row);
    }
    updateEditor();
}

void ReplyRulesDialog::updateEditor()
{
    // Add is not in this list, as it must work with no rule at all. Up is off on the first row and
    // Down on the last: with three rules and mCurrent 2, 2 + 1 < 3 fails.
    const bool editing = mCurrent >= 0;
    for (QWidget *widget :
         std::initializer_list<QWidget *>{txtRuleName, cboMatchKind, txtMatch, cboReplyForm,
                                          txtReply, spnDelay, chkCloseAfter, cmdRemoveRule})
        widget->setEnabled(editing);
    cmdRuleUp->setEnabled(editing && mCurrent > 0);
    cmdRuleDown->setEnabled(editing && mCurrent + 1 < mRules.size());
}

void ReplyRulesDialog::addRule()
{
    // The new rule takes over the fields, so the one in them must read first.
    if (!keepCurrent())
        return;
    ReplyRule rule;
    // The number is the count plus one: with two rules the new one is "Rule 3". Names need not
    // differ, since rules are told apart by row.
    rule.name = tr("Rule %1").arg(mRules.size() + 1);
    // The rule goes in before its item, because itemChanged runs while the item is being set up
    // and writes to mRules at that row.
    mRules.append(rule);
    auto *item = new QListWidgetItem(rule.name, lstRules);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    // Set after the flags: the change of flags is reported while the item has no tick yet, which
    // reads as disabled, and this turns the rule's enabled on again.
    item->setCheckState(Qt::Checked);
    showRule(int(mRules.size()) - 1);
    txtRuleName->setFocus();
    txtRuleName->selectAll();
}

void ReplyRulesDialog::removeRule()
{
    if (mCurrent < 0)
        return;
    const int row = mCurrent;
    // keepCurrent() is not called here, so a rule with a fault can still be removed.
    mRules.removeAt(row);
    mCurrent = -1; // nothing left to keep
    {
        // Taking the item changes the list's current row; unblocked, onCurrentRowChanged() would
        // load a rule halfway through the removal.
        const QSignalBlocker quiet(lstRules);
        // takeItem() gives up ownership, so the item has to be deleted here.
        delete lstRules->takeItem(row);
    }
    lblRuleFault->clear();
    // The same row now holds the next rule. Of rows 0 to 2, removing 1 shows the old row 2 at 1,
    // and removing 2 steps back to 1.
    showRule(mRules.isEmpty() ? -1 : std::min(row, int(mRules.size()) - 1));
}

void ReplyRulesDialog::moveRule(int by)
{
    const int to = mCurrent + by;
    // keepCurrent() stands last, so a move past either end stops before the rule is checked.
    if (mCurrent < 0 || to < 0 || to >= mRules.size() || !keepCurrent())
        return;
    mRules.move(mCurrent, to);
    {
        // mRules has moved already but mCurrent has not. A row change reported now could make
        // keepCurrent() write the fields over the neighbouring rule.
        const QSignalBlocker quiet(lstRules);
        // The item is taken out before it is put in, so to counts in the shortened list, as it
        // does in QList::move(): A B C with 0 moved to 1 becomes B A C. Using the same item
        // carries its tick along.
        lstRules->insertItem(to, lstRules->takeItem(mCurrent));
    }
    showRule(to);
}
