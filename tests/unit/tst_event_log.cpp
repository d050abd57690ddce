// The event log: row model, scrolling and selection rules of ADD_LOG, clear,
// the time stamp, the compact entries (every cell reads back exactly), the
// ceiling, and running out of memory while an entry is added.
#include <gtest/gtest.h>

#include <QLocale>
#include <atomic>
#include <cstdlib>
#include <new>

#include "UnitMain/manager_window_state.h"
#include "manager_fakes.h"

using namespace tivaro;
using namespace Qt::StringLiterals;

// The allocation seam: while armed, every operator new of this program fails.
namespace {
// Read with relaxed ordering by operator new; each test sets it only around the call whose
// allocations should fail and clears it right after, so the assertions that follow allocate
// normally.
std::atomic<bool> g_failAllocations{false};
}  // namespace

// Replaces the global operator new for the whole test binary. A zero size is rounded up to one
// byte so that a malloc that returns null for zero bytes is not mistaken for exhaustion.
void* operator new(std::size_t size) {
    if (g_failAllocations.load(std::memory_order_relaxed)) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Both delete forms hand the block to free, matching the malloc in operator new whichever form the
// compiler picks.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using FixedClock = tivaro::test::FixedWallClock;
using tivaro::TGridRect;

// The clock is declared before state, so it already exists when state is constructed with it. With
// the time fixed at 09:05:07, every entry's first column reads "09:05:07".
struct LogFixture : ::testing::Test {
    FixedClock clock;
    ManagerWindowState state{clock};
    LogFixture() {
        clock.time = QTime(9, 5, 7);
        // After this reset the log grid has one row and no fixed rows. As constructed it has a
        // header row instead, which the last test checks.
        state.ResetGridsOnShow();
        // The scrolling cases depend on this value: once the row count exceeds 17, TopRow is
        // expected to be rows minus 17.
        state.Log.SetVisibleRows(17);  // what the window's log grid shows
    }
    // Every entry gets the same IP and port; messages run E0, E1, … so each row's message column
    // tells which append produced it.
    void addEntries(int n) {
        for (int i = 0; i < n; ++i) state.ADD_LOG(u"10.0.0.1"_s, u"22223"_s, QStringLiteral("E%1").arg(i));
    }
};

// Each entry takes one row, and one blank row always follows the entries, so rows = entries + 1.
TEST_F(LogFixture, EntriesFillRowsFromTheTopWithOneBlankRowAfterThem) {
    EXPECT_EQ(state.Log.Rows().Count(), 1);
    EXPECT_EQ(state.Log.Rows().FixedRows(), 0);
    state.ADD_LOG(u""_s, u""_s, u"first"_s);
    EXPECT_EQ(state.Log.Rows().Count(), 2);
    // LogCell takes the column first, then the row.
    EXPECT_EQ(state.LogCell(0, 0), u"09:05:07"_s);
    EXPECT_EQ(state.LogCell(1, 0), u""_s);  // empty L_IP and L_Port stay blank
    EXPECT_EQ(state.LogCell(2, 0), u""_s);
    EXPECT_EQ(state.LogCell(3, 0), u"first"_s);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(state.LogCell(c, 1), u""_s) << "blank last row, col " << c;
}

TEST_F(LogFixture, ScrollsSoThatTheBlankLastRowSitsAtTheBottom) {
    struct Case {
        int entries;
        int topRow;
    };
    // Traced: 1 entry gives 2 rows, which fit, so top 0. 16 entries give 17 rows, exactly the
    // view, so still 0. 17 give 18 rows, so 18 − 17 = 1. 20 give 21 − 17 = 4. 100 give 101 − 17 =
    // 84.
    const Case cases[] = {{1, 0}, {16, 0}, {17, 1}, {20, 4}, {100, 84}};
    for (const Case& c : cases) {
        state.ClearLog();
        // ClearLog is only required not to raise TopRow, so each case is reset to the top before
        // its entries are added.
        state.Log.SetTopRow(0);
        addEntries(c.entries);
        EXPECT_EQ(state.Log.Rows().Count(), c.entries + 1);
        EXPECT_EQ(state.Log.TopRow(), c.topRow) << "after " << c.entries << " entries";
    }
}

TEST_F(LogFixture, ClearLeavesOneBlankRowAndNoOldTextComesBack) {
    addEntries(25);
    // Set before the last append because ADD_LOG copies grdRec into the grid's selection on every
    // append.
    state.grdRec = TGridRect{0, 3, 2, 3};
    state.ADD_LOG(u"a"_s, u"b"_s, u"c"_s);
    const int topBefore = state.Log.TopRow();
    state.ClearLog();
    EXPECT_EQ(state.Log.Rows().Count(), 1);
    EXPECT_EQ(state.Log.Count(), 0);
    // Clearing touches neither grdRec nor the grid's selection; only rows and entries go.
    EXPECT_EQ(state.grdRec, (TGridRect{0, 3, 2, 3}));  // left alone
    EXPECT_EQ(state.Log.Selection(), (TGridRect{0, 3, 2, 3}));
    // Clearing may scroll up but never further down than before.
    EXPECT_LE(state.Log.TopRow(), topBefore);
    state.ADD_LOG(u"x"_s, u"1"_s, u"new"_s);
    EXPECT_EQ(state.LogCell(3, 0), u"new"_s);
    // Rows past the single entry, including ones that no longer exist, are expected to read as
    // empty, so no text from the 26 cleared entries survives.
    for (int r = 1; r < 30; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(state.LogCell(c, r), u""_s) << "cell " << c << "," << r;
}

TEST_F(LogFixture, EveryAppendAppliesGrdRecUnchanged) {
    struct Case {
        int entriesBefore;
        TGridRect rec;
        int selectedRow;
    };  // -1: nothing selected
    // The rect reads left, top, right, bottom. {0,3,2,3} selects columns 0 to 2 of row 3. After 10
    // entries plus one, row 3 holds an entry. With none before, only rows 0 and 1 exist, so
    // nothing shows. With 2 before, rows 0 to 3 exist and row 3 is the blank row.
    const Case cases[] = {
        {10, {0, 3, 2, 3}, 3},     {0, {0, 3, 2, 3}, -1},  // only rows 0 and 1 exist after the append
        {2, {0, 3, 2, 3}, 3},                              // the blank last row is highlighted
        {5, {-1, -1, -1, -1}, -1}, {5, {0, 0, 2, 0}, 0},
    };
    for (const Case& c : cases) {
        state.ClearLog();
        // Earlier appends select nothing, so only the append under test applies c.rec.
        state.grdRec = TGridRect{-1, -1, -1, -1};
        addEntries(c.entriesBefore);
        state.grdRec = c.rec;
        state.ADD_LOG(u"u"_s, u"1"_s, u"m"_s);
        // Selection() returns the rect exactly as given, even when it names rows the grid does not
        // have.
        EXPECT_EQ(state.Log.Selection(), c.rec);
        for (int r = 0; r < state.Log.Rows().Count(); ++r)
            for (int col = 0; col < 4; ++col)
                EXPECT_EQ(state.Log.IsSelected(col, r), r == c.selectedRow && col <= 2)
                    << "entries " << c.entriesBefore << " cell " << col << "," << r;
    }
}

// Hours, minutes and seconds are always two digits on a 24-hour clock, joined by whatever
// separator is passed in.
TEST(LogTime, TwentyFourHourClockWithTheLocaleSeparator) {
    EXPECT_EQ(FormatLogTime(QTime(15, 15, 0), u":"_s), u"15:15:00"_s);
    EXPECT_EQ(FormatLogTime(QTime(0, 7, 9), u"."_s), u"00.07.09"_s);
    EXPECT_EQ(FormatLogTime(QTime(23, 59, 59), u":"_s), u"23:59:59"_s);
    EXPECT_FALSE(LocaleTimeSeparator().isEmpty());
}

TEST(LogTime, LocaleSeparatorOnlyWhenItIsPunctuation) {
    const struct {
        const char* locale;
        const char* separator;
    } cases[] = {
        {"fr_CA", ":"},  // "HH 'h' mm": a letter would read "15h15h00"
        {"de_DE", ":"}, {"en_US", ":"}, {"ko_KR", ":"}, {"fi_FI", "."}, {"da_DK", "."}, {"bg_BG", ":"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocaleTimeSeparator(QLocale(QString::fromLatin1(c.locale))),
                  QString::fromLatin1(c.separator))
            << c.locale;
    EXPECT_EQ(FormatLogTime(QTime(15, 15, 0), LocaleTimeSeparator(QLocale(u"fr_CA"_s))), u"15:15:00"_s);
}

TEST(LogEntries, EveryCellReadsBackExactlyAsGiven) {
    struct Case {
        QString ip, port, message;
    };
    // 300 characters plus a non-ASCII tail, used in all three fields to check that long texts are
    // neither cut nor mangled.
    const QString longText = QString(300, u'x') + QStringLiteral("\u00e9nde");
    const Case cases[] = {
        {u"198.18.1.10"_s, u"22223"_s, u"ONLINE"_s},
        {u""_s, u""_s, u""_s},
        {u"localhost"_s, u"22222"_s, u"SET ALL TO 192.168.1.XXX"_s},
        {u"0.0.0.0"_s, u"0"_s, u"SWITCH TO 255.0.7.XXX"_s},
        {u"10.0.0.1"_s, u"65535"_s, u"SWITCH TO -1.300.0.XXX"_s},  // fields outside an octet stay text
        {u"010.0.0.1"_s, u"022223"_s, u"GET SETINGS"_s},  // leading zeros are not the formatted number
        {u"1.2.3"_s, u"65536"_s, u"UPDATE DEVICE"_s},
        {u"1.2.3.4.5"_s, u"+1"_s, u"NO IPV4 ADDRESS"_s},
        {u"256.1.1.1"_s, u"22223 "_s, u"ONLINE "_s},
        {u"FE80:0:0:0:20C:29FF:FE12:3456"_s, u"22223"_s, u"ONLINE"_s},
        {u"fe80::1"_s, u"1"_s, u"ONLINE"_s},
        {u"0:0:0:0:0:0:0:1"_s, u"2"_s, u"SWITCH TO 1.2.3.XX"_s},
        {u"FE80:0:0:0:0:0:0:01"_s, u"3"_s, u"SET ALL TO 1.2.3.XXX."_s},
        {u"198.18.1.11"_s, u"4002"_s, u"NO RESPONSE FROM 198.18.1.11"_s},
        {u"198.18.1.11"_s, u"4002"_s, u"NO RESPONSE FROM 198.18.1.12"_s},
        {u""_s, u""_s, u"NO RESPONSE FROM "_s},
        {u"Grüße"_s, u"\u2713"_s, QStringLiteral("\u65e5\u672c \u2713")},
        {longText, longText, longText},
    };
    EventLog log;
    // The four separators rotate with the entry index, including the three-character " h ", so the
    // stored time keeps separators of any length.
    const QString separators[] = {u":"_s, u"."_s, u":"_s, u" h "_s};
    int n = 0;
    for (const Case& c : cases) {
        const QString& sep = separators[n % 4];
        // Hours run n % 24, so each of the 18 entries gets a different time.
        log.Append(QTime(n % 24, 7, 59), sep, c.ip, c.port, c.message);
        ++n;
    }
    ASSERT_EQ(log.Count(), n);
    for (int i = 0; i < n; ++i) {
        const Case& c = cases[i];
        // At yields a whole LogEntry. Cell(row, col) must agree with that entry's Column(col) for
        // every one of the kColumns columns.
        const LogEntry e = log.At(i);
        EXPECT_EQ(e.Time, FormatLogTime(QTime(i % 24, 7, 59), separators[i % 4])) << i;
        EXPECT_EQ(e.UnitIP, c.ip) << i;
        EXPECT_EQ(e.Port, c.port) << i;
        EXPECT_EQ(e.Message, c.message) << i;
        for (int col = 0; col < EventLog::kColumns; ++col) EXPECT_EQ(log.Cell(i, col), e.Column(col));
    }
}

TEST_F(LogFixture, PastTheCeilingTheOldestEntriesGiveWay) {
    // Sets the ceiling to 5 entries. Further appends drop the oldest.
    state.Log.Clear(5);
    state.grdRec = TGridRect{0, 3, 2, 3};
    for (int i = 0; i < 8; ++i)  // foreign texts too: their storage must shift with the entries
        state.ADD_LOG(i % 2 ? u"10.0.0.1"_s : QStringLiteral("host%1").arg(i), u"22223"_s,
                      QStringLiteral("E%1").arg(i));
    // After 8 appends under a ceiling of 5, entries 0 to 2 are gone and row r holds entry r + 3.
    EXPECT_EQ(state.Log.Count(), 5);
    EXPECT_EQ(state.Log.Rows().Count(), 6);  // still one blank row after the entries
    for (int row = 0; row < 5; ++row) {
        const int i = row + 3;
        EXPECT_EQ(state.LogCell(1, row), i % 2 ? u"10.0.0.1"_s : QStringLiteral("host%1").arg(i));
        EXPECT_EQ(state.LogCell(3, row), QStringLiteral("E%1").arg(i));
    }
    EXPECT_EQ(state.LogCell(3, 5), u""_s);
    // The selection stays on row 3 as given, although the texts under it have shifted.
    EXPECT_EQ(state.Log.Selection(), (TGridRect{0, 3, 2, 3}));
    EXPECT_TRUE(state.Log.IsSelected(0, 3));

    // The scrolling rule still counts the rows shown: with the ceiling above
    // the view's 17 rows the newest entry stays at the bottom.
    state.Log.Clear(20);
    state.ClearLog();
    state.Log.SetTopRow(0);
    addEntries(30);
    EXPECT_EQ(state.Log.Rows().Count(), 21);
    // 30 appends under a ceiling of 20 keep 20 entries and one blank row, 21 rows, so the top row
    // is 21 − 17 = 4, and the newest, E29, is in row 19.
    EXPECT_EQ(state.Log.TopRow(), 21 - 17);
    EXPECT_EQ(state.LogCell(3, 19), u"E29"_s);
    state.ClearLog();
    EXPECT_EQ(state.Log.Rows().Count(), 1);
    state.ADD_LOG(u"a"_s, u"b"_s, u"c"_s);
    EXPECT_EQ(state.LogCell(3, 0), u"c"_s);
}

TEST_F(LogFixture, AnEntryThatFindsNoMemoryIsDroppedAndTheLogStaysWhole) {
    // A ceiling of 40 below the 120 appends, so dropping old entries and failed allocations happen
    // in the same run.
    state.Log.Clear(40);  // the oldest give way meanwhile, too
    const QString text = QString(200, u'\u00e4');
    std::vector<int> kept;
    for (int i = 0; i < 120; ++i) {
        // Every third append (i = 0, 3, 6, …) runs with allocation failing.
        const bool fail = i % 3 == 0;
        g_failAllocations = fail;
        state.ADD_LOG(QStringLiteral("host%1").arg(i), u"22223"_s, text + QString::number(i));
        g_failAllocations = false;
        const int count = state.Log.Count();
        // Whether or not the append failed, the grid must still have exactly one blank row after
        // the entries.
        ASSERT_EQ(state.Log.Rows().Count(), count + 1) << "entry " << i;
        // An index counts as kept only if its text is now the newest row. A failed append may be
        // dropped or may still land.
        if (count > 0 && state.LogCell(3, count - 1) == text + QString::number(i)) kept.push_back(i);
        if (!fail) {
            // An append with memory must always end up as the newest entry.
            ASSERT_EQ(kept.empty() ? -1 : kept.back(), i) << "an entry with memory is kept";
        }
    }
    EXPECT_LT(kept.size(), 120u);  // some entries did find no memory
    const int count = state.Log.Count();
    for (int row = 0; row < count; ++row) {
        // Rows map onto the last count kept indices in order. With 40 rows, row 0 holds kept[size
        // − 40] and row 39 holds kept.back().
        const int i = kept[kept.size() - static_cast<std::size_t>(count - row)];
        EXPECT_EQ(state.LogCell(1, row), QStringLiteral("host%1").arg(i));
        EXPECT_EQ(state.LogCell(3, row), text + QString::number(i));
    }
}

TEST(LogBeforeShow, AsCreatedTheGridHasAGreyHeaderRowAndGrdRecIsZero) {
    // Without a running listener FormShow stops before resetting the grids.
    FixedClock clock;
    ManagerWindowState state{clock};
    // As constructed, before ResetGridsOnShow, the grid has a fixed header row and one blank row.
    EXPECT_EQ(state.Log.Rows().Count(), 2);
    EXPECT_EQ(state.Log.Rows().FixedRows(), 1);
    EXPECT_EQ(state.grdRec, (TGridRect{0, 0, 0, 0}));
    state.ADD_LOG(u"localhost"_s, u"22222"_s, u"SET ALL TO 192.168.1.XXX"_s);
    EXPECT_EQ(state.Log.Rows().Count(), 3);
    // The first entry goes below the header, in row 1.
    EXPECT_EQ(state.LogCell(3, 1), u"SET ALL TO 192.168.1.XXX"_s);
    EXPECT_FALSE(state.Log.HasVisibleSelection());  // (0,0) lies in the header row
    state.ClearLog();
    // Clearing removes the header too, leaving the same single blank, non-fixed row that the reset
    // leaves.
    EXPECT_EQ(state.Log.Rows().Count(), 1);
    EXPECT_EQ(state.Log.Rows().FixedRows(), 0);
    state.ADD_LOG(u"a"_s, u"b"_s, u"c"_s);
    EXPECT_EQ(state.LogCell(3, 0), u"c"_s);
}

}  // namespace
