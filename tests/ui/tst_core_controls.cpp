/*
 * Tests small widget builders against a fake core whose replies are scripted by function name. A
 * test connects an engine to the fake, scripts the replies, builds the widget, then checks what it
 * shows or which calls reached the fake. Replies have to be scripted before the step that asks for
 * them, be it the construction of a widget or the choice of a device. Where the answer comes later
 * through the event loop, the tests poll with the QTRY macros or wait for a signal. The
 * futureBuilder and radio tests need no core at all.
 */
#include "core_fixture.h"
#include "test_main.h"

#include "ui/core_controls.h"
#include "ui/msg_box.h"
#include "ui/translate.h"

#include <QLabel>
#include <QProgressBar>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

using namespace quillon;
using tavelin::test::BoundEngine;
using tavelin::test::FakeCore;

namespace {

// Stands in for the device picker. It keeps the arguments of the latest build and the callback
// that came with it, so a test can choose a device without a real menu.
struct Chooser
{
    int builds = 0;
    QStringList devices;
    QString current;
    // Filled in by a build, so a test has to wait until builds reaches 1 before calling it.
    shell::AudioInput::Select select;

    // The returned lambda captures this, so the Chooser must outlive the AudioInput that uses it.
    // The tests declare the Chooser first, which makes it the later of the two to be destroyed.
    shell::AudioInput::Builder builder()
    {
        return [this](const QStringList &list, const QString &now, shell::AudioInput::Select choose) -> QWidget * {
            ++builds;
            devices = list;
            current = now;
            select = std::move(choose);
            return new QLabel(now);
        };
    }
};

} // namespace

// Qt Test runs the private slots as test functions, except that init runs before each test and a
// slot ending in _data supplies the rows for the test of the same name.
class TstCoreControls : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before each data row too. The tests rely on a fresh record of calls, since they read
    // callsOf(...).at(0) and compare exact call counts.
    void init() { m_core.reset(); }

    void audioInputWithSystemSound()
    {
        BoundEngine bound(m_core.lookup());
        // One load needs three answers: the device list, whether loopback is supported, and the
        // stored device.
        m_core.script("main_get_sound_inputs", "[0, [\"Mic A\", \"Mic B\"]]");
        m_core.script("main_audio_support_loopback", "[true, true]");
        m_core.script("main_get_option", "[0, \"\"]");
        Chooser chooser;
        shell::AudioInput input(bound.engine, bound.binding, chooser.builder(), false, false);
        QTRY_COMPARE(chooser.builds, 1);
        // "System Sound" is not in the scripted list. It is put in front because the loopback
        // reply starts with true; the voice call test scripts false there and gets the plain list.
        QCOMPARE(chooser.devices, (QStringList{"System Sound", "Mic A", "Mic B"}));
        QCOMPARE(chooser.current, QStringLiteral("System Sound")); // empty means the default device
        QCOMPARE(m_core.callsOf("main_get_option").at(0)["args"][0].toString(), QStringLiteral("audio-input"));

        // Choosing a device stores it and asks again.
        m_core.script("main_set_option", "[0, null]");
        // The replies for the reload are scripted before select is called, because that call
        // starts both the store and the reload.
        m_core.script("main_get_sound_inputs", "[0, [\"Mic A\", \"Mic B\"]]");
        m_core.script("main_audio_support_loopback", "[true, true]");
        m_core.script("main_get_option", "[0, \"Mic B\"]");
        chooser.select(QStringLiteral("Mic B"));
        QTRY_COMPARE(chooser.builds, 2);
        QCOMPARE(chooser.current, QStringLiteral("Mic B"));
        QCOMPARE(m_core.callsOf("main_set_option").at(0)["args"].toVariant(), QVariant(QVariantList{"audio-input", "Mic B"}));

        // The default device is stored as the empty text.
        m_core.script("main_set_option", "[0, null]");
        m_core.script("main_get_sound_inputs", "[0, [\"Mic A\"]]");
        m_core.script("main_audio_support_loopback", "[true, true]");
        m_core.script("main_get_option", "[0, \"\"]");
        chooser.select(QStringLiteral("System Sound"));
        QTRY_COMPARE(chooser.builds, 3);
        // Index 1 is the second store of this test; index 0 was "Mic B". The shown name is turned
        // back into the empty text, the reverse of what loading does.
        QCOMPARE(m_core.callsOf("main_set_option").at(1)["args"].toVariant(), QVariant(QVariantList{"audio-input", ""}));
    }

    void audioInputForVoiceCall()
    {
        BoundEngine bound(m_core.lookup());
        m_core.script("main_get_sound_inputs", "[0, [\"Mic A\"]]");
        m_core.script("main_audio_support_loopback", "[false, true]");
        m_core.script("get_voice_call_input_device", "[0, \"\"]");
        Chooser chooser;
        // With both flags true the widget reads and writes through the voice call functions,
        // passing true as their first argument, instead of using the "audio-input" option.
        shell::AudioInput input(bound.engine, bound.binding, chooser.builder(), true, true);
        QTRY_COMPARE(chooser.builds, 1);
        QCOMPARE(chooser.devices, QStringList{"Mic A"});
        QCOMPARE(chooser.current, QString()); // no loopback: the default is the empty text
        QCOMPARE(m_core.callsOf("get_voice_call_input_device").at(0)["args"][0].toBool(), true);

        m_core.script("set_voice_call_input_device", "[0, null]");
        m_core.script("main_get_sound_inputs", "[0, [\"Mic A\"]]");
        m_core.script("main_audio_support_loopback", "[false, true]");
        m_core.script("get_voice_call_input_device", "[0, \"Mic A\"]");
        chooser.select(QStringLiteral("Mic A"));
        QTRY_COMPARE(chooser.builds, 2);
        QCOMPARE(chooser.current, QStringLiteral("Mic A"));
        QCOMPARE(m_core.callsOf("set_voice_call_input_device").size(), 1);
        QCOMPARE(m_core.callsOf("set_voice_call_input_device").at(0)["args"].toVariant(),
                 QVariant(QVariantList{true, "Mic A"}));
        // Choosing a device for a voice call must leave the general audio option alone.
        QVERIFY(m_core.callsOf("main_set_option").isEmpty());
    }

    void audioInputWithoutDevicesShowsNothing()
    {
        BoundEngine bound(m_core.lookup());
        m_core.script("main_get_sound_inputs", "[0, []]");
        m_core.script("main_audio_support_loopback", "[false, true]");
        m_core.script("main_get_option", "[0, \"\"]");
        Chooser chooser;
        shell::AudioInput input(bound.engine, bound.binding, chooser.builder(), false, false);
        // No build will happen here, so there is no count to poll. Checking builds at once would
        // pass before the replies had arrived; waiting for refreshed makes the zero mean
        // something. The spy is attached before the event loop runs, so the signal is not missed.
        QSignalSpy refreshed(&input, &shell::AudioInput::refreshed);
        QVERIFY(refreshed.wait());
        QCOMPARE(chooser.builds, 0);
    }

    void presetPasswordWarning_data()
    {
        QTest::addColumn<QByteArray>("preset");
        QTest::addColumn<QByteArray>("option");
        // Object name of the widget expected in the box; empty means that neither the warning nor
        // the error may appear.
        QTest::addColumn<QString>("shown");
        QTest::newRow("preset, not removed") << QByteArray("[0, true]") << QByteArray("[\"N\", true]")
                                             << "presetPasswordWarning";
        QTest::newRow("preset, option unset") << QByteArray("[0, true]") << QByteArray("[\"\", true]") << "";
        QTest::newRow("no preset") << QByteArray("[0, false]") << QByteArray("[\"N\", true]") << "";
        // A reply starting with 1 is a failure, while the other rows start with 0 and carry a
        // value. The failure has to show up as an error label, not as a missing warning.
        QTest::newRow("core error") << QByteArray("[1, \"E\", \"boom\", null]") << QByteArray("[\"N\", true]")
                                    << "presetPasswordError";
    }
    void presetPasswordWarning()
    {
        QFETCH(QByteArray, preset);
        QFETCH(QByteArray, option);
        QFETCH(QString, shown);
        BoundEngine bound(m_core.lookup());
        m_core.script("is_preset_password", preset);
        m_core.script("main_get_buildin_option", option);
        std::unique_ptr<QWidget> box(shell::buildPresetPasswordWarning(bound.engine, bound.binding));
        QTRY_VERIFY(m_core.callsOf("is_preset_password").size() == 1);
        // The progress bar stands in the box while the answer is pending, so the checks below are
        // only valid once it has gone.
        QTRY_VERIFY(!box->findChild<QProgressBar *>()); // done waiting
        const bool warning = box->findChild<QWidget *>(QStringLiteral("presetPasswordWarning"));
        const auto *error = box->findChild<QLabel *>(QStringLiteral("presetPasswordError"));
        QCOMPARE(warning, shown == QLatin1String("presetPasswordWarning"));
        QCOMPARE(error != nullptr, shown == QLatin1String("presetPasswordError"));
        if (error)
            QVERIFY(error->text().startsWith(QLatin1String("Error: ")));
    }

    void poweredBy()
    {
        BoundEngine bound(m_core.lookup());
        QList<QUrl> opened;
        shell::MsgBoxServices services;
        // Records the address instead of opening a browser. The services are set on the engine
        // before the widget is built.
        services.openUrl = [&](const QUrl &url) { opened << url; };
        shell::setMsgBoxServices(bound.engine, services);
        const QUrl site(QStringLiteral("https://example.com/"));

        // "Y" hides the link, and the empty text further down leaves it visible.
        m_core.script("main_get_buildin_option", "[\"Y\", true]");
        std::unique_ptr<QWidget> hidden(shell::loadPowered(bound.engine, bound.binding, site));
        QVERIFY(!hidden->findChild<QLabel *>());

        m_core.script("main_get_buildin_option", "[\"\", true]");
        std::unique_ptr<QWidget> shown(shell::loadPowered(bound.engine, bound.binding, site));
        // Looked up without waiting, so loadPowered has to have its content in place by the time
        // it returns.
        auto *link = shown->findChild<QLabel *>(QStringLiteral("poweredBy"));
        QVERIFY(link);
        QCOMPARE(link->text(), QStringLiteral("powered_by_me"));
        QTest::mouseClick(link, Qt::LeftButton);
        QCOMPARE(opened, QList<QUrl>{site});
    }

    void futureBuilderShowsTheValue()
    {
        auto ready = []() -> QCoro::Task<QString> { co_return QStringLiteral("ready"); };
        std::unique_ptr<QWidget> box(shell::futureBuilder<QString>(
            ready(), [](const QString &v) -> QWidget * { return new QLabel(v); }));
        QTRY_VERIFY(box->findChild<QLabel *>());
        QCOMPARE(box->findChild<QLabel *>()->text(), QStringLiteral("ready"));

        // The co_return is never reached, but it makes the lambda a coroutine. Without it the
        // exception would escape from the call failing() itself instead of being held in the task
        // for futureBuilder to deal with.
        auto failing = []() -> QCoro::Task<QString> {
            throw std::runtime_error("no value");
            co_return QString();
        };
        std::unique_ptr<QWidget> empty(shell::futureBuilder<QString>(
            failing(), [](const QString &v) -> QWidget * { return new QLabel(v); }));
        // A failed task gives no sign to wait for, so the event loop gets 10 ms in which a label
        // could wrongly appear.
        QTest::qWait(10);
        QVERIFY(!empty->findChild<QLabel *>());
    }

    void radio()
    {
        QVariant chosen;
        // The button is checked when the row's own value, the second argument, equals the current
        // one, the third: "dark" with "dark" is checked, "light" with "dark" is not.
        std::unique_ptr<QWidget> row(shell::getRadio(QStringLiteral("Dark"), QStringLiteral("dark"),
                                                     QStringLiteral("dark"), [&](const QVariant &v) { chosen = v; }));
        auto *radio = row->findChild<QRadioButton *>();
        QVERIFY(radio->isChecked());
        std::unique_ptr<QWidget> other(shell::getRadio(QStringLiteral("Light"), QStringLiteral("light"),
                                                       QStringLiteral("dark"), [&](const QVariant &v) { chosen = v; }));
        QVERIFY(!other->findChild<QRadioButton *>()->isChecked());
        // The click lands on the text, not on the button, so the whole row has to react. The
        // callback receives the row's value "light", not its caption "Light".
        QTest::mouseClick(other->findChild<QLabel *>(), Qt::LeftButton);
        QCOMPARE(chosen, QVariant(QStringLiteral("light")));
    }

private:
    FakeCore m_core;
};

TAVELIN_TEST(TstCoreControls)
#include "tst_core_controls.moc"
