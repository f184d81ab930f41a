// Directory listings (strict parsing, sorting), paths of both styles and
// the selection of a pane.
#include "test_main.h"

#include "files/event_values.h"
#include "files/file_directory.h"
#include "files/path_util.h"
#include "files/selected_items.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTest>

#include <optional>

using namespace quillon::files;

namespace {

// Writes the four keys that an entry must have. Type 4 is a file, so a test that cares only about
// names can leave the rest out; failure cases remove or replace one key.
QJsonObject listingEntry(const QString &name, qint64 type = 4, qint64 size = 0, qint64 modified = 0)
{
    return {{"entry_type", type}, {"modified_time", modified}, {"name", name}, {"size", size}};
}

QString listingText(const QJsonObject &listing)
{
    return QString::fromUtf8(QJsonDocument(listing).toJson(QJsonDocument::Compact));
}

// Gives the order of the rows as text, so that a failed comparison shows names and not pointers.
QStringList sortedNames(const FileDirectory &listing)
{
    QStringList out;
    for (const EntryPtr &e : listing.entries)
        out.append(e->name);
    return out;
}

// A listing of folders (type 0), a drive (3) and files (4), each with a
// size and a time of its own.
FileDirectory mixedListing()
{
    // The order here fits none of the sorts, so a sort that does nothing is noticed. The files
    // differ in size and all rows differ in time, which leaves one right answer for those keys;
    // the mixed case of the names and extensions shows whether case counts.
    const QJsonArray entries{
        listingEntry("beta", 0, 0, 50),        listingEntry("Alpha", 0, 0, 10),      listingEntry("C:", 3, 0, 5),
        listingEntry("b.txt", 4, 300, 40),     listingEntry("a.TXT", 4, 100, 20),    listingEntry("archive", 4, 200, 30),
        listingEntry("a.tar.GZ", 4, 50, 60),   listingEntry("z.doc", 4, 1000, 1),
    };
    return FileDirectory::fromJson({{"id", 0}, {"path", "/x"}, {"entries", entries}});
}

} // namespace

class TstListings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each failing row departs from the good one in a single point, so it fails for the reason its
    // name gives. An empty list of entries is a valid empty folder, whereas a missing list is an
    // error.
    void parsing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        const QJsonArray one{listingEntry("a")};
        QTest::newRow("good") << listingText({{"id", 0}, {"path", "/"}, {"entries", one}}) << true;
        QTest::newRow("no entries at all") << listingText({{"id", 0}, {"path", "/"}, {"entries", QJsonArray()}}) << true;
        QTest::newRow("a job's listing") << listingText({{"id", 7}, {"path", "/"}, {"entries", one}}) << true;
        QTest::newRow("without entries") << listingText({{"id", 0}, {"path", "/"}}) << false;
        QTest::newRow("id as text") << listingText({{"id", "1"}, {"path", "/"}, {"entries", one}}) << false;
        QTest::newRow("id with a fraction") << listingText({{"id", 1.5}, {"path", "/"}, {"entries", one}}) << false;
        QTest::newRow("path as number") << listingText({{"id", 0}, {"path", 3}, {"entries", one}}) << false;
        QTest::newRow("entries as object") << listingText({{"id", 0}, {"path", "/"}, {"entries", QJsonObject()}}) << false;
        // The faulty entry stands second, after a good one: a single bad entry refuses the whole
        // listing and is not just left out.
        QJsonObject noSize = listingEntry("a");
        noSize.remove(QStringLiteral("size"));
        QTest::newRow("an entry without size")
            << listingText({{"id", 0}, {"path", "/"}, {"entries", QJsonArray{listingEntry("b"), noSize}}}) << false;
        QTest::newRow("a size with a fraction")
            << listingText({{"id", 0}, {"path", "/"}, {"entries", QJsonArray{QJsonObject{{"entry_type", 4}, {"modified_time", 0}, {"name", "a"}, {"size", 1.5}}}}})
            << false;
        QTest::newRow("a name as number")
            << listingText({{"id", 0}, {"path", "/"}, {"entries", QJsonArray{QJsonObject{{"entry_type", 4}, {"modified_time", 0}, {"name", 5}, {"size", 0}}}}})
            << false;
        QTest::newRow("a time with a fraction")
            << listingText({{"id", 0}, {"path", "/"}, {"entries", QJsonArray{QJsonObject{{"entry_type", 4}, {"modified_time", 0.25}, {"name", "a"}, {"size", 0}}}}})
            << false;
        QTest::newRow("not JSON") << QStringLiteral("{\"id\": 0,") << false;
        // Valid JSON, but the top level has to be an object.
        QTest::newRow("a list") << QStringLiteral("[]") << false;
    }
    void parsing()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        bool parsed = true;
        // Only FileError counts as a refusal; another exception would leave the function and fail
        // the test. The entries of an accepted listing have no path yet, since parsing fills in
        // only what the text holds and format() adds the paths later.
        try {
            const FileDirectory listing = FileDirectory::fromJsonText(text);
            for (const EntryPtr &e : listing.entries)
                QVERIFY(e->path.isEmpty());
        } catch (const FileError &) {
            parsed = false;
        }
        QCOMPARE(parsed, ok);
    }

    // Listings as the core writes them are read by a fast path of their own;
    // whatever it reads must come out as the full JSON parser has it.
    void fastPathAgreesWithParser_data()
    {
        QTest::addColumn<QString>("text");
        // One entry as compact text, put into several rows below with %1. The rows do not say
        // whether a text is valid; the test asks the full parser for that.
        const QString e = QStringLiteral("{\"entry_type\":4,\"modified_time\":1714568645,\"name\":\"a\",\"size\":12}");
        QTest::newRow("compact") << QStringLiteral("{\"id\":0,\"path\":\"/x\",\"entries\":[%1,%1]}").arg(e);
        // Blanks, tabs and line ends may stand between any two tokens, and the keys may come in
        // any order.
        QTest::newRow("spaces, other key order")
            << QStringLiteral(" {\n\t\"entries\" : [ { \"size\" : 3 , \"name\" : \"b\" , \"entry_type\" : 0 , \"modified_time\" : -5 } ] ,\r\n \"path\":\"/\", \"id\": 7 } \n");
        QTest::newRow("escapes") << QStringLiteral("{\"id\":0,\"path\":\"C:\\\\d\",\"entries\":[{\"entry_type\":4,\"modified_time\":0,\"name\":\"q\\\"\\/\\b\\f\\n\\r\\t\\u00e9\\u4e2d.txt\",\"size\":0}]}");
        // Here the compiler resolves the escapes, so the text holds the characters themselves; in
        // the rows with a doubled backslash the JSON reader has to do it. U+1F600 lies above
        // U+FFFF and takes two UTF-16 units, a surrogate pair.
        QTest::newRow("non-ASCII and a pair") << QStringLiteral("{\"id\":0,\"path\":\"/\u00e9\",\"entries\":[{\"entry_type\":4,\"modified_time\":0,\"name\":\"\u4e2d\U0001F600\",\"size\":0}]}");
        QTest::newRow("escaped pair") << QStringLiteral("{\"id\":0,\"path\":\"/\",\"entries\":[{\"entry_type\":4,\"modified_time\":0,\"name\":\"\\ud83d\\ude00\",\"size\":0}]}");
        // A double holds every whole number up to 2^53, which is 9007199254740992, so the 16
        // digits used here are still exact.
        QTest::newRow("15 and 16 digits") << QStringLiteral("{\"id\":0,\"path\":\"/\",\"entries\":[{\"entry_type\":4,\"modified_time\":999999999999999,\"name\":\"a\",\"size\":1234567890123456}]}");
        // About 9.9e19, beyond the 9.2e18 or so that a qint64 can hold. Both readers must treat
        // the overflow alike, whether they refuse it or not.
        QTest::newRow("a time of 20 digits") << QStringLiteral("{\"id\":0,\"path\":\"/\",\"entries\":[{\"entry_type\":4,\"modified_time\":98765432109876543210,\"name\":\"a\",\"size\":1}]}");
        QTest::newRow("a size of -30 digits") << QStringLiteral("{\"id\":0,\"path\":\"/\",\"entries\":[{\"entry_type\":4,\"modified_time\":0,\"name\":\"a\",\"size\":-999999999999999999999999999999}]}");
        // Whole values in forms that a plain digit loop does not read: 1.0 is 1, 1e3 is 1000 and
        // -0 is 0.
        QTest::newRow("whole number with a fraction part") << QStringLiteral("{\"id\":1.0,\"path\":\"/\",\"entries\":[{\"entry_type\":4,\"modified_time\":1e3,\"name\":\"a\",\"size\":-0}]}");
        QTest::newRow("an extra key") << QStringLiteral("{\"id\":0,\"path\":\"/\",\"more\":[1,{\"x\":null}],\"entries\":[{\"entry_type\":4,\"modified_time\":0,\"name\":\"a\",\"size\":0,\"x\":true}]}");
        // Whichever of the two values the JSON parser keeps, the fast path has to keep the same
        // one.
        QTest::newRow("a key twice") << QStringLiteral("{\"id\":0,\"path\":\"/a\",\"path\":\"/b\",\"entries\":[]}");
        QTest::newRow("an entry's key twice") << QStringLiteral("{\"id\":0,\"path\":\"/\",\"entries\":[{\"entry_type\":4,\"modified_time\":0,\"name\":\"a\",\"name\":\"b\",\"size\":0}]}");
        QTest::newRow("a missing key") << QStringLiteral("{\"id\":0,\"path\":\"/\",\"entries\":[{\"entry_type\":4,\"name\":\"a\",\"size\":0}]}");
        QTest::newRow("a leading zero") << QStringLiteral("{\"id\":01,\"path\":\"/\",\"entries\":[]}");
        QTest::newRow("a control character") << QStringLiteral("{\"id\":0,\"path\":\"/\ta\",\"entries\":[]}");
        QTest::newRow("a lone surrogate") << QString(QStringLiteral("{\"id\":0,\"path\":\"/%1\",\"entries\":[]}")).arg(QChar(0xD800));
        QTest::newRow("an escaped lone surrogate") << QStringLiteral("{\"id\":0,\"path\":\"/\\udc00\",\"entries\":[]}");
        QTest::newRow("a bad escape") << QStringLiteral("{\"id\":0,\"path\":\"/\\x\",\"entries\":[]}");
        QTest::newRow("a trailing comma") << QStringLiteral("{\"id\":0,\"path\":\"/\",\"entries\":[%1,]}").arg(e);
        QTest::newRow("text after the object") << QStringLiteral("{\"id\":0,\"path\":\"/\",\"entries\":[]} x");
        QTest::newRow("cut short") << QStringLiteral("{\"id\":0,\"path\":\"/\",\"entries\":[%1").arg(e);
        QTest::newRow("an empty object") << QStringLiteral("{}");
        QTest::newRow("an escaped key") << QStringLiteral("{\"id\":0,\"p\\u0061th\":\"/\",\"entries\":[{\"entry_type\":4,\"modified_time\":0,\"n\\u0061me\":\"a\",\"size\":0}]}");
        QTest::newRow("an escaped NUL") << QStringLiteral("{\"id\":0,\"path\":\"/\",\"entries\":[{\"entry_type\":4,\"modified_time\":0,\"name\":\"a\\u0000b\",\"size\":0}]}");
        // 18446744073709551616 is 2^64, one more than the largest unsigned 64-bit number.
        QTest::newRow("past 64 bits") << QStringLiteral("{\"id\":0,\"path\":\"/\",\"entries\":[{\"entry_type\":4,\"modified_time\":0,\"name\":\"a\",\"size\":18446744073709551616}]}");
        // 9223372036854775807 is 2^63 - 1, the largest qint64. A double cannot hold it and rounds
        // it up to 2^63, so a reader that goes through double may differ from one that reads the
        // digits.
        QTest::newRow("just under 2^63") << QStringLiteral("{\"id\":9223372036854775807,\"path\":\"/\",\"entries\":[]}");
        QTest::newRow("a capital exponent") << QStringLiteral("{\"id\":1E2,\"path\":\"/\",\"entries\":[]}");
        QTest::newRow("null for a number") << QStringLiteral("{\"id\":null,\"path\":\"/\",\"entries\":[]}");
    }
    void fastPathAgreesWithParser()
    {
        QFETCH(QString, text);
        // Joins all that was parsed into one comparable list. The name is filled in by the last
        // arg(), so a percent sign with a digit in it could not be taken for a placeholder.
        auto describe = [](const FileDirectory &d) {
            QStringList out{QString::number(d.id), d.path};
            for (const EntryPtr &x : d.entries)
                out << QStringLiteral("%1 %2 %3 %4").arg(x->entryType).arg(x->modifiedTime).arg(x->size).arg(x->name);
            return out;
        };
        // Empty stands for a refusal. Broken JSON, a top level that is no object and a FileError
        // all leave it empty, so two refusals agree whatever their reasons.
        std::optional<QStringList> expected;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
        try {
            if (error.error == QJsonParseError::NoError && document.isObject())
                expected = describe(FileDirectory::fromJson(document.object()));
        } catch (const FileError &) {
        }
        std::optional<QStringList> got;
        try {
            // Takes the text itself, while the expected side goes through QJsonDocument and
            // fromJson; only the results have to match.
            got = describe(FileDirectory::fromJsonText(text));
        } catch (const FileError &) {
        }
        QCOMPARE(got, expected);
    }

    void sorting_data()
    {
        // The key travels as an int and is cast back to SortBy in sorting().
        QTest::addColumn<int>("sort");
        QTest::addColumn<bool>("ascending");
        QTest::addColumn<QStringList>("expected");
        // Names compare without regard to case, and folders and drives come before files. So "C:"
        // follows "beta", and "a.tar.GZ" precedes "a.TXT" because a comes before x.
        QTest::newRow("name") << int(SortBy::name) << true
                              << QStringList{"Alpha", "beta", "C:", "a.tar.GZ", "a.TXT", "archive", "b.txt", "z.doc"};
        // Each group is turned round by itself: the folders and the drive stay in front of the
        // files.
        QTest::newRow("name, descending") << int(SortBy::name) << false
                                          << QStringList{"C:", "beta", "Alpha", "z.doc", "b.txt", "archive", "a.TXT", "a.tar.GZ"};
        // By extension alone, ties in listing order: archive (no dot), doc, gz, txt.
        QTest::newRow("type") << int(SortBy::type) << true
                              << QStringList{"Alpha", "beta", "C:", "archive", "z.doc", "a.tar.GZ", "b.txt", "a.TXT"};
        // For sizes "ascending" means the largest first: 1000, 300, 200, 100, 50. The folders in
        // front are ordered by name, as their sizes are all 0.
        QTest::newRow("size: files from the largest") << int(SortBy::size) << true
                                                      << QStringList{"Alpha", "beta", "C:", "z.doc", "b.txt", "archive", "a.TXT", "a.tar.GZ"};
        QTest::newRow("size, descending: folders Z to A, files from the smallest")
            << int(SortBy::size) << false << QStringList{"C:", "beta", "Alpha", "a.tar.GZ", "a.TXT", "archive", "b.txt", "z.doc"};
        // By time alone, with no group for folders: 60, 50, 40, 30, 20, 10, 5, 1. "beta" with 50
        // therefore stands between two files.
        QTest::newRow("modified: newest first, folders mixed in") << int(SortBy::modified) << true
                                                                  << QStringList{"a.tar.GZ", "beta", "b.txt", "archive", "a.TXT", "Alpha", "C:", "z.doc"};
        QTest::newRow("modified, descending") << int(SortBy::modified) << false
                                              << QStringList{"z.doc", "C:", "Alpha", "a.TXT", "archive", "b.txt", "beta", "a.tar.GZ"};
    }
    void sorting()
    {
        QFETCH(int, sort);
        QFETCH(bool, ascending);
        QFETCH(QStringList, expected);
        // A new listing for each row, since a sort works in place and ties depend on the order
        // before it.
        FileDirectory listing = mixedListing();
        listing.changeSortStyle(SortBy(sort), ascending);
        QCOMPARE(sortedNames(listing), expected);
    }

    void sortIsStableAndKeepsTheObjects()
    {
        // Equal keys keep the listing's order, and the rows stay the same objects.
        FileDirectory listing = FileDirectory::fromJson(
            {{"id", 0}, {"path", "C:\\"}, {"entries", QJsonArray{listingEntry("x.b", 4, 5), listingEntry("y.a", 4, 5), listingEntry("z.b", 4, 5)}}});
        const EntryPtr first = listing.entries[0];
        // Format fills in the paths as well as sorting. The folder "C:\" already ends in a
        // separator, so the path below becomes "C:\x.b" without a second one.
        listing.format(true, SortBy::size);
        QCOMPARE(sortedNames(listing), (QStringList{"x.b", "y.a", "z.b"}));
        listing.changeSortStyle(SortBy::type);
        // By extension "a" comes before "b", which brings y.a to the front; x.b and z.b tie and
        // keep their order.
        QCOMPARE(sortedNames(listing), (QStringList{"y.a", "x.b", "z.b"}));
        // Compares pointers: the sort moved the entry from index 0 to 1 and made no new one. A
        // selection that holds entries relies on this.
        QCOMPARE(listing.entries[1], first);
        QCOMPARE(first->path, QStringLiteral("C:\\x.b"));
        QCOMPARE(sortByDisplay(SortBy::modified), QStringLiteral("Modified"));
    }

    void paths_data()
    {
        // The op picks the function in paths(), which also fixes how many args a row needs: one
        // for dirname and split, two for join and relative, three for other.
        QTest::addColumn<QString>("op");
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected");
        auto row = [](const char *name, const char *op, bool windows, QStringList args, QString expected) {
            QTest::newRow(name) << QString::fromLatin1(op) << windows << args << expected;
        };
        // A root is its own parent, so going up from it ends there and never yields an empty path.
        row("parent of a drive root", "dirname", true, {"C:\\"}, "C:\\");
        row("parent below a drive", "dirname", true, {"C:\\Users"}, "C:\\");
        row("parent, trailing separator", "dirname", true, {"C:\\Users\\me\\"}, "C:\\Users");
        row("parent, forward slashes", "dirname", true, {"C:/Users/me"}, "C:/Users");
        // Server and share together form the root, so the parent stops at "\\srv\share\" and keeps
        // the separator at its end.
        row("parent of a share's folder", "dirname", true, {"\\\\srv\\share\\x"}, "\\\\srv\\share\\");
        row("parent of /", "dirname", false, {"/"}, "/");
        row("parent of /home", "dirname", false, {"/home"}, "/");
        row("parent without a separator", "dirname", false, {"abc"}, ".");
        // Without a separator "C:" is a plain name and no root, hence the same "." as for "abc".
        row("parent of a bare drive name", "dirname", true, {"C:"}, ".");
        row("join", "join", true, {"C:\\Users", "me"}, "C:\\Users\\me");
        row("join onto a root", "join", true, {"C:\\", "me"}, "C:\\me");
        // "/" is a special case: the drive name is appended to it, though on its own it would
        // start a path anew.
        row("join a drive name onto /", "join", true, {"/", "C:"}, "/C:");
        row("join an absolute name", "join", false, {"/home", "/etc"}, "/etc");
        // "\x" starts at the root but names no drive, so "D:" stays and only "\a\b" is dropped.
        row("join a root-relative name keeps the drive", "join", true, {"D:\\a\\b", "\\x"}, "D:\\x");
        row("join onto empty", "join", false, {"", "a"}, "a");
        row("join in posix keeps a backslash", "join", false, {"/a", "b\\c"}, "/a/b\\c");
        row("split a drive path", "split", true, {"C:\\Users\\me"}, "C:\\|Users|me");
        row("split a share", "split", true, {"\\\\srv\\share\\x\\y"}, "\\\\srv\\share\\|x|y");
        // The root is a part of its own, and the empty parts from the doubled and the trailing
        // slash vanish.
        row("split posix", "split", false, {"/home//u/"}, "/|home|u");
        row("split relative", "split", true, {"a\\b/c"}, "a|b|c");
        // The first path is the target, the second the folder it is seen from. Case is ignored in
        // the match, but the rest, "A\b", keeps the spelling of the target.
        row("relative", "relative", true, {"c:\\users\\ME\\A\\b", "C:\\Users\\me"}, "A\\b");
        // From /a/b/c two steps lead up to the common /a, and x follows.
        row("relative, up", "relative", false, {"/a/x", "/a/b/c"}, "../../x");
        row("relative, same", "relative", false, {"/a/b/", "/a/./b"}, ".");
        // No relative path leads from one drive to another; the result is empty and shown as
        // "none".
        row("relative, other drive", "relative", true, {"D:\\a", "C:\\a"}, "none");
        // The part of the second path below the first, A\B, is put under the third with the
        // separators of the other side: /home/u/A/B.
        row("other side path", "other", true, {"C:\\Users\\me", "C:\\Users\\me\\A\\B", "/home/u"}, "/home/u/A/B");
        row("other side path, posix to Windows", "other", false, {"/home/u", "/home/u/x/y", "D:\\in"}, "D:\\in\\x\\y");
        row("other side path outside", "other", true, {"C:\\Users\\me", "C:\\Users\\you\\A", "/home/u"}, "none");
        row("other side path of the folder itself", "other", false, {"/a", "/a", "C:\\b"}, "C:\\b");
    }
    void paths()
    {
        QFETCH(QString, op);
        QFETCH(bool, windows);
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        // An op that no branch knows leaves this empty and fails the comparison, as no row expects
        // an empty text. The other side is given the opposite style, so the "other" rows cross
        // between Windows and posix.
        QString got;
        if (op == u"dirname")
            got = PathUtil::dirname(args[0], windows);
        else if (op == u"join")
            got = PathUtil::join(args[0], args[1], windows);
        else if (op == u"split")
            got = PathUtil::split(args[0], windows).join(u'|');
        else if (op == u"relative")
            got = PathUtil::relative(args[0], args[1], windows).value_or(QStringLiteral("none"));
        else if (op == u"other")
            got = PathUtil::getOtherSidePath(args[0], args[1], windows, args[2], !windows).value_or(QStringLiteral("none"));
        QCOMPARE(got, expected);
    }

    void comparisons()
    {
        // On Windows the case, the kind of slash and a slash at the end make no difference; in
        // posix, as the next check shows, case does.
        QVERIFY(PathUtil::equals(QStringLiteral("C:\\Users\\Me"), QStringLiteral("c:/users/me/"), true));
        QVERIFY(!PathUtil::equals(QStringLiteral("/home/Me"), QStringLiteral("/home/me"), false));
        QVERIFY(PathUtil::equals(QStringLiteral("/a/b/../c"), QStringLiteral("/a/c"), false));
        QVERIFY(PathUtil::within(QStringLiteral("C:\\Users"), QStringLiteral("c:\\USERS\\x"), true));
        // A folder is not within itself; there has to be at least one part below it.
        QVERIFY(!PathUtil::within(QStringLiteral("C:\\Users"), QStringLiteral("C:\\Users"), true));
        // Whole parts are compared, not text: "/a/bc" begins with "/a/b" but is its neighbour.
        QVERIFY(!PathUtil::within(QStringLiteral("/a/b"), QStringLiteral("/a/bc"), false));
        // The dots are resolved first: "/a/b/../c" is "/a/c", which lies beside /a/b.
        QVERIFY(!PathUtil::within(QStringLiteral("/a/b"), QStringLiteral("/a/b/../c"), false));
        QVERIFY(PathUtil::within(QStringLiteral("/"), QStringLiteral("/x"), false));
        QVERIFY(!PathUtil::within(QStringLiteral("C:\\"), QStringLiteral("D:\\x"), true));
        // Relative paths: what climbs out of the folder is not within it.
        QVERIFY(!PathUtil::within(QString(), QStringLiteral(".."), false));
        QVERIFY(!PathUtil::within(QStringLiteral("."), QStringLiteral("../etc"), false));
        // "a/../../b" resolves to "../b", so it leaves the folder although it begins with its
        // name.
        QVERIFY(!PathUtil::within(QStringLiteral("a"), QStringLiteral("a/../../b"), false));
        QVERIFY(!PathUtil::within(QStringLiteral("."), QStringLiteral("..\\x"), true));
        QVERIFY(PathUtil::within(QStringLiteral("."), QStringLiteral("a/b"), false));
        // Both paths climb one step by the same "..", and what remains, b, lies below.
        QVERIFY(PathUtil::within(QStringLiteral("../a"), QStringLiteral("../a/b"), false));
    }

    void validNames_data()
    {
        // Each name has two verdicts, as the stricter Windows rules refuse names that posix
        // allows. Empty names, the two dot names, a slash and NUL are refused by both.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("windows");
        QTest::addColumn<bool>("posix");
        QTest::newRow("plain") << QStringLiteral("report.txt") << true << true;
        QTest::newRow("a colon") << QStringLiteral("a:b") << false << true;
        QTest::newRow("empty") << QString() << false << false;
        QTest::newRow("dot") << QStringLiteral(".") << false << false;
        QTest::newRow("dot dot") << QStringLiteral("..") << false << false;
        // A dot is refused by Windows only at the end of a name; at the start, as in ".profile",
        // it is fine.
        QTest::newRow("trailing dot") << QStringLiteral("a.") << false << true;
        QTest::newRow("trailing blank") << QStringLiteral("a ") << false << true;
        QTest::newRow("hidden") << QStringLiteral(".profile") << true << true;
        QTest::newRow("slash") << QStringLiteral("a/b") << false << false;
        // In posix a backslash is an ordinary character of a name, which fits the join above that
        // keeps "b\c" whole.
        QTest::newRow("backslash") << QStringLiteral("a\\b") << false << true;
        QTest::newRow("star") << QStringLiteral("a*") << false << true;
        QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << false << false;
    }
    void validNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, windows);
        QFETCH(bool, posix);
        QCOMPARE(PathUtil::validName(name, true), windows);
        QCOMPARE(PathUtil::validName(name, false), posix);
    }

    void documentTrees()
    {
        // A root has exactly one part after the volume, here "Documents". With a further part it
        // is a path inside the tree, and with that part empty or absent it is no root.
        QVERIFY(AndroidDocuments::isRoot(QStringLiteral("/@quillon/tree/primary/Documents")));
        QVERIFY(!AndroidDocuments::isRoot(QStringLiteral("/@quillon/tree/primary/Documents/x")));
        QVERIFY(AndroidDocuments::isPath(QStringLiteral("/@quillon/tree/primary/Documents/x")));
        QVERIFY(!AndroidDocuments::isRoot(QStringLiteral("/@quillon/tree/primary/")));
        QVERIFY(!AndroidDocuments::isRoot(QStringLiteral("/@quillon/tree/primary")));
        QVERIFY(!AndroidDocuments::isPath(QStringLiteral("/storage/emulated")));
    }

    void selection()
    {
        FileDirectory listing = mixedListing();
        // Without a sort key format() only fills in the paths and leaves the order alone, so index
        // 2 is the drive "C:" and index 3 the file "b.txt".
        listing.format(false);
        const EntryPtr drive = listing.entries[2];
        const EntryPtr file = listing.entries[3];
        SelectedItems selection(true);
        int notified = 0;
        selection.items.listen([&](const QList<EntryPtr> &) { ++notified; });
        // A single drive is quietly turned away by add(), whereas selectAll() below takes the list
        // as it is.
        selection.add(drive);
        QVERIFY(selection.items.value().isEmpty());
        QVERIFY(!selection.valid());
        selection.add(file);
        // Adding the same object again changes nothing; entries are told apart by pointer, not by
        // name.
        selection.add(file);
        QCOMPARE(selection.items.value().size(), 1);
        // Another object of the same name is another entry.
        selection.add(std::make_shared<Entry>(*file));
        QCOMPARE(selection.items.value().size(), 2);
        selection.selectAll({drive});
        QCOMPARE(selection.items.value(), QList<EntryPtr>{drive});
        // A drive alone is no valid selection, and neither is an empty one. Once other entries are
        // there too, as below, the drive no longer matters.
        QVERIFY(!selection.valid());
        selection.selectAll(listing.entries);
        QVERIFY(selection.valid());
        // Four calls changed the selection: two adds and two selectAll. The test leaves open
        // whether calls without effect notify.
        QVERIFY(notified >= 4);
        selection.remove(drive);
        QCOMPARE(selection.items.value().size(), listing.entries.size() - 1);
    }

    void reconcile()
    {
        FileDirectory before = FileDirectory::fromJson(
            {{"id", 0}, {"path", "/d"}, {"entries", QJsonArray{listingEntry("kept", 4), listingEntry("became a file", 0), listingEntry("gone", 4)}}});
        // Rows are matched by path, so both listings need format() before reconcile() can pair
        // them.
        before.format(false);
        SelectedItems selection(false);
        // Picked in reverse order, with one entry for each fate: gone, changed in type, and kept.
        selection.selectAll({before.entries[2], before.entries[1], before.entries[0]});
        FileDirectory after = FileDirectory::fromJson(
            {{"id", 0}, {"path", "/d"}, {"entries", QJsonArray{listingEntry("kept", 4, 9), listingEntry("became a file", 4), listingEntry("new", 4)}}});
        after.format(false);
        selection.reconcile(after.entries);
        // The new object of the kept path, the folder that is a file now dropped.
        QCOMPARE(selection.items.value(), QList<EntryPtr>{after.entries[0]});
        // The size 9 is found only in the reloaded listing, so the selection holds the new object
        // and not the old one.
        QCOMPARE(selection.items.value().front()->size, 9);
    }

    // Many rows, a reload in another order: each survivor finds its own
    // partner, the selection keeps its order, a later duplicate path wins.
    void reconcileManyRows()
    {
        const int n = 5000;
        QJsonArray before;
        QJsonArray after;
        for (int i = 0; i < n; ++i) {
            // Every tenth row is a folder, so that a change of type can go unseen for some of the
            // sevenths: 70 was a folder before and still is.
            before.append(listingEntry(QStringLiteral("e%1").arg(i), i % 10 == 0 ? 0 : 4));
            // Rotated; every seventh file is a folder now; the last tenth is gone.
            const int j = (i + 1234) % n;
            // Rows from e4500 on are left out. The size is set to the row's number, which later
            // shows whether an entry was paired with its own successor.
            if (j < n - n / 10)
                after.append(listingEntry(QStringLiteral("e%1").arg(j), j % 7 == 0 ? 0 : j % 10 == 0 ? 0 : 4, j));
        }
        after.append(listingEntry(QStringLiteral("e3"), 4, 777)); // a duplicate of e3, last
        FileDirectory old = FileDirectory::fromJson({{"id", 0}, {"path", "/d"}, {"entries", before}});
        FileDirectory reloaded = FileDirectory::fromJson({{"id", 0}, {"path", "/d"}, {"entries", after}});
        old.format(false);
        reloaded.format(false);
        QList<EntryPtr> picked;
        // From 4999 down in steps of 3 the loop meets 4999, 4996 and so on to 1, but not 3. That
        // is why e3 is added by hand, and why it is the last of the selection.
        for (int i = n - 1; i >= 0; i -= 3)
            picked.append(old.entries[i]);
        picked.append(old.entries[3]);
        SelectedItems selection(false);
        selection.selectAll(picked);
        selection.reconcile(reloaded.entries);

        QStringList expected;
        for (const EntryPtr &entry : picked) {
            const int j = entry->name.mid(1).toInt();
            // Only a multiple of 7 that is not one of 10 was a file and became a folder: 7 is
            // dropped, while 70 stays.
            const bool typeKept = !(j % 7 == 0 && j % 10 != 0);
            if (j < n - n / 10 && typeKept)
                expected.append(entry->name);
        }
        QStringList names;
        for (const EntryPtr &entry : selection.items.value()) {
            names.append(entry->name);
            // The lists hold shared pointers, so this asks for the very object of the new listing,
            // and the next line rules out a leftover of the old one.
            QVERIFY(reloaded.entries.contains(entry));
            QVERIFY(!old.entries.contains(entry));
            if (entry->name != u"e3")
                QCOMPARE(entry->size, entry->name.mid(1).toInt());
        }
        QCOMPARE(names, expected);
        // The first e3 of the new listing has size 3, the added one 777: of two rows with one path
        // the later is taken.
        QCOMPARE(selection.items.value().last()->size, 777);

        // An empty listing has no partner for any entry, so the selection empties.
        selection.reconcile({});
        QVERIFY(selection.items.value().isEmpty());
    }

    // Everything selected, then a reload: the selection is the new rows at
    // the old rows' places, whether or not it lines up with the listing.
    void reconcileWholeListing_data()
    {
        QTest::addColumn<QJsonArray>("after");
        QTest::addColumn<QList<int>>("expected"); // positions in the reloaded listing
        QTest::addColumn<QJsonArray>("before"); // empty: e0 to e39

        // The same 40 rows are made by the test itself when "before" is empty, so the two numbers
        // have to agree.
        const int n = 40; // a few batches of rows
        const auto rows = [](int from, int to) {
            QJsonArray out;
            for (int i = from; i < to; ++i)
                out.append(listingEntry(QStringLiteral("e%1").arg(i)));
            return out;
        };
        const auto positions = [](int from, int to) {
            QList<int> out;
            for (int i = from; i < to; ++i)
                out.append(i);
            return out;
        };
        QTest::newRow("the same rows") << rows(0, n) << positions(0, n) << QJsonArray();

        // e0 loses its partner because its type changed, though the name is still at index 0; the
        // others keep their places.
        QJsonArray firstIsFolder = rows(0, n);
        firstIsFolder[0] = listingEntry(QStringLiteral("e0"), 0);
        QTest::newRow("the first is a folder now") << firstIsFolder << positions(1, n) << QJsonArray();

        // The reloaded listing has 40 rows again, but from index 35 on each is shifted by one: e36
        // is now at 35 and e39 at 38. Equal length thus does not mean equal places.
        QJsonArray oneGone = rows(0, n);
        oneGone.removeAt(35);
        oneGone.append(listingEntry(QStringLiteral("new")));
        QTest::newRow("a row of the third batch gone, one added") << oneGone << positions(0, n - 1) << QJsonArray();

        QTest::newRow("the last gone") << rows(0, n - 1) << positions(0, n - 1) << QJsonArray();

        QJsonArray added = rows(0, n);
        added.append(listingEntry(QStringLiteral("new")));
        QTest::newRow("a row added") << added << positions(0, n) << QJsonArray();

        // e0 is now at index 0 and again at 39, where e39 was. The selected e0 takes 39, e1 to e38
        // keep their places, and e39 has no partner.
        QJsonArray duplicate = rows(0, n - 1);
        duplicate.append(listingEntry(QStringLiteral("e0"), 4, 7));
        QTest::newRow("a later duplicate of the first, the last gone") << duplicate << (QList<int>{n - 1} + positions(1, n - 1)) << QJsonArray();

        // Both listings end in a second e0: every row lines up with its
        // place, yet the later e0 still takes the first one's place.
        QJsonArray twiceBoth = rows(0, n - 1);
        twiceBoth.append(listingEntry(QStringLiteral("e0")));
        QTest::newRow("a duplicate at the same place in both") << twiceBoth << (QList<int>{n - 1} + positions(1, n - 1) + QList<int>{n - 1})
                                                               << twiceBoth;
    }

    void reconcileWholeListing()
    {
        QFETCH(QJsonArray, after);
        QFETCH(QList<int>, expected);
        QFETCH(QJsonArray, before);
        if (before.isEmpty()) {
            for (int i = 0; i < 40; ++i)
                before.append(listingEntry(QStringLiteral("e%1").arg(i)));
        }
        FileDirectory old = FileDirectory::fromJson({{"id", 0}, {"path", "/d"}, {"entries", before}});
        FileDirectory reloaded = FileDirectory::fromJson({{"id", 0}, {"path", "/d"}, {"entries", after}});
        old.format(false);
        reloaded.format(false);
        // The rows' paths come twice only where the listing has a name twice.
        QSet<QString> names;
        // A set keeps each name once, so fewer names than rows means a repeated path. That flag
        // goes into reconcile(), where matching by place alone would give a wrong result for
        // duplicates.
        for (const EntryPtr &entry : reloaded.entries)
            names.insert(entry->name);
        QCOMPARE(reloaded.eachPathOnce, names.size() == after.size());
        SelectedItems selection(false);
        selection.selectAll(old.entries);
        // As the pane reconciles a new listing.
        selection.reconcile(reloaded.entries, reloaded.eachPathOnce);

        QList<EntryPtr> want;
        for (int at : expected)
            want.append(reloaded.entries.at(at));
        // Compares the pointers in order, so entries of equal content from the old listing would
        // not pass.
        QCOMPARE(selection.items.value(), want);
    }

    void eventValues_data()
    {
        // Text and number are checked apart, because each value has a text form but only some are
        // whole numbers.
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("number"); // -99: none
        QTest::newRow("number") << QJsonValue(12) << QStringLiteral("12") << qint64(12);
        QTest::newRow("decimal text") << QJsonValue(QStringLiteral("-3")) << QStringLiteral("-3") << qint64(-3);
        QTest::newRow("fraction") << QJsonValue(2.5) << QStringLiteral("2.5") << qint64(-99);
        // The number is read strictly: a blank in front is not skipped, and the text form keeps
        // it.
        QTest::newRow("text with blanks") << QJsonValue(QStringLiteral(" 3")) << QStringLiteral(" 3") << qint64(-99);
        QTest::newRow("word") << QJsonValue(QStringLiteral("x")) << QStringLiteral("x") << qint64(-99);
        // A key that is absent from an event reads as undefined; its text is "null" and it has no
        // number.
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << QStringLiteral("null") << qint64(-99);
    }
    void eventValues()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QString, text);
        QFETCH(qint64, number);
        QCOMPARE(textForm(value), text);
        // The result is optional, and -99 stands for an empty one; no row may use -99 as a real
        // number.
        QCOMPARE(wholeNumberOf(value).value_or(-99), number);
    }
};

TAVELIN_TEST(TstListings)
#include "tst_listings.moc"
