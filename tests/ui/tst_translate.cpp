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
// A function or named lambda that hands one of its parameters on to such a
// call is found by the reader below and counts as one too.
struct KeyCall
{
    QString function;
    int argument;
    QString file; // a lambda's calls are read in its own file only
    bool operator==(const KeyCall &) const = default;
};
const QList<KeyCall> kKeyCalls = {
    {QStringLiteral("translate"), 1, {}},        {QStringLiteral("bindTranslatedText"), 2, {}},
    {QStringLiteral("bindTranslatedToolTip"), 2, {}}, {QStringLiteral("dialogButton"), 1, {}},
    {QStringLiteral("CountDownButton"), 1, {}},  {QStringLiteral("ActionIcon"), 1, {}},
    {QStringLiteral("FixedWidthButton"), 1, {}}, {QStringLiteral("sizedLabel"), 1, {}},
    {QStringLiteral("showLoading"), 0, {}},      {QStringLiteral("msgBoxCommon"), 1, {}},
    {QStringLiteral("textPlaceholderPage"), 1, {}}, {QStringLiteral("setMessage"), 0, {}},
    {QStringLiteral("uiKey"), 0, {}},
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

// The arguments of the call whose "(" is at open, split at the top level;
// close (when given) gets the position of its ")".
QStringList argumentsAt(const QString &code, qsizetype open, qsizetype *close = nullptr)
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
                if (close)
                    *close = i;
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

// The position of the bracket closing the one at open; -1 when none.
qsizetype matchingClose(const QString &code, qsizetype open)
{
    qsizetype close = -1;
    argumentsAt(code, open, &close);
    return close;
}

// The name a parameter declaration gives ("const QString &key = {}": "key").
QString parameterName(QString declaration)
{
    const qsizetype assign = declaration.indexOf(u'=');
    if (assign >= 0)
        declaration.truncate(assign);
    static const QRegularExpression last(QStringLiteral("(\\w+)\\s*$"));
    return last.match(declaration).captured(1);
}

// The function or named lambda whose body holds position at and which has a
// parameter called parameter: its name and that parameter's index.
std::optional<std::pair<QString, int>> enclosingFunction(const QString &code, qsizetype at, const QString &parameter, bool *isLambda)
{
    // "name(" of a function, "name = [captures](" of a named lambda.
    static const QRegularExpression head(QStringLiteral("(\\w+)\\s*(=\\s*\\[[^\\]]*\\]\\s*)?\\($"));
    static const QRegularExpression tail(QStringLiteral("^\\s*(const\\b|mutable\\b|override\\b|noexcept\\b|->[^{;]*?)*\\s*([{:])"));
    static const QStringList notFunctions{QStringLiteral("if"), QStringLiteral("for"), QStringLiteral("while"), QStringLiteral("switch"),
                                          QStringLiteral("return"), QStringLiteral("catch"), QStringLiteral("sizeof")};
    for (qsizetype open = code.lastIndexOf(u'(', at); open >= 0 && at - open < 6000; open = code.lastIndexOf(u'(', open - 1)) {
        const qsizetype from = std::max<qsizetype>(0, open - 199);
        const QRegularExpressionMatch name = head.match(code.mid(from, open + 1 - from));
        if (!name.hasMatch() || notFunctions.contains(name.captured(1)))
            continue;
        qsizetype close = -1;
        const QStringList parameters = argumentsAt(code, open, &close);
        if (close < 0 || close > at)
            continue;
        const QRegularExpressionMatch after = tail.match(code.mid(close + 1, 300));
        if (!after.hasMatch())
            continue;
        qsizetype brace = close + 1 + after.capturedStart(2);
        if (after.captured(2) == QLatin1String(":")) {
            // A constructor's initialisers come before its body.
            static const QRegularExpression body(QStringLiteral("\\)\\s*\\{"));
            const QRegularExpressionMatch found = body.match(code, brace);
            if (!found.hasMatch())
                continue;
            brace = found.capturedEnd() - 1;
        }
        const qsizetype end = matchingClose(code, brace);
        if (end < at)
            continue;
        for (int i = 0; i < parameters.size(); ++i) {
            if (parameterName(parameters[i]) == parameter) {
                *isLambda = !name.captured(2).isEmpty();
                return std::make_pair(name.captured(1), i);
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// Tables of rows whose fields hold keys: the rows follow the marker, each
// between braces, up to the brace that closes the table.
struct KeyTable
{
    const char *marker;
    QList<int> fields;
};
const KeyTable kKeyTables[] = {
    {"std::array<DefaultSetting, 20> settings{{", {0}}, // the other default settings' labels
    {"constexpr std::array kCatalogueRows{", {0, 1, 3}}, // shortcut groups, subgroups and labels
};

// The keys of the tables in code; markers it lacks go to missing.
void addTableKeys(const QString &code, QSet<QString> &keys, QStringList &found)
{
    for (const KeyTable &table : kKeyTables) {
        const QString marker = QLatin1String(table.marker);
        const qsizetype at = code.indexOf(marker);
        if (at < 0)
            continue;
        found.append(marker);
        for (qsizetype i = at + marker.size(); i < code.size() && code[i] != u'}'; ++i) {
            if (code[i] == u'/' && i + 1 < code.size() && code[i + 1] == u'/') {
                i = code.indexOf(u'\n', i);
                if (i < 0)
                    break;
                continue;
            }
            if (code[i] != u'{')
                continue;
            qsizetype close = -1;
            const QStringList fields = argumentsAt(code, i, &close);
            for (int field : table.fields) {
                for (const QString &key : literalsIn(fields.value(field)))
                    if (!key.trimmed().isEmpty())
                        keys.insert(key);
            }
            if (close < 0)
                break;
            i = close;
        }
    }
}

// Every literal UI key of the app's sources; the table markers found go to
// tablesFound.
QSet<QString> sourceKeys(QStringList *tablesFound = nullptr)
{
    QHash<QString, QString> sources;
    QDirIterator files(QStringLiteral(TAVELIN_SOURCE_DIR), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly))
            sources.insert(file.fileName(), QString::fromUtf8(file.readAll()));
    }
    // The parameter a call hands on: itself or converted to a text.
    static const QRegularExpression passed(QStringLiteral("^\\s*(?:QString::fromLatin1\\(|QString::fromUtf8\\(|QLatin1String\\(|QString\\()?\\s*(\\w+)\\s*\\)?\\s*$"));
    QList<KeyCall> calls = kKeyCalls;
    QSet<QString> keys;
    QStringList found;
    for (const QString &code : std::as_const(sources))
        addTableKeys(code, keys, found);
    if (tablesFound)
        *tablesFound = found;
    for (qsizetype next = 0; next < calls.size(); ++next) {
        const KeyCall call = calls.at(next);
        const QRegularExpression name(QStringLiteral("(?<!\\w)%1\\s*\\(").arg(call.function));
        for (auto source = sources.cbegin(); source != sources.cend(); ++source) {
            if (!call.file.isEmpty() && source.key() != call.file)
                continue;
            const QString &code = source.value();
            for (auto it = name.globalMatch(code); it.hasNext();) {
                const auto match = it.next();
                const QStringList arguments = argumentsAt(code, match.capturedEnd() - 1);
                if (call.argument >= arguments.size())
                    continue;
                const QString argument = arguments.at(call.argument);
                const QStringList literals = literalsIn(argument);
                // "name-{" + value + "}-tip": a key with a value in braces,
                // whose table entry is "name-{}-tip".
                if (literals.size() == 2 && literals.at(0).endsWith(QLatin1Char('{')) && literals.at(1).startsWith(QLatin1Char('}'))) {
                    keys.insert(literals.join(QString()));
                    continue;
                }
                for (const QString &key : literals) {
                    if (!key.trimmed().isEmpty() && key != QLatin1String(": "))
                        keys.insert(key);
                }
                const QRegularExpressionMatch handedOn = passed.match(argument);
                if (!handedOn.hasMatch())
                    continue;
                bool isLambda = false;
                const auto wrapper = enclosingFunction(code, match.capturedStart(), handedOn.captured(1), &isLambda);
                if (!wrapper)
                    continue;
                const KeyCall found{wrapper->first, wrapper->second, isLambda ? source.key() : QString()};
                if (!calls.contains(found))
                    calls.append(found);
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

// A key that is no text itself: "desk_tip", "JumpLink", "swap-left-right-mouse"
// (not "Read-only").
bool isSymbolicKey(const QString &key)
{
    static const QRegularExpression symbolic(QStringLiteral("^\\S*(_|[a-z][A-Z])\\S*$|^[a-z0-9]+(-[a-z0-9{}+]+){2,}$"));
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
        QStringList tables;
        QSet<QString> keys = sourceKeys(&tables);
        QCOMPARE(tables.size(), qsizetype(std::size(kKeyTables)));
        // The reader finds the keys of the sources, the main window's among
        // them, the keys handed on by the app's own wrappers of translate
        // and those of its tables.
        for (const char *known : {"我的电脑", "Warning", "Remote Desktop", "Restore", "preset_password_warning",
                                  "swap-left-right-mouse", "Relative mouse mode", "show_monitors_tip", "Switch to next display"})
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
