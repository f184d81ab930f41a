#include "core_fixture.h"
#include "test_main.h"

#include "engine/engine.h"
#include "ui/translate.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace quillon;

namespace {

// The calls of the sources that take a UI key, and which argument it is.
struct KeyCall
{
    const char *function;
    int argument;
};
constexpr KeyCall kKeyCalls[] = {
    {"translate", 1},        {"bindTranslatedText", 2}, {"bindTranslatedToolTip", 2}, {"dialogButton", 1},
    {"CountDownButton", 1},  {"ActionIcon", 1},         {"FixedWidthButton", 1},      {"sizedLabel", 1},
    {"showLoading", 0},      {"msgBoxCommon", 1},       {"textPlaceholderPage", 1},   {"setMessage", 0},
    {"uiKey", 0},
};

// The string literals of a piece of C++.
QStringList literalsIn(const QString &code)
{
    QStringList out;
    for (qsizetype i = 0; i < code.size(); ++i) {
        if (code[i] == u'\'') {
            const bool escaped = i + 1 < code.size() && code[i + 1] == u'\\';
            i = code.indexOf(u'\'', i + (escaped ? 3 : 2));
            if (i < 0)
                break;
            continue;
        }
        if (code[i] != u'"')
            continue;
        QString text;
        for (++i; i < code.size() && code[i] != u'"'; ++i) {
            if (code[i] == u'\\' && i + 1 < code.size())
                ++i;
            text += code[i];
        }
        out.append(text);
    }
    return out;
}

// The arguments of the call whose "(" is at open, split at the top level.
QStringList argumentsAt(const QString &code, qsizetype open)
{
    QStringList arguments;
    QString current;
    int depth = 0;
    for (qsizetype i = open + 1; i < code.size(); ++i) {
        const QChar c = code[i];
        if (c == u'"' || c == u'\'') {
            // Copy the literal whole.
            const qsizetype start = i;
            for (++i; i < code.size() && code[i] != c; ++i) {
                if (code[i] == u'\\')
                    ++i;
            }
            current += code.mid(start, i - start + 1);
            continue;
        }
        if (c == u'(' || c == u'{' || c == u'[')
            ++depth;
        if (c == u')' || c == u'}' || c == u']') {
            if (depth == 0) {
                arguments.append(current);
                return arguments;
            }
            --depth;
        }
        if (c == u',' && depth == 0) {
            arguments.append(current);
            current.clear();
            continue;
        }
        current += c;
    }
    return arguments;
}

// Every literal UI key of the app's sources.
QSet<QString> sourceKeys()
{
    QSet<QString> keys;
    QDirIterator files(QStringLiteral(TAVELIN_SOURCE_DIR), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString code = QString::fromUtf8(file.readAll());
        for (const KeyCall &call : kKeyCalls) {
            const QRegularExpression name(QStringLiteral("(?<!\\w)%1\\s*\\(").arg(QLatin1String(call.function)));
            for (auto it = name.globalMatch(code); it.hasNext();) {
                const auto match = it.next();
                const QStringList arguments = argumentsAt(code, match.capturedEnd() - 1);
                if (call.argument < arguments.size()) {
                    for (const QString &key : literalsIn(arguments.at(call.argument))) {
                        if (!key.trimmed().isEmpty() && key != QLatin1String(": "))
                            keys.insert(key);
                    }
                }
            }
        }
    }
    return keys;
}

// Latin script and the usual punctuation only.
bool isEnglishText(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x250 && !(c.unicode() >= 0x2010 && c.unicode() <= 0x206F))
            return false;
    }
    return !text.trimmed().isEmpty();
}

// A key that is no text itself: "desk_tip", "JumpLink".
bool isSymbolicKey(const QString &key)
{
    static const QRegularExpression symbolic(QStringLiteral("^\\S*(_|[a-z][A-Z])\\S*$"));
    return symbolic.match(key).hasMatch();
}

} // namespace

class TstTranslate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void translate_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain key") << QStringLiteral("Connect") << QStringLiteral("[Connect]");
        QTest::newRow("failure split at every separator")
            << QStringLiteral("Failed to connect: Timeout: again") << QStringLiteral("[Failed to connect]: [Timeout]: [again]");
        QTest::newRow("failure without separator") << QStringLiteral("Failed to connect") << QStringLiteral("[Failed to connect]");
        QTest::newRow("separator without failure") << QStringLiteral("Note: read") << QStringLiteral("[Note: read]");
        QTest::newRow("empty") << QString() << QStringLiteral("[]");
    }
    void translate()
    {
        QFETCH(QString, key);
        QFETCH(QString, text);
        engine::Engine engine;
        // Before the window's bridge is up a key stands for itself.
        QCOMPARE(shell::translate(engine, QStringLiteral("Connect")), QStringLiteral("Connect"));
        shell::setKeyTranslator(engine, [](const QString &k) -> QString { return QLatin1Char('[') + k + QLatin1Char(']'); });
        QCOMPARE(shell::translate(engine, key), text);
    }

    void everyKeyHasAnEnglishText()
    {
        QSet<QString> keys = sourceKeys();
        // The reader finds the keys of the sources, the main window's among them.
        for (const char *known : {"我的电脑", "Warning", "Remote Desktop", "Restore", "preset_password_warning"})
            QVERIFY2(keys.contains(QString::fromUtf8(known)), known);
        QVERIFY(keys.size() > 40);
        QLibrary core(tavelin::test::libraryPath("quillon"));
        QVERIFY(core.load());
        tavelin::test::BoundEngine bound(QuillonWire::lookupIn(core));
        // The core names its keyboard input sources by keys the menu translates.
        const QJsonArray sources = QJsonDocument::fromJson(bound.binding.mainSupportedInputSource().toUtf8()).array();
        QCOMPARE(sources.size(), 2);
        for (const QJsonValue &source : sources)
            keys.insert(source.toArray().at(1).toString());
        QStringList missing;
        for (const QString &key : keys) {
            const QString text = bound.binding.translate(key, QStringLiteral("en_US"));
            if (!isEnglishText(text) || (isSymbolicKey(key) && text == key))
                missing.append(key + QStringLiteral(" -> ") + text);
        }
        missing.sort();
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));
    }

    void boundTextsFollowALanguageChange()
    {
        engine::Engine engine;
        QLabel label;
        QLabel tipped;
        shell::bindTranslatedText(engine, &label, QStringLiteral("Connect"));
        shell::bindTranslatedToolTip(engine, &tipped, QStringLiteral("Close"));
        QCOMPARE(label.text(), QStringLiteral("Connect"));
        QCOMPARE(tipped.toolTip(), QStringLiteral("Close"));
        shell::setKeyTranslator(engine, [](const QString &k) -> QString { return QLatin1Char('[') + k + QLatin1Char(']'); });
        QCOMPARE(label.text(), QStringLiteral("Connect")); // until told
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(&label, &change);
        QCoreApplication::sendEvent(&tipped, &change);
        QCOMPARE(label.text(), QStringLiteral("[Connect]"));
        QCOMPARE(tipped.toolTip(), QStringLiteral("[Close]"));
        // A later key replaces the earlier one.
        shell::bindTranslatedText(engine, &label, QStringLiteral("OK"));
        QCoreApplication::sendEvent(&label, &change);
        QCOMPARE(label.text(), QStringLiteral("[OK]"));
    }
};

TAVELIN_TEST(TstTranslate)
#include "tst_translate.moc"
