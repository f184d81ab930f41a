// A name cut with an ellipsis where it does not fit, whole in its tooltip;
// a name that looks like markup shows as typed, in the label and the tooltip.
#include "test_main.h"

#include "ui/elided_label.h"
#include "ui/shared_helpers.h"

#include <QTest>

using quillon::shell::ElidedLabel;

class TstElidedLabel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void elidesAndKeepsTheWhole_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << QStringLiteral("A rather long name of a computer");
        QTest::newRow("looks like markup") << QStringLiteral("<b>Bold</b> & <i>co</i> of a long name");
    }
    void elidesAndKeepsTheWhole()
    {
        QFETCH(QString, name);
        ElidedLabel label;
        label.setFullText(name);
        QCOMPARE(label.textFormat(), Qt::PlainText);
        QCOMPARE(label.fullText(), name);
        QCOMPARE(label.toolTip(), quillon::shell::plainToolTip(name));
        QVERIFY(label.sizeHint().width() >= label.fontMetrics().horizontalAdvance(name));
        QCOMPARE(label.minimumSizeHint().width(), 20);

        label.resize(label.sizeHint());
        label.show();
        QVERIFY(QTest::qWaitForWindowExposed(&label));
        QCOMPARE(label.text(), name);
        label.resize(60, label.height());
        QVERIFY(label.text().endsWith(QChar(0x2026)));
        QVERIFY(label.fontMetrics().horizontalAdvance(label.text()) <= 60);
        // Wide again: the whole name, never the cut one.
        label.resize(label.sizeHint());
        QCOMPARE(label.text(), name);
    }
};

TAVELIN_TEST(TstElidedLabel)
#include "tst_elided_label.moc"
