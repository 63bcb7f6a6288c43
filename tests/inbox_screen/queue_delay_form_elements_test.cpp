/*
 * Checks the parts of the queue-delay form from the outside: the pure layout arithmetic, the
 * warning panel, the reference chip, the value field, the comment field and the blurred glass
 * frame. Most checks are tables, where a _data slot lays out rows and its partner slot builds a
 * fresh widget for each row, acts on it through its buttons or setters and compares what it then
 * reports. The helpers in formelements supply sample content, a globe icon and a striped page that
 * the tests share. The last test draws the parts together in each look and writes PNG files,
 * requiring only that the rendering reports success.
 */
#include "support/test_registry.h"

#include "queue_delay/queue_delay_comment_field.h"
#include "queue_delay/queue_delay_form_layout.h"
#include "queue_delay/queue_delay_glass_frame.h"
#include "queue_delay/queue_delay_reference_chip.h"
#include "queue_delay/queue_delay_value_field.h"
#include "queue_delay/queue_delay_warning_panel.h"
#include "runtime/clock/fake_clock.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/offscreen_render.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "runtime/clock/fake_clock.h"
#include <QToolButton>
#include <QVBoxLayout>

using namespace kavelin::relance;
using namespace kavelin::theme;

namespace formelements {

// Filled as tone, title, message and details, then an empty action and one more empty member.
// Tests copy this error and alter single members, so details must stay set here: the "other
// details" row works by removing them.
QueueDelayWarningPanel::Content loadFailure() {
    return {QueueDelayWarningTone::error, QStringLiteral("Enregistrement impossible"),
            QStringLiteral("Le serveur ne répond pas."), QStringLiteral("TimeoutError"), {}, {}};
}

// Handed to the chips as their icon painter: a circle with its horizontal diameter, fitted to
// whatever box it is given.
void paintGlobe(QPainter &painter, const QRectF &box, const QColor &color) {
    painter.setPen(QPen(color, 1.4));
    // Without this, a brush already set on the painter would fill the circle.
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(box);
    painter.drawLine(QPointF(box.left(), box.center().y()), QPointF(box.right(), box.center().y()));
}

// Black and white stripes 2 px wide on the left half (sharp where nothing blurs them), black on
// the right half.
class Stripes final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        // Black covers x = 0, 1, then 4, 5 and so on, so a pixel is black where x % 4 is 0 or 1.
        // In a 600 px wide page the last stripe starts at 296.
        for (int x = 0; x < width() / 2; x += 4) p.fillRect(QRect(x, 0, 2, height()), Qt::black);
        // Painted after the stripes, so a stripe reaching past the middle disappears under it.
        // Subtracting the half rather than using it twice covers the last column of an odd width:
        // 601 gives 300 + 301.
        p.fillRect(QRect(width() / 2, 0, width() - width() / 2, height()), Qt::black); // the right half black
    }
};

// Of the four closing numbers, the second and the fourth are the most lines the editor may grow
// to, 4 when collapsed and 18 when enlarged. theCommentFieldFollowsItsValue expects these same
// two, so change them together.
QueueDelayCommentFieldKind customerKind() {
    return {QStringLiteral("Commentaires clients"), QStringLiteral("queue_delay_comment_field"), QStringLiteral("Commentaires clients masqués"),
            QStringLiteral("queue_delay_comment_toggle"), QueueDelayFormIcon::speech, 3, 4, 12, 18};
}

} // namespace formelements

// Qt Test runs each private slot as a test, except that a slot named X_data runs before X and
// fills its table; X then runs once per row. The names given to QFETCH must match those given to
// addColumn, and so must the types.
class QueueDelayFormElementsTest : public QObject {
    Q_OBJECT
private slots:
    // The rows sit on both sides of each switch, at 620 and 960 px. The widths follow from a 10 px
    // gap between columns: 620 gives (620 - 10) / 2 = 305, and 960 gives (960 - 2 * 10) / 3 = 313
    // 1/3. Values for the double columns are written as 619.0 rather than 619, because a row's
    // value must have the column's exact type.
    void theLayoutNumbers_data() {
        QTest::addColumn<double>("contentWidth");
        QTest::addColumn<int>("columns");
        QTest::addColumn<double>("fieldWidth");
        QTest::newRow("619 px: one column") << 619.0 << 1 << 619.0;
        QTest::newRow("620 px: two columns") << 620.0 << 2 << 305.0;
        QTest::newRow("900 px: two of 445") << 900.0 << 2 << 445.0;
        QTest::newRow("959 px: still two") << 959.0 << 2 << 474.5;
        QTest::newRow("960 px: three of 313 1/3") << 960.0 << 3 << 940.0 / 3;
        QTest::newRow("1148 px: the widest content") << 1148.0 << 3 << 376.0;
        QTest::newRow("no width at all") << 0.0 << 1 << 0.0;
    }
    void theLayoutNumbers() {
        QFETCH(double, contentWidth);
        QFETCH(int, columns);
        QFETCH(double, fieldWidth);
        QCOMPARE(QueueDelayFormLayout::columnsFor(contentWidth), columns);
        QCOMPARE(QueueDelayFormLayout::fieldWidthFor(contentWidth), fieldWidth);
    }

    // One number serves as both the window's height and its width. The height loses 32 px and is
    // then held between 160 and 960: 100 would leave 68 and is raised to 160, 800 leaves 768, and
    // 2160 is cut to 960. The width loses nothing and is only capped, at 1180.
    void theFormsBounds_data() {
        QTest::addColumn<int>("window");
        QTest::addColumn<int>("maxHeight");
        QTest::addColumn<int>("width");
        QTest::newRow("a tiny window keeps 160 px") << 100 << 160 << 100;
        QTest::newRow("192 px: the floor exactly") << 192 << 160 << 192;
        QTest::newRow("800 px: less the inset") << 800 << 768 << 800;
        QTest::newRow("992 px: the ceiling exactly") << 992 << 960 << 992;
        QTest::newRow("a tall, wide screen stops at 960 and 1180") << 2160 << 960 << 1180;
    }
    void theFormsBounds() {
        QFETCH(int, window);
        QFETCH(int, maxHeight);
        QFETCH(int, width);
        QCOMPARE(QueueDelayFormLayout::maxHeightFor(window), maxHeight);
        QCOMPARE(QueueDelayFormLayout::widthFor(window), width);
        QCOMPARE(QueueDelayFormLayout::kLoadingSize, QSize(820, 420));
        QCOMPARE(QueueDelayFormLayout::kFatalWidth, 760);
    }

    // A closed panel stays closed while the form redraws the same warning, comes back when any
    // of its four texts changes, and a panel built anew shows.
    void theWarningPanelsDismissAndReturn_data() {
        QTest::addColumn<int>("changed"); // -1: nothing; 0 tone, 1 title, 2 message, 3 details
        QTest::addColumn<bool>("shownAgain");
        QTest::newRow("the same warning") << -1 << false;
        QTest::newRow("another tone") << 0 << true;
        QTest::newRow("another title") << 1 << true;
        QTest::newRow("another message") << 2 << true;
        QTest::newRow("other details") << 3 << true;
    }
    void theWarningPanelsDismissAndReturn() {
        QFETCH(int, changed);
        QFETCH(bool, shownAgain);
        // Counts how often the panel asks for its action widget. The lambda below keeps a
        // reference to it, so it has to be declared before the panel and outlive it.
        int actionsBuilt = 0;
        auto content = formelements::loadFailure();
        content.action = [&actionsBuilt]() -> QWidget * {
            ++actionsBuilt;
            return new QPushButton(QStringLiteral("Réessayer"));
        };
        QueueDelayWarningPanel panel(content);
        // The constructor builds the action widget at once, without waiting for the panel to be
        // shown.
        QCOMPARE(actionsBuilt, 1);
        auto *close = qobject_cast<QToolButton *>(panel.closeButton());
        QVERIFY(close);
        QCOMPARE(close->toolTip(), QStringLiteral("Fermer"));
        close->click();
        QVERIFY(panel.isDismissed());
        QVERIFY(!panel.closeButton());
        // An empty size hint lets a layout close the gap where the panel stood, though the widget
        // itself still exists.
        QCOMPARE(panel.sizeHint(), QSize(0, 0));

        // At most one member differs from the dismissed content. The action is copied unchanged in
        // every row, so it can't be what brings the panel back.
        auto next = content;
        if (changed == 0) next.tone = QueueDelayWarningTone::warning;
        if (changed == 1) next.title = QStringLiteral("Chargement impossible");
        if (changed == 2) next.message = QStringLiteral("Le serveur a refusé la demande.");
        if (changed == 3) next.details = std::nullopt;
        panel.setContent(next);
        QCOMPARE(!panel.isDismissed(), shownAgain);
        QCOMPARE(panel.closeButton() != nullptr, shownAgain);
        // A panel that stays closed must not build a second action widget: the count stays at 1
        // for the same warning and reaches 2 when the panel returns.
        QCOMPARE(actionsBuilt, shownAgain ? 2 : 1);

        // This constructor runs the action as well, so the count has to be compared before this
        // panel is built.
        QueueDelayWarningPanel again(content); // the warning left the form and came back
        QVERIFY(!again.isDismissed());
    }

    void theWarningPanelsDetailsFold_data() {
        QTest::addColumn<QString>("details");
        QTest::addColumn<bool>("offered");
        QTest::newRow("details") << QStringLiteral("code=PGRST301") << true;
        QTest::newRow("blanks only") << QStringLiteral("  \n ") << false;
        QTest::newRow("none") << QString() << false;
    }
    void theWarningPanelsDetailsFold() {
        QFETCH(QString, details);
        QFETCH(bool, offered);
        auto content = formelements::loadFailure();
        // A null QString stands for absent details and becomes nullopt, while the blank row is not
        // null and reaches the panel as real text. Both must end without a toggle.
        content.details = details.isNull() ? std::nullopt : std::optional<QString>(details);
        QueueDelayWarningPanel panel(content);
        // isVisible() is true only when all the parents are shown too. Without this call the check
        // after the click would fail even with the details unfolded.
        panel.show();
        auto *toggle = panel.findChild<QToolButton *>(QStringLiteral("kavelin.queueDelayWarning.detailsToggle"));
        QCOMPARE(toggle != nullptr, offered);
        // Rows that offer no details are finished here; the rest concerns the folded text.
        if (!toggle) return;
        QCOMPARE(toggle->text(), QStringLiteral("Détails techniques"));
        auto *text = panel.findChild<QLabel *>(QStringLiteral("kavelin.queueDelayWarning.details"));
        QVERIFY(text && !text->isVisible());
        toggle->click();
        QVERIFY(text->isVisible());
        QCOMPARE(text->text(), details);
        QVERIFY(text->textInteractionFlags() & Qt::TextSelectableByMouse);
    }

    // The mark depends on the whole label, compared without regard to case or surrounding blanks.
    // "WhatsApp Business" merely contains the word and gets no mark.
    void theReferenceChipsWhatsAppMark_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("mark");
        QTest::newRow("WhatsApp") << QStringLiteral("WhatsApp") << true;
        QTest::newRow("blanks and capitals") << QStringLiteral(" WHATSAPP ") << true;
        QTest::newRow("a trailing blank") << QStringLiteral("whatsapp ") << true;
        QTest::newRow("Kavelin") << QStringLiteral("Kavelin") << false;
        QTest::newRow("WhatsApp Business") << QStringLiteral("WhatsApp Business") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void theReferenceChipsWhatsAppMark() {
        QFETCH(QString, label);
        QFETCH(bool, mark);
        QueueDelayReferenceChip chip(formelements::paintGlobe, label);
        QCOMPARE(chip.showsWhatsAppMark(), mark);
        // The trimming serves the comparison only: " WHATSAPP " comes back with its blanks and
        // capitals.
        QCOMPARE(chip.label(), label);
    }

    // The chip is only as wide as its content, and a narrower chip cuts its label.
    void aChipIsAsWideAsItsLabel() {
        QueueDelayReferenceChip shortChip(formelements::paintGlobe, QStringLiteral("Kavelin"));
        QueueDelayReferenceChip longChip(formelements::paintGlobe, QStringLiteral("Date 19/12/2026 09h00 — relance après la formation"));
        QVERIFY(shortChip.sizeHint().width() < longChip.sizeHint().width());
        QCOMPARE(shortChip.sizeHint().height(), longChip.sizeHint().height());
        // The smaller minimum is what allows a layout to squeeze a long chip below its full width.
        QVERIFY(longChip.minimumSizeHint().width() < longChip.sizeHint().width());
    }

    // A value made only of blanks counts as empty, so both show "--" and the reader never faces a
    // bare label.
    void theValueFieldShowsABlankAsDashes_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a phone") << QStringLiteral("+237 6 70 00 00 01") << QStringLiteral("+237 6 70 00 00 01");
        QTest::newRow("empty") << QString() << QStringLiteral("--");
        QTest::newRow("blanks") << QStringLiteral("   ") << QStringLiteral("--");
    }
    void theValueFieldShowsABlankAsDashes() {
        QFETCH(QString, value);
        QFETCH(QString, shown);
        QueueDelayValueField field(QStringLiteral("Téléphone"), value);
        QCOMPARE(field.shownValue(), shown);
    }

    // A comment field writes what is typed to its value with the caret, shows a value changed
    // elsewhere, and takes the height and the button text of the state the form gives it; its
    // button runs the form's toggle and nothing else.
    void theCommentFieldFollowsItsValue_data() {
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<int>("maxLines");
        QTest::newRow("collapsed") << false << "Agrandir" << 4;
        QTest::newRow("enlarged") << true << "Réduire" << 18;
    }
    void theCommentFieldFollowsItsValue() {
        QFETCH(bool, expanded);
        QFETCH(QString, tooltip);
        QFETCH(int, maxLines);
        // The field writes into this object as the user types, so it is declared first and
        // destroyed after the field.
        QueueDelayTextField value;
        int toggles = 0;
        QueueDelayCommentField field(value, formelements::customerKind(), true, [&toggles]() { ++toggles; });
        field.show();
        QTest::keyClicks(field.editor(), QStringLiteral("Rappeler"));
        QCOMPARE(value.text(), QStringLiteral("Rappeler"));
        // "Rappeler" has 8 letters, and the caret stands after the last.
        QCOMPARE(value.cursorPosition(), 8);
        // This stands for a change made outside the editor, with the caret put at 3. The editor is
        // compared only after refresh(), which carries both the new text and the expanded state
        // into the field.
        value.setText(QStringLiteral("Rappeler lundi"), 3);
        field.refresh(expanded);
        QCOMPARE(field.editor()->toPlainText(), QStringLiteral("Rappeler lundi"));
        QCOMPARE(field.editor()->textCursor().position(), 3);
        QCOMPARE(value.text(), QStringLiteral("Rappeler lundi")); // showing it wrote nothing back
        QCOMPARE(field.toggleButton()->toolTip(), tooltip);
        const int line = field.editor()->fontMetrics().lineSpacing();
        // The cap is whole lines of text plus the frame on both sides plus 8 px. With a line
        // spacing of 16 and a frame of 1, that is 4 * 16 + 2 + 8 = 74 collapsed and 18 * 16 + 2 +
        // 8 = 298 enlarged. It is computed from the editor's own metrics, so the test holds
        // whatever the font.
        QCOMPARE(field.editor()->maximumHeight(), maxLines * line + 2 * field.editor()->frameWidth() + 8);
        QCOMPARE(field.isExpanded(), expanded);
        field.toggleButton()->click();
        QCOMPARE(toggles, 1);
        QCOMPARE(field.isExpanded(), expanded); // the form, not the field, decides
    }

    // The dialog's frame blurs what lies below it in the window: the sharp stripes under it come
    // out grey, and a frame moved over the window takes the picture again.
    void theGlassFrameBlursWhatLiesBelow() {
        QWidget window;
        KavelinThemeController themes;
        KavelinThemeScope::install(&window, &themes);
        window.resize(600, 400);
        auto *page = new formelements::Stripes(&window);
        page->setGeometry(window.rect());
        // A sibling created later lies above the earlier one, which puts the page below the frame
        // without being its parent.
        auto *layer = new QWidget(&window); // stacked over the page, as the overlay is
        // The layer spans x = 60 to 380 of the window and the black half begins at 300, so in the
        // frame's own coordinates the stripes end at 240.
        layer->setGeometry(60, 80, 320, 220); // over the stripes and the black half
        auto *frame = new QueueDelayGlassFrame(layer);
        FakeClock clock;
        // A clock moved by hand lets the test decide when the delay after a move has run out,
        // without sleeping.
        frame->setClock(clock);
        frame->setGeometry(layer->rect());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The backdrop is null until the first picture is taken, so this keeps the event loop
        // turning until there is one.
        QTRY_VERIFY(!frame->backdrop().isNull());
        const QImage picture = frame->backdrop();
        // The picture is held in device pixels, hence the factor on a scaled display.
        QCOMPARE(picture.size(), frame->size() * picture.devicePixelRatio());
        const QColor centre = picture.pixelColor(120, picture.height() / 2);
        // Equal black and white stripes average to a middle grey near 128. An unblurred pixel
        // would be 0 or 255 and fall outside these bounds.
        QVERIFY2(centre.lightness() > 60 && centre.lightness() < 200, qPrintable(QString::number(centre.lightness())));
        // Drawn, a black stripe and a white one side by side under the surface read alike.
        const QImage shown = frame->grab().toImage();
        const int x = 120, y = shown.height() / 2; // over the stripes (60 + 120 is a black one)
        // At a pixel ratio of 1, x = 120 is 180 in the window, a black stripe since 180 % 4 is 0,
        // and x + 2 lands on the white one beside it. Unblurred, the two would differ strongly.
        const int black = shown.pixelColor(x, y).lightness(), white = shown.pixelColor(x + 2, y).lightness();
        QVERIFY2(std::abs(black - white) < 16, qPrintable(QStringLiteral("%1 / %2").arg(black).arg(white)));
        const QImage before = frame->backdrop();
        // The move of 20 px is a multiple of the 4 px stripe period, so the stripes fall on the
        // same places in the frame as before. What changes is the edge of the black half, which
        // goes from 240 to 260 in the frame.
        layer->move(40, 80); // less of the black half below: the picture changes
        frame->repaint();
        QCOMPARE(frame->backdrop(), before); // not at every step of a drag
        // Only the clock moves here, with no further repaint or event loop, so the new picture has
        // to be taken while the clock is being advanced.
        clock.advance(millis(QueueDelayGlassFrame::kMovedRefreshMs));
        QVERIFY(frame->backdrop() != before);
    }

    void rendersInEveryLook_data() {
        QTest::addColumn<int>("look");
        // The look travels through the table as an int and is cast back to the enum in the test.
        QTest::newRow("light") << int(KavelinThemeMode::light);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
    }
    void rendersInEveryLook() {
        QFETCH(int, look);
        const auto mode = KavelinThemeMode(look);
        auto *column = new QWidget;
        auto *layout = new QVBoxLayout(column);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->setSpacing(10);
        auto *chips = new QHBoxLayout;
        chips->setSpacing(8);
        chips->addWidget(new QueueDelayReferenceChip(formelements::paintGlobe, QStringLiteral("WhatsApp")));
        chips->addWidget(new QueueDelayReferenceChip(formelements::paintGlobe, QStringLiteral("Kavelin")));
        chips->addStretch(1);
        layout->addLayout(chips);
        auto *copy = new QToolButton;
        copy->setText(QStringLiteral("Copier"));
        // The copy button goes into the first field as its extra widget; the second field has
        // neither a button nor a value and so shows the dashes.
        layout->addWidget(new QueueDelayValueField(QStringLiteral("Téléphone"), QStringLiteral("+237 670000001"), copy));
        layout->addWidget(new QueueDelayValueField(QStringLiteral("Téléphone"), QString()));
        auto error = formelements::loadFailure();
        // This panel has details and no action, while the next has an action and no details, so
        // the picture shows both arrangements.
        layout->addWidget(new QueueDelayWarningPanel(error));
        QueueDelayWarningPanel::Content warning{QueueDelayWarningTone::warning, QStringLiteral("Informations conversation incomplètes"),
                                                QStringLiteral("Le téléphone du client manque."), std::nullopt,
                                                []() -> QWidget * { return new QPushButton(QStringLiteral("Réessayer")); }, {}};
        layout->addWidget(new QueueDelayWarningPanel(warning));
        layout->addStretch(1);
        // Built from the program's own folder, so the pictures land in the same place whatever the
        // working directory. The look's name in each file name keeps the three rows from
        // overwriting one another.
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../inbox-screen-renders");
        QDir().mkpath(dir);
        const QString path = dir + QStringLiteral("/queue-delay-form-elements-") + kavelinThemeModeName(mode) + QStringLiteral(".png");
        QVERIFY(offscreen_render::renderToPng(column, QSize(620, 460), mode, path));

        // The frame over a page, holding the two comment fields, one of them enlarged.
        auto *page = new QWidget;
        auto *pageLayout = new QVBoxLayout(page);
        for (int i = 0; i < 6; ++i) {
            auto *line = new QLabel(QStringLiteral("Conversation %1 · Awa Ngono · « Je rappelle demain pour le pack »").arg(i + 1));
            QFont font = line->font();
            font.setPointSizeF(font.pointSizeF() * 1.6);
            font.setBold(true);
            line->setFont(font);
            // The rows alternate between two strong colours, starting with e53935 for row 0, and
            // give the frame something visible to blur.
            line->setStyleSheet(QStringLiteral("color: #%1").arg(i % 2 ? QStringLiteral("1e88e5") : QStringLiteral("e53935")));
            pageLayout->addWidget(line);
        }
        QueueDelayTextField customer, agent;
        customer.setText(QStringLiteral("Veut le pack Éclat, rappeler après la paie."));
        const QString framePath = dir + QStringLiteral("/queue-delay-glass-frame-") + kavelinThemeModeName(mode) + QStringLiteral(".png");
        // The callback receives the window that holds the page, and the frame has to be built
        // inside it: the backdrop is a picture of what lies below in the same window.
        QVERIFY(offscreen_render::renderToPng(page, QSize(620, 420), mode, framePath, [&customer, &agent](QWidget *window) {
            auto *layer = new QWidget(window);
            layer->setGeometry(40, 30, 540, 360);
            auto *frame = new QueueDelayGlassFrame(layer);
            frame->setGeometry(layer->rect());
            auto *column = new QVBoxLayout(frame);
            column->setContentsMargins(24, 20, 24, 20);
            auto *first = new QueueDelayCommentField(customer, formelements::customerKind(), true, {});
            QueueDelayCommentFieldKind agentKind{QStringLiteral("Commentaires agents"), QStringLiteral("queue_delay_agent_comment_field"),
                                                 QStringLiteral("Commentaires agents masqués"), QStringLiteral("queue_delay_agent_comment_toggle"),
                                                 QueueDelayFormIcon::assignment, 3, 5, 8, 14};
            auto *second = new QueueDelayCommentField(agent, agentKind, false, {});
            // No toggle callback is passed to either field, so the enlarged state is set directly,
            // as the form would do it.
            second->refresh(true);
            column->addWidget(first);
            column->addWidget(second);
            column->addStretch();
            layer->show();
            // Pending layout and show events are handled first, then the picture is taken
            // explicitly, so the frame isn't left waiting for its own refresh before the PNG is
            // written.
            QCoreApplication::processEvents();
            frame->refreshBackdrop();
        }));
    }
};

// The Q_OBJECT class is defined in a .cpp, so the moc output must be included here, after the
// class it describes.
KAVELIN_TEST(QueueDelayFormElementsTest)
#include "queue_delay_form_elements_test.moc"
