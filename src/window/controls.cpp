/*
 * Builds frmMain's controls at fixed positions and connects them to its handlers. createControls()
 * makes them through small helpers that end in place(), then adds accessible names, buddies, a
 * font that fits the captions and the tab order. wireControls() connects the finished controls, so
 * it has to run afterwards. The controls are held in frmMain's members and owned by their Qt
 * parents.
 */
#include "window/frmmain.h"

#include "window/fontfit.h"
#include "window/textpane.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>

#include <algorithm>
#include <limits>
#include <utility>

namespace {

// The layout is drawn in twips, 15 to a pixel at 96 DPI.
void place(QWidget *w, const char *name, int left, int top, int width, int height)
{
    // "Data Arrival:", at 390, 45 and 1035 by 210 twips, lands at 26, 3 and is 69 by 14 pixels.
    // Positions count from the parent's corner, so a control in a frame moves with the frame.
    w->setObjectName(QLatin1String(name));
    w->setGeometry(qRound(left / 15.0), qRound(top / 15.0), qRound(width / 15.0),
                   qRound(height / 15.0));
}

QLabel *label(QWidget *parent, const char *name, const char *text, int l, int t, int w, int h)
{
    auto *label = new QLabel(QString::fromLatin1(text), parent);
    // Fixed to plain text, as QLabel would otherwise guess from the text whether it is markup.
    label->setTextFormat(Qt::PlainText);
    place(label, name, l, t, w, h);
    return label;
}

QPushButton *button(QWidget *parent, const char *name, const char *text, int l, int t, int w, int h)
{
    auto *button = new QPushButton(QString::fromLatin1(text), parent);
    // In a QDialog a push button is auto-default unless told otherwise, and Enter in a text field
    // could then press it. With both switched off, Enter stays with the control that has focus.
    button->setAutoDefault(false);
    button->setDefault(false);
    place(button, name, l, t, w, h);
    return button;
}

// QLineEdit would cut text at 32767 characters if its limit were not raised.
QLineEdit *lineEdit(QWidget *parent, const char *name, const char *text, int l, int t, int w, int h)
{
    auto *edit = new QLineEdit(QString::fromLatin1(text), parent);
    // Settings and pasted text keep every character.
    edit->setMaxLength(std::numeric_limits<int>::max());
    place(edit, name, l, t, w, h);
    return edit;
}

QGroupBox *frame(QWidget *parent, const char *name, const char *title, int l, int t, int w, int h)
{
    auto *box = new QGroupBox(QString::fromLatin1(title), parent);
    place(box, name, l, t, w, h);
    return box;
}

TextPane *pane(QWidget *parent, const char *name, int l, int t, int w, int h)
{
    auto *pane = new TextPane(parent);
    place(pane, name, l, t, w, h);
    return pane;
}

// Setting a font of its own also sets WA_SetFont on the label, which is how fitDialogFont() knows
// to pass it over. The explicit hide() keeps the mark hidden when the window is shown, until
// something shows it.
QLabel *purgedLabel(QWidget *parent, const char *name, int l, int t, int w, int h)
{
    QLabel *mark = label(parent, name, "PURGED", l, t, w, h);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSizeF(8.25);
    font.setBold(true);
    mark->setFont(font);
    mark->hide();
    return mark;
}

// Room a caption needs in its control, beyond the text itself.
int captionWidth(const QWidget *w, const QFontMetrics &metrics)
{
    // A check box shares its width with the indicator and the gap before the text, so both are
    // added to the caption, in the sizes the current style uses.
    if (auto *box = qobject_cast<const QCheckBox *>(w)) {
        const QStyle *style = box->style();
        return metrics.horizontalAdvance(box->text()) +
               style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
               style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box);
    }
    if (auto *label = qobject_cast<const QLabel *>(w))
        return metrics.horizontalAdvance(label->text());
    // Any other widget needs no room and so would always fit; fitDialogFont() passes in just
    // labels and check boxes.
    return 0;
}

// Where the platform's dialog font is wider than the layout's, every label and check box
// caption must still fit.
void fitDialogFont(QWidget *window)
{
    // The search goes through the frames too, so the labels inside them count. It finds what
    // exists at the time of the call, and the widths it is measured against are those place() has
    // set.
    QList<QWidget *> captioned;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        // The PURGED marks keep their own font.
        if (!w->testAttribute(Qt::WA_SetFont) &&
            (qobject_cast<QLabel *>(w) || qobject_cast<QCheckBox *>(w)))
            captioned.append(w);
    }
    // A candidate passes when every caption is no wider than its control. The "IP Address" label
    // in Frame1, for instance, is 780 twips wide, so its text may take 52 pixels.
    const QFont font = largestFittingFont(window->font(), [&](const QFont &candidate) {
        const QFontMetrics metrics(candidate);
        return std::all_of(captioned.cbegin(), captioned.cend(), [&](const QWidget *w) {
            return captionWidth(w, metrics) <= w->width();
        });
    });
    // Children without a font of their own inherit the window's, so one call reaches them all.
    // When nothing has to change no font is set here, and the window goes on following the
    // application's font.
    if (font != window->font())
        window->setFont(font);
}

} // namespace

// Has to run before wireControls(), LoadSettings() and addColumns(), which use the pointers set
// here without checking them.
void frmMain::createControls()
{
    Label5 = label(this, "Label5", "Data Arrival:", 390, 45, 1035, 210);
    chkHide = new QCheckBox(QStringLiteral("Hide System Messages"), this);
    place(chkHide, "chkHide", 1440, 45, 2010, 210);
    lblDataArrivalPurged = purgedLabel(this, "lblDataArrivalPurged", 4350, 60, 765, 195);
    // The index ties a button to its pane: 0 is Data Arrival, 1 Send Data and 2 the log.
    // wireControls() hands the same number to cmdClear_Click(), so the order must not change on
    // one side alone.
    cmdClear[0] = button(this, "cmdClear0", "x", 75, 15, 255, 255);
    txtIn = pane(this, "txtIn", 60, 300, 5325, 1845);
    Label6 = label(this, "Label6", "Send Data:", 375, 2220, 870, 195);
    cmdClear[1] = button(this, "cmdClear1", "x", 60, 2190, 255, 255);
    txtURL = lineEdit(this, "txtURL", "", 1530, 2190, 2715, 285);
    cmdGET = button(this, "cmdGET", "HTTP GET", 4290, 2190, 1095, 300);
    cmdGET->setToolTip(QStringLiteral("Generate an HTTP GET Request"));
    txtOut = pane(this, "txtOut", 45, 2490, 5340, 1935);
    Label1 = label(this, "Label1", "Log Window:", 5805, 30, 990, 255);
    lblLogWindowPurged = purgedLabel(this, "lblLogWindowPurged", 9210, 60, 795, 195);
    cmdClear[2] = button(this, "cmdClear2", "x", 5460, 0, 255, 255);
    txtLog = pane(this, "txtLog", 5445, 285, 4830, 4140);
    txtLog->setReadOnly(true);
    for (QPushButton *clear : cmdClear)
        clear->setToolTip(QStringLiteral("Clear"));

    Frame4 = frame(this, "Frame4", "Active Connections", 15, 4500, 7260, 1980);
    // As a child of Frame4 the button sits 5 pixels right of and 15 below the frame's corner, not
    // the window's.
    cmdClose = button(Frame4, "cmdClose", "Close", 75, 225, 750, 300);
    cmdSend = button(Frame4, "cmdSend", "Send", 855, 225, 750, 300);
    ListView1 = new QTreeWidget(Frame4);
    place(ListView1, "ListView1", 45, 525, 7155, 1395);
    // The tree serves as a flat table: rows have no children, so neither the indent nor the
    // expanding is wanted.
    ListView1->setRootIsDecorated(false);
    ListView1->setItemsExpandable(false);
    // Lets the view measure one row and use its height for the rest, which holds as long as each
    // row is a single line of text in the same font.
    ListView1->setUniformRowHeights(true);
    // Rows stay in the order addRow() appends them; a sorted table would move rows while row
    // numbers from findRow() or selectedRows() are in use.
    ListView1->setSortingEnabled(false);
    // Several rows can be selected at once, and selectedRows() returns them from top to bottom.
    ListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A new QTreeWidget has one column; addColumns() sets the real number together with the
    // headers.
    ListView1->setColumnCount(0);
    // Commands on the selected rows are actions added to the table: they make its menu.
    ListView1->setContextMenuPolicy(Qt::ActionsContextMenu);

    Frame3 = frame(this, "Frame3", "IP History", 7335, 4485, 2925, 3465);
    List1 = new QListWidget(Frame3);
    place(List1, "List1", 105, 270, 2700, 2595);
    List1->setSelectionMode(QAbstractItemView::SingleSelection);
    Command1 = button(Frame3, "Command1", "Clear All", 105, 3045, 750, 300);
    cmdRemove = button(Frame3, "cmdRemove", "Remove", 900, 3045, 750, 300);

    Frame1 = frame(this, "Frame1", "Client Connection", 30, 6495, 3645, 1455);
    Label2 = label(Frame1, "Label2", "IP Address", 225, 360, 780, 240);
    txtIPConnect = lineEdit(Frame1, "txtIPConnect", "", 1050, 330, 2175, 285);
    Label8 = label(Frame1, "Label8", "Local Port", 270, 750, 735, 195);
    // A starting text lasts until LoadSettings() finds a line for its field: the file's third line
    // replaces this 0 and the fourth the 80 of the remote port.
    txtCPort = lineEdit(Frame1, "txtCPort", "0", 1050, 690, 555, 285);
    Label9 = label(Frame1, "Label9", "Remote Port", 1710, 750, 915, 195);
    txtCRemotePort = lineEdit(Frame1, "txtCRemotePort", "80", 2670, 690, 555, 285);
    cmdConnect = button(Frame1, "cmdConnect", "Connect", 2490, 1035, 750, 300);

    Frame2 = frame(this, "Frame2", "Server Connection", 3705, 6495, 3585, 1455);
    Label4 = label(Frame2, "Label4", "IP Address", 285, 345, 780, 240);
    txtIP = lineEdit(Frame2, "txtIP", "", 1110, 330, 2235, 285);
    Label3 = label(Frame2, "Label3", "Local Port", 330, 750, 735, 195);
    txtPort = lineEdit(Frame2, "txtPort", "80", 1110, 690, 555, 285);
    cmdListen = button(Frame2, "cmdListen", "Listen", 2580, 1035, 750, 300);

    // Several controls share a caption ("x", "IP Address", "Local Port"); a screen reader
    // needs the name of the pane or frame they belong to.
    const std::pair<QWidget *, const char *> accessibleNames[] = {
        {Label5, "Data Arrival:"},
        {chkHide, "Hide System Messages"},
        {lblDataArrivalPurged, "Data Arrival purged"},
        {cmdClear[0], "Clear Data Arrival"},
        {txtIn, "Data Arrival"},
        {Label6, "Send Data:"},
        {cmdClear[1], "Clear Send Data"},
        {txtURL, "HTTP GET path"},
        {cmdGET, "HTTP GET"},
        {txtOut, "Send Data"},
        {Label1, "Log Window:"},
        {lblLogWindowPurged, "Log Window purged"},
        {cmdClear[2], "Clear Log Window"},
        {txtLog, "Log Window"},
        {Frame4, "Active Connections"},
        {cmdClose, "Close"},
        {cmdSend, "Send"},
        {ListView1, "Active Connections"},
        {Frame3, "IP History"},
        {List1, "IP History"},
        {Command1, "Clear All"},
        {cmdRemove, "Remove"},
        {Frame1, "Client Connection"},
        {Label2, "IP Address"},
        {txtIPConnect, "Client IP Address"},
        {Label8, "Local Port"},
        {txtCPort, "Client Local Port"},
        {Label9, "Remote Port"},
        {txtCRemotePort, "Client Remote Port"},
        {cmdConnect, "Connect"},
        {Frame2, "Server Connection"},
        {Label4, "IP Address"},
        {txtIP, "Server IP Address"},
        {Label3, "Local Port"},
        {txtPort, "Server Local Port"},
        {cmdListen, "Listen"},
    };
    // The table copies the pointers, so it has to be filled after the last control is made; a
    // pointer taken earlier would not yet name its control.
    for (const auto &[control, accessible] : accessibleNames)
        control->setAccessibleName(QString::fromLatin1(accessible));
    // The captions hold no "&", so a buddy brings no shortcut key here; it tells assistive tools
    // which field a caption belongs to.
    Label2->setBuddy(txtIPConnect);
    Label8->setBuddy(txtCPort);
    Label9->setBuddy(txtCRemotePort);
    Label4->setBuddy(txtIP);
    Label3->setBuddy(txtPort);

    // Comes after the last label and check box, since later ones would not be measured. The table
    // inherits the resulting font, and addColumns() starts its own fitting from that, so the
    // columns belong after this step.
    fitDialogFont(this);

    // The tab order is spelled out because it differs from the order in which the controls are
    // made: it starts in the client frame and ends at the path box.
    const QList<QWidget *> focusOrder{
        txtIPConnect, txtCPort,    txtCRemotePort, cmdConnect, txtIP,       txtPort,
        cmdListen,    List1,       Command1,       cmdRemove,  cmdClear[0], chkHide,
        txtIn,        cmdClear[1], cmdGET,         txtOut,     cmdClear[2], txtLog,
        cmdClose,     cmdSend,     ListView1,      txtURL};
    // Each call puts the second control right behind the first, so the pairs must run from front
    // to back: 22 controls make 21 calls.
    for (qsizetype i = 0; i + 1 < focusOrder.size(); ++i)
        setTabOrder(focusOrder[i], focusOrder[i + 1]);
    // While the window is not yet shown, this just records which control gets the focus once the
    // window becomes active.
    txtIPConnect->setFocus();
}

// Meant to run once: a second call would add every connection again, and a click would then call
// its handler twice.
void frmMain::wireControls()
{
    // The lambda copies i, so each button keeps its own index after the loop has ended.
    for (int i = 0; i < int(cmdClear.size()); ++i)
        connect(cmdClear[i], &QPushButton::clicked, this, [this, i] { cmdClear_Click(i); });
    connect(cmdListen, &QPushButton::clicked, this, &frmMain::cmdListen_Click);
    connect(cmdConnect, &QPushButton::clicked, this, &frmMain::cmdConnect_Click);
    connect(cmdSend, &QPushButton::clicked, this, &frmMain::cmdSend_Click);
    connect(cmdClose, &QPushButton::clicked, this, &frmMain::cmdClose_Click);
    connect(cmdGET, &QPushButton::clicked, this, &frmMain::cmdGET_Click);
    connect(cmdRemove, &QPushButton::clicked, this, &frmMain::cmdRemove_Click);
    connect(Command1, &QPushButton::clicked, this, &frmMain::Command1_Click);
    // Despite its name the slot follows the selection and not the mouse: it also runs when the
    // keyboard moves the selection or the program ends it with clearSelection().
    connect(List1, &QListWidget::itemSelectionChanged, this, &frmMain::List1_Click);
    // From here on frmMain::eventFilter() sees the events of the two address boxes before the
    // boxes do.
    txtIP->installEventFilter(this);
    txtIPConnect->installEventFilter(this);
}
