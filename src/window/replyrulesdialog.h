#pragma once

#include "base/replyrules.h"

#include <QDialog>
#include <QList>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

// The ordered list of Auto Reply rules, one edited at a time. A rule is checked when the
// user leaves it (another rule, Add, OK): one that does not read stays in the editor, with
// what is wrong and the caret where it is wrong. The box never waits: it is opened with
// open() and the caller reads rules() once it is accepted.
class ReplyRulesDialog final : public QDialog
{
    Q_OBJECT

public:
    explicit ReplyRulesDialog(const QList<ReplyRule> &rules, QWidget *parent = nullptr);

    QList<ReplyRule> rules() const { return mRules; }

    // Takes the editor's rule into the list if it reads; says why not if it does not.
    bool keepCurrent();

    void accept() override;

private:
    void addRule();
    void removeRule();
    void moveRule(int by);
    void onCurrentRowChanged(int row);
    void showRule(int row);
    void updateEditor();

    QList<ReplyRule> mRules;
    int mCurrent = -1;

    QListWidget *lstRules;
    QLineEdit *txtRuleName, *txtMatch, *txtReply;
    QComboBox *cboMatchKind, *cboReplyForm;
    QSpinBox *spnDelay;
    QCheckBox *chkCloseAfter;
    QLabel *lblRuleFault;
    QPushButton *cmdAddRule, *cmdRemoveRule, *cmdRuleUp, *cmdRuleDown;
    QDialogButtonBox *buttons;
};
