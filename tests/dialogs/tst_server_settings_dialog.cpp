// The server settings dialog on the stand-in core: what it stores, what it
// refuses, and the keys that do nothing in it.
#include "dialog_window.h"
#include "test_main.h"
#include "test_values.h"

#include "bridge/quillon_impl.h"
#include "dialogs/server_settings_dialog.h"
#include "shell/server_config.h"

#include <QLineEdit>
#include <QProgressBar>

using namespace quillon;
using namespace tavelin::test;

namespace {

// The order gives each position its meaning: store() writes values[i] under entry i and stored()
// reads back in the same order, so the lists passed between them hold ID server, relay, API server
// and key.
const char *const kServerKeys[] = {"custom-rendezvous-server", "relay-server", "api-server", "key"};

// Ties the general dialog window to the server settings. The usual order is store(), open(),
// type(), a click, then stored(), which asks the core and not the dialog, so it shows what was
// really saved.
struct ServerWindow : DialogWindow
{
    using DialogWindow::DialogWindow;

    // Runs of the callback given to the dialog: 1 after a save, 0 after a refusal or Cancel.
    int refreshed = 0;

    // The fields are filled from the core's options while opening, so store() has to come first.
    // The callback holds this object by pointer, so the window must outlive the dialog.
    void open()
    {
        await(dialogs::showServerSettings(*manager, [this] { ++refreshed; }));
    }
    // The label is translated before the search, so tests name a field by its key whatever
    // translator is installed.
    QLineEdit *field(const char *labelKey) { return find<QLineEdit>(tr(QLatin1String(labelKey))); }
    // This label is shown untranslated, so it is searched for as it stands.
    QLineEdit *keyField() { return find<QLineEdit>(QStringLiteral("Key")); }
    // The error line under a field; "-" while hidden.
    QString errorOf(QLineEdit *field)
    {
        // The search starts at the field's own parent, which keeps one field's message apart from
        // another's. A label inside a hidden parent also counts as not visible, so the dialog must
        // be showing.
        auto *error = field->parentWidget()->findChild<QLabel *>(QStringLiteral("error"));
        return error->isVisible() ? error->text() : QStringLiteral("-");
    }
    // Replaces all four texts at once. An empty argument clears its field, so callers must repeat
    // whatever should stay.
    void type(const QString &id, const QString &relay, const QString &api, const QString &key)
    {
        field("ID Server")->setText(id);
        field("Relay Server")->setText(relay);
        field("API Server")->setText(api);
        keyField()->setText(key);
    }
    QStringList stored()
    {
        QStringList values;
        for (const char *key : kServerKeys)
            values << await(ffi->ffiBind().mainGetOption(QLatin1String(key)));
        return values;
    }
    // Needs one value for each of the four keys; each write is awaited, so all are in place when
    // this returns.
    void store(const QStringList &values)
    {
        for (int i = 0; i < 4; ++i)
            await(ffi->ffiBind().mainSetOption(QLatin1String(kServerKeys[i]), values[i]));
    }
};

} // namespace

class TstServerSettingsDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void opensWithTheStoredServers()
    {
        ServerWindow w;
        w.store({QStringLiteral("id.example:21116"), QStringLiteral("relay.example"), QStringLiteral("https://api.example"),
                 QStringLiteral("pub=")});
        w.open();
        QVERIFY(w.dialog());
        QCOMPARE(w.field("ID Server")->text(), QStringLiteral("id.example:21116"));
        QCOMPARE(w.field("Relay Server")->text(), QStringLiteral("relay.example"));
        QCOMPARE(w.field("API Server")->text(), QStringLiteral("https://api.example"));
        QCOMPARE(w.keyField()->text(), QStringLiteral("pub="));
        // The ID server takes the focus; no field offers corrections.
        QTRY_VERIFY(w.field("ID Server")->hasFocus());
        for (QLineEdit *edit : {w.field("ID Server"), w.field("API Server"), w.keyField()}) {
            // The hints are tested bit by bit, so a field may carry others as well.
            QVERIFY(edit->inputMethodHints() & Qt::ImhNoPredictiveText);
            QVERIFY(edit->inputMethodHints() & Qt::ImhSensitiveData);
        }
        QVERIFY(!w.find<QProgressBar>(QStringLiteral("progress"))->isVisible());
    }

    void savesTrimmedServersWithoutTheTrailingSlash()
    {
        ServerWindow w;
        w.store({QStringLiteral("old.example"), QStringLiteral("old-relay"), QString(), QString()});
        w.open();
        // " host:21116/ " ends in a space, so the slash is last only after trimming: first
        // "host:21116/", then "host:21116". The empty relay has to overwrite "old-relay".
        w.type(QStringLiteral(" host:21116/ "), QString(), QStringLiteral("https://api.example/"), QStringLiteral(" k= "));
        QVERIFY(w.click(QStringLiteral("OK")));
        QTRY_VERIFY(!w.dialog());
        QCOMPARE(w.stored(), (QStringList{QStringLiteral("host:21116"), QString(), QStringLiteral("https://api.example"),
                                          QStringLiteral("k=")}));
        QCOMPARE(w.toasts(), QStringList{w.tr(QStringLiteral("Successful"))});
        QCOMPARE(w.refreshed, 1);
    }

    void emptyServersAreStoredEmpty()
    {
        ServerWindow w;
        // All four start filled, so the empty values read back at the end can only come from this
        // save.
        w.store({QStringLiteral("id.example"), QStringLiteral("relay.example"), QStringLiteral("https://api.example"),
                 QStringLiteral("k")});
        w.open();
        w.type(QString(), QString(), QString(), QString());
        QVERIFY(w.click(QStringLiteral("OK")));
        QTRY_VERIFY(!w.dialog());
        QCOMPARE(w.stored(), (QStringList{QString(), QString(), QString(), QString()}));
    }

    // In idError "-" stands for a hidden line, as errorOf() reports it; in apiErrorKey an empty
    // string does.
    void refusedServersStoreNothing_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("api");
        QTest::addColumn<QString>("idError");
        QTest::addColumn<QString>("apiErrorKey"); // "" when none
        QTest::newRow("API server not over http") << QString() << QStringLiteral("ftp://x") << QStringLiteral("-")
                                                  << QStringLiteral("invalid_http");
        QTest::newRow("API server without a scheme") << QString() << QStringLiteral("api.example") << QStringLiteral("-")
                                                     << QStringLiteral("invalid_http");
        // Both servers are wrong here, since 99999 is above the highest port, 65535, and ftp is
        // not http. Only the ID server's message is expected: the check ends at the first error.
        QTest::newRow("ID server with a bad port") << QStringLiteral("host:99999") << QStringLiteral("ftp://x")
                                                   << QStringLiteral("Invalid port") << QString();
    }
    void refusedServersStoreNothing()
    {
        QFETCH(QString, id);
        QFETCH(QString, api);
        QFETCH(QString, idError);
        QFETCH(QString, apiErrorKey);
        ServerWindow w;
        // Differs from what every row types, so even a partial save would change the values
        // compared later.
        const QStringList before{QStringLiteral("id.example"), QString(), QStringLiteral("https://api.example"), QString()};
        w.store(before);
        w.open();
        w.type(id, QString(), api, QString());
        QVERIFY(w.click(QStringLiteral("OK")));
        // The toast marks the end of the attempt, so the checks after it see the final state.
        QTRY_COMPARE(w.toasts(), QStringList{w.tr(QStringLiteral("Failed"))});
        QVERIFY(w.dialog());
        // The "-" marker is not a translation key and is compared untranslated.
        QCOMPARE(w.errorOf(w.field("ID Server")), idError == QLatin1String("-") ? idError : w.tr(idError));
        // The API server's message carries its label in front, as in "API Server: " followed by
        // the translated reason; the ID server's message has no such prefix.
        QCOMPARE(w.errorOf(w.field("API Server")),
                 apiErrorKey.isEmpty() ? QStringLiteral("-")
                                       : w.tr(QStringLiteral("API Server")) + QStringLiteral(": ") + w.tr(apiErrorKey));
        QCOMPARE(w.stored(), before);
        QCOMPARE(w.refreshed, 0);
        QVERIFY(!w.find<QProgressBar>(QStringLiteral("progress"))->isVisible());

        // Typing in a field takes its own message away; the others stay.
        const QString idShown = w.errorOf(w.field("ID Server"));
        QLineEdit *apiField = w.field("API Server");
        apiField->setFocus();
        QTest::keyClick(apiField, Qt::Key_End);
        QTest::keyClicks(apiField, QStringLiteral("x"));
        QCOMPARE(w.errorOf(apiField), QStringLiteral("-"));
        QCOMPARE(w.errorOf(w.field("ID Server")), idShown);

        // Corrected, the same dialog saves.
        w.type(QString(), QString(), QStringLiteral("https://api.example"), QString());
        QVERIFY(w.click(QStringLiteral("OK")));
        QTRY_VERIFY(!w.dialog());
        // One run in total, so the refused attempt before it added none.
        QCOMPARE(w.refreshed, 1);
    }

    // No key acts in the dialog: Enter in a field stores nothing, Escape
    // leaves it open.
    void enterAndEscapeDoNothing()
    {
        ServerWindow w;
        w.store({QString(), QString(), QString(), QString()});
        w.open();
        QLineEdit *id = w.field("ID Server");
        QTRY_VERIFY(id->hasFocus());
        // Gives Enter something it could store; with an empty field the stored value would look
        // the same either way.
        QTest::keyClicks(id, QStringLiteral("id.example"));
        QTest::keyClick(id, Qt::Key_Return);
        // Return and the keypad's Enter are different keys, so both are tried.
        QTest::keyClick(w.keyField(), Qt::Key_Enter);
        QTest::keyClick(id, Qt::Key_Escape);
        // That nothing happens cannot be polled for, so a save or close started by the keys gets
        // 50 ms to show itself.
        QTest::qWait(50);
        QVERIFY(w.dialog());
        QVERIFY(w.toasts().isEmpty());
        QCOMPARE(w.stored().at(0), QString());
        QVERIFY(w.click(QStringLiteral("Cancel")));
        QTRY_VERIFY(!w.dialog());
        QCOMPARE(w.refreshed, 0);
    }

    void labelsAndTheApiServerWarning()
    {
        ServerWindow w;
        // Every translated text comes out in angle brackets, so a label without them was never
        // translated.
        shell::setKeyTranslator(w.engine, [](const QString &key) { return QStringLiteral("<%1>").arg(key); });
        // Opens on a given configuration instead of the stored options. The dialog is checked
        // without polling, so it has to exist when the call returns.
        dialogs::showServerSettingsWithValue(shell::ServerConfig{{}, {}, QStringLiteral("http://api.example"), {}}, *w.manager);
        QVERIFY(w.dialog());
        QStringList labels;
        for (auto *label : w.dialog()->findChildren<QLabel *>(QStringLiteral("label"))) {
            labels << label->text();
            QCOMPARE(label->width(), dialogs::ServerSettingsTextFormField::kLabelWidth);
        }
        QCOMPARE(labels, (QStringList{"<ID Server>", "<Relay Server>", "<API Server>", "Key"}));
        QCOMPARE(w.find<QLabel>(QStringLiteral("dialogTitle"))->text(), QStringLiteral("<ID/Relay Server>"));
        // Requests over plain http to another host: the warning and its tip.
        auto *warning = w.find<shell::ApiServerWarning>(QStringLiteral("apiServerWarning"));
        QTRY_VERIFY(warning->isWarning());
        QCOMPARE(warning->text(), QStringLiteral("<api_server_connection_tip>"));
        w.field("API Server")->setText(QStringLiteral("https://api.example"));
        // Checked without waiting: the warning must follow the text within the setText() call
        // itself.
        QVERIFY(!warning->isWarning());
        // Without an API server the ID server's host is asked over http.
        w.field("API Server")->clear();
        w.field("ID Server")->setText(QStringLiteral("http://id.example"));
        QVERIFY(warning->isWarning());
        QCOMPARE(warning->text(), QStringLiteral("<api_server_empty_tip>"));
    }

    void optionsThatDoNotReadOpenEmptyFields_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("logged");
        // An answer is parsed twice: the outer list starts with 0 for success or 1 for an error,
        // and a success carries the options as JSON inside a string. "[1]" is valid JSON but no
        // object.
        QTest::newRow("a list") << QByteArray("[0, \"[1]\"]") << QStringLiteral("Invalid server config: not a JSON object");
        // The outer list is sound and only the inner text breaks off. What follows the prefix is
        // not compared.
        QTest::newRow("broken JSON") << QByteArray("[0, \"{\\\"key\\\":\"]") << QStringLiteral("Invalid server config: ");
        QTest::newRow("core error") << QByteArray("[1, \"E\", \"store closed\", null]")
                                    << QStringLiteral("Invalid server config: store closed");
    }
    void optionsThatDoNotReadOpenEmptyFields()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, logged);
        // Declared before the window that uses it, so it is destroyed after it.
        FakeCore core;
        ServerWindow w(core);
        // Scripted before open(), which is when the options are asked for.
        core.script("main_get_options", answer);
        // Must be set up before the warning appears; Qt Test also fails the case if the warning
        // never comes.
        QTest::ignoreMessage(QtWarningMsg, startsWith(logged));
        w.open();
        QVERIFY(w.dialog());
        for (QLineEdit *edit : {w.field("ID Server"), w.field("Relay Server"), w.field("API Server"), w.keyField()})
            QCOMPARE(edit->text(), QString());
    }
};

TAVELIN_TEST(TstServerSettingsDialog)
#include "tst_server_settings_dialog.moc"
