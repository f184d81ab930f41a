// Server configuration: the exchange text, the checked save against the test
// core, import, the API-server warning and the session defaults.
#include "core_fixture.h"
#include "test_main.h"

#include "shell/server_config.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <QToolButton>

using namespace quillon;
using namespace quillon::shell;
using namespace tavelin::test;

// Checks the server settings from text form to stored options, along with the API server warning,
// the session defaults and the image quality sliders. Configurations are encoded, decoded, saved
// or imported against a FakeCore whose replies are queued beforehand. The context's callbacks
// collect sign-outs and messages in lists, and refusals land in the shared error texts. init()
// resets the core before it binds a new engine to it, and cleanup() drops that engine after each
// test.
class TstServerConfig : public QObject
{
    Q_OBJECT

private:
    FakeCore m_core;
    std::unique_ptr<BoundEngine> m_bound;
    QStringList m_toasts;
    QStringList m_signedOut;
    // One error text per server field. The tests below use index 0 for the ID server and index 2
    // for the API server.
    ServerErrors m_errors;

    // Both callbacks write to members of the test, so the results can be compared after the
    // awaited call has returned.
    ServerConfigContext context()
    {
        return {m_bound->engine, m_bound->binding, [this](const QString &api) { m_signedOut.append(api); },
                [this](const QString &text) { m_toasts.append(text); }};
    }
    // Gives the writes as "key=value" in call order, so one comparison covers names, values and
    // order.
    QStringList storedOptions()
    {
        QStringList out;
        for (const auto &call : m_core.callsOf(QStringLiteral("main_set_option"))) {
            const QJsonArray args = call[QStringLiteral("args")].toArray();
            out.append(args[0].toString() + QLatin1Char('=') + args[1].toString());
        }
        return out;
    }
    // Queues what one complete save asks for: the API server before the change, four option
    // writes, and the API server afterwards. Both reads take their replies from the same queue, so
    // the old address has to go in first.
    void scriptApiServer(const char *before, const char *after)
    {
        m_core.script("main_get_api_server", QByteArray("[0, \"") + before + "\"]");
        for (int i = 0; i < 4; ++i)
            m_core.script("main_set_option", "[0, null]");
        m_core.script("main_get_api_server", QByteArray("[0, \"") + after + "\"]");
    }

private Q_SLOTS:
    void init()
    {
        m_core.reset();
        m_bound = std::make_unique<BoundEngine>(m_core.lookup());
        m_toasts.clear();
        m_signedOut.clear();
        // New objects for each row, so an error left by an earlier test cannot satisfy a later
        // comparison.
        for (auto &error : m_errors)
            error = std::make_shared<ErrorText>();
    }
    void cleanup() { m_bound.reset(); }

    void exchangeTextRoundTrip_data()
    {
        QTest::addColumn<QStringList>("fields");
        QTest::newRow("all set") << QStringList{QStringLiteral("id.example.com"), QStringLiteral("relay.example.com:21117"),
                                                QStringLiteral("https://api.example.com"), QStringLiteral("OeVuKk5nlHiXp+APNn0Y3pC1Iwpwn44JGqrQCsWqmBw=")};
        QTest::newRow("empty") << QStringList{QString(), QString(), QString(), QString()};
        // make() trims the fields, so the decoded text is compared with the trimmed configuration
        // and not with the raw input. The umlaut checks that non-ASCII text survives the
        // conversion.
        QTest::newRow("blanks and unicode") << QStringList{QStringLiteral("  höst  "), QStringLiteral("r"), QString(), QStringLiteral(" k ")};
    }
    void exchangeTextRoundTrip()
    {
        QFETCH(QStringList, fields);
        const ServerConfig config = ServerConfig::make(fields[0], fields[1], fields[2], fields[3]);
        const QString text = config.encode();
        QCOMPARE(ServerConfig::decode(text), config);
        QCOMPARE(config.idServer, fields[0].trimmed());
        // Reversed URL-safe base64 of the members in order.
        QString forward = text;
        // The exchange text is the base64 text written backwards, so it has to be turned round
        // before decoding.
        std::reverse(forward.begin(), forward.end());
        const QByteArray json = QByteArray::fromBase64(forward.toLatin1(), QByteArray::Base64UrlEncoding);
        QVERIFY2(json.startsWith("{\"host\":"), json.constData());
        // The order is host, relay, api, key. A QJsonObject would sort its members by name and put
        // "api" first, so writing the text through one would break this.
        QVERIFY(json.indexOf("\"relay\"") < json.indexOf("\"api\"") && json.indexOf("\"api\"") < json.indexOf("\"key\""));
        // The URL-safe alphabet uses "-" and "_" in place of these two characters.
        QVERIFY(!text.contains(QLatin1Char('+')) && !text.contains(QLatin1Char('/')));
    }

    void decodeForms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("valid");
        // Plain JSON is accepted without any base64 around it, and the members left out read as
        // empty.
        QTest::newRow("plain JSON, host only") << QStringLiteral("{\"host\":\"h\"}") << QStringLiteral("h") << true;
        // The three bytes "a?>" form one base64 group and encode as "YT8+". The "+" exists only in
        // the standard alphabet, so this row fails if decode() understands only the URL-safe one.
        QString standard = QString::fromLatin1(QByteArray("{\"host\":\"a?>b\"}").toBase64());
        standard.remove(QLatin1Char('='));
        std::reverse(standard.begin(), standard.end());
        QTest::newRow("standard alphabet, no padding") << standard << QStringLiteral("a?>b") << true;
        QTest::newRow("garbage") << QStringLiteral("!!not base64!!") << QString() << false;
        // A number in place of a text has to be refused. Reading it with toString() would quietly
        // turn it into an empty host.
        QTest::newRow("member not a text") << QStringLiteral("{\"host\":5}") << QString() << false;
        QTest::newRow("JSON list") << QStringLiteral("[1]") << QString() << false;
    }
    void decodeForms()
    {
        QFETCH(QString, text);
        QFETCH(QString, host);
        QFETCH(bool, valid);
        if (!valid) {
            // Every form that cannot be read has to end in the same exception type, not in an
            // empty configuration.
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ServerConfig::decode(text));
            return;
        }
        const ServerConfig config = ServerConfig::decode(text);
        QCOMPARE(config.idServer, host);
        QCOMPARE(config.relayServer, QString());
        QCOMPARE(config.apiServer, QString());
    }

    void saveCleansAndStoresInOrder()
    {
        // An empty reply text means that the server is accepted. One reply is for the ID server
        // and one for the relay.
        m_core.script("main_test_if_valid_server", "[0, \"\"]");
        m_core.script("main_test_if_valid_server", "[0, \"\"]");
        scriptApiServer("", "http://api.new");
        QLineEdit id, relay, api, key;
        const bool saved = await(setServerConfig(context(), ServerFields{&id, &relay, &api, &key}, m_errors,
                                                 ServerConfig{QStringLiteral(" id.example/ "), QStringLiteral("relay"),
                                                              QStringLiteral("http://api.new//"), QStringLiteral(" k ")}));
        QVERIFY(saved);
        QCOMPARE(id.text(), QStringLiteral("id.example"));
        QCOMPARE(api.text(), QStringLiteral("http://api.new/"));
        QCOMPARE(storedOptions(), (QStringList{QStringLiteral("custom-rendezvous-server=id.example"), QStringLiteral("relay-server=relay"),
                                               QStringLiteral("api-server=http://api.new/"), QStringLiteral("key=k")}));
        const auto tests = m_core.callsOf(QStringLiteral("main_test_if_valid_server"));
        QCOMPARE(tests.size(), 2);
        QCOMPARE(tests[0][QStringLiteral("args")][1].toBool(), true);
        QVERIFY(m_signedOut.isEmpty()); // there was no server before
    }

    void saveAllEmpty()
    {
        // Empty servers are not tested, so no test reply is queued. All four options are still
        // written, which is how a save clears the old values.
        scriptApiServer("", "");
        // Without line edits to update, std::nullopt takes the place of the fields.
        QVERIFY(await(setServerConfig(context(), std::nullopt, m_errors, ServerConfig{})));
        QCOMPARE(storedOptions(), (QStringList{QStringLiteral("custom-rendezvous-server="), QStringLiteral("relay-server="), QStringLiteral("api-server="),
                                               QStringLiteral("key=")}));
        QVERIFY(m_core.callsOf(QStringLiteral("main_test_if_valid_server")).isEmpty());
    }

    void refusedServersStoreNothing()
    {
        m_core.script("main_test_if_valid_server", "[0, \"Invalid port\"]");
        // The refused ID server ends the save before the relay is tested and before anything is
        // written, so the stored configuration cannot end up half changed.
        QVERIFY(!await(setServerConfig(context(), std::nullopt, m_errors, ServerConfig{QStringLiteral("id:99999"), QStringLiteral("relay"), {}, {}})));
        QCOMPARE(m_errors[0]->value(), QStringLiteral("Invalid port"));
        QCOMPARE(m_core.callsOf(QStringLiteral("main_test_if_valid_server")).size(), 1); // relay not tested
        QVERIFY(storedOptions().isEmpty());

        QVERIFY(!await(setServerConfig(context(), std::nullopt, m_errors, ServerConfig{{}, {}, QStringLiteral("api.example.com"), {}})));
        QCOMPARE(m_errors[2]->value(), QStringLiteral("API Server: invalid_http"));
        QVERIFY(storedOptions().isEmpty());
    }

    void changingTheApiServerSignsOutAtTheOldOne()
    {
        // The API server differs before and after the save and the old one is not empty, so the
        // sign-out has to name the old address.
        scriptApiServer("http://old", "https://new");
        QVERIFY(await(setServerConfig(context(), std::nullopt, m_errors, ServerConfig{{}, {}, QStringLiteral("https://new"), {}})));
        QCOMPARE(m_signedOut, QStringList{QStringLiteral("http://old")});
    }

    void importRules()
    {
        // Text made only of blanks counts as an empty clipboard, while "%%%" counts as an
        // unreadable configuration. Both return no value but give different messages.
        QCOMPARE(await(importConfig(context(), std::nullopt, m_errors, QStringLiteral("   "))), std::nullopt);
        QCOMPARE(await(importConfig(context(), std::nullopt, m_errors, QStringLiteral("%%%"))), std::nullopt);
        // This text decodes, so a configuration is returned even though it has no host and nothing
        // is stored. A returned value therefore does not mean that the import succeeded.
        const auto noHost = await(importConfig(context(), std::nullopt, m_errors, QStringLiteral("{\"relay\":\"r\"}")));
        QVERIFY(noHost);
        QVERIFY(storedOptions().isEmpty());
        m_core.script("main_test_if_valid_server", "[0, \"\"]");
        scriptApiServer("", "");
        // Encoding a host-only configuration covers the whole way from exchange text to stored
        // options. All four options are written, three of them empty.
        const auto ok = await(importConfig(context(), std::nullopt, m_errors, ServerConfig{QStringLiteral("h"), {}, {}, {}}.encode()));
        QCOMPARE(ok->idServer, QStringLiteral("h"));
        QCOMPARE(storedOptions().size(), 4);
        QCOMPARE(m_toasts, (QStringList{QStringLiteral("Clipboard is empty"), QStringLiteral("Invalid server configuration"),
                                        QStringLiteral("Invalid server configuration"), QStringLiteral("Import server configuration successfully")}));
    }

    void importAndExportButtonsShowTheirIcons()
    {
        QWidget window;
        QLineEdit a, b, c, d;
        const ServerFields fields{&a, &b, &c, &d};
        QWidget *buttons = serverConfigImportExportWidgets(context(), fields, m_errors, &window);
        for (const char *name : {"importServerConfig", "exportServerConfig"}) {
            auto *button = buttons->findChild<QToolButton *>(QLatin1String(name));
            QVERIFY(button);
            // Drawn at a fixed size so that the picture itself can be examined. An icon can give
            // an image that is not null and still show nothing.
            const QImage icon = button->icon().pixmap(20, 20).toImage();
            QVERIFY(!icon.isNull());
            bool drawn = false;
            for (int y = 0; y < icon.height() && !drawn; ++y) {
                // One pixel that is not fully transparent is enough, and both loops stop at the
                // first one found.
                for (int x = 0; x < icon.width() && !drawn; ++x)
                    drawn = qAlpha(icon.pixel(x, y)) > 0;
            }
            QVERIFY2(drawn, name);
        }
    }

    void apiServerWarningRule_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("warn");
        // Plain http is accepted for the local machine, written as a name, as IPv4 or as IPv6 in
        // brackets. For another host it warns, and https does not. An address without a host gives
        // nothing to warn about.
        QTest::newRow("http localhost") << QStringLiteral("http://localhost:21114") << false;
        QTest::newRow("http 127.0.0.1") << QStringLiteral("http://127.0.0.1") << false;
        QTest::newRow("http ::1") << QStringLiteral("http://[::1]:21114") << false;
        QTest::newRow("http other host") << QStringLiteral("http://api.example.com") << true;
        QTest::newRow("https other host") << QStringLiteral("https://api.example.com") << false;
        QTest::newRow("no host") << QStringLiteral("http://") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void apiServerWarningRule()
    {
        QFETCH(QString, url);
        QFETCH(bool, warn);
        QCOMPARE(shouldWarnApiServer(url), warn);
    }

    void apiServerWarningWidget()
    {
        QLineEdit api, id;
        QString resolved = QStringLiteral("http://api.example.com");
        bool fail = false;
        // The resolver reads both variables by reference at each call, so the test changes the
        // outcome between edits. They are declared before the widget and therefore outlive it.
        ApiServerWarning warning(&api, &id, QStringLiteral("filled"), QStringLiteral("empty"), [&](const QString &, const QString &) -> QString {
            if (fail)
                throw std::runtime_error("Failed to resolve API server: x");
            return resolved;
        });
        // Editing either field makes the widget resolve again. The first text is shown while the
        // API field is filled and the second while it is empty.
        api.setText(QStringLiteral("x"));
        QVERIFY(warning.isWarning());
        QCOMPARE(warning.text(), QStringLiteral("filled"));
        api.clear();
        QCOMPARE(warning.text(), QStringLiteral("empty"));
        // Has to change before the edit below, because it is the edit that triggers a new resolve.
        resolved = QStringLiteral("https://api.example.com");
        id.setText(QStringLiteral("i"));
        QVERIFY(!warning.isWarning());
        // From here the resolver throws. The exception must not leave the edit's signal handler,
        // and the result counts as no warning.
        fail = true;
        resolved = QStringLiteral("http://api.example.com");
        id.setText(QStringLiteral("j"));
        QVERIFY(!warning.isWarning());
    }

    void resolverAsksTheCore()
    {
        // The reply text is itself JSON, so its quotes are escaped once for the outer list and
        // once more for the C++ literal.
        m_core.script("main_get_common_sync", "[\"{\\\"url\\\":\\\"http://r\\\"}\", true]");
        m_core.script("main_get_common_sync", "[\"{\\\"error\\\":\\\"bad\\\"}\", true]");
        // The blanks around "a" are removed before the request is built, as the recorded argument
        // below shows.
        QCOMPARE(resolveApiServer(m_bound->binding, QStringLiteral(" a "), QStringLiteral("c")), QStringLiteral("http://r"));
        QCOMPARE(m_core.callsOf(QStringLiteral("main_get_common_sync")).at(0)[QStringLiteral("args")][0].toString(),
                 QStringLiteral("resolve-api-server:[\"a\",\"c\"]"));
        // The second reply carries an "error" member, which has to become an exception and not an
        // empty address.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, resolveApiServer(m_bound->binding, QString(), QString()));
    }

    void otherDefaults()
    {
        const auto &settings = otherDefaultSettings();
        // Fixes this entry's place in the list, so inserting a setting before it makes the test
        // fail.
        QCOMPARE(QLatin1String(settings[8].labelKey), QLatin1String("Mute"));
        QCOMPARE(QLatin1String(settings[8].optionKey), QLatin1String("disable_audio"));
        // The two reads go to different stores: disable_audio to the user defaults and
        // allow-terminal-clipboard-write to the local options. The different values show which
        // store has answered.
        m_core.script("main_get_user_default_option", "[\"Y\", true]");
        m_core.script("main_get_local_option", "[\"N\", true]");
        QCOMPARE(getOtherDefaultSettingOption(m_bound->binding, QStringLiteral("disable_audio")), QStringLiteral("Y"));
        QCOMPARE(getOtherDefaultSettingOption(m_bound->binding, QStringLiteral("allow-terminal-clipboard-write")), QStringLiteral("N"));
        m_core.script("main_set_local_option", "[0, null]");
        // Only the exact "Y" counts as on for this key, so "yes" has to be stored as "N" and not
        // passed through.
        await(setOtherDefaultSettingOption(m_bound->binding, QStringLiteral("allow-terminal-clipboard-write"), QStringLiteral("yes")));
        QCOMPARE(m_core.callsOf(QStringLiteral("main_set_local_option")).at(0)[QStringLiteral("args")][1].toString(), QStringLiteral("N"));
        m_core.script("is_custom_client", "[false, true]");
        // The off value depends on the key: an "enable-" key needs an explicit "N", while i444
        // goes back to the empty text.
        QCOMPARE(otherDefaultSettingOffValue(m_bound->binding, QStringLiteral("enable-file-copy-paste")), QStringLiteral("N"));
        QCOMPARE(otherDefaultSettingOffValue(m_bound->binding, QStringLiteral("i444")), QString());
        // The option itself is not fixed, but settings as a whole are disabled, and that alone has
        // to make it read-only.
        m_core.script("main_is_option_fixed", "[false, true]");
        m_core.script("is_disable_settings", "[true, true]");
        QVERIFY(isOtherDefaultSettingReadOnly(m_bound->binding, QStringLiteral("allow-terminal-clipboard-write")));
    }

    void customImageQuality()
    {
        QList<double> qualities;
        // Starts with a quality of 1500, which only the extended range can hold, and a frame rate
        // of 200, which is out of range and falls back to 30.
        CustomImageQualityWidget widget(m_bound->engine, 1500, 200, [&](double q) { qualities.append(q); }, [](double) {}, true, true);
        QVERIFY(widget.moreQuality());
        QCOMPARE(widget.qualitySlider()->maximum(), 199);
        QCOMPARE(widget.fps(), 30.0); // out of range
        // Leaving the extended range pulls 1500 down to 100 and shortens the slider to positions 0
        // to 18.
        widget.moreBox()->setChecked(false);
        QCOMPARE(widget.quality(), 100.0);
        QCOMPARE(widget.qualitySlider()->maximum(), 18);
        // Debounced: only the last value, a second after the last move.
        widget.qualitySlider()->setValue(2);
        // In this range a position is worth 5 and counting starts at 10, so position 4 gives 10 +
        // 4 * 5 = 30 and position 18 gives 100.
        widget.qualitySlider()->setValue(4);
        QCOMPARE(widget.quality(), 30.0);
        QVERIFY(qualities.isEmpty());
        // The list has to hold exactly one value. Neither the 20 of the first move nor the 100
        // from unchecking the box may be reported.
        QTRY_COMPARE_WITH_TIMEOUT(qualities, QList<double>{30.0}, 3000);

        // A quality of 5 is below the range and falls back to 50. With both flags off the quality
        // slider is disabled and there is no frame rate slider, so callers of fpsSlider() have to
        // expect null.
        CustomImageQualityWidget low(m_bound->engine, 5, 60, {}, {}, false, false);
        QCOMPARE(low.quality(), 50.0);
        QVERIFY(!low.qualitySlider()->isEnabled());
        QVERIFY(low.fpsSlider() == nullptr);
    }
};

TAVELIN_TEST(TstServerConfig)
#include "tst_server_config.moc"
