// The address-book dialogs of a main window over the stand-in core against
// the local directory server: tags, adding peers to a book, removal,
// renaming, notes and shared passwords, driven through their controls.
#include "account_window.h"
#include "directory_server.h"
#include "log_capture.h"
#include "test_main.h"

#include "dialogs/address_book_dialogs.h"
#include "dialogs/dialog_text_field.h"
#include "dialogs/password_widget.h"
#include "directory/ab_model.h"
#include "directory/address_book_tag.h"
#include "directory/user_model.h"
#include "home/peer_tab_model.h"
#include "ui/custom_alert_dialog.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/translate.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace quillon;
using namespace quillon::directory;
using namespace tavelin::test;

namespace {

// Entries of extra go in last and replace a default with the same key. Without extra, "p1" becomes
// id "p1" with hostname "host-p1".
QJsonObject bookPeer(const QString &id, const QJsonObject &extra = {})
{
    QJsonObject peer{{QStringLiteral("id"), id}, {QStringLiteral("hostname"), QStringLiteral("host-") + id}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        peer.insert(it.key(), it.value());
    return peer;
}

// Building the peer from JSON lets a test describe it in the same form in which the server stores
// book entries.
PeerPtr peerOf(const QJsonObject &json)
{
    return std::make_shared<Peer>(Peer::fromJson(json));
}

// An action the test lets finish: it waits until open() is called.
struct Gate
{
    // Completing this resumes the coroutine suspended in wait().
    std::shared_ptr<shell::DialogCompleter> opened = std::make_shared<shell::DialogCompleter>();
    // Set before wait() suspends, so a test can tell an action that was never run from one that is
    // being held.
    bool started = false;

    // The coroutine uses this after resuming, so a Gate must outlive every action that waits on
    // it.
    QCoro::Task<void> wait()
    {
        started = true;
        // A local awaiter: GCC 12 destroys a braced temporary in co_await twice.
        shell::DialogCompleter::Awaiter awaiter{opened};
        co_await awaiter;
    }
    void open() { opened->complete(std::nullopt); }
};

} // namespace

// Each test gets a fresh server, window and overlay from init(). It opens a dialog inside the
// overlay, finds the controls by object name, clicks or types, and then checks the toasts, the
// model and the requests the server recorded. cleanup() takes everything down in a fixed order.
class TstAbDialogs : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<DirectoryServer> m_server;
    std::unique_ptr<AccountWindow> m_window;
    std::unique_ptr<QWidget> m_overlay;
    // The guid of ann's own book, which ends the request paths that the tests look up.
    QString m_personal;

    session::FFI &ffi() { return *m_window->session; }
    AbModel &ab() { return *m_window->session->abModel; }
    QuillonImpl &core() { return m_window->core(); }
    shell::OverlayDialogManager &manager() { return ffi().dialogManager(); }
    void setLocal(const char *key, const QString &value) { await(core().mainSetLocalOption(QLatin1String(key), value)); }
    void setTab(PeerTabIndex tab) { m_window->engine.registry().find<home::PeerTabModel>()->setCurrentTab(int(tab)); }

    // Signs in without the login dialog: a token issued by the server goes straight into the local
    // options, and the model is told the user name. Shared books and their peers are added before
    // this call so that the pull brings them in. A failing QTRY_VERIFY leaves only this helper,
    // not the test that called it.
    void signInAndPull()
    {
        setLocal("access_token", m_server->issueToken(QStringLiteral("ann")));
        ffi().userModel->userName.set(QStringLiteral("ann"));
        await(ab().pullAb(ForcePullAb::listAndCurrent));
        QTRY_VERIFY(!ab().current().pullBusy);
        m_window->settle();
    }
    // The book belongs to ben and is shared with ann under the given rule; the result is its guid.
    // In these tests a book with rule 1 is not offered for adding peers, while books with rule 2
    // or 3 are.
    QString sharedBook(const QString &name, int rule)
    {
        return m_server->addSharedBook(name, QStringLiteral("ben"), QJsonValue(), {{QStringLiteral("ann"), rule}});
    }
    // Switching starts a pull of the book, so this waits for it to end before a test reads peers
    // or tags.
    void useBook(const QString &name)
    {
        await(ab().setCurrentName(name));
        QTRY_VERIFY(!ab().current().pullBusy);
        QCOMPARE(ab().currentBookName.value(), name);
    }

    // Searches the whole overlay and gives null when nothing matches. Dialogs share names such as
    // "OK" and "name", so a test must let one dialog go before it looks for controls of the next.
    template<typename T = QWidget>
    T *find(const QString &name) const
    {
        return m_overlay->findChild<T *>(name);
    }
    QPushButton *button(const char *name) const { return find<QPushButton>(QLatin1String(name)); }
    // Gives one entry per label, so comparing with a one-element list also proves that the toast
    // was shown just once.
    QStringList toasts(const char *name) const
    {
        QStringList texts;
        for (const QLabel *label : m_overlay->findChildren<QLabel *>(QLatin1String(name)))
            texts.append(label->text());
        return texts;
    }
    // Empty when no title label exists, so a comparison fails plainly instead of reading through a
    // null pointer.
    QString title() const
    {
        const auto *label = find<QLabel>(QStringLiteral("dialogTitle"));
        return label ? label->property("fullText").toString() : QString();
    }
    // One object per recorded request, so the size is the number of calls made. A body that is not
    // a JSON object comes out as an empty object.
    QList<QJsonObject> bodies(const char *method, const QString &path) const
    {
        QList<QJsonObject> out;
        for (const auto &request : m_server->requestsTo(method, path))
            out.append(QJsonDocument::fromJson(request.body).object());
        return out;
    }
    // Waits until every dialog of the window is gone, widgets included.
    bool noDialog()
    {
        // Widgets count as well as tags: a closed dialog whose widgets linger could answer the
        // next find() with a stale control.
        return QTest::qWaitFor([this] {
            return manager().tags().isEmpty() && m_overlay->findChildren<shell::CustomAlertDialog *>().isEmpty();
        }, 5000);
    }

private Q_SLOTS:
    void init()
    {
        m_server = std::make_unique<DirectoryServer>();
        QVERIFY(m_server->start());
        m_server->addUser(DirectoryServer::User::make(QStringLiteral("ann"), QStringLiteral("ann-pass-1")));
        m_server->addUser(DirectoryServer::User::make(QStringLiteral("ben"), QStringLiteral("ben-pass-2")));
        m_personal = m_server->personalBook(QStringLiteral("ann"));
        // The order work, home, lab matters: the chips in the tag dialog and the tag list after a
        // rename are compared in it.
        m_server->addBookTag(m_personal, QStringLiteral("work"), 0xFF112233);
        m_server->addBookTag(m_personal, QStringLiteral("home"), 0xFF445566);
        m_server->addBookTag(m_personal, QStringLiteral("lab"), 0xFF778899);
        // p1 carries a note for the note test and p2 has none. The delete test relies on there
        // being exactly these two peers.
        m_server->addBookPeer(m_personal, bookPeer(QStringLiteral("p1"), {{QStringLiteral("note"), QStringLiteral("old note")}}));
        m_server->addBookPeer(m_personal, bookPeer(QStringLiteral("p2")));
        m_window = std::make_unique<AccountWindow>();
        shell::useCoreTranslations(m_window->engine);
        await(core().mainSetOption(QStringLiteral("api-server"), m_server->url()));
        setLocal("enable-http-through-core", QStringLiteral("N"));
        // Token, user info, chosen book and cached address book are emptied, so that a test starts
        // signed out whatever the one before it stored.
        setLocal("access_token", QString());
        setLocal("user_info", QString());
        await(core().setLocalUiOption(QStringLiteral("current-ab-name"), QString()));
        await(core().mainClearAb());
        m_overlay = std::make_unique<QWidget>();
        m_overlay->resize(800, 600);
        m_overlay->show();
        // Several tests wait for keyboard focus and send mouse clicks, which need a window that is
        // really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(m_overlay.get()));
        shell::setRootOverlay(m_window->engine, m_overlay.get());
        setTab(PeerTabIndex::recent);
    }
    // The order matters. Dialogs close first, then running work and HTTP requests get time to end
    // while the window and server still exist. The overlay is detached from the engine before its
    // widget is deleted, and the server goes last.
    void cleanup()
    {
        manager().dismissAll();
        QCoreApplication::processEvents();
        m_window->settle();
        QTRY_COMPARE_WITH_TIMEOUT(shell::httpRequestsInFlight(m_window->engine), 0, 10000);
        shell::setRootOverlay(m_window->engine, nullptr);
        m_window.reset();
        m_overlay.reset();
        m_server.reset();
    }

    // ---- adding peers ----

    void lonePersonalBookAddsWithoutDialog()
    {
        signInAndPull();
        // With a single book there is nothing to choose, which is the condition for skipping the
        // dialog.
        QCOMPARE(ab().addressBookNames(), QStringList{kPersonalAbName});
        // The hash and password are planted to show that they are left out of the request, while
        // the alias must be sent.
        auto peer = peerOf(bookPeer(QStringLiteral("n1"), {{QStringLiteral("hash"), QStringLiteral("h-secret")},
                                                          {QStringLiteral("password"), QStringLiteral("pw-secret")},
                                                          {QStringLiteral("alias"), QStringLiteral("New one")}}));
        // This call can be awaited because no dialog opens that would need a click from the test.
        await(dialogs::addPeersToAbDialog(ffi(), {peer}));
        QVERIFY(manager().tags().isEmpty());
        QCOMPARE(toasts("toast"), QStringList{QStringLiteral("Successful")});
        const auto added = bodies("POST", QStringLiteral("/api/ab/peer/add/") + m_personal);
        QCOMPARE(added.size(), 1);
        QCOMPARE(added[0].value(QLatin1String("alias")).toString(), QStringLiteral("New one"));
        QVERIFY(!added[0].contains(QLatin1String("hash")));
        QVERIFY(!added[0].contains(QLatin1String("password")));
    }

    // On the recent tab every writable book is offered and the current one is preselected. On the
    // address-book tab the peers already come from the current book, so "Lab" drops out and only
    // the personal book is left.
    void booksOffered_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QString>("chosen");
        // The current book is "Lab"; "Team" is read-only.
        QTest::newRow("recent tab") << int(PeerTabIndex::recent) << QStringList{QStringLiteral("My address book"), QStringLiteral("Lab")}
                                    << QStringLiteral("Lab");
        QTest::newRow("address-book tab") << int(PeerTabIndex::ab) << QStringList{QStringLiteral("My address book")}
                                          << QStringLiteral("My address book");
    }
    void booksOffered()
    {
        QFETCH(int, tab);
        QFETCH(QStringList, offered);
        QFETCH(QString, chosen);
        // Only Lab's guid is kept, because Team must not turn up in the list or in a request.
        const QString lab = sharedBook(QStringLiteral("Lab"), 2);
        sharedBook(QStringLiteral("Team"), 1);
        signInAndPull();
        useBook(QStringLiteral("Lab"));
        setTab(PeerTabIndex(tab));
        // Not awaited: the test itself has to press the button that ends the dialog.
        dialogs::addPeersToAbDialog(ffi(), {peerOf(bookPeer(QStringLiteral("n1")))});
        QTRY_VERIFY(find<QComboBox>(QStringLiteral("books")));
        auto *books = find<QComboBox>(QStringLiteral("books"));
        QStringList items;
        // The item data holds the book's name, which is also what chosen is compared with.
        for (int i = 0; i < books->count(); ++i)
            items.append(books->itemData(i).toString());
        QCOMPARE(items, offered);
        QCOMPARE(books->currentData().toString(), chosen);
        QCOMPARE(title(), QStringLiteral("Add to address book"));
        QVERIFY(find(QStringLiteral("titleIcon")));

        // OK adds to the chosen book, shows "Successful" and closes.
        QTest::mouseClick(button("OK"), Qt::LeftButton);
        QVERIFY(noDialog());
        QCOMPARE(toasts("toast"), QStringList{QStringLiteral("Successful")});
        // Turns the chosen name into the guid in the request path, so the check fails if the peer
        // went to the other book.
        const QString guid = chosen == QLatin1String("Lab") ? lab : m_personal;
        QCOMPARE(bodies("POST", QStringLiteral("/api/ab/peer/add/") + guid).size(), 1);
    }

    // The personal book is the current one and is left out on this tab, and Team is read-only.
    // Nothing remains to offer, so the call logs a line and returns without a dialog, a toast or a
    // request.
    void onlyWritableBookShownOpensNothing()
    {
        sharedBook(QStringLiteral("Team"), 1);
        signInAndPull();
        QCOMPARE(ab().currentBookName.value(), kPersonalAbName);
        setTab(PeerTabIndex::ab);
        // The expected line is logged at debug level, so its category is switched on before the
        // call and the rule is dropped again afterwards.
        QLoggingCategory::setFilterRules(QStringLiteral("tavelin.dialogs.debug=true"));
        tavelin::test::LogCapture log;
        await(dialogs::addPeersToAbDialog(ffi(), {peerOf(bookPeer(QStringLiteral("n1")))}));
        QLoggingCategory::setFilterRules(QString());
        QVERIFY(log.contains(QStringLiteral("no address book to add peers to, should not happen")));
        QVERIFY(manager().tags().isEmpty());
        QVERIFY(toasts("toast").isEmpty());
        QVERIFY(m_server->requestsTo("POST", QStringLiteral("/api/ab/peer/add/*")).isEmpty());
    }

    void typedTextThatIsNoEntryAddsNothing()
    {
        const QString lab = sharedBook(QStringLiteral("Lab"), 3);
        signInAndPull();
        // A shared book keeps shared passwords, never our hashes: neither goes.
        auto peer = peerOf(bookPeer(QStringLiteral("n1"), {{QStringLiteral("hash"), QStringLiteral("h-secret")},
                                                          {QStringLiteral("password"), QStringLiteral("pw-secret")}}));
        dialogs::addPeersToAbDialog(ffi(), {peer});
        QTRY_VERIFY(find<QComboBox>(QStringLiteral("books")));
        auto *books = find<QComboBox>(QStringLiteral("books"));
        books->lineEdit()->selectAll();
        // "La" is the beginning of a real entry. The error shows that a partial name is neither
        // completed to "Lab" nor replaced by the entry selected before.
        QTest::keyClicks(books->lineEdit(), QStringLiteral("La"));
        QTest::mouseClick(button("OK"), Qt::LeftButton);
        QTRY_COMPARE(toasts("redToast"), QStringList{QStringLiteral("illegal address book name: La")});
        // The dialog stays open after the error, so the choice can be corrected in place.
        QVERIFY(!manager().tags().isEmpty());
        QVERIFY(m_server->requestsTo("POST", QStringLiteral("/api/ab/peer/add/*")).isEmpty());

        // Picking the entry makes it the book; Enter adds.
        books->setCurrentIndex(books->findData(QStringLiteral("Lab")));
        QCOMPARE(books->currentText(), QStringLiteral("Lab"));
        // Enter in the combo box's line edit submits just as OK does.
        QTest::keyClick(books->lineEdit(), Qt::Key_Return);
        QVERIFY(noDialog());
        const auto added = bodies("POST", QStringLiteral("/api/ab/peer/add/") + lab);
        QCOMPARE(added.size(), 1);
        QVERIFY(!added[0].contains(QLatin1String("hash")));
        QVERIFY(!added[0].contains(QLatin1String("password")));
    }

    void modelErrorKeepsDialog()
    {
        sharedBook(QStringLiteral("Lab"), 2);
        signInAndPull();
        // The fault answers with status 200 and an error in the body, so the model has to look
        // into the body to notice the failure.
        DirectoryServer::Fault refused = faultOn("POST", "/api/ab/peer/add/*");
        refused.status = 200;
        refused.body = QByteArrayLiteral(R"({"error":"The book is locked"})");
        m_server->addFault(refused);
        dialogs::addPeersToAbDialog(ffi(), {peerOf(bookPeer(QStringLiteral("n1")))});
        QTRY_VERIFY(button("OK"));
        QTest::mouseClick(button("OK"), Qt::LeftButton);
        // The server's own words reach the user unchanged.
        QTRY_COMPARE(toasts("redToast"), QStringList{QStringLiteral("The book is locked")});
        QVERIFY(!manager().tags().isEmpty());
        QVERIFY(toasts("toast").isEmpty());
        // The progress bar is hidden again after the failure, which leaves the dialog ready for
        // another try. The toast may come first, hence the wait.
        QTRY_VERIFY(!find(QStringLiteral("progress"))->isVisible());
    }

    // ---- tags ----

    void editTagsHandsTheSelection()
    {
        signInAndPull();
        Gate gate;
        QStringList handed{QStringLiteral("none yet")};
        // The action records what it was handed, then stops at the gate before it changes p2. That
        // gives the test a moment in which the dialog is submitted but its action is unfinished.
        dialogs::editAbTagDialog(ffi(), {QStringLiteral("home")}, [&](QStringList tags) -> QCoro::Task<void> {
            handed = tags;
            co_await gate.wait();
            const QStringList ids{QStringLiteral("p2")};
            co_await ab().changeTagForPeers(ids, tags);
        });
        QTRY_VERIFY(find<AddressBookTag>(QStringLiteral("tag:work")));
        QCOMPARE(title(), QStringLiteral("Edit Tag"));
        QStringList chips;
        // The search starts at the "tags" container, so only the chips of this dialog are
        // collected.
        for (auto *chip : find(QStringLiteral("tags"))->findChildren<AddressBookTag *>())
            chips.append(chip->name());
        QCOMPARE(chips, (QStringList{QStringLiteral("work"), QStringLiteral("home"), QStringLiteral("lab")}));
        auto *work = find<AddressBookTag>(QStringLiteral("tag:work"));
        auto *home = find<AddressBookTag>(QStringLiteral("tag:home"));
        QVERIFY(home->isSelected());
        QVERIFY(!work->isSelected());
        // A click toggles a chip. Starting from home alone, clicking work and then home leaves
        // work alone.
        QTest::mouseClick(work, Qt::LeftButton);
        QTest::mouseClick(home, Qt::LeftButton);
        QVERIFY(work->isSelected());
        QVERIFY(!home->isSelected());

        QTest::mouseClick(button("OK"), Qt::LeftButton);
        // There is no waiting here: the click itself must run the action as far as its first
        // suspension.
        QCOMPARE(handed, QStringList{QStringLiteral("work")});
        QVERIFY(gate.started);
        QVERIFY(find(QStringLiteral("progress"))->isVisible());
        // Open until the action completes.
        QTest::qWait(50);
        QVERIFY(!manager().tags().isEmpty());
        gate.open();
        QVERIFY(noDialog());
        // The selection replaces the peer's tags, so p2 ends up with just "work".
        QCOMPARE(ab().getPeerTags(QStringLiteral("p2")), QStringList{QStringLiteral("work")});
    }

    // ---- rename ----

    void renameTag_data()
    {
        // A row with an error expects the dialog to stay open. Without an error, an empty
        // renamedTo means that it closes and sends nothing, and any other value is the name that
        // must reach the server.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("renamedTo");
        QTest::newRow("empty") << QString() << QStringLiteral("Can not be empty") << QString();
        QTest::newRow("blanks") << QStringLiteral("   ") << QStringLiteral("Can not be empty") << QString();
        QTest::newRow("another tag") << QStringLiteral("home") << QStringLiteral("Already exists") << QString();
        QTest::newRow("its own name") << QStringLiteral("work") << QString() << QString();
        // Blanks around the name are trimmed, so "  office " is sent as "office".
        QTest::newRow("a new name") << QStringLiteral("  office ") << QString() << QStringLiteral("office");
    }
    void renameTag()
    {
        QFETCH(QString, typed);
        QFETCH(QString, error);
        QFETCH(QString, renamedTo);
        signInAndPull();
        dialogs::renameAbTagDialog(ffi(), QStringLiteral("work"));
        QTRY_VERIFY(find<dialogs::DialogTextField>(QStringLiteral("name")));
        auto *field = find<dialogs::DialogTextField>(QStringLiteral("name"));
        QCOMPARE(field->controller()->text(), QStringLiteral("work"));
        QCOMPARE(title(), QStringLiteral("Rename"));
        // Checked only on submit.
        field->controller()->setText(typed);
        // Setting the text alone raises no error, even for a value that submitting will refuse.
        QVERIFY(!field->errorText());
        QTest::keyClick(field->lineEdit(), Qt::Key_Return);
        if (!error.isEmpty()) {
            // The error shows in the field, the dialog stays, and the server hears nothing.
            QTRY_COMPARE(field->errorText(), std::optional<QString>(error));
            QVERIFY(!manager().tags().isEmpty());
            QVERIFY(m_server->requestsTo("PUT", QStringLiteral("/api/ab/tag/rename/*")).isEmpty());
            return;
        }
        QVERIFY(noDialog());
        if (renamedTo.isEmpty()) {
            // Pending work is run first, so a request that starts late would be caught by the next
            // check.
            m_window->settle();
            QVERIFY(m_server->requestsTo("PUT", QStringLiteral("/api/ab/tag/rename/*")).isEmpty());
            return;
        }
        // The renamed tag keeps its place: work, home, lab becomes office, home, lab.
        QTRY_COMPARE(ab().current().bookTags.value(), (QStringList{QStringLiteral("office"), QStringLiteral("home"), QStringLiteral("lab")}));
        const auto renames = bodies("PUT", QStringLiteral("/api/ab/tag/rename/") + m_personal);
        QCOMPARE(renames.size(), 1);
        QCOMPARE(renames[0].value(QLatin1String("new")).toString(), QStringLiteral("office"));
    }

    // Unlike the tag dialog, this one accepts an empty name. Two blanks are trimmed to an empty
    // string and passed on, and onCancel is not run on OK.
    void aliasRenameHasNoValidator()
    {
        signInAndPull();
        std::optional<QString> renamed;
        int cancelled = 0;
        dialogs::RenameDialogOptions options;
        options.onCancel = [&cancelled] { ++cancelled; };
        dialogs::renameDialog(ffi(), QStringLiteral("Old alias"), [&renamed](QString name) { renamed = name; }, options);
        QTRY_VERIFY(find<dialogs::DialogTextField>(QStringLiteral("name")));
        find<dialogs::DialogTextField>(QStringLiteral("name"))->controller()->setText(QStringLiteral("  "));
        QTest::mouseClick(button("OK"), Qt::LeftButton);
        // The optional must hold an empty string. Without a value it would mean that the callback
        // was not called.
        QCOMPARE(renamed, std::optional<QString>(QString()));
        QVERIFY(noDialog());
        QCOMPARE(cancelled, 0);

        // Escape runs onCancel and nothing else.
        renamed.reset();
        dialogs::renameDialog(ffi(), QStringLiteral("Old alias"), [&renamed](QString name) { renamed = name; }, options);
        QTRY_VERIFY(find<dialogs::DialogTextField>(QStringLiteral("name")));
        // The field takes focus some time after it appears, so the key is held back until then.
        QTRY_VERIFY(find<dialogs::DialogTextField>(QStringLiteral("name"))->lineEdit()->hasFocus());
        QTest::keyClick(find<dialogs::DialogTextField>(QStringLiteral("name"))->lineEdit(), Qt::Key_Escape);
        QVERIFY(noDialog());
        QCOMPARE(cancelled, 1);
        QVERIFY(!renamed);
    }

    // ---- delete ----

    void deletePeerTitle_data()
    {
        // An alias wins over the id. An id made of digits is grouped in threes from the right, so
        // "1234567" becomes "1 234 567", and an id with other characters is shown as it is.
        QTest::addColumn<QString>("alias");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("title");
        QTest::newRow("alias") << QStringLiteral("Office PC") << QStringLiteral("123456789") << QStringLiteral("Delete \"Office PC\"?");
        QTest::newRow("no alias") << QString() << QStringLiteral("1234567") << QStringLiteral("Delete \"1 234 567\"?");
        QTest::newRow("named id") << QString() << QStringLiteral("office-pc") << QStringLiteral("Delete \"office-pc\"?");
    }
    void deletePeerTitle()
    {
        QFETCH(QString, alias);
        QFETCH(QString, id);
        QFETCH(QString, title);
        Peer peer;
        peer.id = id;
        peer.alias = alias;
        QCOMPARE(dialogs::deletePeerTitle(m_window->engine, peer), title);
    }

    // Goes through three endings with real deletes on the server: cancelled, confirmed, and
    // dismissed while the action is still held at its gate.
    void deleteWaitsForItsAction()
    {
        signInAndPull();
        Gate gate;
        // Kept in a variable because two dialogs use it. Cancelling the first leaves the gate
        // untouched for the second.
        auto action = [&]() -> QCoro::Task<void> {
            co_await gate.wait();
            const QStringList ids{QStringLiteral("p2")};
            co_await ab().deletePeers(ids);
        };
        Peer peer;
        peer.id = QStringLiteral("p2");
        const QString text = dialogs::deletePeerTitle(m_window->engine, peer);

        // Cancel runs nothing.
        dialogs::deleteConfirmDialog(ffi(), action, text);
        QTRY_VERIFY(button("Cancel"));
        QCOMPARE(title(), QStringLiteral("Delete \"p2\"?"));
        QTest::mouseClick(button("Cancel"), Qt::LeftButton);
        QVERIFY(noDialog());
        QVERIFY(!gate.started);

        dialogs::deleteConfirmDialog(ffi(), action, text);
        QTRY_VERIFY(button("OK"));
        QTest::mouseClick(button("OK"), Qt::LeftButton);
        QVERIFY(gate.started);
        // Gives the dialog time to close too early, which it must not do while the action is held.
        QTest::qWait(50);
        QVERIFY(!manager().tags().isEmpty());
        gate.open();
        QVERIFY(noDialog());
        // The book started with p1 and p2, so one peer is left once p2 is deleted.
        QCOMPARE(m_server->bookPeers(m_personal).size(), 1);

        // Closed from outside while its action runs: the action still ends,
        // with what it captured.
        Gate late;
        // Set at the very end of the action, so it proves that the coroutine ran to its last line
        // and not just to the request.
        bool ended = false;
        const QString id = QStringLiteral("p1");
        // id is held by value in the closure and read only after the gate opens. By then the
        // dialog is gone, so the closure has to outlive it for p1 to be deleted.
        dialogs::deleteConfirmDialog(ffi(), [&late, &ended, id, this]() -> QCoro::Task<void> {
            co_await late.wait();
            const QStringList ids{id};
            co_await ab().deletePeers(ids);
            ended = true;
        }, text);
        QTRY_VERIFY(button("OK"));
        QTest::mouseClick(button("OK"), Qt::LeftButton);
        QVERIFY(late.started);
        // The dialog goes while the action is suspended; the gate is opened only after its widgets
        // have disappeared.
        manager().dismissAll();
        QVERIFY(noDialog());
        late.open();
        QTRY_VERIFY(m_server->bookPeers(m_personal).isEmpty());
        // The delete pulls the book again after the server's answer: the
        // window must outlive that too.
        QTRY_VERIFY(ended);
    }

    // ---- note ----

    void noteIsCutAt300AndStoredAsTyped()
    {
        signInAndPull();
        dialogs::editAbPeerNoteDialog(ffi(), QStringLiteral("p1"));
        QTRY_VERIFY(find<QPlainTextEdit>(QStringLiteral("note")));
        auto *note = find<QPlainTextEdit>(QStringLiteral("note"));
        QCOMPARE(note->toPlainText(), QStringLiteral("old note"));
        QCOMPARE(title(), QStringLiteral("Edit note"));
        QTRY_VERIFY(note->hasFocus());

        // Typing stops at 300.
        note->selectAll();
        // Of 310 typed characters the last 10 are refused.
        QTest::keyClicks(note, QString(310, QLatin1Char('a')));
        QCOMPARE(note->toPlainText(), QString(300, QLatin1Char('a')));
        // A paste takes only the room left, also in the middle of the text.
        note->setPlainText(QString(295, QLatin1Char('b')));
        // The 295 characters leave room for 5. Pasting 20 at position 10 therefore keeps 5 of
        // them: 10 + 5 + 285 = 300, and the text behind the cursor is not pushed out.
        QTextCursor cursor = note->textCursor();
        cursor.setPosition(10);
        note->setTextCursor(cursor);
        QApplication::clipboard()->setText(QString(20, QLatin1Char('c')));
        note->paste();
        QCOMPARE(note->toPlainText(), QString(10, QLatin1Char('b')) + QString(5, QLatin1Char('c')) + QString(285, QLatin1Char('b')));
        // Three lines fit; Enter is a line break, not OK.
        note->setPlainText(QString());
        // The blanks at both ends are deliberate: a note is sent untrimmed, unlike a tag name.
        QTest::keyClicks(note, QStringLiteral("  first"));
        QTest::keyClick(note, Qt::Key_Return);
        QTest::keyClicks(note, QStringLiteral("second  "));
        QVERIFY(!manager().tags().isEmpty());

        QTest::mouseClick(button("OK"), Qt::LeftButton);
        QVERIFY(noDialog());
        const auto updates = bodies("PUT", QStringLiteral("/api/ab/peer/update/") + m_personal);
        QCOMPARE(updates.size(), 1);
        QCOMPARE(updates[0].value(QLatin1String("note")).toString(), QStringLiteral("  first\nsecond  "));
        // The model must hold the new note too, not only the server.
        QCOMPARE(ab().getPeerNote(QStringLiteral("p1")), QStringLiteral("  first\nsecond  "));
    }

    // ---- shared password ----

    void sharedPasswordOkFollowsTheField_data()
    {
        // The warning goes with the book being shown.
        QTest::addColumn<bool>("shared");
        QTest::newRow("shared book shown") << true;
        QTest::newRow("own book shown") << false;
    }
    void sharedPasswordOkFollowsTheField()
    {
        QFETCH(bool, shared);
        const QString lab = sharedBook(QStringLiteral("Lab"), 2);
        m_server->addBookPeer(lab, bookPeer(QStringLiteral("s1")));
        signInAndPull();
        useBook(QStringLiteral("Lab"));
        // The peer is taken while Lab is shown, and a switch to the personal book comes after. The
        // dialog is given Lab by name, so the update goes to Lab in both rows.
        const PeerPtr peer = ab().find(QStringLiteral("s1"));
        QVERIFY(peer);
        if (!shared)
            useBook(kPersonalAbName);
        // Every category of the program is switched on, so the search for the password at the end
        // covers debug output as well.
        QLoggingCategory::setFilterRules(QStringLiteral("tavelin.*=true"));
        tavelin::test::LogCapture log;
        dialogs::setSharedAbPasswordDialog(ffi(), QStringLiteral("Lab"), peer);
        QTRY_VERIFY(find<dialogs::PasswordWidget>(QStringLiteral("password")));
        auto *field = find<dialogs::PasswordWidget>(QStringLiteral("password"));
        QCOMPARE(title(), QStringLiteral("Set shared password"));
        QVERIFY(!button("Remove"));
        // The warning must be there exactly when the shared book is the one shown.
        QCOMPARE(find(QStringLiteral("shareWarning")) != nullptr, shared);
        QVERIFY(field->field()->obscureText());

        QLineEdit *edit = field->field()->lineEdit();
        QTRY_VERIFY(edit->hasFocus());
        QVERIFY(!button("OK")->isEnabled());
        // Enter on the empty field does nothing. One character enables OK and deleting it disables
        // OK again, so the state follows each edit. The second Enter checks the field once it has
        // been emptied by hand.
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::keyClick(edit, Qt::Key_X);
        QVERIFY(button("OK")->isEnabled());
        QTest::keyClick(edit, Qt::Key_Backspace);
        QVERIFY(!button("OK")->isEnabled());
        QTest::keyClick(edit, Qt::Key_Return);
        QCoreApplication::processEvents();
        QVERIFY(!manager().tags().isEmpty());

        // Blanks belong to a password, so they must arrive at the server as typed.
        QTest::keyClicks(edit, QStringLiteral(" s3cret pw "));
        QTest::keyClick(edit, Qt::Key_Return);
        QVERIFY(noDialog());
        QTRY_COMPARE(toasts("toast"), QStringList{QStringLiteral("Successful")});
        const auto updates = bodies("PUT", QStringLiteral("/api/ab/peer/update/") + lab);
        QCOMPARE(updates.size(), 1);
        QCOMPARE(updates[0].value(QLatin1String("password")).toString(), QStringLiteral(" s3cret pw "));
        QLoggingCategory::setFilterRules(QString());
        // The password's distinctive middle part is searched for, so a line that logged it without
        // the outer blanks would be found too.
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(QLatin1String("s3cret")), qPrintable(line));
    }

    void removeOnlyWhenThePeerHasAPassword()
    {
        const QString lab = sharedBook(QStringLiteral("Lab"), 2);
        // An existing password changes the dialog: the title becomes "Change Password" and a
        // Remove button is there.
        m_server->addBookPeer(lab, bookPeer(QStringLiteral("s1"), {{QStringLiteral("password"), QStringLiteral("old-pw")}}));
        signInAndPull();
        useBook(QStringLiteral("Lab"));
        dialogs::setSharedAbPasswordDialog(ffi(), QStringLiteral("Lab"), ab().find(QStringLiteral("s1")));
        QTRY_VERIFY(button("Remove"));
        QCOMPARE(title(), QStringLiteral("Change Password"));
        QTest::mouseClick(button("Remove"), Qt::LeftButton);
        QVERIFY(noDialog());
        const auto updates = bodies("PUT", QStringLiteral("/api/ab/peer/update/") + lab);
        QCOMPARE(updates.size(), 1);
        // Compared as a JSON value and not through toString(), which would also give an empty
        // string for an absent key. Removing means sending the key with an empty string.
        QCOMPARE(updates[0].value(QLatin1String("password")), QJsonValue(QString()));
        // The peer is looked up anew on each try, with a guard against null, because the book may
        // be reloading while this polls.
        QTRY_VERIFY(ab().find(QStringLiteral("s1")) && ab().find(QStringLiteral("s1"))->password.isEmpty());
    }

    // In contrast to adding peers, a failed password change closes the dialog. What must not
    // happen is a toast that claims success.
    void failedPasswordChangeClosesWithoutSuccess()
    {
        const QString lab = sharedBook(QStringLiteral("Lab"), 2);
        m_server->addBookPeer(lab, bookPeer(QStringLiteral("s1")));
        signInAndPull();
        useBook(QStringLiteral("Lab"));
        DirectoryServer::Fault failing = faultOn("PUT", "/api/ab/peer/update/*");
        failing.status = 500;
        m_server->addFault(failing);
        dialogs::setSharedAbPasswordDialog(ffi(), QStringLiteral("Lab"), ab().find(QStringLiteral("s1")));
        QTRY_VERIFY(find<dialogs::PasswordWidget>(QStringLiteral("password")));
        QTest::keyClicks(find<dialogs::PasswordWidget>(QStringLiteral("password"))->field()->lineEdit(), QStringLiteral("pw"));
        QTest::mouseClick(button("OK"), Qt::LeftButton);
        QVERIFY(noDialog());
        // Lets remaining work finish, so that a success toast shown late would be seen.
        m_window->settle();
        QVERIFY(!toasts("toast").contains(QStringLiteral("Successful")));
    }
};

// The class has Q_OBJECT in a .cpp file, so the moc output has to be included after it in this
// same file.
TAVELIN_TEST(TstAbDialogs)
#include "tst_ab_dialogs.moc"
