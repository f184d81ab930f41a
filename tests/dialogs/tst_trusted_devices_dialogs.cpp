// The trusted devices: reading the core's list, the days left, the trust
// duration, and the manage dialog over the stand-in core's device store.
#include "dialog_window.h"
#include "sim_control.h"
#include "test_main.h"

#include "bridge/quillon_impl.h"
#include "dialogs/common_confirm_dialog.h"
#include "dialogs/trusted_devices_dialogs.h"
#include "ui/shared_controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QJsonArray>
#include <QToolButton>

using namespace quillon;
using namespace tavelin::test;
using dialogs::TrustedDevice;

namespace {

// The type is 64-bit so that long spans fit: 400 * 24 * kHourMs is 34,560,000,000 ms, beyond a
// 32-bit int.
constexpr qint64 kHourMs = 3'600'000;

// Builds one device as the core's list holds it. The record id is two bytes, the number and its
// complement, so 1 gives [1, 254]; recordId must stay within 0 to 255 for both to be bytes.
// deleting() recognises a record by the first byte alone.
QJsonObject deviceRecord(int recordId, qint64 time, qint64 expiresAt, const QString &id)
{
    return QJsonObject{{QStringLiteral("record_id"), QJsonArray{recordId, 255 - recordId}},
                       {QStringLiteral("time"), time},
                       {QStringLiteral("expires_at"), expiresAt},
                       {QStringLiteral("id"), id},
                       {QStringLiteral("name"), QStringLiteral("user-") + id},
                       {QStringLiteral("platform"), QStringLiteral("Linux")}};
}

struct TrustWindow : DialogWindow
{
    using DialogWindow::DialogWindow;

    SimControl control;

    // Replaces the stand-in's devices (and the operations it fails).
    void seed(const QJsonArray &devices, const QJsonObject &failing = {})
    {
        // The failing map goes from an operation's name to the error text it reports, for instance
        // main_get_trusted_devices to "device store is busy". Seed before open(), because the
        // dialog reads the list while it is being opened.
        control(QJsonObject{{QStringLiteral("op"), QStringLiteral("set_peers")},
                            {QStringLiteral("peers"),
                             QJsonObject{{QStringLiteral("peers"), QJsonArray{}},
                                         {QStringLiteral("trusted_devices"), devices},
                                         {QStringLiteral("failing_operations"), failing}}}});
    }
    // Reads the list from the core again, so a test can tell what is really stored from what the
    // table shows. The order is that of TrustedDevice::get, newest first.
    QList<TrustedDevice> stored() { return await(TrustedDevice::get(engine)); }
    // For tests where the list loads. Those that expect a failed load call
    // manageTrustedDeviceDialog() themselves, since this helper requires a dialog to be there
    // afterwards.
    void open()
    {
        await(dialogs::manageTrustedDeviceDialog(*manager));
        QVERIFY(dialog());
    }
    QCheckBox *rowBox(int row) { return find<QCheckBox>(QStringLiteral("row-%1").arg(row)); }
    QCheckBox *selectAll() { return find<QCheckBox>(QStringLiteral("selectAll")); }
    // The label must exist, as the result of find() is dereferenced without a check. Wait with
    // QTRY_VERIFY on find() first when the label appears later.
    QString text(const QString &name) { return find<QLabel>(name)->text(); }
    // Clicks near the left edge, where the check indicator is drawn. QCheckBox reacts only over
    // its indicator and label, so a click in the centre of a wide box could miss.
    void tick(QCheckBox *box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2)); }
    // Counts boxes named row-0, row-1 and so on until one is missing or hidden. The rows must
    // therefore be numbered without gaps, and the window must be shown, or the count is 0.
    int rows()
    {
        int n = 0;
        while (rowBox(n) && rowBox(n)->isVisible())
            ++n;
        return n;
    }
};

} // namespace

class TstTrustedDevicesDialogs : public QObject
{
    Q_OBJECT

private:
    // One object for the whole class, shared by the tests that hand it to their window.
    FakeCore m_fake;

private Q_SLOTS:
    // Qt Test calls this after each test function and each data row, also when the test failed, so
    // a seeded failure can't leak into the next one.
    void cleanup()
    {
        // No failures and no devices for the next test.
        SimControl control;
        control(QJsonObject{{QStringLiteral("op"), QStringLiteral("set_peers")},
                            {QStringLiteral("peers"), QJsonObject{{QStringLiteral("trusted_devices"), QJsonArray{}}}}});
        control(QJsonObject{{QStringLiteral("op"), QStringLiteral("reset")}});
    }

    // The rows with -1 each stand for a text that must be refused as a whole, with an exception
    // instead of a shortened list.
    void listIsReadWhole_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count"); // -1: the load fails
        // The older record (time 5) comes first in the text, so the order checked below can only
        // come from sorting. The ids differ in length, one byte and two, and the second name is
        // empty, which is allowed.
        const QString good = QStringLiteral(
            "{\"devices\":[{\"record_id\":[1],\"time\":5,\"expires_at\":0,\"id\":\"a\",\"name\":\"n\",\"platform\":\"Linux\"},"
            "{\"record_id\":[2,3],\"time\":9,\"expires_at\":7,\"id\":\"b\",\"name\":\"\",\"platform\":\"Mac OS\"}]}");
        QTest::newRow("two") << good << 2;
        // A list without devices is valid and gives 0 entries, unlike the "no devices" row below,
        // where the key itself is missing and the load fails.
        QTest::newRow("empty list") << QStringLiteral("{\"devices\":[]}") << 0;
        QTest::newRow("no platform") << QStringLiteral(
            "{\"devices\":[{\"record_id\":[1],\"time\":5,\"expires_at\":0,\"id\":\"a\",\"name\":\"n\"}]}") << -1;
        QTest::newRow("time as text") << QStringLiteral(
            "{\"devices\":[{\"record_id\":[1],\"time\":\"5\",\"expires_at\":0,\"id\":\"a\",\"name\":\"n\",\"platform\":\"p\"}]}") << -1;
        // 256 is the first number that doesn't fit in a byte; it must be refused, not cut down to
        // 0.
        QTest::newRow("byte over 255") << QStringLiteral(
            "{\"devices\":[{\"record_id\":[256],\"time\":5,\"expires_at\":0,\"id\":\"a\",\"name\":\"n\",\"platform\":\"p\"}]}") << -1;
        QTest::newRow("id as number") << QStringLiteral(
            "{\"devices\":[{\"record_id\":[1],\"time\":5,\"expires_at\":0,\"id\":7,\"name\":\"n\",\"platform\":\"p\"}]}") << -1;
        QTest::newRow("not a record") << QStringLiteral("{\"devices\":[1]}") << -1;
        QTest::newRow("no devices") << QStringLiteral("{}") << -1;
        QTest::newRow("a list") << QStringLiteral("[]") << -1;
        QTest::newRow("empty text") << QString() << -1;
    }
    void listIsReadWhole()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        // The call stands inside the macro because the exception is the expected result; the early
        // return keeps the text from being parsed again outside it.
        if (count < 0) {
            QVERIFY_THROWS_EXCEPTION(dialogs::TrustedDeviceListError, TrustedDevice::parseList(text));
            return;
        }
        const auto devices = TrustedDevice::parseList(text);
        QCOMPARE(devices.size(), count);
        // The size check above returns from the test on a mismatch, so both indexes exist here.
        if (count == 2) {
            // Newest first.
            QCOMPARE(devices[0].recordId, QByteArray("\x02\x03", 2));
            QCOMPARE(devices[0].platform, QStringLiteral("Mac OS"));
            QCOMPARE(devices[1].expiresAt, 0);
        }
    }

    // Days are rounded to the nearest whole one, with halves going up: 36 hours are 1.5 days and
    // show 2, 12 hours are 0.5 and show 1, 11 hours are about 0.46 and show 0. A time in the past
    // shows 0, never a negative number.
    void daysRemaining_data()
    {
        QTest::addColumn<qint64>("left"); // milliseconds; 0 stands for "never"
        QTest::addColumn<QString>("shown");
        // The cast is needed because a data row takes its type from the value, and a plain 0 would
        // be an int in a qint64 column.
        QTest::newRow("never") << qint64(0) << "Forever";
        QTest::newRow("36 hours") << 36 * kHourMs << "2";
        QTest::newRow("half a day rounds up") << 12 * kHourMs << "1";
        QTest::newRow("11 hours") << 11 * kHourMs << "0";
        QTest::newRow("expired") << -kHourMs << "0";
        QTest::newRow("long expired") << -400 * 24 * kHourMs << "0";
        QTest::newRow("90 days") << 90 * 24 * kHourMs << "90";
    }
    void daysRemaining()
    {
        QFETCH(qint64, left);
        QFETCH(QString, shown);
        DialogWindow w(m_fake);
        // A fixed moment is passed in, so the rounding doesn't depend on the clock or on how long
        // the test takes.
        const qint64 now = 1'750'000'000'000;
        TrustedDevice device;
        // An expiresAt of 0 means trust without end. Since 0 in the table is turned into that
        // mark, a device expiring exactly at now can't be written as a row.
        device.expiresAt = left == 0 ? 0 : now + left;
        // Only "Forever" is translated; numbers are compared as they stand.
        QCOMPARE(device.daysRemaining(w.engine, now), shown == QLatin1String("Forever") ? w.tr(shown) : shown);
    }

    // A stored value that isn't among the choices, such as 14, and an empty one both show as 90.
    void trustDuration_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("7") << "7" << "7";
        QTest::newRow("never") << "0" << "Forever";
        QTest::newRow("unknown 14") << "14" << "90";
        QTest::newRow("unset") << "" << "90";
    }
    void trustDuration()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        TrustWindow w;
        // Stored before the control is built, because the control takes its first value from the
        // option.
        await(w.ffi->ffiBind().mainSetOption(QStringLiteral("trusted-device-expiration-days"), stored));
        int called = 0;
        // The control has no parent, so the test owns it. It is declared after called and w and so
        // destroyed before them, which matters as its callback holds a reference to called.
        std::unique_ptr<QWidget> control(dialogs::trustedDeviceExpiration(w.engine, true, [&called] { ++called; }));
        auto *combo = control->findChild<shell::ComboBox *>(QStringLiteral("trustDuration"));
        QCOMPARE(combo->size(), QSize(140, 36));
        QCOMPARE(combo->currentValue(), shown == QLatin1String("Forever") ? w.tr(shown) : shown);
        QVERIFY(combo->comboBox()->isEnabled());
        // The label is there by default; trustDurationDisabled() passes false as the last argument
        // and expects none.
        QVERIFY(control->findChild<QLabel *>());
        // Choosing an entry stores its key.
        combo->comboBox()->setCurrentIndex(2);
        // Setting the index in code doesn't emit activated, which QComboBox sends only when the
        // user chooses an entry, so the test sends it itself. Index 2 is the entry with the key
        // 30.
        Q_EMIT combo->comboBox()->activated(2);
        // The callback may come later, hence the wait. Once it has run, the option must already
        // hold the new value, which the next check reads at once.
        QTRY_COMPARE(called, 1);
        QCOMPARE(w.ffi->ffiBind().mainGetOptionSync(QStringLiteral("trusted-device-expiration-days")), QStringLiteral("30"));
    }

    // Either reason alone disables the box: first the option is fixed though the control is asked
    // to be enabled, then the option is free but the caller passes false. The replies are scripted
    // anew before each control is built.
    void trustDurationDisabled()
    {
        DialogWindow w(m_fake);
        m_fake.script("main_get_option_sync", "[\"30\", true]");
        m_fake.script("main_is_option_fixed", "[true, true]");
        std::unique_ptr<QWidget> fixed(dialogs::trustedDeviceExpiration(w.engine, true, {}, false));
        QVERIFY(!fixed->findChild<shell::ComboBox *>()->comboBox()->isEnabled());
        QVERIFY(!fixed->findChild<QLabel *>());
        m_fake.script("main_get_option_sync", "[\"30\", true]");
        m_fake.script("main_is_option_fixed", "[false, true]");
        std::unique_ptr<QWidget> off(dialogs::trustedDeviceExpiration(w.engine, false, {}));
        QVERIFY(!off->findChild<shell::ComboBox *>()->comboBox()->isEnabled());
        // A disabled box still shows the stored choice.
        QCOMPARE(off->findChild<shell::ComboBox *>()->currentKey(), QStringLiteral("30"));
    }

    // The callback runs once even if the core refuses the write, and the core's message reaches
    // the user as a toast.
    void failingDurationWriteStillCallsBack()
    {
        DialogWindow w(m_fake);
        m_fake.script("main_get_option_sync", "[\"7\", true]");
        m_fake.script("main_is_option_fixed", "[false, true]");
        int called = 0;
        std::unique_ptr<QWidget> control(dialogs::trustedDeviceExpiration(w.engine, true, [&called] { ++called; }));
        m_fake.script("main_set_option", "[1, \"E\", \"options are read-only\", null]");
        // Must be announced before the warning is logged. Qt Test also fails the test if the
        // announced message never comes, so this line checks the logging too.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("trust duration.*read-only")));
        auto *combo = control->findChild<shell::ComboBox *>()->comboBox();
        combo->setCurrentIndex(0);
        Q_EMIT combo->activated(0);
        QTRY_COMPARE(called, 1);
        QCOMPARE(w.toasts(), QStringList{QStringLiteral("options are read-only")});
    }

    // The table: "Forever" without renewal, an expired device with it,
    // newest first.
    void tableShowsTheDevices()
    {
        TrustWindow w;
        // The real clock is used here because the dialog works out the days left by itself and
        // can't be handed a fixed moment.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // The times 100, 300 and 200 give the row order 2, 3, 1, which differs from the seeded
        // one. The third device gets ten minutes beyond 36 hours: 36 hours is exactly where 2 days
        // would drop to 1, so the time spent opening the dialog must not tip it over.
        w.seed(QJsonArray{deviceRecord(1, 100, 0, QStringLiteral("111111111")),
                          deviceRecord(2, 300, now - kHourMs, QStringLiteral("222222222")),
                          deviceRecord(3, 200, now + 36 * kHourMs + 10 * 60'000, QStringLiteral("333333333"))});
        w.open();
        QCOMPARE(w.find<QLabel>(QStringLiteral("dialogTitle"))->text(), w.tr(QStringLiteral("Manage trusted devices")));
        QCOMPARE(w.rows(), 3);
        QCOMPARE(w.text(QStringLiteral("id-0")), QStringLiteral("222222222"));
        QCOMPARE(w.text(QStringLiteral("days-0")), QStringLiteral("0"));
        QVERIFY(w.find<QToolButton>(QStringLiteral("renew-0")));
        QCOMPARE(w.find<QToolButton>(QStringLiteral("renew-0"))->toolTip(), w.tr(QStringLiteral("Renew trust")));
        QCOMPARE(w.text(QStringLiteral("id-1")), QStringLiteral("333333333"));
        QCOMPARE(w.text(QStringLiteral("days-1")), QStringLiteral("2"));
        QCOMPARE(w.text(QStringLiteral("id-2")), QStringLiteral("111111111"));
        QCOMPARE(w.text(QStringLiteral("name-2")), QStringLiteral("user-111111111"));
        QCOMPARE(w.text(QStringLiteral("platform-2")), QStringLiteral("Linux"));
        QCOMPARE(w.text(QStringLiteral("days-2")), w.tr(QStringLiteral("Forever")));
        // A device trusted without end has nothing to renew, so its row has no button.
        QVERIFY(!w.find<QToolButton>(QStringLiteral("renew-2")));
        QVERIFY(w.click(QStringLiteral("Close")));
        QTRY_VERIFY(!w.dialog());
    }

    // One record without a platform discards the whole list, although the other one is sound. The
    // reason, naming the missing field, goes both to the log and to a single toast.
    void badListOpensNothing()
    {
        TrustWindow w;
        QJsonObject bad = deviceRecord(1, 1, 0, QStringLiteral("1"));
        bad.remove(QStringLiteral("platform"));
        w.seed(QJsonArray{deviceRecord(2, 2, 0, QStringLiteral("2")), bad});
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("trusted devices.*platform")));
        await(dialogs::manageTrustedDeviceDialog(*w.manager));
        QVERIFY(!w.dialog());
        QCOMPARE(w.toasts().size(), 1);
        QVERIFY(w.toasts().at(0).contains(QStringLiteral("platform")));
    }

    void selectAllFollowsTheRows()
    {
        TrustWindow w;
        w.seed(QJsonArray{deviceRecord(1, 3, 0, QStringLiteral("a")), deviceRecord(2, 2, 0, QStringLiteral("b")),
                          deviceRecord(3, 1, 0, QStringLiteral("c"))});
        w.open();
        QVERIFY(!w.find<QAbstractButton>(QStringLiteral("Delete"))->isEnabled());
        // The select-all box is checked to be off before each tick, so with one or two of three
        // rows selected it must not be on yet. Delete is enabled from the first row on.
        for (int row = 0; row < 3; ++row) {
            QVERIFY(!w.selectAll()->isChecked());
            w.tick(w.rowBox(row));
            QTRY_VERIFY(w.rowBox(row)->isChecked());
            QVERIFY(w.find<QAbstractButton>(QStringLiteral("Delete"))->isEnabled());
        }
        QTRY_VERIFY(w.selectAll()->isChecked());
        // Unticking one row turns select-all off but leaves the other two rows selected.
        w.tick(w.rowBox(1));
        QTRY_VERIFY(!w.selectAll()->isChecked());
        QVERIFY(w.rowBox(0)->isChecked() && !w.rowBox(1)->isChecked() && w.rowBox(2)->isChecked());

        // The box itself selects every row, then none.
        w.tick(w.selectAll());
        QTRY_VERIFY(w.rowBox(1)->isChecked());
        QVERIFY(w.selectAll()->isChecked());
        w.tick(w.selectAll());
        // Waits for one row; the others are changed by the same click and can be checked directly.
        QTRY_VERIFY(!w.rowBox(0)->isChecked());
        QVERIFY(!w.rowBox(2)->isChecked());
        QVERIFY(!w.find<QAbstractButton>(QStringLiteral("Delete"))->isEnabled());
    }

    // Every device selected: the core clears the store; some: it removes
    // their ids, in the order they were selected.
    void deleting_data()
    {
        QTest::addColumn<QList<int>>("ticked"); // rows, in ticking order
        QTest::addColumn<QList<int>>("left");   // record ids left
        QTest::newRow("all") << QList<int>{2, 0, 1} << QList<int>{};
        // Rows 2 and 0 hold records 3 and 1, so record 2 is what stays.
        QTest::newRow("some") << QList<int>{2, 0} << QList<int>{2};
    }
    // Each data row goes through the confirmation twice, first cancelled and then accepted, so the
    // same selection has to survive the cancel.
    void deleting()
    {
        QFETCH(QList<int>, ticked);
        QFETCH(QList<int>, left);
        TrustWindow w;
        // Rows 0, 1, 2 hold records 1, 2, 3.
        w.seed(QJsonArray{deviceRecord(1, 3, 0, QStringLiteral("a")), deviceRecord(2, 2, 0, QStringLiteral("b")),
                          deviceRecord(3, 1, 0, QStringLiteral("c"))});
        w.open();
        for (int row : ticked) {
            w.tick(w.rowBox(row));
            QTRY_VERIFY(w.rowBox(row)->isChecked());
        }
        QVERIFY(w.click(QStringLiteral("Delete")));
        // Cancel changes nothing.
        QTRY_VERIFY(w.find<QLabel>(QStringLiteral("confirmText")));
        QCOMPARE(w.text(QStringLiteral("confirmText")), w.tr(QStringLiteral("Confirm Delete")) + QLatin1Char('?'));
        QVERIFY(w.click(QStringLiteral("Cancel")));
        QTRY_VERIFY(!w.find<QLabel>(QStringLiteral("confirmText")));
        // Both the store and the table are checked, since either could have changed without the
        // other.
        QCOMPARE(w.stored().size(), 3);
        QCOMPARE(w.rows(), 3);

        QVERIFY(w.click(QStringLiteral("Delete")));
        QTRY_VERIFY(w.find<QLabel>(QStringLiteral("confirmText")));
        QVERIFY(w.click(QStringLiteral("OK")));
        QTRY_COMPARE(w.rows(), left.size());
        QList<int> stored;
        // The first byte is the number given to deviceRecord(). The uchar cast keeps bytes above
        // 127 from turning negative where char is signed.
        for (const auto &device : w.stored())
            stored << int(uchar(device.recordId.at(0)));
        QCOMPARE(stored, left);
        // The deleted rows no longer count as selected, so Delete is off again, while the dialog
        // itself stays open.
        QVERIFY(!w.find<QAbstractButton>(QStringLiteral("Delete"))->isEnabled());
        QVERIFY(w.dialog());
    }

    // What reaches the core: the clear call for all, else the ids in
    // selection order as lists of bytes.
    void deletionCalls()
    {
        // The scripted core is used here because its record of calls shows the exact arguments,
        // which the stored result alone can't.
        TrustWindow w(m_fake);
        // The byte 200 is there on purpose: read as a signed char it would be sent as -56.
        const QString list = QStringLiteral(
            "{\"devices\":[{\"record_id\":[1],\"time\":3,\"expires_at\":0,\"id\":\"a\",\"name\":\"\",\"platform\":\"p\"},"
            "{\"record_id\":[2,200],\"time\":2,\"expires_at\":0,\"id\":\"b\",\"name\":\"\",\"platform\":\"p\"},"
            "{\"record_id\":[3],\"time\":1,\"expires_at\":0,\"id\":\"c\",\"name\":\"\",\"platform\":\"p\"}]}");
        // The list travels as JSON text inside a JSON array, so its quotes need escaping; building
        // the reply with QJsonDocument takes care of that.
        m_fake.script("main_get_trusted_devices", QJsonDocument(QJsonArray{0, list}).toJson(QJsonDocument::Compact));
        w.open();
        // Ticked from the bottom up, so the selection order 3, 2 differs from the row order and
        // shows in the arguments below.
        w.tick(w.rowBox(2));
        w.tick(w.rowBox(1));
        QTRY_VERIFY(w.rowBox(1)->isChecked());
        // The reply has to be in place before OK is clicked, as that click leads to the call.
        m_fake.script("main_remove_trusted_devices", "[0, null]");
        QVERIFY(w.click(QStringLiteral("Delete")));
        QTRY_VERIFY(w.find<QLabel>(QStringLiteral("confirmText")));
        QVERIFY(w.click(QStringLiteral("OK")));
        QTRY_COMPARE(w.rows(), 1);
        const QJsonArray removed = m_fake.callsOf(QStringLiteral("main_remove_trusted_devices"));
        QCOMPARE(removed.size(), 1);
        // The ids go out as one string argument holding a JSON list of byte lists.
        QCOMPARE(removed.at(0)[QStringLiteral("args")].toArray(), QJsonArray{QStringLiteral("[[3],[2,200]]")});

        // Only one row is left, so selecting it means all devices are selected, and the clear call
        // is used even for a single device.
        w.tick(w.selectAll());
        QTRY_VERIFY(w.rowBox(0)->isChecked());
        m_fake.script("main_clear_trusted_devices", "[0, null]");
        QVERIFY(w.click(QStringLiteral("Delete")));
        QTRY_VERIFY(w.find<QLabel>(QStringLiteral("confirmText")));
        QVERIFY(w.click(QStringLiteral("OK")));
        QTRY_COMPARE(w.rows(), 0);
        QCOMPARE(m_fake.callsOf(QStringLiteral("main_clear_trusted_devices")).size(), 1);
        // Still the one removal from before: clearing doesn't also send the ids.
        QCOMPARE(m_fake.callsOf(QStringLiteral("main_remove_trusted_devices")).size(), 1);
    }

    void renewing()
    {
        TrustWindow w;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        await(w.ffi->ffiBind().mainSetOption(QStringLiteral("trusted-device-expiration-days"), QStringLiteral("7")));
        // Row 0 expired an hour ago and can be renewed; row 1 is trusted without end and is
        // ticked, to show that renewing acts on the button's row and not on the selection.
        w.seed(QJsonArray{deviceRecord(1, 2, now - kHourMs, QStringLiteral("a")), deviceRecord(2, 1, 0, QStringLiteral("b"))});
        w.open();
        w.tick(w.rowBox(1));
        QTRY_VERIFY(w.rowBox(1)->isChecked());
        QCOMPARE(w.text(QStringLiteral("days-0")), QStringLiteral("0"));
        QTest::mouseClick(w.find<QToolButton>(QStringLiteral("renew-0")), Qt::LeftButton);
        // A little less than seven days is left by the time the row is drawn, which still rounds
        // to 7.
        QTRY_COMPARE(w.text(QStringLiteral("days-0")), QStringLiteral("7"));
        // The selection is emptied.
        QVERIFY(!w.rowBox(1)->isChecked());
        QVERIFY(!w.find<QAbstractButton>(QStringLiteral("Delete"))->isEnabled());
        const auto stored = w.stored();
        // The new expiry counts from the moment of the click, slightly after now was taken, so up
        // to a minute of difference is accepted.
        QVERIFY(qAbs(stored[0].expiresAt - (now + 7 * 24 * kHourMs)) < 60'000);
        QCOMPARE(stored[1].expiresAt, 0);

        // "Never" renews to a trust without end.
        await(w.ffi->ffiBind().mainSetOption(QStringLiteral("trusted-device-expiration-days"), QStringLiteral("0")));
        // The option was changed while the dialog is open, so the duration must be read at each
        // renewal and not kept from the opening.
        QTest::mouseClick(w.find<QToolButton>(QStringLiteral("renew-0")), Qt::LeftButton);
        QTRY_COMPARE(w.text(QStringLiteral("days-0")), w.tr(QStringLiteral("Forever")));
        // With no end to the trust, the button disappears from the row.
        QVERIFY(!w.find<QToolButton>(QStringLiteral("renew-0")));
    }

    // Each failing operation is a toast; the table and the selection stay.
    void failuresAreToasts_data()
    {
        QTest::addColumn<QString>("op");
        QTest::newRow("renew") << "main_renew_trusted_devices";
        QTest::newRow("remove") << "main_remove_trusted_devices";
        QTest::newRow("clear") << "main_clear_trusted_devices";
    }
    void failuresAreToasts()
    {
        QFETCH(QString, op);
        TrustWindow w;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // The first device must have an expiry, or its row would have no renew button; the second
        // needs none.
        w.seed(QJsonArray{deviceRecord(1, 2, now + kHourMs, QStringLiteral("a")), deviceRecord(2, 1, 0, QStringLiteral("b"))},
               QJsonObject{{op, QStringLiteral("device store is busy")}});
        w.open();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("busy")));
        if (op == QLatin1String("main_renew_trusted_devices")) {
            // Ticked only to have a selection that can be lost. A successful renewal empties it,
            // as renewing() shows, but a failed one must keep it.
            w.tick(w.rowBox(1));
            QTRY_VERIFY(w.rowBox(1)->isChecked());
            QTest::mouseClick(w.find<QToolButton>(QStringLiteral("renew-0")), Qt::LeftButton);
        } else {
            w.tick(w.rowBox(1));
            // Ticking both of the two rows is what turns the removal into the clear call; with row
            // 1 alone the ids are sent.
            if (op == QLatin1String("main_clear_trusted_devices"))
                w.tick(w.rowBox(0));
            QTRY_VERIFY(w.rowBox(1)->isChecked());
            QVERIFY(w.click(QStringLiteral("Delete")));
            QTRY_VERIFY(w.find<QLabel>(QStringLiteral("confirmText")));
        QVERIFY(w.click(QStringLiteral("OK")));
        }
        QTRY_COMPARE(w.toasts(), QStringList{QStringLiteral("device store is busy")});
        QCOMPARE(w.rows(), 2);
        QVERIFY(w.rowBox(1)->isChecked());
        QCOMPARE(w.stored().size(), 2);
    }

    void loadFailureIsAToast()
    {
        TrustWindow w;
        // The seeded device is valid, so only the failing read can keep the dialog from opening.
        w.seed(QJsonArray{deviceRecord(1, 1, 0, QStringLiteral("a"))},
               QJsonObject{{QStringLiteral("main_get_trusted_devices"), QStringLiteral("device store is busy")}});
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("busy")));
        await(dialogs::manageTrustedDeviceDialog(*w.manager));
        QVERIFY(!w.dialog());
        QCOMPARE(w.toasts(), QStringList{QStringLiteral("device store is busy")});
    }

    // Escape closes the dialog without running the action, and Return runs it once.
    void confirmDialog()
    {
        DialogWindow w(m_fake);
        int ran = 0;
        dialogs::CommonConfirmDialog(*w.manager, QStringLiteral("Really?"), [&ran] { ++ran; });
        QVERIFY(!w.find<QLabel>(QStringLiteral("dialogTitle")));
        QCOMPARE(w.find<QLabel>(QStringLiteral("confirmText"))->text(), QStringLiteral("Really?"));
        QTest::keyClick(w.dialog(), Qt::Key_Escape);
        // The first dialog has to be gone before the second is opened, so that dialog() then finds
        // the new one.
        QTRY_VERIFY(!w.dialog());
        QCOMPARE(ran, 0);
        dialogs::CommonConfirmDialog(*w.manager, QStringLiteral("Really?"), [&ran] { ++ran; });
        QTest::keyClick(w.dialog(), Qt::Key_Return);
        QTRY_VERIFY(!w.dialog());
        QCOMPARE(ran, 1);
    }
};

TAVELIN_TEST(TstTrustedDevicesDialogs)
#include "tst_trusted_devices_dialogs.moc"
