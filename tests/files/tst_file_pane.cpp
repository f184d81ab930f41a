// The file pane: its table's arithmetic (columns, keyboard navigation,
// pages, clicks, the double click) alone, then whole panes with real
// widgets over sessions to simulated posix and Windows peers: the key
// table, type-to-jump, the path bar, the breadcrumbs, the drive menu, the
// tool buttons and the Create Folder dialog.
#include "files_window.h"
#include "test_main.h"

#include "files/file_list_view.h"
#include "files/file_manager_view.h"
#include "files/selected_items.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/popup_menu.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

using namespace quillon;
using namespace quillon::files;
using namespace tavelin::test;
using namespace std::chrono_literals;

// Named: a unity build merges the anonymous namespaces of its files.
namespace file_pane_test {

// Runs during static initialisation, before any test starts, and appends installFileModel to the
// shared list of set-up functions. The bool has no other use: a namespace-scope object needs an
// initialiser, and that is what makes the lambda run.
const bool s_installed = [] {
    setUps().push_back(installFileModel);
    return true;
}();

// Makes a new Entry on the heap with the path "/d/" + name. Type 4 is a file and 3 a drive in
// these tests. Two calls with the same name give two different objects, which matters because the
// checks here compare EntryPtr by address, not by name.
EntryPtr entry(const QString &name, qint64 type = 4)
{
    auto e = std::make_shared<Entry>();
    e->name = name;
    e->path = QStringLiteral("/d/") + name;
    e->entryType = type;
    return e;
}

// Rows "r0" .. "r<n-1>", files unless drives.
QList<EntryPtr> rows(int n, qint64 type = 4)
{
    // A count of 0 gives an empty list, which the "empty listing" case of navigation() relies on.
    QList<EntryPtr> out;
    for (int i = 0; i < n; ++i)
        out.append(entry(QStringLiteral("r%1").arg(i), type));
    return out;
}

// Positions in the list, "-" for an entry not there.
QString positionsOf(const QList<EntryPtr> &list, const QList<EntryPtr> &picked)
{
    QStringList out;
    for (const EntryPtr &e : picked) {
        // std::find compares the shared pointers, so an entry counts as present only if it is the
        // very same object. An equal copy, such as a row made by a reload, would print as "-".
        const auto it = std::find(list.begin(), list.end(), e);
        out.append(it == list.end() ? QStringLiteral("-") : QString::number(it - list.begin()));
    }
    // Keeps the order of the picked entries, so an expected "2,1,0" also checks that the anchor
    // comes first and the cursor last.
    return out.join(u',');
}

// Returns the same objects that the list holds, in the order the positions are given. A position
// must exist in the list, as at() does not check it in a release build.
QList<EntryPtr> pick(const QList<EntryPtr> &list, const QList<int> &at)
{
    QList<EntryPtr> out;
    for (int i : at)
        out.append(list.at(i));
    return out;
}

// Creates the parent folders too, so seeding "home/u/sub/inner" is also how the tests make the
// folder "sub". The result of mkpath is not looked at: if it failed, opening the file fails and
// the function returns false.
bool seedFile(const QString &path, const QByteArray &bytes = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace file_pane_test

using namespace file_pane_test;

// Lets QList<int> be a column of the data tables below. It has to stand at global scope and before
// the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(QList<int>)

class TstFilePane : public QObject
{
    Q_OBJECT

private:
    // Shared by all tests of the class, so init() resets the simulation before a test adds its own
    // peers.
    SimControl m_control;
    // The folder on this machine that the simulated peer serves as its file root. Files seeded
    // here under "home/u" are what a posix peer lists as its home.
    std::unique_ptr<QTemporaryDir> m_peerRoot;
    // The folder handed to FilesWindow for the local side. Like the peer's root it is replaced in
    // init(), which deletes the one before it with its contents.
    std::unique_ptr<QTemporaryDir> m_local;
    // Not reset by init(), so a test never gets the id of a peer that an earlier test used in the
    // same run.
    int m_nextPeer = 440000500;

    // Registers one simulated peer and returns its id, or an empty string if the simulation
    // refuses it. The keys in extra are written over the defaults, so {"version", "1.2.9"}
    // replaces "1.4.0". The list passed to setPeers holds just this peer.
    QString addPeer(const QString &platform, const QJsonObject &extra = {})
    {
        const QString id = QString::number(m_nextPeer++);
        // The user name decides where the files have to be seeded: with "u" the home folder of a
        // posix peer is "home/u" below the root, the place seedHome() fills.
        QJsonObject peer{{"id", id},
                         {"platform", platform},
                         {"version", "1.4.0"},
                         {"username", platform == u"Windows" ? "demo" : "u"},
                         {"files", QJsonObject{{"root", m_peerRoot->path()}}}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            peer[it.key()] = it.value();
        return m_control.setPeers({peer}) ? id : QString();
    }

    // A window with one pane shown at 1000 wide; dialogs drawn over it.
    struct Pane
    {
        // Declared before host on purpose. Members are destroyed in reverse order, so the widgets
        // in host, and the view among them, go away while the window that owns their controllers
        // still exists.
        std::unique_ptr<FilesWindow> w;
        std::unique_ptr<QWidget> host;
        // Not owned here: adding the view to the layout makes it a child of host, which deletes
        // it.
        FileManagerView *view = nullptr;

        FileController &controller() { return view->controller(); }
        FileListView &list() { return *view->list(); }
        // The widget that takes the table's key events. The tests send their keys here and check
        // its focus.
        QWidget *keys() { return list().keyboardNode(); }
        QList<EntryPtr> selected() { return controller().selectedItems().items.value(); }
        QStringList selectedNames()
        {
            QStringList out;
            for (const EntryPtr &e : selected())
                out.append(e->name);
            return out;
        }
        // Searches the controller's whole listing, not the filtered rows, so it also finds entries
        // that a search text hides. Returns null if no entry has the name.
        EntryPtr named(const QString &name)
        {
            for (const EntryPtr &e : controller().directory.value().entries) {
                if (e->name == name)
                    return e;
            }
            return nullptr;
        }
        QWidget *dialog()
        {
            // Takes the last tag in the manager's list, so with several dialogs open it answers
            // for the last one. Null means that none is open, which the waits below use as "not
            // there yet".
            const QStringList tags = w->ffi->dialogManager().tags();
            return tags.isEmpty() ? nullptr : w->ffi->dialogManager().dialogWidget(tags.last());
        }
        bool open(const QString &path)
        {
            // True only if the read finished and reported success. The && keeps the value from
            // being read when runUntil gave up, as there may be none then.
            auto done = follow(controller().openDirectory(path));
            return w->runUntil([&] { return done->done; }) && *done->value;
        }
    };

    // Builds a session, then a pane over its local or remote controller, then shows it. Returns
    // null when the session or the window does not come up, so callers check the pointer before
    // using it. The height sets how many rows fit, which the keyboard test needs small enough to
    // make the table scroll.
    std::unique_ptr<Pane> openPane(const QString &peer, bool local, int height = 700)
    {
        auto pane = std::make_unique<Pane>();
        pane->w = std::make_unique<FilesWindow>(m_local->path());
        if (!pane->w->open(peer) || !pane->w->ready())
            return nullptr;
        pane->w->runFor(1500ms);
        pane->host = std::make_unique<QWidget>();
        // The width is fixed at 1000 because the tests know the column widths for it: 115 for the
        // name column.
        pane->host->resize(1000, height);
        auto *layout = new QVBoxLayout(pane->host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        pane->view = new FileManagerView(pane->w->window.engine, local ? pane->w->local() : pane->w->remote(), pane->w->ffi);
        layout->addWidget(pane->view);
        pane->host->show();
        // Focus and mouse events need a window that is really on screen, so everything after this
        // waits for it.
        if (!QTest::qWaitForWindowExposed(pane->host.get()))
            return nullptr;
        // Dialogs are laid over this widget. It has to be set before a test opens one.
        pane->w->ffi->dialogManager().setOverlayState(pane->host.get());
        // The tests that press keys expect the table to have the focus from the start, as no click
        // precedes them.
        pane->keys()->setFocus();
        QCoreApplication::processEvents();
        return pane;
    }

    // Files f00 .. f<n-1> in the peer's home folder, with "Docs", "dog", "Down" and "alpha".
    void seedHome(int n)
    {
        // The QVERIFYs here return from this helper alone. A failed seed marks the test as failed,
        // but the caller goes on.
        const QString home = m_peerRoot->filePath(QStringLiteral("home/u"));
        // Padding to two digits makes the order by name the order by number: f02 comes before f10,
        // where "f2" would come after it. That holds up to 100 files.
        for (int i = 0; i < n; ++i)
            QVERIFY(seedFile(home + QStringLiteral("/f%1").arg(i, 2, 10, QLatin1Char('0'))));
        for (const char *name : {"Docs", "dog", "Down", "alpha"})
            QVERIFY(seedFile(home + u'/' + QLatin1String(name)));
    }

    // Sends the key straight to the table's key widget, whichever widget has the focus. Tests
    // about where focus sends keys must not use it for the other fields.
    void key(Pane &p, Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(p.keys(), k, mods);
    }

private Q_SLOTS:
    // Runs before each test and again before each row of a data table. The simulation is reset
    // first, so that no peer of the last test still points at the folder which the next lines
    // delete.
    void init()
    {
        m_control({{"op", "reset"}});
        m_peerRoot = std::make_unique<QTemporaryDir>();
        m_local = std::make_unique<QTemporaryDir>();
        QVERIFY(m_peerRoot->isValid() && m_local->isValid());
    }

    // ------------------------------------------------------------ arithmetic

    void columnsFollowTheWindow()
    {
        // The widths are a fixed share of the window: 0.115 of 1000 is 115, of 2000 it is 230. The
        // minimum is a third of a column, so 115 / 3 = 38.33 and 230 / 3 = 76.67. The second call
        // shows that the widths are computed afresh and not scaled from the ones before.
        ColumnWidths c;
        c.handleColumnPorportions(1000);
        QCOMPARE(c.name, 115.0);
        QCOMPARE(c.modified, 115.0);
        QCOMPARE(c.size, 115.0);
        QVERIFY(qAbs(c.min - 38.333) < 0.001);
        c.handleColumnPorportions(2000);
        QCOMPARE(c.name, 230.0);
        QCOMPARE(c.modified, 230.0);
        QCOMPARE(c.size, 230.0);
        QVERIFY(qAbs(c.min - 76.667) < 0.001);
    }

    // A drag adds dx to the left column and takes it from the right, so their sum stays 230. It is
    // refused as a whole when either column would fall below the minimum; it is not cut down to
    // what still fits.
    void dividerDrags_data()
    {
        QTest::addColumn<double>("dx");
        QTest::addColumn<bool>("moved");
        QTest::addColumn<double>("left");
        QTest::addColumn<double>("right");
        // At 1000 wide: both 115, minimum 38.33.
        QTest::newRow("small right") << 10.0 << true << 125.0 << 105.0;
        QTest::newRow("small left") << -10.0 << true << 105.0 << 125.0;
        // 115 - 80 = 35 is below 38.33, so both columns keep their 115.
        QTest::newRow("right below the minimum") << 80.0 << false << 115.0 << 115.0;
        QTest::newRow("left below the minimum") << -100.0 << false << 115.0 << 115.0;
        // 115 - 76 = 39 is still above 38.33, so this drag goes through: the left column becomes
        // 191.
        QTest::newRow("just above the minimum") << 76.0 << true << 191.0 << 39.0;
    }
    void dividerDrags()
    {
        QFETCH(double, dx);
        QFETCH(bool, moved);
        QFETCH(double, left);
        QFETCH(double, right);
        ColumnWidths c;
        c.handleColumnPorportions(1000);
        // onDrag changes the two widths in place through its arguments and returns whether it did.
        QCOMPARE(c.onDrag(c.name, c.modified, dx), moved);
        QCOMPARE(c.name, left);
        QCOMPARE(c.modified, right);
        // An ignored drag leaves the way back open at once.
        if (!moved)
            QVERIFY(c.onDrag(c.name, c.modified, dx > 0 ? -5 : 5));
    }

    // The first selected entry is the anchor and the last is the cursor. The cursor moves by delta
    // and is held within the list. With extend the result runs from the anchor to the new cursor,
    // without it the result is the new cursor alone. Home and End are passed as minus and plus the
    // row count, large enough to reach the end from any row.
    void navigation_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<int>("delta");
        QTest::addColumn<bool>("extend");
        QTest::addColumn<QString>("result");
        QTest::newRow("down, nothing selected") << 5 << QList<int>{} << 1 << false << "0";
        // With no selection an upward move starts just past the end: 5 - 1 = 4. A downward one
        // starts just before the first row: -1 + 1 = 0.
        QTest::newRow("up, nothing selected") << 5 << QList<int>{} << -1 << false << "4";
        QTest::newRow("down on the last") << 5 << QList<int>{4} << 1 << false << "4";
        QTest::newRow("up on the first") << 5 << QList<int>{0} << -1 << false << "0";
        QTest::newRow("shift+down") << 5 << QList<int>{1} << 1 << true << "1,2";
        // The cursor goes from 2 back to 1, which is the anchor, so the block shrinks to one row.
        QTest::newRow("shift+up after shift+down") << 5 << QList<int>{1, 2} << -1 << true << "1";
        // The cursor passes over the anchor at 2 and stops at 0. The anchor stays first in the
        // result, hence the falling order.
        QTest::newRow("shift+up past the anchor") << 5 << QList<int>{2} << -2 << true << "2,1,0";
        // Counts from the cursor at 3, the last of the block, and not from the anchor: 3 + 1 = 4.
        QTest::newRow("plain arrow after a block") << 5 << QList<int>{1, 2, 3} << 1 << false << "4";
        // 1 + 5 = 6 is past the end and is held at 4.
        QTest::newRow("shift+end") << 5 << QList<int>{1} << 5 << true << "1,2,3,4";
        QTest::newRow("shift+home") << 5 << QList<int>{3} << -5 << true << "3,2,1,0";
        // Starts past the end as for "up, nothing selected": 5 - 5 = 0.
        QTest::newRow("home with nothing") << 5 << QList<int>{} << -5 << false << "0";
        QTest::newRow("empty listing") << 0 << QList<int>{} << 1 << false << "";
    }
    void navigation()
    {
        QFETCH(int, count);
        QFETCH(QList<int>, selected);
        QFETCH(int, delta);
        QFETCH(bool, extend);
        QFETCH(QString, result);
        const QList<EntryPtr> shown = rows(count);
        // The selection is picked from the same list that is navigated. Rows from a second call of
        // rows() would be other objects and would not be found in it.
        QCOMPARE(positionsOf(shown, navigateSelection(shown, pick(shown, selected), delta, extend)), result);
    }

    // pageDelta gives the number of rows to move, to be applied as in navigateSelection. Away from
    // the edge in the direction of travel, the cursor first goes to the last whole row in view. On
    // the edge it moves by a page, one row less than fit. Rows are 30 high here: 300 / 30 = 10
    // rows, a page of 9.
    void pages_data()
    {
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<double>("offset");
        QTest::addColumn<double>("viewport");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<int>("delta");
        // 300 high at 0: rows 0..9 wholly in view, a page of 9.
        QTest::newRow("down from above the bottom row") << QList<int>{2} << 0.0 << 300.0 << true << 7;
        // Row 9 is already the bottom row, so the move is a whole page of 9, to row 18.
        QTest::newRow("down from the bottom row") << QList<int>{9} << 0.0 << 300.0 << true << 9;
        // 10 and not 9, because navigation without a selection starts before the first row: -1 +
        // 10 = 9, the bottom row.
        QTest::newRow("down with nothing") << QList<int>{} << 0.0 << 300.0 << true << 10;
        // At offset 300 the top row is 300 / 30 = 10, and 15 - 5 = 10.
        QTest::newRow("up from below the top row") << QList<int>{15} << 300.0 << 300.0 << false << -5;
        QTest::newRow("up from the top row") << QList<int>{10} << 300.0 << 300.0 << false << -9;
        // Without a selection an upward move starts past the end of the 50 rows: 50 - 40 = 10, the
        // top row in view.
        QTest::newRow("up with nothing") << QList<int>{} << 300.0 << 300.0 << false << -40;
        // From 150 to 195 only row 5 is wholly in view, which would make a page of 0 rows. The
        // page is at least 1, so that the key still moves.
        QTest::newRow("shorter than two rows") << QList<int>{5} << 150.0 << 45.0 << true << 1;
    }
    void pages()
    {
        QFETCH(QList<int>, selected);
        QFETCH(double, offset);
        QFETCH(double, viewport);
        QFETCH(bool, forward);
        QFETCH(int, delta);
        const QList<EntryPtr> shown = rows(50);
        QCOMPARE(pageDelta(shown, pick(shown, selected), offset, viewport, forward), delta);
    }

    // The modifiers travel as an int and are turned back into Qt::KeyboardModifiers in clicks().
    // The results list positions in the order of the selection, so they also check that Ctrl
    // appends the new entry at the end.
    void clicks_data()
    {
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<int>("clicked"); // position in the whole list
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("result"); // positions in the whole list
        // The list r0..r5 ("r1" matches only r1); the filter "r" hides nothing.
        QTest::newRow("plain") << QList<int>{1, 2} << "" << 4 << int(Qt::NoModifier) << "4";
        QTest::newRow("ctrl adds") << QList<int>{1} << "" << 3 << int(Qt::ControlModifier) << "1,3";
        QTest::newRow("ctrl removes") << QList<int>{1, 3} << "" << 1 << int(Qt::ControlModifier) << "3";
        // With both modifiers held Ctrl wins: the clicked row is removed, and no block from 1 to 3
        // is made.
        QTest::newRow("ctrl+shift toggles") << QList<int>{1, 3} << "" << 3 << int(Qt::ControlModifier | Qt::ShiftModifier) << "1";
        QTest::newRow("shift extends down") << QList<int>{1} << "" << 4 << int(Qt::ShiftModifier) << "1,2,3,4";
        // The block runs from the lowest to the highest of the selected and the clicked rows: 1, 4
        // and 2 give 1 to 4. A click inside the span therefore fills it and does not cut it at 2.
        QTest::newRow("shift never shrinks") << QList<int>{1, 4} << "" << 2 << int(Qt::ShiftModifier) << "1,2,3,4";
        QTest::newRow("shift with nothing") << QList<int>{} << "" << 2 << int(Qt::ShiftModifier) << "2";
        // r5 is hidden by the filter "r1" ... so is everything but r1: the
        // hidden selected r5 does not stretch the block.
        QTest::newRow("shift ignores hidden") << QList<int>{5} << "r1" << 1 << int(Qt::ShiftModifier) << "1";
    }
    void clicks()
    {
        QFETCH(QList<int>, selected);
        QFETCH(QString, filter);
        QFETCH(int, clicked);
        QFETCH(int, modifiers);
        QFETCH(QString, result);
        const QList<EntryPtr> all = rows(6);
        SelectedItems selection(true);
        selection.selectAll(pick(all, selected));
        // The function gets the filtered rows but the clicked entry is taken from the whole list.
        // Both hold the same objects, since the filter is applied to the list itself.
        onSelectedChanged(selection, filterEntries(all, filter), all.at(clicked), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(positionsOf(all, selection.items.value()), result);
    }

    void plainClickOnADriveSelectsNothing()
    {
        // Type 3 makes both rows drives. Neither a plain click nor one with Shift may select them.
        const QList<EntryPtr> drives = rows(2, 3);
        SelectedItems selection(false);
        onSelectedChanged(selection, drives, drives.at(0), Qt::NoModifier);
        QVERIFY(selection.items.value().isEmpty());
        onSelectedChanged(selection, drives, drives.at(1), Qt::ShiftModifier);
        QVERIFY(selection.items.value().isEmpty());
    }

    // Clicks within the double-click time (asked each time) on the same object.
    void doubleClicks()
    {
        std::chrono::milliseconds now{100000};
        int asked = 0;
        // The clock and the time limit are passed as functions, so the test moves time itself and
        // can count how often the limit is asked for.
        DoubleClickMemory memory([&] { return now; }, [&] { ++asked; return 500; });
        const QList<EntryPtr> list = rows(2);
        QVERIFY(!memory.checkDoubleClick(list[0])); // a new pane's first click
        now += 100ms;
        QVERIFY(memory.checkDoubleClick(list[0]));
        now += 100ms;
        // The double click before it did not wipe the memory, so a third quick click counts as
        // double again.
        QVERIFY(memory.checkDoubleClick(list[0])); // a third quick click
        now += 100ms;
        QVERIFY(!memory.checkDoubleClick(list[1])); // another row
        now += 600ms;
        // 600 ms is over the limit of 500. The click is still remembered as the latest, which is
        // why the next one, 100 ms later, is a double click.
        QVERIFY(!memory.checkDoubleClick(list[1])); // too slow
        now += 100ms;
        QVERIFY(memory.checkDoubleClick(list[1]));
        // A reload makes a new object of the same name and path.
        const EntryPtr reloaded = std::make_shared<Entry>(*list[1]);
        now += 100ms;
        // The copy has the same name and path and comes in time, yet it is another object, so this
        // is a first click.
        QVERIFY(!memory.checkDoubleClick(reloaded));
        // Four clicks repeat the object of the click before them, two on each row. The limit is
        // asked for at those clicks at the latest, so a value read once and kept would fail here.
        QVERIFY(asked >= 4);
    }

    void firstClickOfAFreshPaneIsSingle()
    {
        // The clock stands at 0. A memory that began with "last click at 0" would see a gap of 0
        // ms, well within the limit, and take the very first click for a double one.
        std::chrono::milliseconds now{0};
        DoubleClickMemory memory([&] { return now; }, [] { return 500; });
        QVERIFY(!memory.checkDoubleClick(rows(1).front()));
    }

    // ------------------------------------------------------------ whole panes

    // The table over the peer's folder: rows, the sort header, the filter.
    void tableShowsTheListing()
    {
        seedHome(3);
        auto p = openPane(addPeer(QStringLiteral("Linux")), false);
        QVERIFY(p);
        FileListView &list = p->list();
        // Three numbered files and the four named ones that seedHome() adds.
        QCOMPARE(list.filteredEntries().size(), 7);
        QCOMPARE(list.columns().name, 115.0);
        QCOMPARE(list.filteredEntries().front()->name, QStringLiteral("alpha"));
        // A click on the sort column flips it; another column sorts ascending.
        list.onHeaderClicked(SortBy::name);
        QVERIFY(!p->controller().sortAscending);
        // Descending order puts the highest name first, and the f files sort after all the others.
        QCOMPARE(list.filteredEntries().front()->name, QStringLiteral("f02"));
        list.onHeaderClicked(SortBy::size);
        QCOMPARE(p->controller().sortBy.value(), SortBy::size);
        // The direction was descending before this click. Choosing another column sets it back to
        // ascending and does not carry it over.
        QVERIFY(p->controller().sortAscending);
        // A filter that matches nothing leaves the header and no rows.
        p->view->onSearchText(QStringLiteral("zzz"));
        QVERIFY(list.filteredEntries().isEmpty());
        // -1 means that no row lies at that point, although (5, 5) is where the first row would
        // be.
        QCOMPARE(list.body()->rowAt(QPoint(5, 5)), -1);
        // The cells' texts.
        Entry drive;
        drive.entryType = 3;
        QCOMPARE(FileListBody::modifiedText(drive), QStringLiteral(" "));
        Entry file;
        // Built from a local date and time, so the expected text is the same in any time zone.
        file.modifiedTime = QDateTime(QDate(2024, 5, 1), QTime(13, 4, 5)).toSecsSinceEpoch();
        file.size = 2048;
        QCOMPARE(FileListBody::modifiedText(file), QStringLiteral("2024-05-01 13:04:05   "));
        // 2048 / 1024 = 2.00: the units step by 1024.
        QCOMPARE(FileListBody::sizeText(file), QStringLiteral("2.00 KB"));
    }

    // Two real clicks on one row open it; across a reload they do not.
    void doubleClickOpensARow()
    {
        QVERIFY(seedFile(m_peerRoot->filePath(QStringLiteral("home/u/sub/inner"))));
        auto p = openPane(addPeer(QStringLiteral("Linux")), false);
        QVERIFY(p);
        FileListBody *body = p->list().body();
        const QString home = p->controller().directory.value().path;
        // Used for all the clicks below. The home folder holds nothing but "sub", so row 0 stays
        // where it is after the reload.
        const QPoint row0 = body->rowRect(0).center();
        // The click goes to the viewport, the child widget that receives the mouse events of a
        // scrolling area.
        QTest::mouseClick(body->viewport(), Qt::LeftButton, {}, row0);
        QCOMPARE(p->selectedNames(), QStringList{QStringLiteral("sub")});
        QVERIFY(p->list().keyboardNode()->hasFocus());
        // A reload between the clicks makes new entries.
        auto refreshed = follow(p->controller().refresh());
        QVERIFY(p->w->runUntil([&] { return refreshed->done; }));
        // Double clicks are timed on the window's clock. Moving it by 100 ms keeps the second
        // click well inside the limit, so that only the new entry object can make it a first
        // click.
        p->w->window.clock->advance(100ms);
        QTest::mouseClick(body->viewport(), Qt::LeftButton, {}, row0);
        QCOMPARE(p->controller().directory.value().path, home);
        p->w->window.clock->advance(100ms);
        // The second click on the reloaded entry, again 100 ms later: now object and time both
        // match and the folder opens.
        QTest::mouseClick(body->viewport(), Qt::LeftButton, {}, row0);
        QVERIFY(p->w->runUntil([&] { return p->controller().directory.value().path.endsWith(QStringLiteral("/sub")); }));
        QVERIFY(p->selected().isEmpty());
    }

    // A listing past the inline limits is read, formatted and sorted on
    // workers; a header click sorts it there too, and a newer listing wins
    // over a sort still on its way.
    void largeFolder()
    {
        const QString big = m_local->filePath(QStringLiteral("big"));
        QDir().mkpath(big);
        // Just over the limit up to which a listing is handled inline, so the worker path is taken
        // whatever the limit's value is.
        const int n = int(kInlineListingLimit) + 100;
        // Five padded digits again make the order by name the order by number, so the first and
        // last rows are known: n00000 and the one numbered n - 1.
        for (int i = 0; i < n; ++i)
            QVERIFY(seedFile(big + QStringLiteral("/n%1").arg(i, 5, 10, QLatin1Char('0'))));
        auto p = openPane(addPeer(QStringLiteral("Linux")), true);
        QVERIFY(p);
        QVERIFY(p->open(big));
        // A copy that keeps the old entries alive to the end of the test. Without it an old entry
        // could be freed and a new one placed at the same address, and the comparison of pointers
        // at the end would prove nothing.
        const FileDirectory shown = p->controller().directory.value();
        QCOMPARE(shown.entries.size(), n);
        QCOMPARE(shown.entries.front()->name, QStringLiteral("n00000"));
        QCOMPARE(shown.entries.front()->path, big + QStringLiteral("/n00000"));
        QCOMPARE(p->list().filteredEntries().size(), n);
        p->list().onHeaderClicked(SortBy::name);
        QVERIFY(!p->controller().sortAscending);
        // The direction flips at the click, but the sorted rows come back from a worker later, so
        // the order has to be waited for.
        QVERIFY(QTest::qWaitFor([&] { return p->list().filteredEntries().front()->name == QStringLiteral("n%1").arg(n - 1, 5, 10, QLatin1Char('0')); }));
        // A sort overtaken by a new listing: the listing comes sorted the new way.
        p->list().onHeaderClicked(SortBy::name);
        // Takes one row out of the listing while the sort is under way. The count of n below then
        // shows that the refresh's listing has replaced this shortened one.
        p->controller().directory.update([](FileDirectory &d) { d.entries = d.entries.mid(0, d.entries.size() - 1); });
        auto refreshed = follow(p->controller().refresh());
        QVERIFY(p->w->runUntil([&] { return refreshed->done; }));
        // Leaves time for the overtaken sort to arrive, so that the checks below would notice if
        // it replaced the newer rows.
        QTest::qWait(100);
        // A full count is not proof enough, since the old sort held n rows as well. The loop over
        // the old entries below settles which rows these are.
        QCOMPARE(p->list().filteredEntries().size(), n);
        QCOMPARE(p->list().filteredEntries().front()->name, QStringLiteral("n00000"));
        // The refresh's rows, not the old ones the overtaken sort held.
        for (const EntryPtr &old : shown.entries)
            QVERIFY(old.get() != p->list().filteredEntries().front().get());
    }

    // A peer's large folder reloaded with rows selected: the selection moves
    // to the new rows of the same paths, in its order, and drops a path that
    // went or changed its type; the old rows are freed, not kept anywhere.
    void largePeerFolderReloadKeepsTheSelection()
    {
        const QString big = m_peerRoot->filePath(QStringLiteral("big"));
        QDir().mkpath(big);
        const int n = int(kInlineListingLimit) + 100;
        for (int i = 0; i < n; ++i)
            QVERIFY(seedFile(big + QStringLiteral("/n%1").arg(i, 5, 10, QLatin1Char('0'))));
        auto p = openPane(addPeer(QStringLiteral("Linux")), false);
        QVERIFY(p);
        QVERIFY(p->open(QStringLiteral("/big")));
        QCOMPARE(p->list().filteredEntries().size(), n);
        QList<EntryPtr> picked;
        // Takes every second row, starting from the last. The selection thus runs against the
        // order of the listing, and a reload that rebuilt it in listing order would be noticed.
        for (int i = n - 1; i >= 0; i -= 2)
            picked.append(p->controller().directory.value().entries.at(i));
        p->controller().selectedItems().selectAll(picked);
        // Weak pointers watch the old rows without keeping them alive.
        std::vector<std::weak_ptr<Entry>> oldRows;
        for (const EntryPtr &entry : p->controller().directory.value().entries)
            oldRows.push_back(entry);
        QStringList expected;
        for (const EntryPtr &entry : picked)
            expected.append(entry->name);
        // One selected file gone, one a folder now.
        QVERIFY(QFile::remove(big + u'/' + expected.at(0)));
        // The second picked name is removed and made again as a folder: the same path, another
        // type, so it must leave the selection.
        QVERIFY(QFile::remove(big + u'/' + expected.at(1)));
        QVERIFY(QDir(big).mkdir(expected.at(1)));
        // Drops the first two names, the removed file and the one that is now a folder. The rest
        // must come back in the same order.
        expected.remove(0, 2);
        // The test's own strong references have to go before the reload, or half of the old rows
        // could never expire and the last check would time out.
        picked.clear();

        auto refreshed = follow(p->controller().refresh());
        QVERIFY(p->w->runUntil([&] { return refreshed->done; }));
        QCOMPARE(p->selectedNames(), expected);
        // Compares pointers: each selected entry must be the object in the new listing, and not an
        // old one or a copy with the same name.
        for (const EntryPtr &entry : p->selected())
            QCOMPARE(p->named(entry->name), entry);
        // Polls for up to 30 seconds, as the last reference to the old rows need not be gone the
        // moment the refresh reports that it is done. A single row still held somewhere makes this
        // fail.
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(oldRows.begin(), oldRows.end(), [](const std::weak_ptr<Entry> &row) { return row.expired(); }), 30000);
    }

    void keyboard()
    {
        // 20 numbered files and 4 named ones make 24 rows, more than fit in a pane 400 high, so
        // that End and Page Down have to scroll.
        seedHome(20);
        auto p = openPane(addPeer(QStringLiteral("Linux")), false, 400);
        QVERIFY(p);
        const QList<EntryPtr> shown = p->list().filteredEntries();
        QCOMPARE(shown.size(), 24);
        key(*p, Qt::Key_Down);
        QCOMPARE(p->selected(), QList<EntryPtr>{shown.first()});
        key(*p, Qt::Key_Up);
        // Up on the first row stays there and does not wrap to the last.
        QCOMPARE(p->selected(), QList<EntryPtr>{shown.first()});
        p->controller().selectedItems().clear();
        key(*p, Qt::Key_Up);
        QCOMPARE(p->selected(), QList<EntryPtr>{shown.last()});
        // Shift+Down, Shift+Up: the anchor alone.
        p->controller().selectedItems().selectAll({shown[2]});
        key(*p, Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(positionsOf(shown, p->selected()), QStringLiteral("2,3"));
        key(*p, Qt::Key_Up, Qt::ShiftModifier);
        QCOMPARE(positionsOf(shown, p->selected()), QStringLiteral("2"));
        // After a block, a plain arrow moves from the cursor.
        key(*p, Qt::Key_Down, Qt::ShiftModifier);
        key(*p, Qt::Key_Down, Qt::ShiftModifier);
        // The two steps before made the block 2, 3, 4 with the cursor on 4, so the plain arrow
        // lands on 5.
        key(*p, Qt::Key_Down);
        QCOMPARE(positionsOf(shown, p->selected()), QStringLiteral("5"));
        key(*p, Qt::Key_End, Qt::ShiftModifier);
        // From the anchor at 5 to the last row at 23: 23 - 5 + 1 = 19 rows.
        QCOMPARE(p->selected().size(), 19);
        QCOMPARE(p->selected().last(), shown.last());
        // Moving the cursor also scrolls it into view; for the last row that is the greatest
        // offset.
        QCOMPARE(p->list().body()->offset(), p->list().body()->maxOffset());
        // Home and Page Down.
        key(*p, Qt::Key_Home);
        QCOMPARE(positionsOf(shown, p->selected()), QStringLiteral("0"));
        QCOMPARE(p->list().body()->offset(), 0.0);
        // The last row wholly in view at offset 0. If 300 were visible with rows of 30, it would
        // be 10 - 1 = 9.
        const int bottom = int(p->list().body()->viewportHeight() / kFileRowHeight) - 1;
        key(*p, Qt::Key_PageDown);
        QCOMPARE(positionsOf(shown, p->selected()), QString::number(bottom));
        // The first Page Down goes to a row already in view, so nothing scrolls yet.
        QCOMPARE(p->list().body()->offset(), 0.0);
        key(*p, Qt::Key_PageDown);
        // Starting on the bottom row, the second press moves a whole page of that many rows; with
        // a bottom of 9 it would reach 18.
        QCOMPARE(positionsOf(shown, p->selected()), QString::number(bottom + bottom));
        QVERIFY(p->list().body()->offset() > 0);
        // Left and Right are consumed and change nothing.
        const QList<EntryPtr> before = p->selected();
        key(*p, Qt::Key_Left);
        key(*p, Qt::Key_Right);
        QCOMPARE(p->selected(), before);
    }

    // Enter opens when exactly one entry is selected and that entry is a folder. Both Enter keys
    // count.
    void enterOpens_data()
    {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<int>("keyCode");
        QTest::addColumn<bool>("opens");
        QTest::newRow("one folder") << QStringList{"sub"} << int(Qt::Key_Return) << true;
        QTest::newRow("numpad enter") << QStringList{"sub"} << int(Qt::Key_Enter) << true;
        QTest::newRow("a file") << QStringList{"alpha"} << int(Qt::Key_Return) << false;
        QTest::newRow("two entries") << QStringList{"sub", "alpha"} << int(Qt::Key_Return) << false;
    }
    void enterOpens()
    {
        QFETCH(QStringList, selected);
        QFETCH(int, keyCode);
        QFETCH(bool, opens);
        QVERIFY(seedFile(m_peerRoot->filePath(QStringLiteral("home/u/sub/inner"))));
        QVERIFY(seedFile(m_peerRoot->filePath(QStringLiteral("home/u/alpha"))));
        auto p = openPane(addPeer(QStringLiteral("Linux")), false);
        QVERIFY(p);
        const QString home = p->controller().directory.value().path;
        QList<EntryPtr> items;
        for (const QString &name : selected)
            items.append(p->named(name));
        p->controller().selectedItems().selectAll(items);
        // A real keypad Enter arrives with the keypad modifier set, so a check for "no modifiers"
        // would miss it. It is sent the same way here.
        QTest::keyClick(p->keys(), Qt::Key(keyCode), keyCode == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        // Waits for the path to change where it should. Otherwise time passes without a condition,
        // so that a folder opened by mistake has the chance to show up.
        if (opens)
            QVERIFY(p->w->runUntil([&] { return p->controller().directory.value().path != home; }));
        else
            p->w->runFor(300ms);
        QCOMPARE(p->controller().directory.value().path != home, opens);
        // Opening a folder empties the selection; a key that opens nothing leaves it as it was.
        QCOMPARE(p->selected().isEmpty(), opens);
    }

    // Type-to-jump on the window's clock.
    void typeToJump()
    {
        seedHome(2);
        auto p = openPane(addPeer(QStringLiteral("Linux")), false);
        QVERIFY(p);
        LogCapture log;
        auto type = [&](const char *text) { QTest::keyClicks(p->keys(), QLatin1String(text)); };
        type("d");
        // 500 ms is inside the 1500 ms in which letters are joined, so the search is for "do" and
        // not for "o".
        p->w->window.clock->advance(500ms);
        type("o");
        // Upper and lower case match alike: "do" fits Docs, dog and Down, and Docs is the first of
        // them in the listing.
        QCOMPARE(p->selectedNames(), QStringList{QStringLiteral("Docs")});
        QVERIFY(log.contains(QStringLiteral("searching for do")));
        // Past 1500 ms "d" is a new search; "d" again walks on and wraps.
        p->w->window.clock->advance(1600ms);
        type("d");
        QCOMPARE(p->selectedNames(), QStringList{QStringLiteral("Docs")});
        type("d");
        // The same letter typed again means the next match for "d", not a search for "dd". The
        // order is Docs, dog, Down, and then Docs again.
        QCOMPARE(p->selectedNames(), QStringList{QStringLiteral("dog")});
        QVERIFY(log.contains(QStringLiteral("searching next for d")));
        type("d");
        QCOMPARE(p->selectedNames(), QStringList{QStringLiteral("Down")});
        type("d");
        QCOMPARE(p->selectedNames(), QStringList{QStringLiteral("Docs")});
        QVERIFY(log.contains(QStringLiteral("restart search from head")));
        QVERIFY(log.contains(QStringLiteral("focused on Docs")));
        // Also entries the filter hides.
        p->view->onSearchText(QStringLiteral("f0"));
        // Ends the search for "d"; otherwise the "a" would be added to it.
        p->w->window.clock->advance(1600ms);
        type("a");
        QCOMPARE(p->selectedNames(), QStringList{QStringLiteral("alpha")});
    }

    // Keys typed while the path field has the focus stay there.
    void pathFieldKeepsItsKeys()
    {
        seedHome(2);
        auto p = openPane(addPeer(QStringLiteral("Linux")), false);
        QVERIFY(p);
        p->view->tapLocationBar();
        QCOMPARE(p->view->locationStatus(), LocationStatus::pathLocation);
        // The field gets the focus only after control returns to the event loop, so it is waited
        // for before any key is sent.
        QVERIFY(QTest::qWaitFor([&] { return p->view->locationField()->hasFocus(); }));
        // In the table this key would select the first row, and the "d" after it would jump to
        // Docs. An empty selection shows that neither reached it.
        QTest::keyClick(p->view->locationField(), Qt::Key_Down);
        QTest::keyClicks(p->view->locationField(), QStringLiteral("d"));
        QVERIFY(p->selected().isEmpty());
        // Moving the mouse into the table drops the edited path.
        const QString shown = p->controller().directory.value().path;
        // Sent by hand in place of a real pointer movement, which would depend on where the mouse
        // is.
        QEvent enter(QEvent::Enter);
        QCoreApplication::sendEvent(p->view->list(), &enter);
        QVERIFY(p->keys()->hasFocus());
        QCOMPARE(p->view->locationStatus(), LocationStatus::bread);
        p->w->runFor(300ms);
        // Leaving the field must not open the text typed into it, so the folder is still the same
        // after some time.
        QCOMPARE(p->controller().directory.value().path, shown);
    }

    // The search field filters and empties the selection; a tap keeps it under the crumbs.
    void searchField()
    {
        seedHome(2);
        auto p = openPane(addPeer(QStringLiteral("Linux")), false);
        QVERIFY(p);
        p->controller().selectedItems().selectAll({p->named(QStringLiteral("alpha"))});
        p->view->pressSearchButton();
        QCOMPARE(p->view->locationStatus(), LocationStatus::fileSearchBar);
        QVERIFY(QTest::qWaitFor([&] { return p->view->locationField()->hasFocus(); }));
        QTest::keyClicks(p->view->locationField(), QStringLiteral("Do"));
        // The filter heeds case, unlike type-to-jump: "Do" keeps Docs and Down and hides dog.
        QCOMPARE(p->list().filteredEntries().size(), 2);
        QVERIFY(p->selected().isEmpty());
        p->view->tapLocationBar();
        QCOMPARE(p->view->locationStatus(), LocationStatus::bread);
        // The breadcrumbs are back but the filter still applies. Hiding the field does not clear
        // the search text.
        QCOMPARE(p->list().filteredEntries().size(), 2);
        QCOMPARE(p->view->button(QStringLiteral("Search"))->toolTip(), QStringLiteral("Search"));
        p->view->pressSearchButton();
        QCOMPARE(p->view->locationField()->text(), QStringLiteral("Do"));
        // The button's effect depends on the state: from the breadcrumbs it showed the field with
        // its text, and with the field open it clears the text and closes it.
        p->view->pressSearchButton(); // "Clear"
        QCOMPARE(p->view->locationStatus(), LocationStatus::bread);
        QCOMPARE(p->view->searchText(), QString());
        // All six are back: f00, f01, Docs, dog, Down and alpha.
        QCOMPARE(p->list().filteredEntries().size(), 6);
    }

    // Back and Parent empty the selection; Home keeps it.
    void navigationButtons()
    {
        QVERIFY(seedFile(m_peerRoot->filePath(QStringLiteral("home/u/sub/inner"))));
        auto p = openPane(addPeer(QStringLiteral("Linux")), false);
        QVERIFY(p);
        const QString home = p->controller().directory.value().path;
        // The press acts at once; the read follows.
        auto press = [&](const QString &key) {
            QWidget *button = p->view->button(key);
            QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        };
        p->controller().selectedItems().selectAll({p->named(QStringLiteral("sub"))});
        press(QStringLiteral("Home"));
        // Checked twice: right after the press, and again once the folder has been read anew,
        // which replaces the entries.
        QCOMPARE(p->selectedNames(), QStringList{QStringLiteral("sub")});
        p->w->runFor(300ms);
        QCOMPARE(p->selectedNames(), QStringList{QStringLiteral("sub")});
        QVERIFY(p->open(home + QStringLiteral("/sub")));
        p->controller().selectedItems().selectAll({p->named(QStringLiteral("inner"))});
        press(QStringLiteral("Parent directory"));
        // No time has passed since the press, so the selection is emptied at once and not when the
        // new listing arrives.
        QVERIFY(p->selected().isEmpty());
        QVERIFY(p->w->runUntil([&] { return p->controller().directory.value().path == home; }));
        p->controller().selectedItems().selectAll({p->named(QStringLiteral("sub"))});
        press(QStringLiteral("Back"));
        QVERIFY(p->selected().isEmpty());
        // Going to the parent was itself a step in the history, so Back returns to "sub".
        QVERIFY(p->w->runUntil([&] { return p->controller().directory.value().path == home + QStringLiteral("/sub"); }));
    }

    // Names of the peer with bidirectional controls: the row's text, its
    // tooltip and the breadcrumbs show each control as its code.
    void reorderingNamesShownAsCodes()
    {
        const QString folder = QStringLiteral("dir") + QChar(0x2067) + QStringLiteral("x");
        // U+202E turns the direction of the text after it. Drawn as it is, "fdp.exe" would read
        // "exe.pdf" and hide the real ending of the name.
        const QString file = QStringLiteral("invoice_2024") + QChar(0x202E) + QStringLiteral("fdp.exe");
        QVERIFY(seedFile(m_peerRoot->filePath(QStringLiteral("home/u/") + folder + u'/' + file)));
        auto p = openPane(addPeer(QStringLiteral("Linux")), false);
        QVERIFY(p);
        QVERIFY(p->open(QStringLiteral("/home/u/") + folder));
        FileListBody *body = p->list().body();
        QCOMPARE(body->entries().size(), 1);
        // The entry keeps the true name with the control in it, as the path to the file needs it.
        // Only the displayed text is changed.
        QCOMPARE(body->entries().front()->name, file);
        QCOMPARE(body->cellText(body->rowRect(0).topLeft() + QPoint(30, 5)), QStringLiteral("invoice_2024[U+202E]fdp.exe"));
        QCOMPARE(p->view->breadcrumbTexts().last(), QStringLiteral("dir[U+2067]x"));
    }

    // A Windows peer at "/": the crumb, the drives, the buttons.
    void windowsDrives()
    {
        auto p = openPane(addPeer(QStringLiteral("Windows")), false);
        QVERIFY(p);
        QVERIFY(p->open(QStringLiteral("/")));
        QCOMPARE(p->view->breadcrumbTexts(), QStringList{QStringLiteral("This PC")});
        // Only drives selected: Delete and the transfer button are off.
        p->controller().selectedItems().selectAll(p->controller().directory.value().entries);
        QVERIFY(!p->view->button(QStringLiteral("Delete"))->isEnabled());
        QVERIFY(!p->view->button(QStringLiteral("transfer"))->isEnabled());
        // A plain click on a drive selects nothing; the keys scroll but select nothing.
        p->controller().selectedItems().clear();
        QTest::mouseClick(p->list().body()->viewport(), Qt::LeftButton, {}, p->list().body()->rowRect(0).center());
        QVERIFY(p->selected().isEmpty());
        key(*p, Qt::Key_Down);
        key(*p, Qt::Key_Down);
        QVERIFY(p->selected().isEmpty());
        // Its drive menu: "This PC", a divider, both drives, a divider.
        auto menu = follow(p->view->showDriveMenu());
        // The drives are read from the peer before the menu appears, so its list of labels stays
        // empty until then.
        QVERIFY(p->w->runUntil([&] { return !p->view->lastDriveMenu().isEmpty(); }));
        QCOMPARE(p->view->lastDriveMenu(), (QStringList{"This PC", "-", "C:", "D:", "-"}));
        // No dialog may remain over the pane once the menu is shown.
        QVERIFY(p->w->ffi->dialogManager().tags().isEmpty());
        auto *layer = p->host->findChild<shell::PopupMenuLayer *>();
        QVERIFY(layer);
        // Both rectangles are mapped to the host's coordinates, as the bar and the menu have
        // different parents.
        const QRect bar(p->view->locationBar()->mapTo(p->host.get(), QPoint(0, 0)), p->view->locationBar()->size());
        const QRect menuRect(layer->menu()->mapTo(p->host.get(), QPoint(0, 0)), layer->menu()->size());
        // QRect::bottom() is the last row of pixels inside the bar, top + height - 1. A bar from
        // 10 to 39 puts the menu at 41, with one pixel free between them.
        QCOMPARE(menuRect.top(), bar.bottom() + 2);
        QCOMPARE(menuRect.left(), bar.left());
        // Its rows are as wide as the bar.
        for (QWidget *item : layer->menu()->items()) {
            // The dividers are not PopupMenuItems, so the cast gives null for them and they are
            // passed over.
            if (auto *row = qobject_cast<shell::PopupMenuItem *>(item))
                QCOMPARE(row->child()->width(), bar.width());
        }
        // showDriveMenu() finishes when its menu closes, so the test closes it and waits before
        // using the pane again.
        layer->close();
        QVERIFY(QTest::qWaitFor([&] { return menu->done; }));
        // Back at the drive list, "This PC" reads "/" again.
        p->host->findChild<QPushButton *>(QStringLiteral("thisPC"))->click();
        p->w->runFor(300ms);
        QCOMPARE(p->controller().directory.value().path, QStringLiteral("/"));
    }

    void posixAndFailedDriveMenus()
    {
        {
            // Kept in its own block so that this pane and its session are gone before the second
            // peer replaces the first in the simulation.
            auto p = openPane(addPeer(QStringLiteral("Linux")), false);
            QVERIFY(p);
            auto menu = follow(p->view->showDriveMenu());
            QVERIFY(p->w->runUntil([&] { return !p->view->lastDriveMenu().isEmpty(); }));
            QCOMPARE(p->view->lastDriveMenu(), (QStringList{"/", "-"}));
            p->host->findChild<shell::PopupMenuLayer *>()->close();
            QVERIFY(QTest::qWaitFor([&] { return menu->done; }));
        }
        const QString peer = addPeer(QStringLiteral("Windows"));
        // The pane has to be opened while the peer can still be read, so the failure is switched
        // on after this.
        auto p = openPane(peer, false);
        QVERIFY(p);
        // From now on every read of the peer fails.
        m_control({{"op", "set_peers"},
                   {"peers", QJsonObject{{"peers", QJsonArray{QJsonObject{{"id", peer}, {"platform", "Windows"}, {"latency_ms", 0}, {"fps", 0}}}},
                                         {"failing_operations", QJsonObject{{"session_read_remote_dir", "no drives today"}}}}}});
        LogCapture log;
        auto menu = follow(p->view->showDriveMenu());
        QVERIFY(p->w->runUntil([&] { return !p->view->lastDriveMenu().isEmpty(); }));
        // The failed read costs the menu its drives but not the menu itself: the error goes to the
        // log and the fixed rows are still shown.
        QCOMPARE(p->view->lastDriveMenu(), (QStringList{"This PC", "-"}));
        QVERIFY(log.contains(QStringLiteral("buildBread fetchDirectory err=")));
        QVERIFY(p->w->ffi->dialogManager().tags().isEmpty());
        p->host->findChild<shell::PopupMenuLayer *>()->close();
        QVERIFY(QTest::qWaitFor([&] { return menu->done; }));
    }

    void createFolderDialog()
    {
        auto p = openPane(addPeer(QStringLiteral("Linux")), false);
        QVERIFY(p);
        auto done = follow(p->view->showCreateFolderDialog());
        QWidget *dialog = nullptr;
        // The dialog is built later, and its pointer alone may be there before its field. The
        // condition stores the dialog for the rest of the test.
        QVERIFY(QTest::qWaitFor([&] { return (dialog = p->dialog()) && dialog->findChild<QLineEdit *>(); }));
        auto *field = dialog->findChild<QLineEdit *>();
        QPushButton *ok = nullptr;
        for (auto *b : dialog->findChildren<QPushButton *>()) {
            if (b->text() == u"Ok")
                ok = b;
        }
        QVERIFY(ok);
        auto errorShown = [&] {
            for (auto *label : dialog->findChildren<QLabel *>()) {
                // A label that holds the text but is hidden does not count as an error shown.
                if (label->isVisible() && label->text() == u"Invalid folder name")
                    return true;
            }
            return false;
        };
        ok->click();
        // Ok on an empty field neither closes the dialog nor shows an error.
        QVERIFY(!done->done);
        QVERIFY(!errorShown());
        QTest::keyClicks(field, QStringLiteral("a/b"));
        // A slash would make the name a path, so the dialog stays open and reports it.
        ok->click();
        QVERIFY(!done->done);
        QVERIFY(errorShown());
        // Two deletions leave "a" in the field. Editing takes the error away without another press
        // of Ok.
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClick(field, Qt::Key_Backspace);
        QVERIFY(!errorShown());
        QTest::keyClicks(field, QStringLiteral("new one"));
        ok->click();
        QVERIFY(p->w->runUntil([&] { return done->done; }));
        // The folder is looked for on disk under the peer's root. The name is "anew one", the "a"
        // left over and the text typed after it. The dialog may finish before the peer has made
        // the folder, hence a second wait.
        QVERIFY(p->w->runUntil([&] { return QFileInfo(m_peerRoot->filePath(QStringLiteral("home/u/anew one"))).isDir(); }));
    }

    // A pane that shows no folder creates nothing.
    void createFolderWithoutAListing()
    {
        auto p = openPane(addPeer(QStringLiteral("Linux")), false);
        QVERIFY(p);
        // Turned on before the dialog opens, so that a request to create a folder would be on
        // record.
        m_control.journal(true);
        // Empties the listing in place to get a pane without a folder, while the session stays
        // connected.
        p->controller().directory.update([](FileDirectory &d) { d.clear(); });
        auto done = follow(p->view->showCreateFolderDialog());
        QWidget *dialog = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (dialog = p->dialog()) && dialog->findChild<QLineEdit *>(); }));
        QTest::keyClicks(dialog->findChild<QLineEdit *>(), QStringLiteral("lost"));
        // Return in the field confirms the dialog just as Ok does.
        QTest::keyClick(dialog->findChild<QLineEdit *>(), Qt::Key_Return);
        QVERIFY(p->w->runUntil([&] { return done->done; }));
        // Gives a request that was sent by mistake the time to reach the peer before the journal
        // is read.
        p->w->runFor(300ms);
        QVERIFY(m_control.entriesOf(QStringLiteral("session_create_dir"), p->w->sessionId()).isEmpty());
        m_control.journal(false);
    }

    // Rename is offered from version 1.3.0 on, so 1.3.0 and 1.2.9 test the two sides of the limit.
    void renameOffered_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("offered");
        QTest::newRow("1.3.0") << "1.3.0" << true;
        QTest::newRow("1.4.0") << "1.4.0" << true;
        QTest::newRow("1.2.9") << "1.2.9" << false;
    }
    void renameOffered()
    {
        QFETCH(QString, version);
        QFETCH(bool, offered);
        QVERIFY(seedFile(m_peerRoot->filePath(QStringLiteral("home/u/alpha"))));
        auto p = openPane(addPeer(QStringLiteral("Linux"), {{"version", version}}), false);
        QVERIFY(p);
        // value(0) gives a null pointer for an empty listing, which the next check reports, where
        // at(0) would be invalid.
        const EntryPtr any = p->controller().directory.value().entries.value(0);
        QVERIFY(any);
        QCOMPARE(p->list().contextMenuItems(any), offered ? QStringList{QStringLiteral("Rename")} : QStringList{});
        // A drive cannot be renamed on any version, so this holds for all three rows.
        auto drive = std::make_shared<Entry>();
        drive->entryType = 3;
        QVERIFY(p->list().contextMenuItems(drive).isEmpty());
    }

    // The demo peer on an old version.
    void demoPeerOffersNoRename()
    {
        auto w = std::make_unique<FilesWindow>(m_local->path());
        // This peer is not added by the test: the simulation knows it after a plain reset.
        QVERIFY(w->open(QStringLiteral("100000008")));
        // Declared after the window, so it is destroyed first and takes the view with it while the
        // controllers still exist.
        QWidget host;
        auto *view = new FileManagerView(w->window.engine, w->remote(), w->ffi, &host);
        // The entry need not be in the listing: the menu is decided from its type and the peer's
        // version.
        QVERIFY(view->list()->contextMenuItems(entry(QStringLiteral("x"))).isEmpty());
        w->runFor(1500ms);
    }
};

// A class with Q_OBJECT that is defined in a .cpp file needs its generated moc file included after
// the class, as the last line does.
TAVELIN_TEST(TstFilePane)
#include "tst_file_pane.moc"
