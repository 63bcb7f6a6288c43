/*
 * Checks the popup's geometry with plain numbers, without opening a window: one table for position
 * and height, one for width. Qt Test runs each _data slot first, then its partner once per row,
 * and QFETCH reads the columns by name. Both tests call a free function and compare its result
 * within a small tolerance.
 */
#include "support/test_registry.h"

#include "assignment_widgets/conversation_labels_metrics.h"

#include <QTest>
#include <cmath>

using namespace kavelin::message;

Q_DECLARE_METATYPE(std::optional<QRectF>)

// Where the labels popup opens and how wide it is, as tables.
class LabelsPickerMetricsTest final : public QObject {
    Q_OBJECT

    static bool near(double a, double b) { return std::abs(a - b) < 1e-6; }

private slots:
    void placement_data() {
        QTest::addColumn<QSizeF>("screen");
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("left");
        QTest::addColumn<double>("top");
        QTest::addColumn<double>("maxHeight");
        QTest::addColumn<double>("alignY");
        // 563.2 is 0.44 of 1280. The right edge, 337.8 + 563.2 = 901, is one past the point; the
        // top is 9 below it, and 109 + 679 = 788 leaves 12 under the popup.
        QTest::newRow("1280x800, right of the anchor") << QSizeF(1280, 800) << QPointF(900, 100) << 563.2 << 337.8 << 109.0 << 679.0 << -1.0;
        // Too little room below 650, so it opens upwards: 12 + 630 = 642 ends 8 above the point,
        // and the alignment turns to 1.
        QTest::newRow("1000x700, near the bottom") << QSizeF(1000, 700) << QPointF(100, 650) << 440.0 << 100.0 << 12.0 << 630.0 << 1.0;
        // The width is the screen less 12 on both sides, but the height does not go under 220,
        // even on a screen 200 high.
        QTest::newRow("300x200, too small") << QSizeF(300, 200) << QPointF(100, 100) << 276.0 << 12.0 << 12.0 << 220.0 << 1.0;
    }

    void placement() {
        QFETCH(QSizeF, screen);
        QFETCH(QPointF, point);
        QFETCH(double, width);
        QFETCH(double, left);
        QFETCH(double, top);
        QFETCH(double, maxHeight);
        QFETCH(double, alignY);
        const ConversationLabelsAnchoredPlacement p = resolveConversationLabelsPlacement(std::nullopt, point, screen);
        // near() gives only true or false, so the message carries the actual number.
        QVERIFY2(near(p.width, width), qPrintable(QString::number(p.width)));
        QVERIFY2(near(p.left, left), qPrintable(QString::number(p.left)));
        QVERIFY2(near(p.top, top), qPrintable(QString::number(p.top)));
        QVERIFY2(near(p.maxHeight, maxHeight), qPrintable(QString::number(p.maxHeight)));
        QCOMPARE(p.alignment.y(), alignY);
        QVERIFY(p.alignment.x() >= -0.8 - 1e-9 && p.alignment.x() <= 0.8 + 1e-9);
    }

    void widths_data() {
        QTest::addColumn<double>("available");
        QTest::addColumn<bool>("withGroup");
        QTest::addColumn<double>("popup");
        QTest::addColumn<double>("limit");
        QTest::newRow("no group") << 563.2 << false << 360.0 << 240.0;
        QTest::newRow("three chips") << 563.2 << true << 414.0 << 294.0;
        // The popup keeps 280 although 200 is available. In all three rows the text limit is the
        // popup width less 120.
        QTest::newRow("narrow screen") << 200.0 << false << 280.0 << 160.0;
    }

    void widths() {
        QFETCH(double, available);
        QFETCH(bool, withGroup);
        QFETCH(double, popup);
        QFETCH(double, limit);
        QList<ConversationLabelGroup> groups;
        if (withGroup) {
            ConversationLabelGroup group;
            group.name = QStringLiteral("G");
            for (const char *name : {"a", "bb", "ccc"}) {
                ConversationLabel label;
                label.name = QString::fromLatin1(name);
                group.labels.append(label);
            }
            groups.append(group);
        }
        // Names measure 60, 80 and 100; the group name 45.
        const auto labelWidth = [](const QString &name) { return 40.0 + 20.0 * name.size(); };
        const auto groupWidth = [](const QString &) { return 45.0; };
        const LabelsSheetMetrics m = resolveConversationLabelsMetrics(groups, available, groupWidth, labelWidth);
        QVERIFY2(near(m.popupWidth, popup), qPrintable(QString::number(m.popupWidth)));
        QVERIFY2(near(m.chipTextLimit, limit), qPrintable(QString::number(m.chipTextLimit)));
    }
};

// The class with Q_OBJECT is defined in this .cpp, so its generated moc code has to be included
// here, after the class.
KAVELIN_TEST(LabelsPickerMetricsTest)
#include "labels_picker_metrics_test.moc"
