// Members written in the order given, each key and value as Qt writes JSON;
// an undefined value is left out, null is kept.
#include "test_main.h"

#include "engine/ordered_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using quillon::engine::OrderedMembers;

// Each row is checked twice: byte for byte against the expected text, then by parsing that text
// with Qt and comparing it member by member.
class TstOrderedJson : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void members_data()
    {
        QTest::addColumn<OrderedMembers>("members");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("none") << OrderedMembers{} << QByteArray("{}");
        // A QJsonObject would sort these keys to a, m, z, so this row fails if the members pass
        // through one on the way.
        QTest::newRow("order kept") << OrderedMembers{{"z", 1}, {"a", 2}, {"m", 3}} << QByteArray("{\"z\":1,\"a\":2,\"m\":3}");
        QTest::newRow("escapes") << OrderedMembers{{"k\"ey", "a\\b\n\"c\""}, {"\xc3\xa9", "\xe2\x82\xac"}}
                                 << QByteArray("{\"k\\\"ey\":\"a\\\\b\\n\\\"c\\\"\",\"\xc3\xa9\":\"\xe2\x82\xac\"}");
        // 1 << 40 needs more than 32 bits and must still come out as plain digits. The order given
        // holds for the outer members only: the nested QJsonObject has already sorted its own
        // keys, so b, a is written as a, b.
        QTest::newRow("kinds") << OrderedMembers{{"t", true}, {"n", QJsonValue::Null}, {"d", 2.5}, {"big", qint64(1) << 40},
                                                 {"list", QJsonArray{1, "x"}}, {"object", QJsonObject{{"b", 1}, {"a", 2}}}}
                               << QByteArray("{\"t\":true,\"n\":null,\"d\":2.5,\"big\":1099511627776,\"list\":[1,\"x\"],"
                                             "\"object\":{\"a\":2,\"b\":1}}");
        // Gaps at both ends catch a comma written for a member that is then skipped.
        QTest::newRow("undefined left out") << OrderedMembers{{"gone", QJsonValue::Undefined}, {"kept", "v"}, {"also", QJsonValue::Undefined}}
                                            << QByteArray("{\"kept\":\"v\"}");
    }
    void members()
    {
        QFETCH(OrderedMembers, members);
        QFETCH(QByteArray, text);
        const QByteArray written = quillon::engine::orderedJson(members);
        QCOMPARE(written, text);
        // What a reader makes of it is what was given.
        QJsonParseError error;
        // object() is empty when parsing fails, so the error is compared before any member is.
        const QJsonObject read = QJsonDocument::fromJson(written, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        for (const auto &[key, value] : members) {
            if (!value.isUndefined())
                QCOMPARE(read.value(key), value);
        }
    }
};

TAVELIN_TEST(TstOrderedJson)
#include "tst_ordered_json.moc"
