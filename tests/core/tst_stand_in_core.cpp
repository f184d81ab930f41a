// The stand-in core through the real binding: start-up operations, the
// app-wide stream, translations and the runner's exports.
#include "core_fixture.h"
#include "test_main.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace quillon;
using namespace tavelin::test;

// Drives the core library through its binding and checks the answers: operations that complete
// later go through await, the others are compared directly. The library is loaded once for the
// class, and each test that needs the binding puts its own BoundEngine on it. Plain C exports are
// resolved by name and cast to their function types, so the compiler cannot notice a signature
// that differs.
class TstStandInCore : public QObject
{
    Q_OBJECT

private:
    QLibrary m_core{libraryPath("quillon")};

private Q_SLOTS:
    // If this check fails, Qt Test runs none of the tests, so they can rely on a loaded library.
    void initTestCase() { QVERIFY2(m_core.load(), qPrintable(m_core.errorString())); }

    void startUpSequenceCompletes()
    {
        BoundEngine bound(QuillonWire::lookupIn(m_core));
        auto &api = bound.binding;
        bool ended = false;
        // Listening starts before the first operation, so an end or an error at any point of the
        // sequence sets the flag.
        auto events = api.startGlobalEventStream(QStringLiteral("main")).listen([](QString) {}, [&](std::exception_ptr) { ended = true; },
                                                                                [&] { ended = true; });
        await(api.cmInit());
        await(api.mainDeviceId(QStringLiteral("host.example")));
        await(api.mainDeviceName(QStringLiteral("host.example")));
        await(api.mainSetHomeDir(QString()));
        await(api.mainInit(QStringLiteral("/tmp"), QString()));
        // The app-wide stream stays open.
        QTest::qWait(20);
        QVERIFY(!ended);
        QVERIFY(events.isActive());
        events.cancel();
    }

    void translate_data()
    {
        // Names and types must match the QFETCH lines in translate(), which look the columns up by
        // name.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::newRow("german") << QStringLiteral("Connect") << QStringLiteral("de") << QStringLiteral("Verbinden");
        // The expected text is the one for plain "de": the region after the underscore must not
        // make the lookup fail.
        QTest::newRow("region falls back to language") << QStringLiteral("Connect") << QStringLiteral("de_AT") << QStringLiteral("Verbinden");
        QTest::newRow("chinese") << QStringLiteral("Cancel") << QStringLiteral("zh-CN") << QStringLiteral("取消");
        QTest::newRow("unknown key") << QStringLiteral("No such text") << QStringLiteral("de") << QStringLiteral("No such text");
        QTest::newRow("unknown locale") << QStringLiteral("Connect") << QStringLiteral("xx") << QStringLiteral("Connect");
        QTest::newRow("empty key") << QString() << QStringLiteral("de") << QString();
        QTest::newRow("Chinese key in Chinese") << QStringLiteral("登录Tavelin") << QStringLiteral("zh-CN") << QStringLiteral("登录Tavelin");
        // The key itself is Chinese, so giving it back unchanged would show Chinese to a German
        // reader; English is expected instead.
        QTest::newRow("Chinese key in German") << QStringLiteral("登录Tavelin") << QStringLiteral("de") << QStringLiteral("Sign in to Tavelin");
        // desk_tip is an identifier, not a text to show, so its fallback is an English sentence
        // and not the key.
        QTest::newRow("English text of a key in Chinese") << QStringLiteral("desk_tip") << QStringLiteral("zh-CN")
                                                          << QStringLiteral("Your desktop can be accessed with this ID and password.");
        QTest::newRow("English text of a key") << QStringLiteral("desk_tip") << QStringLiteral("de")
                                               << QStringLiteral("Your desktop can be accessed with this ID and password.");
    }
    void translate()
    {
        QFETCH(QString, key);
        QFETCH(QString, locale);
        QFETCH(QString, text);
        BoundEngine bound(QuillonWire::lookupIn(m_core));
        QCOMPARE(bound.binding.translate(key, locale), text);
    }

    void operationsWithoutBehaviourAnswerEmptyValues()
    {
        BoundEngine bound(QuillonWire::lookupIn(m_core));
        const QString session = QStringLiteral("00000000-0000-0000-0000-000000000000");
        // QCOMPARE needs the same type on both sides, hence the cast. The two calls after it pass
        // by returning.
        QCOMPARE(bound.binding.sessionGetRgbaSize(session, 0), uint64_t(0));
        bound.binding.sessionNextRgba(session, 0);
        bound.binding.sessionRegisterPixelbufferTexture(session, 0, 0);
        auto getRgba = reinterpret_cast<session_get_rgba_fn>(m_core.resolve("session_get_rgba"));
        QVERIFY(getRgba(session.toUtf8().constData(), 0) == nullptr);
    }

    // The defaults are well-formed bindings on the platform's main modifier;
    // one is for reset_canvas, which the app must filter itself.
    void defaultKeyboardShortcuts()
    {
        BoundEngine bound(QuillonWire::lookupIn(m_core));
        const QJsonDocument defaults = QJsonDocument::fromJson(bound.binding.mainGetDefaultKeyboardShortcuts().toUtf8());
        // Text that does not parse gives a null document, which is no array, so this catches
        // malformed JSON too.
        QVERIFY(defaults.isArray());
        QStringList actions;
        for (const QJsonValue &item : defaults.array()) {
            const QJsonObject binding = item.toObject();
            QVERIFY(binding.value(QLatin1String("key")).isString());
            QVERIFY(binding.value(QLatin1String("mods")).toArray().contains(QStringLiteral("primary")));
            actions.append(binding.value(QLatin1String("action")).toString());
        }
        QCOMPARE(actions.count(QStringLiteral("reset_canvas")), 1);
        QVERIFY(actions.contains(QStringLiteral("toggle_fullscreen")));
        // A set drops repeats, so equal sizes mean that no action is listed twice.
        QCOMPARE(QSet<QString>(actions.begin(), actions.end()).size(), actions.size());
    }

    void runnerExports()
    {
        auto mainArgs = reinterpret_cast<quillon_core_main_args_fn>(m_core.resolve("quillon_core_main_args"));
        auto freeArgs = reinterpret_cast<free_c_args_fn>(m_core.resolve("free_c_args"));
        // Starts at -1, so that the 0 expected below can only have been written by the call.
        int32_t count = -1;
        char **args = mainArgs(&count);
        QVERIFY(args != nullptr); // this process was not started as a service
        QCOMPARE(count, 0);
        freeArgs(args, count);

        // The normal build's name, as the build queries answer it; the runner
        // gets the same name and flag as the app (a build file is in
        // buildFlagsComeFromTheBuildFile).
        auto appName = reinterpret_cast<get_quillon_app_name_fn>(m_core.resolve("get_quillon_app_name"));
        // Zeroed, because fromUtf16 without a length reads up to the first zero unit. "Tavelin"
        // has 7 letters and needs an eighth unit for its end, so the length 7 passed further down
        // is one too few.
        uint16_t buffer[512] = {};
        QCOMPARE(appName(buffer, 512), 0);
        QCOMPARE(QString::fromUtf16(reinterpret_cast<const char16_t *>(buffer)), QStringLiteral("Tavelin"));
        // A buffer too small for it keeps the runner's default.
        QVERIFY(appName(buffer, 7) != 0);
        QVERIFY(appName(nullptr, 512) != 0);
        auto disabled = reinterpret_cast<quillon_is_disable_installation_fn>(m_core.resolve("quillon_is_disable_installation"));
        QCOMPARE(disabled(), 0);
    }
};

TAVELIN_TEST(TstStandInCore)
#include "tst_stand_in_core.moc"
