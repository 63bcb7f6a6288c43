/*
 * Tests the chat header from its pure rules up to whole rendered pages. The first slots call the
 * free functions for invoice references, widths, presence and labels; the later ones build headers
 * in a themed window, set a width, let pending layout events run and then read geometry and
 * visibility. Much of it guards one contract: the identity gives up room before the actions do,
 * and actions that still do not fit move behind the options button. Most header tests start from
 * the same inputs and change only the fields they are about.
 */
#include "support/test_registry.h"

#include "chat_tiles_support.h"
#include "chat_header/chat_header.h"
#include "chat_header/chat_header_invoice_reference.h"
#include "chat_header/kavelin_compact_header_controls.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/motion.h"
#include "theme/offscreen_render.h"
#include "ui/overlay_host.h"
#include "text_rules/masking_rules.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

using namespace kavelin::message;
using namespace kavelin::theme;
using namespace kavelin::ui;
using namespace kavelin::utils;

namespace {

// The shared starting point: a title that holds a reference, a phone with spaces, a known presence
// and a close button. Tests change their own copy, so a new value here reaches every test that
// does not override it.
ChatHeaderInputs headerInputs() {
    ChatHeaderInputs in;
    in.title = QStringLiteral("AB12 ✅ - CM - Jean Dupont");
    in.fullName = QStringLiteral("Jean Dupont (client depuis 2023)");
    in.phone = QStringLiteral("+237 699 00 11 22");
    in.countryCode = QStringLiteral("cm");
    // Covers the ways a label is dropped: the second "l1" repeats an id under another name, the
    // second "Relance" has no id and repeats a name apart from its spaces, and "l3" has a blank
    // name. Two of the five remain.
    in.labels = {{QStringLiteral("l1"), QStringLiteral("VIP"), QStringLiteral("#22C55E"), {}},
                 {QStringLiteral("l1"), QStringLiteral("VIP encore"), QStringLiteral("#111111"), {}},
                 {QString(), QStringLiteral(" Relance "), QStringLiteral("#F59E0B"), {}},
                 {QString(), QStringLiteral("Relance"), QStringLiteral("#000000"), {}},
                 {QStringLiteral("l3"), QStringLiteral("   "), QStringLiteral("#000000"), {}}};
    in.showPresence = true;
    in.online = true;
    in.showOwnerBadge = true;
    in.onCopyPhone = [] {};
    in.showCloseButton = true;
    return in;
}

// Headers are created with new and this window as parent, so they are deleted with it at the end
// of the test. The theme scope is installed before any of them exists.
struct HeaderWindow {
    QWidget window;
    KavelinThemeController controller;
    HeaderWindow() {
        // Tests read sizes and visibility right after a change, so no transition may still be
        // running. The setting belongs to no single window and is not turned back here.
        motion::setInstant(true);
        KavelinThemeScope::install(&window, &controller);
        window.resize(1100, 400);
        window.show();
    }
};

} // namespace

class ChatHeaderTest : public QObject {
    Q_OBJECT
private slots:
    void invoiceReferences_data() {
        QTest::addColumn<QString>("explicitReference");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("reference");
        // The reference is the segment before the country code, without its mark: "AB12 ✅ - CM -
        // Jean Dupont" gives "AB12".
        QTest::newRow("from the title") << "" << "AB12 ✅ - CM - Jean Dupont" << "AB12";
        // Neither the outer spaces nor the spaces around the hyphens are required.
        QTest::newRow("without a mark") << "" << "  XY9-CM-Awa " << "XY9";
        // A star rules the title out even when it stands in the name and the first segment would
        // be a good reference.
        QTest::newRow("a star anywhere") << "" << "AB12 ✅ - CM - Jean *" << "";
        // The title is checked before the explicit reference is accepted: a bullet in it
        // suppresses "ZZ12" as well.
        QTest::newRow("a bullet") << "ZZ12" << "Jean • Dupont" << "";
        QTest::newRow("explicit wins") << " 6M/2024-17 " << "AB12 - CM - Jean" << "6M/2024-17";
        // Seven digits are taken for a phone number and refused. The title is not a fallback for a
        // refused explicit value, otherwise this row would give "AB12".
        QTest::newRow("explicit phone, title not tried") << "1234567" << "AB12 - CM - Jean" << "";
        // The other side of the limit: six digits alone are still a reference.
        QTest::newRow("six digits pass") << "123456" << "" << "123456";
        QTest::newRow("too short") << "A" << "" << "";
        // "AB12" is followed by a name and not by a country code, so the title yields nothing.
        QTest::newRow("no country segment") << "" << "AB12 - Jean Dupont" << "";
        QTest::newRow("plain name") << "" << "Jean Dupont" << "";
    }

    void invoiceReferences() {
        QFETCH(QString, explicitReference);
        QFETCH(QString, title);
        QFETCH(QString, reference);
        QCOMPARE(resolveHeaderInvoiceReference(explicitReference, title).value_or(QString()), reference);
    }

    void layoutRules() {
        // A wide row first loses 12 px, then the identity gets 30 percent: 1000 - 12 = 988, and
        // 0.3 × 988 = 296.4.
        QCOMPARE(chatHeaderIdentityWidth(1000, true, false), 0.3 * 988);
        // A narrow row gives the identity everything but 96 px: 400 - 96 = 304.
        QCOMPARE(chatHeaderIdentityWidth(400, false, false), 304.0);
        // The share is capped: 0.3 × 2388 would be 716.4, and the result is 460.
        QCOMPARE(chatHeaderIdentityWidth(2400, true, true), 460.0);
        // The share also has a floor: 0.3 × 688 is 206.4, raised to 240.
        QCOMPARE(chatHeaderIdentityWidth(700, true, false), 240.0);
        QVERIFY(!chatHeaderIsWide(699, false));
        QVERIFY(chatHeaderIsWide(700, false));
        // With the second argument true, no width makes the header wide, as a touch platform does
        // further down.
        QVERIFY(!chatHeaderIsWide(2000, true));
        // Presence is shown only when it is known.
        QCOMPARE(chatHeaderPresenceText(true, true), QStringLiteral("En ligne"));
        QCOMPARE(chatHeaderPresenceText(true, false), QStringLiteral("Hors ligne"));
        QCOMPARE(chatHeaderPresenceText(true, std::nullopt), QString());
        QCOMPARE(chatHeaderPresenceText(false, true), QString());
    }

    void labelsAreDeduplicated() {
        QStringList names;
        for (const auto &l : dedupeHeaderLabels(headerInputs().labels)) names << l.name;
        // The first of two duplicates is kept, in its original order and with its name untouched,
        // which is why " Relance " still has its spaces.
        QCOMPARE(names, (QStringList{QStringLiteral("VIP"), QStringLiteral(" Relance ")}));
    }

    void wideAndNarrowLayouts() {
        HeaderWindow w;
        auto *header = new ChatHeader(headerInputs(), &w.window);
        header->show();
        // One pixel under the limit of 700. The header is shown first because Qt holds back the
        // resize event of a hidden widget, and the sizes are read at once.
        header->resize(699, 60);
        QVERIFY(!header->isWide());
        // Asks for visibility relative to the header, so the answer does not depend on whether the
        // window itself is on screen.
        QVERIFY(header->optionsButton()->isVisibleTo(header));
        QVERIFY(!header->toolbar()->isVisibleTo(header));
        QCOMPARE(header->identity()->width(), 699 - 96);
        header->resize(1000, 60);
        QVERIFY(header->isWide());
        QVERIFY(!header->optionsButton()->isVisibleTo(header));
        QVERIFY(header->toolbar()->isVisibleTo(header));
        // Its share of the row; a title line that needs more takes it from the free room.
        QCOMPARE(header->identity()->width(), std::max(int(0.3 * 988), header->identity()->titleWidthHint()));
        // With a title this short the hint no longer decides the width, so the plain share must
        // come out: 296.4 cut to 296.
        ChatHeaderInputs shortTitle = headerInputs();
        shortTitle.title = QStringLiteral("Awa");
        auto *fits = new ChatHeader(shortTitle, &w.window);
        fits->show();
        fits->resize(1000, 60);
        QCOMPARE(fits->identity()->width(), int(0.3 * 988));
        QVERIFY(header->actionsBlock()->closeButton());
        // The width is still 1000 px; the platform alone has to bring the options button back.
        header->setTouchPlatform(true);
        QVERIFY(!header->isWide());
        QVERIFY(header->optionsButton()->isVisibleTo(header));
    }

    // However many actions a conversation has, none is cut: on a wide row each one, the close
    // button last, lies whole inside the header; the identity gives way first, and actions that
    // still cannot fit go behind the options button.
    void actionsAreNeverCut_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("actions");
        QTest::addColumn<bool>("wide");
        QTest::newRow("1280 window, one action") << 900 << 1 << true;
        QTest::newRow("1280 window, eleven actions") << 900 << 11 << true;
        QTest::newRow("700 px, eleven actions: the identity gives way") << 760 << 11 << true;
        // 760 px is above the limit of 700, so width is not enough for the wide layout: the
        // actions must also fit.
        QTest::newRow("700 px, eighteen actions: the sheet") << 760 << 18 << false;
    }

    void actionsAreNeverCut() {
        QFETCH(int, width);
        QFETCH(int, actions);
        QFETCH(bool, wide);
        HeaderWindow w;
        ChatHeaderInputs in = headerInputs();
        // The controls take room in the row besides the actions, which makes the fit tighter.
        in.controls = new QLabel(QStringLiteral("Assignée à moi"));
        for (int i = 0; i < actions; ++i) {
            KavelinCompactHeaderActionButton::Options action;
            action.tooltip = QStringLiteral("Action %1").arg(i);
            action.icon = ConversationTileIcon::microphone;
            action.onPressed = [] {};
            action.controlId = QStringLiteral("action-%1").arg(i);
            // Built without a parent. The header has to adopt them, since mapTo below works only
            // for a widget inside the header.
            in.actions.append(new KavelinCompactHeaderActionButton(action));
        }
        auto *header = new ChatHeader(in, &w.window);
        header->setGeometry(0, 0, width, 60);
        header->show();
        // Runs the layout requests posted while the header was built and shown; the checks below
        // need the final geometry.
        QCoreApplication::processEvents();
        QCOMPARE(header->isWide(), wide);
        QCOMPARE(header->optionsButton()->isVisibleTo(header), !wide);
        QVERIFY(header->identity()->geometry().right() < width);
        // In the narrow layout the toolbar is hidden, so the positions of the actions in it mean
        // nothing.
        if (!wide) return;
        QList<QWidget *> shown = in.actions;
        shown.append(header->actionsBlock()->closeButton());
        for (QWidget *action : shown) {
            // QRect::right() is the last pixel inside the box. A 32 px button starting at 728 ends
            // at 759, which is still inside a 760 px header.
            const QRect box(action->mapTo(header, QPoint()), action->size());
            QVERIFY2(box.left() >= header->identity()->geometry().right() && box.right() < width,
                     qPrintable(QStringLiteral("%1 at %2..%3").arg(action->objectName()).arg(box.left()).arg(box.right())));
        }
    }

    // An action whose text comes after the header was built (who holds the conversation, read
    // later) widens the row: the header lays it out again and the close button stays in view.
    void anActionThatGrowsLaterKeepsTheCloseButtonInView() {
        HeaderWindow w;
        ChatHeaderInputs in = headerInputs();
        auto *holder = new QLabel(QStringLiteral("…"));
        in.actions = {holder};
        auto *header = new ChatHeader(in, &w.window);
        header->setGeometry(0, 0, 768, 60);
        header->show();
        QCoreApplication::processEvents();
        // A new text changes the label's size hint, and Qt posts a layout request for it. Nothing
        // else tells the header to lay itself out again.
        holder->setText(QStringLiteral("Assignée à Agent Local — Prendre — Assigner… — Appeler — Protéger"));
        // Two passes, because handling the first layout request can post another one further up.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        // The longer text must be absorbed by the identity giving way, not by falling back to the
        // options button.
        QVERIFY(header->isWide());
        QWidget *close = header->actionsBlock()->closeButton();
        const QRect box(close->mapTo(header, QPoint()), close->size());
        QVERIFY2(box.right() < 768 && box.left() > header->identity()->geometry().right(),
                 qPrintable(QStringLiteral("close at %1..%2").arg(box.left()).arg(box.right())));
        const QRect label(holder->mapTo(header, QPoint()), holder->size());
        QVERIFY(label.left() > header->identity()->geometry().right());
    }

    void identityLines() {
        HeaderWindow w;
        auto *header = new ChatHeader(headerInputs(), &w.window);
        header->resize(1000, 60);
        ChatCompactHeaderIdentity *identity = header->identity();
        QCOMPARE(identity->nameText(), QStringLiteral("AB12 ✅ - CM - Jean Dupont"));
        QVERIFY(identity->invoiceCopy());
        // No explicit reference is given here, so the copy button works with the one found in the
        // title, and the name line stays the bare title.
        QCOMPARE(identity->invoiceCopy()->reference(), QStringLiteral("AB12"));
        QVERIFY(identity->showsOwnerBadge());
        QVERIFY(identity->labelStrip());
        ChatHeaderContactLine *line = identity->contactLine();
        QCOMPARE(line->presenceText(), QStringLiteral("En ligne"));
        // The input has spaces between the digit groups; the line holds the number without them.
        QCOMPARE(line->phoneText(), QStringLiteral("+237699001122"));
        QVERIFY(line->showsFlag());
        QVERIFY(line->showsCopy());

        // The privacy mode: no copy button, the reference and the phone masked.
        ChatHeaderInputs withReference = headerInputs();
        // An explicit reference that the title does not contain is appended to the name line after
        // two spaces.
        withReference.invoiceReference = QStringLiteral("6M2024");
        auto *masked = new ChatHeader(withReference, &w.window);
        // Rebuilding may replace the child widgets, so each of them is asked for again afterwards
        // instead of reusing an earlier pointer.
        masked->identity()->rebuild(true);
        QVERIFY(!masked->identity()->invoiceCopy());
        QCOMPARE(masked->identity()->nameText(),
                 withReference.title + QStringLiteral("  ") + maskSensitiveNumber(QStringLiteral("6M2024"), true));
        // The comparison above would also pass if masking returned its input unchanged; this one
        // proves that the reference is really altered.
        QVERIFY(masked->identity()->nameText() != withReference.title + QStringLiteral("  6M2024"));
        QCOMPARE(masked->identity()->contactLine()->phoneText(), maskSensitiveNumber(QStringLiteral("+237699001122"), true));
        // Masking must not destroy the original values: turning it off brings the copy button back
        // without new inputs.
        masked->identity()->rebuild(false);
        QVERIFY(masked->identity()->invoiceCopy());
    }

    void contactLineEdges() {
        QFont font;
        font.setPixelSize(12);
        // The flag needs a country code; the phone number alone does not produce one.
        ChatHeaderContactLine noCountry(QStringLiteral("En ligne"), QStringLiteral("+99912345"), QString(), font, [] {});
        QVERIFY(!noCountry.showsFlag());
        // Without a phone there is nothing to identify or copy, so neither the country code nor
        // the copy callback brings out its control.
        ChatHeaderContactLine empty(QStringLiteral("Hors ligne"), QString(), QStringLiteral("CM"), font, [] {});
        QVERIFY(!empty.showsFlag());
        QVERIFY(!empty.showsCopy());
        QCOMPARE(empty.phoneWidth(300), 0.0);
        ChatHeaderContactLine limited(QStringLiteral("En ligne"), QStringLiteral("+237699001122"), QStringLiteral("CM"), font, [] {});
        // Rounded up to a whole pixel, as a width rounded down could cut the last digit.
        const double measured = std::ceil(QFontMetricsF(font).horizontalAdvance(QStringLiteral("+237699001122")));
        QCOMPARE(limited.phoneWidth(1000), measured);
        // The line's other parts take a fixed 52 px: 60 - 52 leaves 8 for the phone. With only 10
        // px the result would be -42, so it is held at 0.
        QCOMPARE(limited.phoneWidth(60), 60.0 - (5 + 23 + 24));
        QCOMPARE(limited.phoneWidth(10), 0.0);
    }

    void messengerAndEmptyLabels() {
        HeaderWindow w;
        ChatHeaderInputs in = headerInputs();
        // The shared inputs ask for the owner badge, yet the messenger layout leaves it out.
        in.isMessenger = true;
        in.phone.reset();
        auto *header = new ChatHeader(in, &w.window);
        QVERIFY(!header->identity()->showsOwnerBadge());
        QVERIFY(!header->identity()->labelStrip()); // shown on the second line instead
        // Looked up by object name, because labelStrip() is null when the labels sit on the second
        // line.
        auto *strip = header->identity()->findChild<QWidget *>(QStringLiteral("chat_header_labels_scroll"));
        QVERIFY(strip);
        QVERIFY(strip->maximumWidth() <= 100);

        ChatHeaderInputs bare = headerInputs();
        bare.labels.clear();
        auto *none = new ChatHeader(bare, &w.window);
        // No labels means no strip at all, unless the placeholder is asked for as it is just
        // below.
        QVERIFY(!none->identity()->labelStrip());
        bare.showEmptyLabelChip = true;
        auto *placeholder = new ChatHeader(bare, &w.window);
        QVERIFY(placeholder->identity()->labelStrip());
        auto *chipView = placeholder->identity()->findChild<QWidget *>(QStringLiteral("chat_header_empty_label"));
        QVERIFY(chipView);
        QCOMPARE(chipView->toolTip(), QStringLiteral("Cette conversation n'a pas encore d'étiquette."));
        // Laid out in a header, in a font wider than the one it was made with: never cut.
        placeholder->setGeometry(0, 0, 520, 60);
        placeholder->show();
        QFont wide = placeholder->font();
        // Adds 1.5 px per character, about 24 px over the 16 characters of the text. A chip that
        // kept the width measured at construction would now be too narrow.
        wide.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
        placeholder->setFont(wide);
        QCoreApplication::processEvents();
        // Forces a layout that is still pending, so that the chip is measured with the new font.
        if (placeholder->layout()) placeholder->layout()->activate();
        QCoreApplication::processEvents();
        const int needed = QFontMetrics(chipView->font()).horizontalAdvance(QStringLiteral("Aucune étiquette"));
        QVERIFY2(chipView->width() >= needed, qPrintable(QStringLiteral("%1 < %2").arg(chipView->width()).arg(needed)));
        // A chip can be wide enough and still be clipped by its parent; the visible region shows
        // that no part is hidden.
        QCOMPARE(chipView->visibleRegion().boundingRect().width(), chipView->width());
    }

    // A name with its invoice reference longer than the identity's share takes the room the
    // actions leave free, never theirs.
    void aLongTitleTakesTheFreeRoomOnly_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("actionWidth");
        QTest::addColumn<bool>("whole");
        QTest::newRow("room to spare") << 900 << 220 << true;
        QTest::newRow("just wide") << 760 << 220 << true;
        // The action leaves 760 - 470 = 290 px for everything else, too little for the whole
        // title. The row above leaves 540.
        QTest::newRow("actions take the room") << 760 << 470 << false;
    }
    void aLongTitleTakesTheFreeRoomOnly() {
        QFETCH(int, width);
        QFETCH(int, actionWidth);
        QFETCH(bool, whole);
        HeaderWindow w;
        // Starts from empty inputs, so no labels, presence or owner badge influence the width of
        // the identity.
        ChatHeaderInputs in;
        in.title = QStringLiteral("Jean-Baptiste Mbarga Essomba");
        in.invoiceReference = QStringLiteral("6M7201");
        in.contactAgeLabel = QStringLiteral("4M");
        in.phone = QStringLiteral("+237670000001");
        in.showCloseButton = true;
        auto *action = new QLabel(QStringLiteral("Prendre"));
        // A fixed size cannot be squeezed, so any shortage of room has to show in the title.
        action->setFixedSize(actionWidth, 32);
        in.actions = {action};
        auto *header = new ChatHeader(in, &w.window);
        header->setGeometry(0, 0, width, 60);
        header->show();
        chattilestest::settle();
        QVERIFY(header->isWide());
        auto *name = header->identity()->findChild<QLabel *>(QStringLiteral("chat-header-full-name"));
        QVERIFY(name);
        // The label holds the full text even where it is too narrow to show it, which keeps the
        // size hint below a true measure of the need.
        QCOMPARE(name->text(), QStringLiteral("Jean-Baptiste Mbarga Essomba  6M7201"));
        const int needed = name->sizeHint().width();
        // Compared with the expected value in both directions: the crowded row fails if the title
        // fits after all.
        QVERIFY2((name->width() >= needed) == whole, qPrintable(QStringLiteral("%1 of %2").arg(name->width()).arg(needed)));
        // The actions keep their whole width and do not overlap the identity.
        QCOMPARE(action->width(), actionWidth);
        const QRect actionRect(action->mapTo(header, QPoint(0, 0)), action->size());
        QVERIFY(header->identity()->geometry().right() < actionRect.left());
    }

    void optionsSheetLendsAndReturnsTheActions() {
        HeaderWindow w;
        ChatHeaderInputs in = headerInputs();
        auto *action = new QLabel(QStringLiteral("Appeler"));
        action->setObjectName(QStringLiteral("call_action"));
        in.actions = {action};
        auto *header = new ChatHeader(in, &w.window);
        header->setGeometry(0, 0, 600, 60);
        header->show();
        QVERIFY(!header->isWide());
        header->openOptions();
        chattilestest::settle();
        auto *host = OverlayHost::of(&w.window);
        QCOMPARE(host->count(), 1);
        // The sheet shows the very same widget, moved out of the header, not a copy of it.
        QVERIFY(host->topContent()->isAncestorOf(action));
        host->closeAll();
        chattilestest::settle();
        // Closing has to give the action back before the sheet's content goes away, because a
        // child left inside is deleted with its parent.
        QVERIFY(header->isAncestorOf(action));
        QPointer<QLabel> alive(action);
        QVERIFY(alive);
        // The returned action must also work in the toolbar once the header becomes wide.
        header->resize(1000, 60);
        QVERIFY(action->isVisibleTo(header));

        // A caller's own options handler replaces the sheet.
        int opened = 0;
        ChatHeaderInputs custom = headerInputs();
        // With a handler set, openOptions calls it once and puts nothing on the overlay host,
        // whose count is still 0 after the earlier closeAll.
        custom.onOpenOptions = [&opened] { ++opened; };
        auto *other = new ChatHeader(custom, &w.window);
        other->openOptions();
        chattilestest::settle();
        QCOMPARE(opened, 1);
        QCOMPARE(host->count(), 0);
    }

    void compactControls() {
        HeaderWindow w;
        KavelinCompactHeaderActionButton::Options framed;
        framed.tooltip = QStringLiteral("Filtrer");
        framed.icon = ConversationTileIcon::labelOutline;
        framed.framed = true;
        framed.controlId = QStringLiteral("filter");
        // No press handler is set, and that alone disables the button. A framed one keeps its
        // background even then.
        auto *disabledFramed = new KavelinCompactHeaderActionButton(framed, &w.window);
        QVERIFY(!disabledFramed->isEnabled());
        QVERIFY(disabledFramed->backgroundColor());
        // The object name is a fixed prefix plus the control id, so changing either breaks lookups
        // by name.
        QCOMPARE(disabledFramed->objectName(), QStringLiteral("kavelin.control.v2|filter"));
        QCOMPARE(disabledFramed->size(), QSize(34, 30));

        KavelinCompactHeaderActionButton::Options plain = framed;
        plain.framed = false;
        auto *disabledPlain = new KavelinCompactHeaderActionButton(plain, &w.window);
        QVERIFY(!disabledPlain->backgroundColor());
        // Strong gives a background without a frame, and also while the button is disabled.
        plain.strong = true;
        auto *strong = new KavelinCompactHeaderActionButton(plain, &w.window);
        QVERIFY(strong->backgroundColor());

        KavelinCompactHeaderActionButton::Options busy = plain;
        // The options were copied after strong had been set, so it is cleared to test the busy
        // look alone.
        busy.strong = false;
        busy.busy = true;
        busy.onPressed = [] {};
        auto *busyButton = new KavelinCompactHeaderActionButton(busy, &w.window);
        // A busy button keeps its icon and signals the state through the theme's primary colour.
        QCOMPARE(busyButton->shownIcon(), ConversationTileIcon::labelOutline);
        QCOMPARE(busyButton->foregroundColor(), kavelinThemeOf(busyButton).scheme.primary);

        KavelinCompactHeaderPopupButton::Options popup;
        popup.items = {{1, ConversationTileIcon::none, QStringLiteral("Tous"), true, false}};
        popup.onSelected = [](const QVariant &) {};
        // A handler is set, but the only item cannot be chosen, so the button is not usable. One
        // selectable item, appended below, is enough to change that.
        KavelinCompactHeaderPopupButton noEnabledItem(popup);
        QVERIFY(!noEnabledItem.isUsable());
        popup.items.append({2, ConversationTileIcon::none, QStringLiteral("Non lus"), false, true});
        KavelinCompactHeaderPopupButton usable(popup);
        QVERIFY(usable.isUsable());
        QVERIFY(!usable.isExpanded());

        QFont font;
        font.setPixelSize(12);
        // A page name made only of digits gives no row, and the function returns null, so callers
        // have to check the result.
        QVERIFY(!messengerPageIdentityRow(QStringLiteral("1234567890"), font, Qt::black));
        // The row is created without a parent, so the test owns it and must delete it.
        std::unique_ptr<QWidget> row(messengerPageIdentityRow(QStringLiteral(" Boutique Awa "), font, Qt::black));
        QVERIFY(row);
        QCOMPARE(row->accessibleName(), QStringLiteral("Page : Boutique Awa"));
    }

    void rendersTheHeaderInEveryLook_data() {
        // The mode travels as an int, which QFETCH can read without registering the enum as a meta
        // type; it is cast back in the test.
        QTest::addColumn<int>("mode");
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("light") << int(KavelinThemeMode::light);
    }

    void rendersTheHeaderInEveryLook() {
        QFETCH(int, mode);
        // Set again because this test renders a bare page and does not use HeaderWindow.
        motion::setInstant(true);
        const auto look = KavelinThemeMode(mode);
        auto *page = new QWidget;
        auto *column = new QVBoxLayout(page);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        ChatHeaderInputs wide = headerInputs();
        KavelinCompactHeaderActionButton::Options call;
        call.tooltip = QStringLiteral("Appeler");
        call.icon = ConversationTileIcon::microphone;
        call.onPressed = [] {};
        call.controlId = QStringLiteral("call");
        wide.actions = {new KavelinCompactHeaderActionButton(call)};
        // Headers are made without a parent here; the column belongs to the page, so adding them
        // makes them its children.
        column->addWidget(new ChatHeader(wide));
        ChatHeaderInputs messenger = headerInputs();
        messenger.title = QStringLiteral("Sandrine K.");
        messenger.isMessenger = true;
        messenger.phone.reset();
        // An unset presence is unknown, which differs from offline: this header shows no presence
        // text, while the narrow one below says "Hors ligne".
        messenger.online.reset();
        messenger.contactAgeLabel = QStringLiteral("3 j");
        column->addWidget(new ChatHeader(messenger));
        ChatHeaderInputs narrow = headerInputs();
        narrow.onBack = [] {};
        narrow.labels.clear();
        narrow.showEmptyLabelChip = true;
        narrow.online = false;
        // The inbox pane of a 1280 px window with the call button and every conversation action.
        ChatHeaderInputs crowded = headerInputs();
        for (int i = 0; i < 11; ++i) {
            // Copies the call button's options and changes only the id, so each action keeps an
            // object name of its own.
            KavelinCompactHeaderActionButton::Options action = call;
            action.controlId = QStringLiteral("action-%1").arg(i);
            crowded.actions.append(new KavelinCompactHeaderActionButton(action));
        }
        auto *crowdedHeader = new ChatHeader(crowded);
        // Fixed widths with left alignment keep these two headers at 900 and 520 px inside the
        // 1000 px page; 520 is below the wide limit.
        crowdedHeader->setFixedWidth(900);
        column->addWidget(crowdedHeader, 0, Qt::AlignLeft);
        auto *narrowHeader = new ChatHeader(narrow);
        narrowHeader->setFixedWidth(520);
        column->addWidget(narrowHeader, 0, Qt::AlignLeft);
        // Takes the leftover height, so the headers stay together at the top.
        column->addStretch(1);
        const QImage shot = offscreen_render::render(page, QSize(1000, 340), look);
        QVERIFY(!shot.isNull());
        // The picture is written for people to look at, one per look through the mode in its name.
        // The test itself checks only that an image was made and saved, not its pixels.
        QVERIFY(shot.save(chattilestest::renderPath(QStringLiteral("header-") + kavelinThemeModeName(look))));
    }
};

KAVELIN_TEST(ChatHeaderTest)
#include "chat_header_test.moc"
