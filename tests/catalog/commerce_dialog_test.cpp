/*
 * Checks the commerce associations proven for one conversation at three levels: reading the reply,
 * wording a card, and running the dialog. The parsing and card tests feed hand-written JSON
 * straight to parseKavelinCommerce and kavelinCommerceCardTexts, with no dialog or server between.
 * The dialog tests build on a Fixture, whose scripted replies, recorded request bodies and clock
 * decide what arrives and when. A load finishes after the constructor or setConversation has
 * returned, so those tests wait before they read a result. The rendering test switches masking on
 * in a shared controller and must switch it off again.
 */
#include "support/test_registry.h"

#include "catalog_fixture.h"

#include "commerce/kavelin_commerce_dialog.h"
#include "commerce/kavelin_commerce_repository.h"
#include "commerce/kavelin_sales_catalog_dialogs.h"
#include "commerce/kavelin_waitlist_dialog.h"
#include "management/kavelin_card_grid.h"
#include "management/kavelin_management_kit.h"
#include "assignment_widgets/workspace_labels_manager.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "theme/offscreen_render.h"

#include <QLabel>
#include <QScopeGuard>
#include <QTest>

using namespace catalogtest;
using namespace kavelin::commerce;

namespace {

// Serves both as the id written into the hand-made replies and as the id the parser is asked for,
// so a reply matches unless a row alters it.
constexpr const char *kConversation = "c0000000-0000-4000-8000-000000000007";

// A reply for Douala's conversation with `associations` as its one row's list.
QString replyWith(const QString &associations) {
    // The three values go in with a single arg call, so a percent sign inside the associations
    // text is not taken for another placeholder.
    return QStringLiteral(R"({"workspace_id": "%1", "coverage": "proven_evidence_only",
                              "rows": [{"conversation_id": "%2", "associations": [%3]}]})")
        .arg(QLatin1String(kDouala), QLatin1String(kConversation), associations);
}

// One valid association, with optional members appended at its end. Passing "queued_count": -1
// leaves the earlier "queued_count": 3 in the text and adds a second one after it; the reader
// keeps the later value, so each case names just the member it spoils.
QString association(const QString &changed = {}) {
    return QStringLiteral(R"({"shop_name": "YouCan Akwa", "product_id": "p1", "product_name": "Miel", "association_kind": "promoted",
                              "targeted_count": 4, "queued_count": 3, "accepted_count": 2, "reply_count": 1,
                              "last_accepted_at": "2025-03-05T09:07:00", "last_delivered_at": null, "last_reply_at": null%1})")
        .arg(changed.isEmpty() ? QString() : QStringLiteral(", ") + changed);
}

// A dialog placed in a 700 by 800 window, already loading for Douala when the constructor returns.
// Call settled() before dereferencing associations(), which is empty until a reply has been read.
struct CommerceDialog {
    KavelinCommerceDialog *dialog;
    std::unique_ptr<Window> window;
    CommerceDialog(Fixture &fx, QString conversation) {
        dialog = new KavelinCommerceDialog(QString::fromLatin1(kDouala), std::move(conversation), fx.invoker());
        window = std::make_unique<Window>(dialog, QSize(700, 800));
    }
    // Either outcome ends the wait, so a failed load is noticed at once instead of running into
    // the time limit. QVERIFY returns from this helper alone; the calling test goes on to its own
    // checks.
    void settled() const { QVERIFY(spinUntil([&]() { return dialog->associations() || dialog->hasFailed(); })); }
};

} // namespace

// The shops and products proven for one conversation: the reply's checks, the cards and the dialog.
class CommerceDialogTest final : public QObject {
    Q_OBJECT
private slots:
    // Each row pairs a reply with the exact exception text it must raise. An empty failure means
    // the reply is accepted, and count is then the number of associations read.
    void aReplyIsReadWholeOrNotAtAll_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("failure"); // empty: read
        QTest::addColumn<int>("count");
        const QString douala = QString::fromLatin1(kDouala);
        const QString conversation = QString::fromLatin1(kConversation);
        // The second association overrides its kind, so this row covers both accepted provenances,
        // promoted and audience_origin, in one reply.
        QTest::newRow("two") << replyWith(association() + QLatin1Char(',') + association(R"("association_kind": "audience_origin")")) << ""
                             << 2;
        QTest::newRow("none") << replyWith(QString()) << "" << 0;
        // The id is swapped in the reply text while the test still asks for Douala, so a
        // well-formed answer for a different workspace is refused.
        QTest::newRow("other workspace") << QString(replyWith(association())).replace(douala, QString::fromLatin1(kYaounde))
                                         << "Invalid commerce scope" << 0;
        QTest::newRow("other coverage") << QString(replyWith(association())).replace(QStringLiteral("proven_evidence_only"), QStringLiteral("all"))
                                        << "Invalid commerce scope" << 0;
        QTest::newRow("no rows") << QStringLiteral(R"({"workspace_id": "%1", "coverage": "proven_evidence_only", "rows": []})").arg(douala)
                                 << "Invalid commerce conversation" << 0;
        // Both rows carry the right conversation id, which shows that the number of rows is
        // checked as well: exactly one is accepted, neither none nor two.
        QTest::newRow("two rows")
            << QStringLiteral(R"({"workspace_id": "%1", "coverage": "proven_evidence_only", "rows": [{"conversation_id": "%2", "associations": []},
                                  {"conversation_id": "%2", "associations": []}]})")
                   .arg(douala, conversation)
            << "Invalid commerce conversation" << 0;
        QTest::newRow("other conversation") << QString(replyWith(association())).replace(conversation, QStringLiteral("c1"))
                                            << "Invalid commerce conversation" << 0;
        // An object in place of the array gets its own message, distinct from the one for an empty
        // array.
        QTest::newRow("rows no array")
            << QStringLiteral(R"({"workspace_id": "%1", "coverage": "proven_evidence_only", "rows": {}})").arg(douala) << "rows is no array" << 0;
        QTest::newRow("count below zero") << replyWith(association(R"("queued_count": -1)")) << "Invalid commerce count" << 0;
        QTest::newRow("count not whole") << replyWith(association(R"("queued_count": 2.5)")) << "Invalid commerce count" << 0;
        QTest::newRow("manual kind") << replyWith(association(R"("association_kind": "manual")")) << "Unknown commerce provenance" << 0;
        QTest::newRow("kind no text") << replyWith(association(R"("association_kind": 3)")) << "association_kind is no text" << 0;
        QTest::newRow("shop no text") << replyWith(association(R"("shop_name": null)")) << "shop_name is no text" << 0;
        QTest::newRow("bad time") << replyWith(association(R"("last_reply_at": "hier")")) << "Invalid commerce time" << 0;
        // The first association is valid and the second gives its count as text. The good one is
        // not kept: the whole reply fails and the list stays empty.
        QTest::newRow("one bad of two") << replyWith(association() + QLatin1Char(',') + association(R"("reply_count": "1")"))
                                        << "Invalid commerce count" << 0;
    }
    void aReplyIsReadWholeOrNotAtAll() {
        QFETCH(QString, reply);
        QFETCH(QString, failure);
        QFETCH(int, count);
        // Later keys of a JSON object replace earlier ones: the changed key wins.
        const Json read = json::readOrThrow(reply.toUtf8());
        QString failed;
        QList<KavelinCommerceAssociation> associations;
        // The list is assigned only if the parser returns. When it throws, the list keeps its
        // initial empty state, which is why the failing rows expect a count of 0.
        try {
            associations = parseKavelinCommerce(read, QString::fromLatin1(kDouala), QString::fromLatin1(kConversation));
        } catch (const std::exception &e) {
            failed = QString::fromUtf8(e.what());
        }
        QCOMPARE(failed, failure);
        QCOMPARE(associations.size(), count);
    }

    void aCardSaysWhatWasProven_data() {
        QTest::addColumn<QString>("changed");
        QTest::addColumn<bool>("masked");
        QTest::addColumn<QString>("shop");
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("chip");
        QTest::newRow("promoted") << "" << false << "YouCan Akwa" << "Miel" << "Offre promue";
        QTest::newRow("masked") << "" << true << "Boutique masquée" << "Produit masqué" << "Offre promue";
        // The reply still carries the product name Miel here. The missing id decides the text, so
        // a name without an id is not shown.
        QTest::newRow("no product id") << R"("product_id": null, "association_kind": "audience_origin")" << false << "YouCan Akwa"
                                       << "Produit non déterminé" << "Origine audience";
        // An undetermined product keeps its own wording under masking, since there is no name to
        // hide. The shop is still masked.
        QTest::newRow("no product, masked") << R"("product_id": null)" << true << "Boutique masquée" << "Produit non déterminé" << "Offre promue";
    }
    void aCardSaysWhatWasProven() {
        QFETCH(QString, changed);
        QFETCH(bool, masked);
        QFETCH(QString, shop);
        QFETCH(QString, product);
        QFETCH(QString, chip);
        const QList<KavelinCommerceAssociation> read = parseKavelinCommerce(
            json::readOrThrow(replyWith(association(changed)).toUtf8()), QString::fromLatin1(kDouala), QString::fromLatin1(kConversation));
        // Masking is a plain argument here, so the case does not depend on the shared privacy
        // controller.
        const KavelinCommerceCardTexts texts = kavelinCommerceCardTexts(read.first(), masked);
        QCOMPARE(texts.shop, shop);
        QCOMPARE(texts.product, product);
        QCOMPARE(texts.chip, chip);
        // Counts and times stay visible while masked.
        QCOMPARE(texts.counters, (QStringList{"Ciblages : 4", "Mises en file : 3", "Acceptations fournisseur : 2", "Réponses corrélées : 1"}));
        // Of the three times just last_accepted_at is set, and a null time yields no line.
        // 2025-03-05T09:07:00 comes out day first and without seconds.
        QCOMPARE(texts.times, QStringList{"Dernière acceptation : 05/03/2025 09:07"});
    }

    void theDialogShowsTheConversationAssociations() {
        Fixture fx;
        const QStringList customers = fx.customers();
        CommerceDialog d(fx, customers.at(0));
        d.settled();
        // The fixture's first customer has two associations and the one at index 5 has none, so
        // the two loads cover the grid and the empty label.
        QCOMPARE(d.dialog->associations()->size(), 2);
        QVERIFY(d.dialog->grid()->isVisibleTo(d.dialog));
        QVERIFY(d.dialog->refreshButton()->isVisibleTo(d.dialog));
        QVERIFY(!d.dialog->emptyLabel()->isVisibleTo(d.dialog));
        // Comparing the whole list of bodies also proves that opening the dialog sent one request
        // and no more.
        QCOMPARE(fx.bodies("kavelin_commerce_badges_v1"),
                 QList<Json>{Json({{"p_workspace_id", kDouala}, {"p_conversation_ids", Json::array({customers.at(0)})}})});
        // Another conversation: loads again, and has none.
        d.dialog->setConversation(QString::fromLatin1(kDouala), customers.at(5));
        // Checked before the event loop runs again: setConversation itself must drop the old
        // associations, or the previous customer's cards would stay up during the load.
        QVERIFY(!d.dialog->associations());
        QVERIFY(!d.dialog->refreshButton()->isVisibleTo(d.dialog));
        d.settled();
        QVERIFY(d.dialog->associations()->isEmpty());
        QVERIFY(d.dialog->emptyLabel()->isVisibleTo(d.dialog));
    }

    void anyFailureOffersAnotherTry() {
        Fixture fx;
        const QString customer = fx.customers().at(0);
        // Replaces the usual answer with a 503 for as long as this script is in place, so the
        // first load fails.
        fx.script("kavelin_commerce_badges_v1",
                  [](const standin::Request &) { return standin::Response::postgrestError(503, "PGRST000", "unavailable"); },
                  QStringLiteral("campaign"));
        CommerceDialog d(fx, customer);
        d.settled();
        QVERIFY(d.dialog->hasFailed());
        QVERIFY(d.dialog->failedLabel()->isVisibleTo(d.dialog));
        QVERIFY(!d.dialog->grid()->isVisibleTo(d.dialog));
        QVERIFY(!d.dialog->refreshButton()->isVisibleTo(d.dialog));
        // Puts the usual catalogue answers back before the click, so the retry can succeed.
        standin::installCatalogRpcs(fx.server());
        d.dialog->retryButton()->click();
        // The failure is cleared by the click itself. settled() relies on this, as a leftover
        // failure would end its wait before the new answer came.
        QVERIFY(!d.dialog->hasFailed());
        d.settled();
        QCOMPARE(d.dialog->associations()->size(), 2);
    }

    void onlyTheNewestConversationAnswers() {
        Fixture fx;
        const QStringList customers = fx.customers();
        // The first conversation's answer comes last.
        fx.script(
            "kavelin_commerce_badges_v1",
            [customers](const standin::Request &request) {
                const QString asked = json::string(request.json()->at("p_conversation_ids").at(0));
                const Json reply{{"workspace_id", kDouala},
                                 {"coverage", "proven_evidence_only"},
                                 {"rows", Json::array({Json{{"conversation_id", asked}, {"associations", Json::array()}}})}};
                // The first customer's reply takes two seconds and the other one second, so the
                // answers arrive in the reverse order of the requests.
                return standin::Response::json(reply).withDelay(asked == customers.at(0) ? seconds(2) : seconds(1));
            },
            QStringLiteral("campaign"));
        CommerceDialog d(fx, customers.at(0));
        // The first request must have reached the server before the conversation changes;
        // otherwise there might be no late answer to drop.
        QVERIFY(spinUntil([&]() { return fx.bodies("kavelin_commerce_badges_v1").size() == 1; }));
        d.dialog->setConversation(QString::fromLatin1(kDouala), customers.at(1));
        QVERIFY(spinUntil([&]() { return fx.bodies("kavelin_commerce_badges_v1").size() == 2; }));
        // Releases just the second reply. The first still has one second to run.
        fx.clock.advance(seconds(1));
        d.settled();
        // The load started by the constructor counts as 1 and the one from setConversation as 2.
        QCOMPARE(d.dialog->generation(), 2);
        QVERIFY(!d.dialog->hasFailed());
        // The first answer finds a later load and is dropped.
        fx.clock.advance(seconds(1));
        // Gives the late reply time to be delivered before the state is read again. Its row names
        // the first customer, so reading it for the second conversation would fail the id check.
        settle();
        QVERIFY(!d.dialog->hasFailed());
        QCOMPARE(d.dialog->conversationId(), customers.at(1));
        QCOMPARE(d.dialog->associations()->size(), 0);
    }

    void withoutAWorkspaceTheDialogsAskNothing() {
        Fixture fx;
        const QString customer = fx.customers().at(0);
        // Starts with a valid scope so that one request is on record. The count of 1 at the end
        // then shows that the empty workspace added none.
        CommerceDialog d(fx, customer);
        d.settled();
        d.dialog->setConversation(QString(), customer);
        QVERIFY(d.dialog->hasFailed());
        QCOMPARE(d.dialog->failedLabel()->text(), QStringLiteral("Sélectionnez un workspace et une conversation pour afficher leurs associations."));
        // The state counts as failed, yet retry stays hidden, unlike after a server error: asking
        // again without a workspace could not help.
        QVERIFY(!d.dialog->retryButton()->isVisibleTo(d.dialog));
        auto *waitlist = new KavelinWaitlistDialog(QString(), customer, {fx.invoker(), &fx.clock});
        Window window(waitlist);
        QVERIFY(!waitlist->isLoading());
        QCOMPARE(waitlist->emptyLabel()->text(), QStringLiteral("Sélectionnez un workspace pour afficher sa liste d’attente."));
        // A request sent by mistake would need a turn of the event loop to show up, so the counts
        // are read after this.
        settle();
        QCOMPARE(fx.bodies("kavelin_commerce_badges_v1").size(), 1);
        QVERIFY(fx.bodies("kavelin_waitlist_list_v1").isEmpty());
    }

    // The program's catalogue opens these dialogs, for the ids the buttons pass.
    void theProgramsCatalogueBuildsTheseDialogs() {
        Fixture fx;
        const std::shared_ptr<KavelinSalesCatalogDialogs> dialogs = defaultKavelinSalesCatalogDialogs();
        // The catalogue returns a plain QWidget that the caller owns here; the dialog itself is
        // looked up among its children. The two dialogs get different ids, so a mix-up would show.
        std::unique_ptr<QWidget> waitlist(dialogs->buildWaitlistDialog(QString(), QStringLiteral("c1")));
        auto *list = waitlist->findChild<KavelinWaitlistDialog *>();
        QVERIFY(list);
        QCOMPARE(list->conversationId(), std::optional<QString>(QStringLiteral("c1")));
        std::unique_ptr<QWidget> commerce(dialogs->buildCommerceDialog(QString(), QStringLiteral("c2")));
        auto *associations = commerce->findChild<KavelinCommerceDialog *>();
        QVERIFY(associations);
        QCOMPARE(associations->conversationId(), QStringLiteral("c2"));
    }

    void rendersInEveryLook() {
        using namespace kavelin::theme;
        Fixture fx;
        const QString customer = fx.customers().at(0);
        auto &privacy = kavelin::privacy::KavelinPrivacyMaskingController::instance();
        // The controller is a single instance that outlives this test. The guard runs even when a
        // QVERIFY returns early, so masking does not leak into later tests.
        const auto off = qScopeGuard([&] { await(privacy.setEnabled(false)); });
        for (const bool masked : {false, true}) {
            await(privacy.setEnabled(masked));
            for (const KavelinThemeMode mode : {KavelinThemeMode::light, KavelinThemeMode::dark, KavelinThemeMode::grey}) {
                auto *dialog = new KavelinCommerceDialog(QString::fromLatin1(kDouala), customer, fx.invoker());
                auto *surface = new kavelin::message::WorkspaceLabelsSurface(dialog, 640);
                // Waits for associations alone: a failed load must not be drawn as if it were the
                // finished dialog.
                QVERIFY(spinUntil([&]() { return bool(dialog->associations()); }));
                // The mode number and the masked suffix keep the six pictures under separate
                // names.
                const QString look = QString::number(int(mode)) + (masked ? QStringLiteral("-masked") : QString());
                QVERIFY(offscreen_render::renderToPng(surface, QSize(680, 620), mode, renderPath(QStringLiteral("commerce"), look)));
            }
        }
    }
};

// The class is declared with Q_OBJECT in a .cpp, so its moc output has to be included below, after
// the full definition.
KAVELIN_TEST(CommerceDialogTest)
#include "commerce_dialog_test.moc"
