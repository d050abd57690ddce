// The manager window as a user meets it: layout, fonts and tab order from the
// .ui file, the state after the first show, the grids' views following the
// models, the commands through the real buttons (with a recording sender and
// a preset answer), and a listener that cannot start.
#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "UnitMain/manager_window.h"
#include "UnitMain/string_grid.h"
#include "core/command_boundary.h"
#include "manager_fakes.h"
#include "user_input.h"
#include "widgets/fonts.h"
#include "widgets/numeric_field.h"

using namespace tivaro;
using namespace Qt::StringLiterals;

using tivaro::test::PresetConfirmation;
using tivaro::test::RecordingSender;

namespace {

// A port no test on this host uses: the listener binds port 0 ("any free").
constexpr std::uint16_t kAnyPort = 0;

// Builds the event a listener would hand over for bytes from ip:peerPort. With the default peer
// port, a unit row reads ip, 22222, 22223, which is what ctrlCCopiesTheSelectedRows expects on the
// clipboard.
tivaro::DatagramEvent datagram(const tivaro::Bytes& bytes, const char* ip, std::uint16_t peerPort = 22222) {
    return tivaro::DatagramEvent{bytes, ip, peerPort, 22223};
}

const tivaro::Bytes kBrca{'B', 'R', 'C', 'A'};

}  // namespace

// Each test builds its own window on port 0 and calls Shutdown before the window goes out of
// scope. The listener a test starts is therefore stopped inside that test.
class TestManagerWindow : public QObject {
    Q_OBJECT
private slots:
    // Runs once before every test, so the families in windowFontsAndTabOrder resolve to the
    // installed fonts.
    void initTestCase() { tivaro::InstallFonts(); }

    void layout_data();
    void layout();
    void windowFontsAndTabOrder();
    void tabAndShiftTabMoveThroughTheWindow();
    void wheelOverAnOctetFieldChangesNothing();
    void longCellTextIsClippedNotElided();
    void ctrlCCopiesTheSelectedRows();
    void firstShowResetsGridsAndSizes();
    void discoveryFillsTheUnitViewWithoutScrolling();
    void logViewScrollsAndHighlightsGrdRec();
    void buttonsRunTheirCommands();
    void mouseReleaseOverAUnitStartsTheFetch();
    void failingSendShowsTheErrorAndEndsTheCommand();
    void listenerThatCannotStartLeavesTheGridsAsCreated();
};

// One row per widget: its expected geometry, text and visibility. An empty text is not checked for
// labels, which covers the picture label and the grids.
void TestManagerWindow::layout_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("visible");
    const struct {
        const char* name;
        QRect g;
        const char* text;
        bool visible;
    } rows[] = {
        {"Image1", {8, 1, 247, 161}, "", true},
        {"Label8", {147, 184, 49, 14}, "SRC-Port", true},
        {"Label9", {208, 184, 47, 14}, "DST-Port", true},
        {"Label10", {304, 184, 28, 14}, "Time", true},
        {"Label11", {371, 184, 34, 14}, "Unit IP", true},
        {"Label12", {488, 184, 51, 14}, "Message", true},
        {"Label14", {448, 184, 23, 14}, "Port", true},
        {"Label4", {376, 129, 6, 24}, ".", true},
        {"Label13", {456, 129, 6, 24}, ".", true},
        {"Label16", {536, 128, 57, 24}, ".XXX", true},
        {"Label26", {149, 112, 70, 13}, "Broadcast Port", true},
        {"Log_Grid", {288, 200, 449, 274}, "", true},
        {"Unit_Grid", {9, 201, 273, 274}, "", true},  // laid out 273 high, FormCreate makes it 274
        {"JvXPButton1", {304, 30, 121, 27}, "Broadcast TIVARO", true},
        {"JvXPButton2", {657, 173, 80, 21}, "clear Log", true},
        {"JvXPButton8", {304, 88, 281, 27}, "Set all TIVARO Units in same Network Segment", true},
        {"SpinEdit3", {304, 121, 73, 28}, "192", true},
        {"SpinEdit4", {384, 121, 73, 28}, "168", true},
        {"SpinEdit5", {464, 121, 73, 28}, "1", true},
        {"JvXPButton3", {632, 8, 105, 33}, "Close", true},
        {"UDP_PORT", {268, 156, 121, 22}, "0", false},
        {"Broadcast_Port", {442, 30, 73, 22}, "22222", false},
    };
    // Each row is named by its widget's object name, so a failing row names the widget.
    for (const auto& r : rows) QTest::newRow(r.name) << r.name << r.g << r.text << r.visible;
}

// The window is shown before geometry is read, because the first show can still change sizes;
// Unit_Grid is laid out 273 high and ends up 274.
void TestManagerWindow::layout() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(bool, visible);
    // The second argument's first member is the listening port. Later tests add a sender and a
    // confirmation as its next members.
    TForm1 form(nullptr, {kAnyPort});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* w = form.findChild<QWidget*>(name);
    QVERIFY2(w, qPrintable(name));
    QCOMPARE(w->geometry(), geometry);
    QCOMPARE(w->isVisible(), visible);
    // A label is compared only when a text is given, because Image1 carries a pixmap instead.
    if (auto* label = qobject_cast<QLabel*>(w); label && !text.isEmpty()) QCOMPARE(label->text(), text);
    if (auto* button = qobject_cast<QPushButton*>(w)) {
        QCOMPARE(button->text(), text);
        // Every button must be neither default nor autoDefault.
        QVERIFY(!button->isDefault() && !button->autoDefault());
    }
    // For the hidden numeric fields the text is their value: UDP_PORT shows 0 and Broadcast_Port
    // shows 22222.
    if (auto* field = qobject_cast<NumericField*>(w)) QCOMPARE(field->text(), text);
    form.Shutdown();
}

void TestManagerWindow::windowFontsAndTabOrder() {
    TForm1 form(nullptr, {kAnyPort});
    QCOMPARE(form.windowTitle(), QStringLiteral("TIVARO MODUL MANAGER"));
    QCOMPARE(form.size(), QSize(745, 481));
    QCOMPARE(form.minimumSize(), form.maximumSize());
    // Equal minimum and maximum sizes fix the window at 745x481, and none of the title-bar buttons
    // or the system menu may be offered.
    QVERIFY(!(form.windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                                    Qt::WindowMaximizeButtonHint | Qt::WindowSystemMenuHint)));
    QCOMPARE(form.palette().color(QPalette::Window), QColor(Qt::white));
    QVERIFY(!form.findChild<QLabel*>(u"Image1"_s)->pixmap().isNull());
    // The pixmap is 244 wide inside a label 247 wide, so the label leaves three pixels free.
    QCOMPARE(form.findChild<QLabel*>(u"Image1"_s)->pixmap().size(), QSize(244, 161));

    // Returns the font the widget asks for, which is not necessarily the one that gets rendered.
    // QFontInfo below gives the rendered family.
    const auto font = [&](const char* name) {
        return form.findChild<QWidget*>(QString::fromUtf8(name))->font();
    };
    QCOMPARE(font("JvXPButton1").family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(font("Label26").pointSize(), 8);
    for (const char* caption : {"Label8", "Label9", "Label10", "Label11", "Label12", "Label14"}) {
        QCOMPARE(font(caption).family(), QStringLiteral("Arial"));
        QVERIFY(font(caption).bold());
        QCOMPARE(font(caption).pointSize(), 8);
    }
    for (const char* dot : {"Label4", "Label13", "Label16"}) {
        QVERIFY(font(dot).bold() && font(dot).italic());
        QCOMPARE(font(dot).pointSize(), 16);
    }
    QCOMPARE(font("SpinEdit3").family(), QStringLiteral("Verdana"));
    QCOMPARE(font("SpinEdit3").pointSize(), 12);
    QCOMPARE(font("Log_Grid").family(), QStringLiteral("Verdana"));
    QCOMPARE(font("Unit_Grid").pointSize(), 8);
    // What the named families resolve to once the fonts are installed.
    if (QFile::exists(u"/usr/share/wine/fonts/tahoma.ttf"_s))
        QCOMPARE(QFontInfo(font("JvXPButton1")).family(), QStringLiteral("Tahoma"));
    // Verdana has to resolve to DejaVu Sans and Arial to Liberation Sans. Tahoma is checked only
    // where its font file is present on the host.
    QCOMPARE(QFontInfo(font("Log_Grid")).family(), QStringLiteral("DejaVu Sans"));
    QCOMPARE(QFontInfo(font("Label8")).family(), QStringLiteral("Liberation Sans"));

    // Tab order among the visible controls; the hidden fields are skipped.
    const QStringList expected{u"Unit_Grid"_s, u"JvXPButton1"_s, u"JvXPButton2"_s,
                               u"Log_Grid"_s,  u"JvXPButton8"_s, u"SpinEdit3"_s,
                               u"SpinEdit4"_s, u"SpinEdit5"_s,   u"JvXPButton3"_s};
    // isVisible is false before the first show, so the focus chain is walked only after the window
    // is exposed.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QStringList order;
    QWidget* w = &form;
    // Walks nextInFocusChain once around, from the window back to itself. Each widget is mapped to
    // its direct child of the window, so a spin box's inner line edit counts as its field. A name
    // is kept once, and only when it is visible and accepts Tab. This drops UDP_PORT and
    // Broadcast_Port.
    do {
        QWidget* named = w;
        while (named && named->parentWidget() != &form) named = named->parentWidget();  // spin box line edits
        // The focus policy is taken from the widget in the chain (w), not from the mapped field,
        // because it is the inner widget that actually takes the focus.
        if (named && named->isVisible() && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus &&
            !order.contains(named->objectName()))
            order << named->objectName();
        w = w->nextInFocusChain();
    } while (w != &form);
    // The walk starts at an arbitrary point of the cycle, so the list is rotated to begin at
    // Unit_Grid. For example, [JvXPButton1, …, Unit_Grid] becomes [Unit_Grid, JvXPButton1, …].
    const qsizetype first = order.indexOf(u"Unit_Grid"_s);
    order = order.mid(first) + order.mid(0, first);
    QCOMPARE(order, expected);
    form.Shutdown();
}

namespace {

// The control that has the keyboard focus, named by its child of the window
// (a spin box's line edit names its field).
QString focusedControl(QWidget* form) {
    // Climbs from the focus widget to the window's direct child. It returns "?" when nothing has
    // the focus or the focus lies outside this window.
    QWidget* w = QApplication::focusWidget();
    while (w && w->parentWidget() != form) w = w->parentWidget();
    return w ? w->objectName() : QStringLiteral("?");
}

}  // namespace

// Tab and Shift+Tab must each visit all nine controls in one cycle, and Space on a focused button
// must press it.
void TestManagerWindow::tabAndShiftTabMoveThroughTheWindow() {
    TForm1 form(nullptr, {kAnyPort});
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // Three log rows and one unit mean Tab is tested on grids that hold rows and a selection, not
    // only on empty grids.
    for (int i = 0; i < 3; ++i) form.ADD_LOG(u"198.18.0.1"_s, u"22223"_s, u"ONLINE"_s);
    form.IdUDPServer1UDPRead(datagram(kBrca, "198.18.1.10"));  // the grids hold rows and a selection
    QCoreApplication::processEvents();

    // Ten presses from Unit_Grid: after Close the focus wraps around to Unit_Grid.
    const QStringList forward{u"Unit_Grid"_s,   u"JvXPButton1"_s, u"JvXPButton2"_s, u"Log_Grid"_s,
                              u"JvXPButton8"_s, u"SpinEdit3"_s,   u"SpinEdit4"_s,   u"SpinEdit5"_s,
                              u"JvXPButton3"_s, u"Unit_Grid"_s};
    form.findChild<QWidget*>(u"Unit_Grid"_s)->setFocus(Qt::OtherFocusReason);
    QStringList visited;
    for (int i = 0; i < forward.size(); ++i) {
        visited << focusedControl(&form);
        // The key goes to whichever widget holds the focus, so an octet field's inner line edit
        // receives it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(visited, forward);
    visited.clear();
    form.findChild<QWidget*>(u"Unit_Grid"_s)->setFocus(Qt::OtherFocusReason);
    for (int i = 0; i < forward.size(); ++i) {
        // Shift+Tab visits Unit_Grid, JvXPButton3, SpinEdit5 … JvXPButton1, Unit_Grid. Prepending
        // each name reverses that into forward, so the backward path is exactly the forward path
        // reversed.
        visited.prepend(focusedControl(&form));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    }
    QCOMPARE(visited, forward);

    // From the third octet four Tabs reach "clear Log", and Space presses it.
    form.findChild<QWidget*>(u"SpinEdit5"_s)->setFocus(Qt::OtherFocusReason);
    // SpinEdit5, then JvXPButton3, Unit_Grid, JvXPButton1, and finally JvXPButton2: four presses.
    for (int i = 0; i < 4; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(focusedControl(&form), QStringLiteral("JvXPButton2"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QCoreApplication::processEvents();
    // Three log entries plus the unit's ONLINE entry are cleared down to a single row in both the
    // state and the grid's model.
    QCOMPARE(form.State().Log.Rows().Count(), 1);
    // After the clear the grid's model matches the state: a single row.
    QCOMPARE(form.findChild<StringGrid*>(u"Log_Grid"_s)->model()->rowCount(), 1);
    // Only the log was cleared.
    QCOMPARE(form.findChild<StringGrid*>(u"Unit_Grid"_s)->model()->rowCount(), 2);
    form.Shutdown();
}

// A wheel over an octet field changes nothing. This holds whether the grid or the field has the
// focus, with or without Ctrl, in either direction. The wheel must also not move the focus. Only
// the arrow keys change the value.
void TestManagerWindow::wheelOverAnOctetFieldChangesNothing() {
    TForm1 form(nullptr, {kAnyPort});
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto* octet = form.findChild<NumericField*>(u"SpinEdit5"_s);
    auto* grid = form.findChild<QWidget*>(u"Unit_Grid"_s);
    grid->setFocus(Qt::OtherFocusReason);
    for (int turn = 0; turn < 3; ++turn) tivaro::test::WheelOver(octet, 1);
    tivaro::test::WheelOver(octet, 3, Qt::ControlModifier);
    tivaro::test::WheelOver(octet, -2);
    QCOMPARE(octet->text(), QStringLiteral("1"));
    QCOMPARE(form.State().SpinEdit5.Value(), 1);
    QCOMPARE(QApplication::focusWidget(), grid);  // the scroll took no focus
    octet->setFocus(Qt::OtherFocusReason);
    tivaro::test::WheelOver(octet, 3);
    QCOMPARE(octet->text(), QStringLiteral("1"));
    QTest::keyClick(octet, Qt::Key_Up);  // the arrow keys step by one
    QTest::keyClick(octet, Qt::Key_Up, Qt::ControlModifier);
    // Up and Ctrl+Up each add one: 1 becomes 2, then 3. Ctrl does not make the step larger.
    QCOMPARE(form.State().SpinEdit5.Value(), 3);
    form.Shutdown();
}

// Text that does not fit is cut at the cell's edge. It is never shortened with "..." and never
// spills into the next column.
void TestManagerWindow::longCellTextIsClippedNotElided() {
    TForm1 form(nullptr, {kAnyPort});
    auto* log = form.findChild<StringGrid*>(u"Log_Grid"_s);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.ADD_LOG(u"198.18.0.1"_s, u"22223"_s,
                 u"NO RESPONSE FROM 198.18.123.234 NO RESPONSE FROM 198.18.123.234"_s);
    form.ADD_LOG(u"198.18.0.1"_s, u"222232222322223222232222322223"_s, u""_s);  // runs past its column
    QCoreApplication::processEvents();
    // The message cell of the first log row, one row of 16 pixels high. It is grabbed before the
    // column is widened to 2000.
    const QRect message(log->columnViewportPosition(3), 0, log->columnWidth(3), 16);
    const QImage clipped = log->viewport()->grab(message).toImage();
    // The same pixels as when the column is wide enough for the whole text: nothing
    // was replaced by "...", the text is only cut at the edge.
    log->setColumnWidth(3, 2000);
    QCoreApplication::processEvents();
    // After widening, the same rectangle has to hold identical pixels. An elided cell would show
    // "..." in the narrow grab and full text in the wide one.
    QCOMPARE(log->viewport()->grab(message).toImage(), clipped);
    // The long port stops at its cell's edge: the empty message cell beside it
    // looks like the one in the blank last row.
    QCOMPARE(log->viewport()->grab(message.translated(0, 16)).toImage(),
             log->viewport()->grab(message.translated(0, 32)).toImage());
    form.Shutdown();
}

// Ctrl+C copies whole selected rows as tab-separated cells with a newline after each row. The
// blank last row is never copied, and an empty selection leaves the clipboard alone.
void TestManagerWindow::ctrlCCopiesTheSelectedRows() {
    TForm1 form(nullptr, {kAnyPort});
    auto* units = form.findChild<StringGrid*>(u"Unit_Grid"_s);
    auto* log = form.findChild<StringGrid*>(u"Log_Grid"_s);
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // Three units give four rows, counting the blank last one.
    for (const char* ip : {"198.18.1.10", "198.18.1.11", "198.18.1.12"})
        form.IdUDPServer1UDPRead(datagram(kBrca, ip));
    QCoreApplication::processEvents();
    QClipboard* clipboard = QGuiApplication::clipboard();

    // Unit list: whole rows 0..1 selected with the keyboard, the blank row never copied.
    units->setFocus(Qt::OtherFocusReason);
    units->selectionModel()->clear();
    units->setCurrentIndex(units->model()->index(0, 0));
    // Shift+Down from row 0 selects rows 0 and 1.
    QTest::keyClick(units, Qt::Key_Down, Qt::ShiftModifier);
    clipboard->setText(u"before"_s);
    QTest::keyClick(units, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), QStringLiteral("198.18.1.10\t22222\t22223\n198.18.1.11\t22222\t22223\n"));
    // Copying leaves grdRec at the value the three discoveries set, and leaves the row count at
    // four.
    QCOMPARE(form.grdRec(), (tivaro::TGridRect{0, 2, 2, 2}));  // nothing else changes
    QCOMPARE(units->model()->rowCount(), 4);
    units->selectAll();
    QTest::keyClick(units, Qt::Key_C, Qt::ControlModifier);
    // Select-all covers four rows, but only the three units are copied: three newlines.
    QCOMPARE(clipboard->text().count(u'\n'), 3);

    // Log: a range of cells copies the rows it touches, all four columns.
    log->setFocus(Qt::OtherFocusReason);
    // The cells (1,2) to (2,3) touch log rows 1 and 2. Both rows are copied with all four columns.
    // The trailing newline makes the split yield a third, empty element.
    log->selectionModel()->select(QItemSelection(log->model()->index(1, 2), log->model()->index(2, 3)),
                                  QItemSelectionModel::ClearAndSelect);
    QTest::keyClick(log, Qt::Key_C, Qt::ControlModifier);
    const QStringList rows = clipboard->text().split(u'\n');
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0].section(u'\t', 1), QStringLiteral("198.18.1.11\t22223\tONLINE"));
    // Column 0 holds a time that the test cannot predict, so it is compared with the model's own
    // cell.
    QCOMPARE(rows[0].section(u'\t', 0, 0), log->model()->index(1, 0).data().toString());
    QCOMPARE(rows[1].section(u'\t', 1), QStringLiteral("198.18.1.12\t22223\tONLINE"));
    QCOMPARE(rows[2], QString());
    QCOMPARE(log->model()->rowCount(), 4);

    // Nothing selected: the clipboard keeps what it had.
    log->selectionModel()->clear();
    clipboard->setText(u"kept"_s);
    QTest::keyClick(log, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), QStringLiteral("kept"));
    form.Shutdown();
}

// Before the first show, the grids keep their creation state: the log has a header row plus one
// row, and grdRec is all 0. The first show starts the listener, leaves one blank row per grid with
// no selection, and sets grdRec to -1. Shutdown stops the listener again.
void TestManagerWindow::firstShowResetsGridsAndSizes() {
    TForm1 form(nullptr, {kAnyPort});
    auto* log = form.findChild<StringGrid*>(u"Log_Grid"_s);
    auto* units = form.findChild<StringGrid*>(u"Unit_Grid"_s);
    QCOMPARE(units->height(), 274);
    QCOMPARE(log->columnWidth(0), 67);
    QCOMPARE(log->columnWidth(1), 113);
    QCOMPARE(log->columnWidth(2), 53);
    QCOMPARE(log->columnWidth(3), 196);
    QCOMPARE(units->columnWidth(0), 132);
    QCOMPARE(units->columnWidth(1), 58);
    QCOMPARE(log->rowHeight(0), 16);
    // As created: two rows, the first a header row, grdRec all 0.
    QCOMPARE(log->model()->rowCount(), 2);
    QCOMPARE(form.grdRec(), (tivaro::TGridRect{0, 0, 0, 0}));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(form.ListenerActive());
    QCOMPARE(log->model()->rowCount(), 1);
    QCOMPARE(units->model()->rowCount(), 1);
    QCOMPARE(form.grdRec(), (tivaro::TGridRect{-1, -1, -1, -1}));
    QVERIFY(!log->selectionModel()->hasSelection());
    QVERIFY(!units->selectionModel()->hasSelection());
    form.Shutdown();
    QVERIFY(!form.ListenerActive());
}

void TestManagerWindow::discoveryFillsTheUnitViewWithoutScrolling() {
    TForm1 form(nullptr, {kAnyPort});
    auto* units = form.findChild<StringGrid*>(u"Unit_Grid"_s);
    // The tester checks every signal and change of the unit model against the item-model rules and
    // fails the test on a breach.
    QAbstractItemModelTester tester(units->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    for (int i = 0; i < 25; ++i)
        form.IdUDPServer1UDPRead(datagram(kBrca, qPrintable(QStringLiteral("198.18.1.%1").arg(10 + i))));
    form.IdUDPServer1UDPRead(datagram(kBrca, "198.18.1.10", 4000));  // listed: no new row
    QCoreApplication::processEvents();  // the views follow once per turn of the event loop
    QCOMPARE(units->model()->rowCount(), 26);
    QCOMPARE(units->model()->index(0, 0).data().toString(), QStringLiteral("198.18.1.10"));
    QCOMPARE(units->model()->index(0, 1).data().toString(), QStringLiteral("22222"));
    QCOMPARE(units->model()->index(24, 2).data().toString(), QStringLiteral("22223"));
    QCOMPARE(units->model()->index(25, 0).data().toString(), QString());
    // The last new unit's whole row is selected, out of sight: the list never scrolls by itself.
    const QModelIndexList rows = units->selectionModel()->selectedRows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().row(), 24);
    QCOMPARE(units->verticalScrollBar()->value(), 0);
    QCOMPARE(units->rowAt(0), 0);
    // Where the user scrolls to, the list stays when more units come.
    units->verticalScrollBar()->setValue(5);
    form.IdUDPServer1UDPRead(datagram(kBrca, "198.18.2.1"));
    QCoreApplication::processEvents();
    QCOMPARE(units->model()->rowCount(), 27);
    QCOMPARE(units->rowAt(0), 5);
    // A release over a cell and below the last row.
    QCOMPARE(units->CellAt(QPoint(140, 20)), QPoint(1, 6));  // second visible row of the scrolled view
    units->setColumnWidth(2, 58);
    // Columns 132, 58 and 58 end at x 248, so x 260 lies in no cell and gives (-1, -1).
    QCOMPARE(units->CellAt(QPoint(260, 5)), QPoint(-1, -1));  // right of the last column
    form.Shutdown();
}

// The log scrolls so the newest entry stays in sight, one scroll step per row beyond what fits.
// Highlighting the row grdRec points to selects without scrolling.
void TestManagerWindow::logViewScrollsAndHighlightsGrdRec() {
    TForm1 form(nullptr, {kAnyPort});
    auto* log = form.findChild<StringGrid*>(u"Log_Grid"_s);
    QAbstractItemModelTester tester(log->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    for (int i = 0; i < 16; ++i) form.ADD_LOG(u"198.18.0.1"_s, u"22223"_s, QStringLiteral("E%1").arg(i));
    QCoreApplication::processEvents();
    // With 16 entries plus the blank row, the 17 rows still fit, so rowAt(1) is row 0.
    QCOMPARE(log->rowAt(1), 0);  // row count 17: still at the top
    form.ADD_LOG(u"198.18.0.1"_s, u"22223"_s, u"E16"_s);
    QCoreApplication::processEvents();
    QCOMPARE(log->verticalScrollBar()->value(), 1);
    for (int i = 17; i < 20; ++i) form.ADD_LOG(u"198.18.0.1"_s, u"22223"_s, QStringLiteral("E%1").arg(i));
    QCoreApplication::processEvents();
    // The 17th to 20th entries scroll by one row each: 1 becomes 4.
    QCOMPARE(log->verticalScrollBar()->value(), 4);
    QCOMPARE(log->rowAt(1), 4);
    QCOMPARE(log->model()->index(19, 3).data().toString(), QStringLiteral("E19"));
    // A new unit sets grdRec to its row 0: the next entry highlights log row 0, columns 0..2.
    form.IdUDPServer1UDPRead(datagram(kBrca, "198.18.1.10"));
    QCoreApplication::processEvents();
    const QModelIndexList cells = log->selectionModel()->selectedIndexes();
    QCOMPARE(cells.size(), 3);
    for (const QModelIndex& cell : cells) QCOMPARE(cell.row(), 0);
    // The ONLINE entry is the 21st and scrolls to 5. Selecting log row 0 then leaves the scroll at
    // 5.
    QCOMPARE(log->verticalScrollBar()->value(), 5);  // selecting does not scroll back
    form.findChild<QPushButton*>(u"JvXPButton2"_s)->click();
    QCoreApplication::processEvents();
    QCOMPARE(log->model()->rowCount(), 1);
    QCOMPARE(log->model()->index(0, 3).data().toString(), QString());
    // The rows an append scrolls by follow the grid's height: 10 rows of 16 pixels.
    log->resize(log->width(), 160);
    for (int i = 0; i < 12; ++i) form.ADD_LOG(u"198.18.0.1"_s, u"22223"_s, QStringLiteral("F%1").arg(i));
    QCoreApplication::processEvents();
    // With 10 visible rows, 12 entries plus the blank row make 13 rows, so the view scrolls by 13
    // - 10 = 3.
    QCOMPARE(log->verticalScrollBar()->value(), 13 - 10);
    form.Shutdown();
}

// Drives each command through its real button. The recording sender captures what would go out,
// and the preset confirmation answers the yes/no question.
void TestManagerWindow::buttonsRunTheirCommands() {
    RecordingSender sender;
    PresetConfirmation confirmation;
    TForm1 form(nullptr, {kAnyPort, &sender, &confirmation});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.IdUDPServer1UDPRead(datagram(kBrca, "198.18.1.10"));

    form.findChild<QPushButton*>(u"JvXPButton1"_s)->click();
    QCoreApplication::processEvents();
    QCOMPARE(form.findChild<StringGrid*>(u"Unit_Grid"_s)->model()->rowCount(), 1);
    // The broadcast button empties the unit list down to its blank row. It then closes and sends,
    // in that order, the discovery bytes to the all-ones broadcast address.
    QCOMPARE(sender.calls, (std::vector<std::string>{"Close", "Send"}));
    QCOMPARE(sender.sent.back().host, std::string("255.255.255.255"));
    QCOMPARE(sender.sent.back().bytes, kBrca);

    // Typed octets reach the switch request through the fields.
    auto* a = form.findChild<NumericField*>(u"SpinEdit3"_s);
    // Ctrl+A selects the field's text, so the typed "300" replaces the old 192 instead of being
    // added to it.
    QTest::keyClick(a, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(a, u"300"_s);
    confirmation.answer = false;
    form.findChild<QPushButton*>(u"JvXPButton8"_s)->click();
    QCOMPARE(confirmation.questions.last(), QStringLiteral("All Units in same Subnet 300.168.1.XXX ?"));
    // Answering no sends nothing; the only datagram is still the broadcast.
    QCOMPARE(sender.sent.size(), std::size_t(1));
    confirmation.answer = true;
    form.findChild<QPushButton*>(u"JvXPButton8"_s)->click();
    QCOMPARE(sender.sent.size(), std::size_t(2));
    // 300 does not fit in a byte. It goes out as its low byte, 300 - 256 = 44 = 0x2C, followed by
    // 168 = 0xA8 and 1. The question and the log keep the typed 300.
    QCOMPARE(sender.sent.back().bytes, (tivaro::Bytes{'B', 'R', 'C', 'X', 0x2C, 0xA8, 0x01}));
    auto* log = form.findChild<StringGrid*>(u"Log_Grid"_s);
    QCoreApplication::processEvents();
    QCOMPARE(log->model()->index(1, 3).data().toString(), QStringLiteral("SET ALL TO 300.168.1.XXX"));

    form.findChild<QPushButton*>(u"JvXPButton3"_s)->click();
    // Close hides the window; Shutdown below still stops the listener.
    QVERIFY(!form.isVisible());
    form.Shutdown();
}

// Releasing any mouse button over a unit row asks that unit for its settings at the port it was
// heard from. The request goes through the setup dialog set here.
void TestManagerWindow::mouseReleaseOverAUnitStartsTheFetch() {
    RecordingSender sender;
    tivaro::test::RecordingDialog dialog;
    TForm1 form(nullptr, {kAnyPort, &sender});
    form.SetSetupDialog(&dialog);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.IdUDPServer1UDPRead(datagram(kBrca, "198.18.1.10", 4001));
    form.IdUDPServer1UDPRead(datagram(kBrca, "198.18.1.11", 4002));
    QCoreApplication::processEvents();
    auto* units = form.findChild<StringGrid*>(u"Unit_Grid"_s);
    // Below the last row: outside every cell, nothing is sent.
    QTest::mouseClick(units->viewport(), Qt::LeftButton, {}, QPoint(20, 5 * 16 + 8));
    QVERIFY(sender.sent.empty());
    // Any button over row 1 asks that unit; nobody answers, so the wait ends
    // after about a second with "NO RESPONSE FROM".
    QTest::mouseClick(units->viewport(), Qt::RightButton, {}, QPoint(150, 16 + 8));
    QCOMPARE(sender.sent.size(), std::size_t(1));
    QCOMPARE(sender.sent[0].host, std::string("198.18.1.11"));
    QCOMPARE(sender.sent[0].port, std::uint16_t(4002));
    QCOMPARE(sender.sent[0].bytes, (tivaro::Bytes{'G', 'E', 'T'}));
    // The port of the asked unit becomes the UDP port value, and the dialog is captioned with the
    // unit's address.
    QCOMPARE(form.UdpPortValue(), 4002);
    QCOMPARE(dialog.TargetCaption(), QStringLiteral("198.18.1.11"));
    const int last = form.State().Log.Count() - 1;
    // The wait has ended within the click, so the last log entry already holds the timeout message
    // and the unit's port.
    QCOMPARE(form.State().Log.At(last).Message, QStringLiteral("NO RESPONSE FROM 198.18.1.11"));
    QCOMPARE(form.State().Log.At(last).Port, QStringLiteral("4002"));
    form.Shutdown();
}

// A send that fails shows one error through the error display and ends the command: no SET ALL TO
// entry is logged. The display is reset to empty at the end so the next test runs without it.
void TestManagerWindow::failingSendShowsTheErrorAndEndsTheCommand() {
    QStringList shown;
    tivaro::SetErrorDisplay([&](const std::exception& e) { shown << QString::fromUtf8(e.what()); });
    RecordingSender sender;
    PresetConfirmation confirmation;
    sender.fail = true;
    TForm1 form(nullptr, {kAnyPort, &sender, &confirmation});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.IdUDPServer1UDPRead(datagram(kBrca, "198.18.1.10"));
    form.findChild<QPushButton*>(u"JvXPButton8"_s)->click();
    QCOMPARE(shown.size(), 1);
    QVERIFY(shown.first().startsWith(u"Socket-Fehler # 101"_s));
    // The unit list is already empty when the failing send happens; only the ONLINE entry remains
    // in the log.
    QCOMPARE(form.State().Units.Count(), 0);
    QCOMPARE(form.State().Log.Count(), 1);  // only the ONLINE entry: no SET ALL TO
    form.Shutdown();
    tivaro::SetErrorDisplay({});
}

// A listener that cannot bind shows one error and leaves the grids as created: header row, two
// rows, grdRec all 0. That is the state firstShowResetsGridsAndSizes sees before the first show.
void TestManagerWindow::listenerThatCannotStartLeavesTheGridsAsCreated() {
    QStringList shown;
    tivaro::SetErrorDisplay([&](const std::exception& e) { shown << QString::fromUtf8(e.what()); });
    // Another listener holds the port the window wants.
    std::uint16_t port = 0;
    {
        // Finds the first port from 41000 to 41099 on which a listener can start and stop. A
        // NetworkError just moves on to the next candidate.
        for (std::uint16_t candidate = 41000; candidate < 41100 && !port; ++candidate) {
            try {
                tivaro::UdpListener l([](tivaro::DatagramEvent&&) {}, candidate);
                l.Start();
                l.Stop();
                port = candidate;
            } catch (const tivaro::NetworkError&) {
            }
        }
    }
    QVERIFY(port != 0);
    // Holds the found port while the window tries to listen on it.
    tivaro::UdpListener busy([](tivaro::DatagramEvent&&) {}, port);
    busy.Start();
    TForm1 form(nullptr, {port});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(shown.size(), 1);
    QVERIFY(!form.ListenerActive());
    auto* log = form.findChild<StringGrid*>(u"Log_Grid"_s);
    QCOMPARE(log->model()->rowCount(), 2);
    // The header row has no item flags, so it can be neither selected nor edited.
    QCOMPARE(log->model()->flags(log->model()->index(0, 0)), Qt::NoItemFlags);  // grey header row
    QCOMPARE(form.grdRec(), (tivaro::TGridRect{0, 0, 0, 0}));
    busy.Stop();
    form.Shutdown();
    tivaro::SetErrorDisplay({});
}

// Supplies main and runs every private slot in declaration order, each data-driven slot once per
// row.
QTEST_MAIN(TestManagerWindow)
#include "tst_manager_window.moc"
