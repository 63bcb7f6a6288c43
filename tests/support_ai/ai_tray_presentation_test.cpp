/*
 * Checks the suggestion tray's presentation without a page or a server: label, colour, icon and
 * size helpers are called directly, while widget tests feed hand-built views to a tray and read
 * back its child widgets by object name. Most pure helpers are table-driven, a _data slot
 * supplying rows to the slot of the same name. The widget tests share one path: viewWith makes a
 * loaded view, setView hands it to the tray, and labelsOf reads what is then shown. The last test
 * writes pictures to disk in three looks and checks only that each render succeeds.
 */
#include "support/test_registry.h"

#include "support_ai_fixture.h"

#include "feedback/kavelin_dismissible_notice.h"
#include "ai_tray/ai_tray_field_decoration.h"
#include "ai_tray/ai_tray_presentation.h"
#include "ai_tray/chat_ui_ai_tray_builder.h"
#include "ai_tray/support_ai_toggle_button.h"
#include "runtime/diagnostics/debug_log.h"
#include "theme/kavelin_theme.h"
#include "theme/offscreen_render.h"
#include "widgets/qz_glass_button.h"

#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace {

using kavelin::theme::KavelinThemeMode;

// Builds the status from a map with the field names that fromMap reads, so the tests set
// robot_state or latest_control_kind by key and cover the parsing as well.
CountryYesConversationStatus statusOf(Json map) { return CountryYesConversationStatus::fromMap(map); }

// A view at rest: nothing loading, no error, no notice. Tests start from it and change only the
// field they are about, so an assertion that fails points to that field.
ChatUiAiTrayView viewWith(QStringList suggestions) {
    ChatUiAiTrayView view;
    view.conversationId = QString::fromLatin1(SendFixture::whatsapp);
    // Equal ids describe suggestions already loaded for the open conversation. robotLineDismissal
    // later makes them differ to stand for a change of conversation.
    view.loadedConversationId = view.conversationId;
    view.suggestions = std::move(suggestions);
    // With a member set, the tray names who the replies are proposed for; sectionStates checks
    // that line, and the "empty" render clears the member to draw the tray without one.
    view.replyMemberId = QStringLiteral("a-1");
    return view;
}

// Sentences of realistic length, so the cards wrap their text as they would in use. cardsLayout
// adds a fourth text to these three, and the narrow render takes the first two.
const QStringList kReplies{QStringLiteral("Bonjour Awa, merci pour votre message. Je vérifie votre commande et je reviens vers vous."),
                           QStringLiteral("Pouvez-vous me confirmer votre pays et votre ville de livraison ?"),
                           QStringLiteral("Le paiement se fait à la livraison. Souhaitez-vous que je réserve votre article ?")};

// The texts of the shown labels of that name, once the rebuilt rows have been shown.
QStringList labelsOf(const QWidget *root, const QString &name) {
    // Children added to a window that is already visible are shown through posted events. Without
    // this turn of the event loop, labels just created by setView could still count as hidden and
    // be missed.
    QCoreApplication::processEvents();
    QStringList out;
    // isVisibleTo(root) asks whether the label would show if root did, so the answer doesn't
    // depend on the window being exposed. It also leaves out labels that exist but are hidden,
    // which findChildren returns too.
    for (const QLabel *label : root->findChildren<QLabel *>(name))
        if (label->isVisibleTo(root)) out << label->text();
    return out;
}

} // namespace

// The tray's looks: its labels and colours, its height, the cards' layout, the robot line and
// the renders in each look.
class AiTrayPresentationTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }

    // The rows fix two rules: blanks and capitals are ignored, so "  Sent " reads as sent and
    // "FAILED" as failed, and an empty or unlisted state falls back to "inactif" in the outline
    // colour.
    void robotState_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("label");
        // A key rather than a colour: robotState looks the value up in the theme it builds, so a
        // change to the palette doesn't touch these rows.
        QTest::addColumn<QString>("colour"); // which colour of the theme
        QTest::newRow("pending") << "pending" << "en attente" << "secondary";
        QTest::newRow("processing") << "processing" << "en envoi" << "accent";
        QTest::newRow("sent, capital and blanks") << "  Sent " << "envoyé" << "green";
        QTest::newRow("skipped") << "skipped" << "ignoré" << "outline";
        QTest::newRow("failed") << "FAILED" << "échec" << "error";
        QTest::newRow("empty") << "" << "inactif" << "outline";
        QTest::newRow("unlisted") << "paused" << "inactif" << "outline";
    }
    void robotState() {
        QFETCH(QString, state);
        QFETCH(QString, label);
        QFETCH(QString, colour);
        const kavelin::theme::KavelinTheme theme = kavelin::theme::kavelinTheme(KavelinThemeMode::light);
        // Arbitrary colours. The accent and the error colour are arguments of the function, not
        // read from the theme, and unusual values show that they are passed through unchanged.
        const QColor accent(0x12, 0x34, 0x56), error(0xaa, 0, 0);
        QCOMPARE(aiTrayRobotStateLabel(state), label);
        const QColor got = aiTrayRobotStateColor(accent, error, state, theme);
        if (colour == QLatin1String("secondary")) QCOMPARE(got, theme.scheme.secondary);
        if (colour == QLatin1String("accent")) QCOMPARE(got, accent);
        if (colour == QLatin1String("error")) QCOMPARE(got, error);
        if (colour == QLatin1String("outline")) QCOMPARE(got, theme.scheme.outline);
        // The sent colour is held only to being mostly green, so its exact shade can change
        // without breaking the test.
        if (colour == QLatin1String("green")) QVERIFY(got.green() > got.red() && got.green() > got.blue());
    }

    // The kind is matched without regard to blanks or capitals. One that isn't listed is shown as
    // it came, with the tune icon, so "handoff" gives the label "handoff" and never an empty line.
    void actionKind_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("label");
        // Icons travel as int, which needs no metatype for the enum and lets a failed comparison
        // print both values.
        QTest::addColumn<int>("icon");
        QTest::newRow("country") << "country_sequence" << "Séquentiel par pays" << int(AiTrayIcon::routeFork);
        QTest::newRow("quick reply in capitals") << " QUICK_REPLY_SHORTCUT" << "Réponse rapide" << int(AiTrayIcon::flash);
        QTest::newRow("noop") << "noop" << "Aucune action" << int(AiTrayIcon::noEntry);
        QTest::newRow("unlisted") << "handoff" << "handoff" << int(AiTrayIcon::tune);
    }
    void actionKind() {
        QFETCH(QString, kind);
        QFETCH(QString, label);
        QFETCH(int, icon);
        QCOMPARE(aiTrayActionKindLabel(kind), label);
        QCOMPARE(int(aiTrayActionKindIcon(kind)), icon);
    }

    // Three steps decide the text: a known code wins over any label given, so "Country_Sequence"
    // with "x" still gives "Séquentiel par pays"; an unlisted code uses its label; and if that
    // label is blank, the code itself is shown.
    void profileAndScope_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("shown");
        QTest::newRow("country") << "Country_Sequence" << "x" << "Séquentiel par pays";
        QTest::newRow("stop") << "stop_ack_quick_reply" << "" << "Réponse rapide : STOP";
        QTest::newRow("web") << "web_norvane_quick_reply" << "" << "Réponse rapide : Web Kavelin";
        QTest::newRow("noop") << "noop" << "" << "Aucune action";
        QTest::newRow("unlisted with a label") << "promo_cm" << "Promo Cameroun" << "Promo Cameroun";
        QTest::newRow("unlisted, blank label") << "promo_cm" << "   " << "promo_cm";
    }
    void profileAndScope() {
        QFETCH(QString, code);
        QFETCH(QString, label);
        QFETCH(QString, shown);
        QCOMPARE(localizeAiTrayProfileLabel(code, label), shown);
        // These three don't depend on the row and simply run again with each one. An unlisted
        // scope such as "text_only" comes back unchanged.
        QCOMPARE(aiTrayScopeLabel(QStringLiteral("button_only")), QStringLiteral("Bouton uniquement"));
        QCOMPARE(aiTrayScopeLabel(QStringLiteral("button_or_text")), QStringLiteral("Bouton ou texte"));
        QCOMPARE(aiTrayScopeLabel(QStringLiteral("text_only")), QStringLiteral("text_only"));
    }

    // The expected heights follow one sum: the body less the keyboard, header, composer, twice the
    // spacing and a fixed 32, then less 252 when both rail and banner are there. The result is
    // held between a floor of 260 and a ceiling of 0.82 of the body.
    void maxHeight_data() {
        QTest::addColumn<bool>("rail");
        QTest::addColumn<bool>("banner");
        QTest::addColumn<double>("body");
        QTest::addColumn<double>("keyboard");
        QTest::addColumn<double>("header");
        QTest::addColumn<double>("composer");
        QTest::addColumn<double>("spacing");
        QTest::addColumn<double>("expected");
        // 1000 - 78 - 70 - 2 × 6 - 32 = 808, under the ceiling of 820, so neither bound applies.
        QTest::newRow("plain") << false << false << 1000.0 << 0.0 << 78.0 << 70.0 << 6.0 << 808.0;
        // The same window as the plain row: 808 - 252 = 556. The row switches both flags at once,
        // so it fixes their total and not the share of each.
        QTest::newRow("rail and banner") << true << true << 1000.0 << 0.0 << 78.0 << 70.0 << 6.0 << 556.0;
        // Two more pixels of spacing cost four of height, since the spacing counts twice: 808 - 4
        // = 804.
        QTest::newRow("wide spacing") << false << false << 1000.0 << 0.0 << 78.0 << 70.0 << 8.0 << 804.0;
        // The keyboard comes off one for one: 808 - 100 = 708.
        QTest::newRow("keyboard") << false << false << 1000.0 << 100.0 << 78.0 << 70.0 << 6.0 << 708.0;
        // 500 - 78 - 70 - 12 - 32 - 252 leaves 56, which is raised to the floor.
        QTest::newRow("floor") << true << true << 500.0 << 0.0 << 78.0 << 70.0 << 6.0 << 260.0;
        // 2000 - 62 - 56 - 6 - 32 leaves 1844, which is cut to 0.82 × 2000 = 1640.
        QTest::newRow("ceiling") << false << false << 2000.0 << 0.0 << 62.0 << 56.0 << 3.0 << 1640.0;
        // 0.82 × 300 = 246 lies under the floor: the bounds cross and the floor holds.
        QTest::newRow("bounds cross") << false << false << 300.0 << 0.0 << 62.0 << 56.0 << 3.0 << 260.0;
        // 0.82 × 317 = 259.94, still just under 260, whereas 318 would give 260.76. This is the
        // last whole height at which the bounds cross.
        QTest::newRow("at the crossing") << false << false << 317.0 << 0.0 << 62.0 << 56.0 << 3.0 << 260.0;
    }
    void maxHeight() {
        QFETCH(bool, rail);
        QFETCH(bool, banner);
        QFETCH(double, body);
        QFETCH(double, keyboard);
        QFETCH(double, header);
        QFETCH(double, composer);
        QFETCH(double, spacing);
        QFETCH(double, expected);
        // QCOMPARE on doubles allows for rounding, which matters because 0.82 has no exact binary
        // form.
        QCOMPARE(computeSupportAiTrayMaxHeightImpl(rail, banner, body, keyboard, header, composer, spacing), expected);
    }

    void metrics_data() {
        QTest::addColumn<QSizeF>("window");
        QTest::addColumn<QList<double>>("expected"); // margin, header, composer, spacing
        // The header, composer and spacing found here are the ones the plain row of maxHeight_data
        // uses for a body of 1000.
        QTest::newRow("1000 square") << QSizeF(1000, 1000) << QList<double>{9, 78, 70, 6};
        // These are also the sizes in the ceiling and crossing rows of maxHeight_data.
        QTest::newRow("small") << QSizeF(200, 400) << QList<double>{3, 62, 56, 3};
        QTest::newRow("large") << QSizeF(2000, 1200) << QList<double>{9, 82, 70, 8};
    }
    void metrics() {
        QFETCH(QSizeF, window);
        QFETCH(QList<double>, expected);
        const ChatUiMainMetrics m = resolveChatUiMainMetrics(window.width(), window.height());
        // The extra parentheses keep the commas of the braced list from being read as separate
        // macro arguments. Comparing the four values as one list checks them in the order given in
        // the data column.
        QCOMPARE((QList<double>{m.horizontalMargin, m.headerExtent, m.composerExtent, m.spacing}), expected);
    }

    void cardWidth_data() {
        QTest::addColumn<int>("section");
        QTest::addColumn<int>("card");
        // The switch lies between 779 and 780: below it a card takes the whole section, from it on
        // a card has a fixed 320 whatever the width, as the 900 row shows.
        QTest::newRow("600: full width") << 600 << 600;
        QTest::newRow("779: full width") << 779 << 779;
        QTest::newRow("780: side by side") << 780 << 320;
        QTest::newRow("900: side by side") << 900 << 320;
    }
    void cardWidth() {
        QFETCH(int, section);
        QFETCH(int, card);
        QCOMPARE(ChatUiAiTray::cardWidthFor(section), card);
    }

    // Narrow trays stack the cards at full width; wide ones put them side by side. The texts are
    // plain, never rich text.
    void cardsLayout() {
        // One width on each side of the 780 switch checked in cardWidth, this time through real
        // layouts.
        for (const int width : {600, 960}) {
            auto *tray = new ChatUiAiTray({});
            TrayWindow window(tray, QSize(width, 700));
            tray->setView(viewWith(kReplies + QStringList{QStringLiteral("<b>gras</b>")}));
            // Widgets given to deleteLater are destroyed only when this event is delivered, and a
            // plain processEvents at this level may leave them. Flushing it keeps cards that are
            // on their way out from being found below.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY(QTest::qWaitForWindowExposed(&window.window));
            QList<QWidget *> cards;
            for (QWidget *card : tray->findChildren<QWidget *>(QStringLiteral("ai_tray.card")))
                if (card->isVisibleTo(tray)) cards << card;
            // The three replies and the one with markup. The checks below index the first two
            // cards, so the count must hold first.
            QCOMPARE(cards.size(), 4);
            if (width == 600) {
                // Not exactly 600, because margins around the section take some of the window's
                // width.
                QVERIFY(cards[0]->width() > 500);
                QVERIFY(cards[1]->y() > cards[0]->y());
            } else {
                QCOMPARE(cards[0]->width(), ChatUiAiTray::kCardWidth);
                QCOMPARE(cards[1]->y(), cards[0]->y());
            }
            for (QLabel *text : tray->findChildren<QLabel *>(QStringLiteral("ai_tray.card.text")))
                QCOMPARE(text->textFormat(), Qt::PlainText);
            // The tags must come through as typed characters; a label reading them as rich text
            // would show the word in bold.
            QVERIFY(labelsOf(tray, QStringLiteral("ai_tray.card.text")).contains(QStringLiteral("<b>gras</b>")));
        }
    }

    // The empty-state sentence shows only when nothing is loading and no notice says why; a
    // disabled answer shows both its notice and its cards.
    void sectionStates() {
        // One tray goes through the states in turn, so each step also checks that setView removes
        // what the previous view had shown.
        auto *tray = new ChatUiAiTray({});
        TrayWindow window(tray);
        const QString empty = QStringLiteral("Aucune suggestion pour l’instant. Appuie sur « Rafraîchir ».");
        ChatUiAiTrayView view = viewWith({});
        tray->setView(view);
        QCOMPARE(labelsOf(tray, QStringLiteral("ai_tray.empty")), QStringList{empty});
        QVERIFY(tray->refreshButton()->isEnabled());
        // The list is still empty, so loading alone must hide the sentence. It also disables the
        // refresh button, which prevents a second request while one is running.
        view.loading = true;
        tray->setView(view);
        QVERIFY(labelsOf(tray, QStringLiteral("ai_tray.empty")).isEmpty());
        QVERIFY(!tray->refreshButton()->isEnabled());
        // A fresh view clears the loading flag set above; changing the old one would leave it on.
        view = viewWith({QStringLiteral("Bonjour")});
        view.disabledNotice = QStringLiteral("Le mode Support AI est globalement désactivé.");
        tray->setView(view);
        QCOMPARE(labelsOf(tray, QStringLiteral("ai_tray.disabled")).size(), 1);
        QCOMPARE(labelsOf(tray, QStringLiteral("ai_tray.card.text")), QStringList{QStringLiteral("Bonjour")});
        QVERIFY(labelsOf(tray, QStringLiteral("ai_tray.empty")).isEmpty());
        QCOMPARE(labelsOf(tray, QStringLiteral("ai_tray.member")), QStringList{QStringLiteral("Réponses proposées au nom de Kavelin")});
    }

    // The buttons of a card and of the relance actions call the page with what they name.
    void buttonsCallThePage() {
        // Each callback appends to this one list, so the comparison at the end covers the
        // arguments, the order and the absence of extra calls. It is declared before the tray
        // because the callbacks hold a reference to it.
        QStringList calls;
        ChatUiAiTrayCallbacks callbacks;
        callbacks.feedback = [&calls](QString conversation, QString rating) { calls << conversation + QLatin1Char(':') + rating; };
        callbacks.insert = [&calls](QString suggestion) { calls << QStringLiteral("insert:") + suggestion; };
        callbacks.loadSuggestions = [&calls](QString conversation) { calls << QStringLiteral("load:") + conversation; };
        callbacks.operatorAction = [&calls](QString key, QString label) { calls << key + QLatin1Char('|') + label; };
        auto *tray = new ChatUiAiTray(callbacks);
        TrayWindow window(tray);
        tray->setView(viewWith({QStringLiteral("Bonjour")}));
        tray->findChild<QPushButton *>(QStringLiteral("ai_tray.card.insert"))->click();
        // The ratings come from the tray's own list, and the button names are built from them. The
        // expected list spells out good, bad, rewrite, escalate, so adding or reordering a rating
        // has to be reflected there.
        for (const QString &rating : ChatUiAiTray::ratings())
            tray->findChild<QAbstractButton *>(QStringLiteral("ai_tray.card.rate.") + rating)->click();
        tray->refreshButton()->click();
        tray->findChild<QPushButton *>(QStringLiteral("ai_tray.action.add_to_relance_list"))->click();
        tray->findChild<QPushButton *>(QStringLiteral("ai_tray.action.remove_from_relance_list"))->click();
        const QString c = QString::fromLatin1(SendFixture::whatsapp);
        QCOMPARE(calls, (QStringList{QStringLiteral("insert:Bonjour"), c + ":good", c + ":bad", c + ":rewrite", c + ":escalate",
                                     "load:" + c, QStringLiteral("add_to_relance_list|Ajouter à la liste de relance"),
                                     QStringLiteral("remove_from_relance_list|Retirer de la liste de relance")}));
    }

    // An error is shown alone, without the "Robot pays automatique" prefix, and an idle robot with
    // no command gives an empty line. The command part is added only when there is a command, so
    // "failed" ends after "échec".
    void robotLine_data() {
        QTest::addColumn<bool>("loading");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("line");
        QTest::newRow("loading, no status") << true << "" << "" << "" << "Robot pays automatique : chargement...";
        QTest::newRow("error") << false << "permission refusée" << "" << "" << "permission refusée";
        QTest::newRow("idle: nothing") << false << "" << "idle" << "" << "";
        QTest::newRow("sent with a command") << false << "" << "sent" << "OUI"
                                             << "Robot pays automatique : envoyé | dernière commande = OUI";
        QTest::newRow("failed") << false << "" << "failed" << "" << "Robot pays automatique : échec";
    }
    void robotLine() {
        QFETCH(bool, loading);
        QFETCH(QString, error);
        QFETCH(QString, state);
        QFETCH(QString, command);
        QFETCH(QString, line);
        ChatUiAiTrayView view;
        view.countryYesStatusLoading = loading;
        if (!error.isEmpty()) view.countryYesStatusError = error;
        // Without a state the status stays unset rather than empty, which is what the loading and
        // error rows need.
        if (!state.isEmpty())
            view.countryYesStatus = statusOf(Json{{"robot_state", state.toStdString()}, {"latest_control_kind", command.toStdString()}});
        QCOMPARE(ChatUiAiTray::robotLineText(view), line);
    }

    // A dismissed robot line stays hidden while its identity holds; a new state, command or
    // message id, a reload or another conversation brings it back.
    void robotLineDismissal() {
        auto *tray = new ChatUiAiTray({});
        TrayWindow window(tray);
        ChatUiAiTrayView view = viewWith({});
        view.countryYesStatus = statusOf(Json{{"robot_state", "sent"}, {"latest_control_kind", "OUI"}, {"latest_control_message_id", "m-1"}});
        tray->setView(view);
        QCOMPARE(labelsOf(tray, QStringLiteral("ai_tray.robot.text")),
                 QStringList{QStringLiteral("Robot pays automatique : envoyé | dernière commande = OUI")});
        // Shared by each step below. The loop clicks only a close button that is shown, after
        // pending events have let a rebuilt banner appear, and the check proves that the click
        // took effect.
        const auto dismiss = [&]() {
            QCoreApplication::processEvents();
            for (QAbstractButton *close : tray->findChildren<QAbstractButton *>(QStringLiteral("ai_tray.robot.close")))
                if (close->isVisibleTo(tray)) close->click();
            QVERIFY(tray->robotBanner()->isDismissed());
        };
        dismiss();
        // The same view again, as a refresh with no news would send it: the dismissal must
        // survive.
        tray->setView(view);
        QVERIFY(tray->robotBanner()->isDismissed());
        // The changes add up on one view instead of starting afresh. The first replaces the whole
        // status and so drops the message id too; the next two edit that new status, which is why
        // they can dereference it; the loading flag then stays on for the last.
        const std::function<void(ChatUiAiTrayView &)> changes[] = {
            [](ChatUiAiTrayView &v) { v.countryYesStatus = statusOf(Json{{"robot_state", "failed"}, {"latest_control_kind", "OUI"}}); },
            [](ChatUiAiTrayView &v) { v.countryYesStatus->latestControlKind = QStringLiteral("STOP"); },
            [](ChatUiAiTrayView &v) { v.countryYesStatus->latestControlMessageId = QStringLiteral("m-2"); },
            [](ChatUiAiTrayView &v) { v.countryYesStatusLoading = true; },
            [](ChatUiAiTrayView &v) { v.loadedConversationId = QString::fromLatin1(SendFixture::messenger); },
        };
        for (const auto &change : changes) {
            change(view);
            tray->setView(view);
            QVERIFY(!tray->robotBanner()->isDismissed());
            // Dismissed again so that the next change has something to bring back; without this,
            // the following check would pass whatever the change did.
            dismiss();
        }
    }

    // A field's decoration: the caption above the box, the help under it only when given, and
    // the outline in the accent, a little wider, while the control has the focus.
    void fieldDecoration_data() {
        QTest::addColumn<bool>("lineEdit");
        QTest::addColumn<QString>("help");
        QTest::newRow("a text field with help") << true << "Aucun profil actif disponible.";
        QTest::newRow("a drop-down without help") << false << "";
    }
    void fieldDecoration() {
        QFETCH(bool, lineEdit);
        QFETCH(QString, help);
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        // The cast gives both branches of the conditional a common type, QWidget pointer, which
        // two sibling classes lack.
        QWidget *control = lineEdit ? static_cast<QWidget *>(new QLineEdit) : new QComboBox;
        const QColor accent(0x7c, 0x3a, 0xed);
        AiTrayFieldDecoration *field = buildAiTrayFieldDecoration(control, accent, AiTrayIcon::flash, QStringLiteral("Valeur declencheur"), help);
        // A second field to hold the focus, so that the decoration can be seen both without and
        // with it.
        auto *other = new QLineEdit;
        column->addWidget(field);
        column->addWidget(other);
        window.resize(420, 160);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(field->caption()->text(), QStringLiteral("Valeur declencheur"));
        // The control's parent is the outlined box, so caption and help are measured against the
        // box and not the control inside it.
        QVERIFY(field->caption()->geometry().bottom() < control->parentWidget()->geometry().top());
        QVERIFY(control->geometry().left() >= 24); // room for the leading icon
        // The help label exists even when there is no text for it; it is then hidden and takes no
        // part in the layout.
        QCOMPARE(field->helpLabel()->isVisibleTo(field), !help.isEmpty());
        if (!help.isEmpty()) QVERIFY(field->helpLabel()->geometry().top() > control->parentWidget()->geometry().bottom());
        other->setFocus();
        QVERIFY(field->outlineColour() != accent);
        QCOMPARE(field->outlineWidth(), 1.0);
        control->setFocus();
        // Focus may arrive a little later, once the window is active, so the test waits for it
        // before reading the outline.
        QTRY_VERIFY(control->hasFocus());
        QCOMPARE(field->outlineColour(), accent);
        QCOMPARE(field->outlineWidth(), AiTrayFieldDecoration::kFocusedWidth);
        // Taking the focus away again checks that the outline returns to its resting colour and
        // doesn't keep the accent.
        other->setFocus();
        QTRY_VERIFY(other->hasFocus());
        QVERIFY(field->outlineColour() != accent);
    }

    void toggle() {
        SupportAiToggleButton toggle;
        QCOMPARE(toggle.button()->toolTip(), QStringLiteral("Suggestions"));
        // At least 42 on each side, read from the size hint so that the check needs no shown
        // window.
        QVERIFY(toggle.button()->minimumSizeHint().width() >= 42 && toggle.button()->minimumSizeHint().height() >= 42);
        toggle.setTrayShown(true);
        QCOMPARE(toggle.button()->toolTip(), QStringLiteral("Fermer suggestions"));
        QCOMPARE(toggle.button()->accessibleName(), QStringLiteral("Fermer suggestions"));
        // The button stays enabled while the tray is open, since it is also what closes it.
        QVERIFY(toggle.button()->isEnabled());
    }

    // The tray in each look: cards (both widths), empty, error, disabled notice, robot banner.
    void renders() {
        // Next to the folder of the test program, whatever the current directory. Files of the
        // same name are written again on each run: six trays and one pair of toggles in three
        // looks, 21 in all.
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../support-ai-renders");
        QDir().mkpath(dir);
        struct Case {
            const char *name;
            int width;
            // A function rather than a ready view, so each look gets a new one.
            std::function<ChatUiAiTrayView()> view;
        };
        const Case cases[] = {
            {"cards-wide", 1000,
             []() {
                 ChatUiAiTrayView v = viewWith(kReplies);
                 v.countryYesStatus = statusOf(Json{{"robot_state", "sent"},
                                                    {"latest_control_kind", "OUI"},
                                                    {"in_relance_list", true},
                                                    {"relance_active_for_contact", true},
                                                    {"relance_reason", "Paiement à confirmer"}});
                 return v;
             }},
            {"cards-narrow", 560, []() { return viewWith(kReplies.mid(0, 2)); }},
            {"empty", 700,
             []() {
                 ChatUiAiTrayView v = viewWith({});
                 v.replyMemberId.reset();
                 v.countryYesStatus = statusOf(Json{{"robot_state", "idle"}});
                 return v;
             }},
            {"error", 700,
             []() {
                 ChatUiAiTrayView v = viewWith({});
                 // Both errors are set, the one for the suggestions and the one for the robot
                 // line, so the picture shows them together.
                 v.error = QStringLiteral("Exception: Le fournisseur IA ne répond pas");
                 v.countryYesStatusError = QStringLiteral("permission denied for function country_yes_conversation_status_v1");
                 return v;
             }},
            {"disabled", 700,
             []() {
                 ChatUiAiTrayView v = viewWith({QStringLiteral("Bonjour, votre commande part demain.")});
                 v.disabledNotice = QStringLiteral("Le mode Support AI est globalement désactivé.");
                 return v;
             }},
            {"robot-loading", 700,
             []() {
                 ChatUiAiTrayView v = viewWith({});
                 v.loading = true;
                 v.countryYesStatusLoading = true;
                 return v;
             }},
        };
        for (const KavelinThemeMode mode : {KavelinThemeMode::light, KavelinThemeMode::dark, KavelinThemeMode::grey}) {
            const QString look = kavelin::theme::kavelinThemeModeName(mode);
            for (const Case &c : cases) {
                // A new tray for each picture, so no state or theme carries over from the one
                // before.
                auto *tray = new ChatUiAiTray({});
                tray->setView(c.view());
                QVERIFY(kavelin::theme::offscreen_render::renderToPng(tray, QSize(c.width, 560), mode,
                                                                      dir + "/tray-" + c.name + "-" + look + ".png"));
            }
            // Both states of the toggle side by side, closed on the left and open on the right;
            // the stretch keeps them at their own size.
            auto *toggles = new QWidget;
            auto *row = new QHBoxLayout(toggles);
            row->addWidget(new SupportAiToggleButton);
            auto *open = new SupportAiToggleButton;
            open->setTrayShown(true);
            row->addWidget(open);
            row->addStretch(1);
            QVERIFY(kavelin::theme::offscreen_render::renderToPng(toggles, QSize(200, 70), mode, dir + "/toggle-" + look + ".png"));
        }
    }
};

KAVELIN_TEST(AiTrayPresentationTest)
#include "ai_tray_presentation_test.moc"
