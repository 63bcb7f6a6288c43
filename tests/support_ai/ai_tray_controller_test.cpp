/*
 * Drives the AI tray's extension functions against a scripted server and checks what they leave
 * behind in the controller, the tray window and the server's rows. A test scripts an answer for a
 * conversation, then either runs the coroutine to its end or starts it, changes something while
 * the request is out, and spins until `done`. Delayed answers wait on the server's own clock,
 * which the test moves by hand, so races are played in a fixed order. The wording of failures and
 * of operator notices is tested by direct calls, without a fixture.
 */
#include "support/test_registry.h"
#include "app_services/bounded_read.h"

#include "support_ai_fixture.h"

#include "composer/composer_text_controller.h"
#include "runtime/async/timeout.h"
#include "runtime/diagnostics/debug_log.h"
#include "supabase/errors.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

using Ext = ChatUiAiFeedbackSuggestionsExtension;
using Status = ChatUiAiFeedbackOwnerControlsExtension;

// An empty optional becomes a null QString, which compares equal to "". That lets the data rows
// write "" for "nothing set"; it also means a value set to an empty text would pass as unset.
QString text(const std::optional<QString> &value) { return value.value_or(QString()); }

} // namespace

// The tray's controller over the stand-in: the suggestions answer, the robot status, the
// ratings and operator actions with their notices, and answers that come too late.
class AiTrayControllerTest final : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this once before the first test function, so the failures provoked below do not
    // fill stderr with log lines.
    void initTestCase() { debuglog::setEchoToStderr(false); }

    // Qt Test calls this first and then runs suggestionsAnswer() once per row. The values of a row
    // must follow the order and types of the columns; a plain literal such as "" goes in as a
    // QString.
    void suggestionsAnswer_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QStringList>("suggestions");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("member");
        // A number in the list is taken as its text, 2 as "2", so a mixed list does not fail.
        QTest::newRow("text and number") << 200 << R"({"suggestions":["a",2],"disabled":false})" << QStringList{"a", "2"}
                                         << "" << "" << "";
        // The reason is trimmed and matched whatever its case: "  provider_disabled " gives the
        // same notice as PROVIDER_DISABLED would. The suggestions sent along are kept, and being
        // disabled is a notice, not an error.
        QTest::newRow("disabled, reason in lower case with blanks")
            << 200 << R"({"suggestions":["Bonjour"],"disabled":true,"disabledReason":"  provider_disabled "})"
            << QStringList{"Bonjour"} << "Le mode Support AI est globalement désactivé." << "" << "";
        // An answer without a list reads as an empty one. Only a list of the wrong kind is a
        // failure, as the later rows show.
        QTest::newRow("suggestions off") << 200 << R"({"disabled":true,"disabledReason":"SUGGESTIONS_DISABLED"})" << QStringList{}
                                         << "Les suggestions Kavelin sont désactivées globalement." << "" << "";
        QTest::newRow("key missing") << 200 << R"({"disabled":true,"disabledReason":"openai_key_missing"})" << QStringList{}
                                     << "Le mode OpenAI est sélectionné mais la clé OPENAI_API_KEY manque." << "" << "";
        // A null reason still needs a notice, so the general sentence stands in for it.
        QTest::newRow("no reason") << 200 << R"({"disabled":true,"disabledReason":null})" << QStringList{}
                                   << "Les suggestions Kavelin sont actuellement désactivées." << "" << "";
        // Only the JSON value true disables. The text "true" leaves the notice empty even though a
        // known reason is given.
        QTest::newRow("disabled as a text is not disabled")
            << 200 << R"({"suggestions":["x"],"disabled":"true","disabledReason":"PROVIDER_DISABLED"})" << QStringList{"x"} << ""
            << "" << "";
        QTest::newRow("member named") << 200 << R"({"suggestions":[],"norvaneMemberId":"m-7"})" << QStringList{} << "" << ""
                                      << "m-7";
        // The status alone does not decide: an `error` field makes a failure of a 200 answer too.
        QTest::newRow("error with status 200") << 200 << R"({"error":"quota"})" << QStringList{} << "" << "Exception: quota" << "";
        // With neither `detail` nor `error` to quote, the fixed text "Support AI failed" is used.
        QTest::newRow("status 500, no fields") << 500 << R"({})" << QStringList{} << "" << "Exception: Support AI failed" << "";
        QTest::newRow("detail wins over error")
            << 502 << R"({"error":"upstream","detail":"Le fournisseur ne répond pas"})" << QStringList{} << ""
            << "Exception: Le fournisseur ne répond pas" << "";
        // A list or member of another kind fails as a failed answer does, in the answer's words.
        QTest::newRow("suggestions not a list") << 200 << R"({"suggestions":"a"})" << QStringList{} << ""
                                                << "Exception: Support AI failed" << "";
        // Unlike a number among the suggestions, a numeric member id is not turned into a text.
        // The whole answer fails, so the valid "a" is not kept either.
        QTest::newRow("member not a text") << 200 << R"({"suggestions":["a"],"norvaneMemberId":7})" << QStringList{} << ""
                                           << "Exception: Support AI failed" << "";
        // An answer of the wrong shape still has its `detail` quoted, in preference to the fixed
        // text.
        QTest::newRow("not a list, with a detail") << 200 << R"({"suggestions":{},"detail":"Réponse incomplète"})" << QStringList{} << ""
                                                   << "Exception: Réponse incomplète" << "";
    }
    // Runs one row through a full load. The answer is scripted before the load, since the request
    // would otherwise meet the fixture's default reply.
    void suggestionsAnswer() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QStringList, suggestions);
        QFETCH(QString, notice);
        QFETCH(QString, error);
        QFETCH(QString, member);
        TrayFixture fx;
        fx.script(SendFixture::whatsapp, status, Json::parse(body.toStdString()));
        fx.load(SendFixture::whatsapp);
        QCOMPARE(fx.controller.suggestions, suggestions);
        QCOMPARE(text(fx.controller.disabledNotice), notice);
        QCOMPARE(text(fx.controller.error), error);
        QCOMPARE(text(fx.controller.replyMemberId), member);
        // Holds for the failed rows as well: a failure also counts as the outcome for this
        // conversation, so the error shown belongs to a known id.
        QCOMPARE(text(fx.controller.loadedConversationId), QString::fromLatin1(SendFixture::whatsapp));
        QVERIFY(!fx.controller.loading);
        // The request the function got.
        const Json sent = fx.server->requestsTo(QStringLiteral("/functions/v1/norvane-support-ai")).last().json().value_or(Json());
        // Compares the whole object, so an extra field in the request fails the test as a missing
        // one does. A body that cannot be read becomes a default Json and fails here too.
        QVERIFY(sent == (Json{{"conversationId", SendFixture::whatsapp}, {"mode", "suggest"}}));
    }

    // A flood of suggestions: the first the tray holds are taken, the rest never made into texts,
    // and the answer is read off the UI thread.
    void aFloodOfSuggestionsIsTakenNoFurtherThanTheTrayHolds() {
        // Each entry carries its index, "s0" to "s9999", so the first and last ones kept tell
        // which part of the list was taken.
        Json list = Json::array();
        for (int i = 0; i < 10'000; ++i) list.push_back("s" + std::to_string(i));
        TrayFixture fx;
        fx.script(SendFixture::whatsapp, 200, Json{{"suggestions", std::move(list)}});
        // The counter is not reset here, so the test compares it with its value before the load
        // and asks only that it grew.
        const int offThreadBefore = kavelin::services::boundedRecordsOffThread();
        fx.load(SendFixture::whatsapp);
        QCOMPARE(fx.controller.suggestions.size(), ChatUiAiFeedbackController::kMaxSuggestions);
        QCOMPARE(fx.controller.suggestions.first(), QStringLiteral("s0"));
        // With a limit of N the last one kept must be "s" followed by N - 1: the head of the list
        // in its order, not its tail or a sample.
        QCOMPARE(fx.controller.suggestions.last(), QStringLiteral("s%1").arg(ChatUiAiFeedbackController::kMaxSuggestions - 1));
        QVERIFY(!fx.controller.error);
        QVERIFY(kavelin::services::boundedRecordsOffThread() > offThreadBefore);
    }

    // Failures that are no answer of the function are said in French, never in the words of
    // the exception that carried them.
    void failuresAreSaidInFrench_data() {
        // `kind` is only an index into the switch of failuresAreSaidInFrench(); a new row needs a
        // case there, or it falls into the default.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a time-out") << 0 << "Le serveur met trop de temps à répondre. Réessayez.";
        QTest::newRow("an answer too large") << 1 << "La réponse du serveur est trop volumineuse pour être lue.";
        QTest::newRow("no answer") << 2 << "Serveur injoignable. Vérifiez votre connexion puis réessayez.";
        QTest::newRow("an unreadable answer") << 3 << "La réponse du serveur est illisible.";
        QTest::newRow("an error of our own") << 4 << "Suggestions indisponibles pour le moment. Réessayez.";
    }
    // The exceptions are wrapped without being thrown and given straight to describeFailure(). The
    // exact comparison proves that their own words, such as "Connection refused", do not reach the
    // text shown.
    void failuresAreSaidInFrench() {
        QFETCH(int, kind);
        QFETCH(QString, shown);
        using Kind = supabase::TransportException::Kind;
        std::exception_ptr failure;
        switch (kind) {
        case 0: failure = std::make_exception_ptr(TimeoutError(QStringLiteral("norvane-support-ai"), seconds(15))); break;
        case 1: failure = std::make_exception_ptr(supabase::TransportException(QStringLiteral("transport error tooLarge"), Kind::tooLarge)); break;
        case 2: failure = std::make_exception_ptr(supabase::TransportException(QStringLiteral("Connection refused"), Kind::noAnswer)); break;
        case 3: failure = std::make_exception_ptr(supabase::TransportException(QStringLiteral("not JSON"), Kind::invalidAnswer)); break;
        // A type that is neither a time-out nor a transport failure gets the general sentence, and
        // its English message stays hidden.
        default: failure = std::make_exception_ptr(std::runtime_error("suggestions is not a list")); break;
        }
        QCOMPARE(ai_feedback_support::describeFailure(failure), shown);
    }

    // The seeded replies in the name of the workspace's agent; a failure keeps the member; an
    // empty id calls nothing; a conversation of another workspace is refused.
    void seededAnswerAndRefusals() {
        // Nothing is scripted here, so the fixture's seeded replies and its own refusals answer.
        TrayFixture fx;
        fx.load(SendFixture::whatsapp);
        QCOMPARE(fx.controller.suggestions.size(), 3);
        QVERIFY(fx.controller.suggestions.first().startsWith(QStringLiteral("Bonjour Client")));
        QCOMPARE(text(fx.controller.replyMemberId), QStringLiteral("a-1"));
        // load() brings the robot status along with the suggestions, which is why both can be
        // checked after one call.
        QVERIFY(fx.controller.countryYesStatus && fx.controller.countryYesStatus->isIdle());

        // Blanks count as an empty id: the call count stays at 1 and the three suggestions already
        // held are not cleared.
        fx.load("  ");
        QCOMPARE(fx.suggestCalls(), 1);
        QCOMPARE(fx.controller.suggestions.size(), 3);

        // Suggestions and status are refused separately and each keeps its own error. The old
        // suggestions must go, as they were written for another customer, while the reply member
        // "a-1" stays.
        fx.load(SendFixture::foreign);
        QVERIFY(fx.controller.suggestions.isEmpty());
        QCOMPARE(text(fx.controller.error), QStringLiteral("Exception: forbidden"));
        QCOMPARE(text(fx.controller.replyMemberId), QStringLiteral("a-1"));
        QCOMPARE(text(fx.controller.countryYesStatusError), QStringLiteral("permission denied for function country_yes_conversation_status_v1"));
        QCOMPARE(text(fx.controller.loadedConversationId), QString::fromLatin1(SendFixture::foreign));

        // Not blank, so the early return for empty ids does not apply and the load ends in an
        // error.
        fx.load("pas-un-id");
        QCOMPARE(text(fx.controller.error), QStringLiteral("Exception: invalid conversationId"));
    }

    // The status of the conversation held, without error, is not asked again unless forced; a
    // status load for another conversation drops the old status at once.
    void statusSkipRule() {
        TrayFixture fx;
        const QString whatsapp = QString::fromLatin1(SendFixture::whatsapp);
        // The first load has no status to reuse, so it asks. The same call repeated below must
        // leave the count at 1.
        fx.run(Status::loadCountryYesConversationStatus(fx.controller, whatsapp, {}, {}));
        QCOMPARE(fx.statusCalls(), 1);
        fx.run(Status::loadCountryYesConversationStatus(fx.controller, whatsapp, {}, {}));
        QCOMPARE(fx.statusCalls(), 1);
        // The trailing true forces the request even though the status held is for this
        // conversation and has no error.
        fx.run(Status::loadCountryYesConversationStatus(fx.controller, whatsapp, {}, {}, true));
        QCOMPARE(fx.statusCalls(), 2);
        // Started without waiting, so the two checks that follow see the state while the request
        // is out: the old status already dropped and loading set. Spinning first would hide that
        // moment.
        auto running = fx.start(TrayFixture::ended(
            Status::loadCountryYesConversationStatus(fx.controller, QString::fromLatin1(SendFixture::messenger), {}, {})));
        QVERIFY(!fx.controller.countryYesStatus);
        QVERIFY(fx.controller.countryYesStatusLoading);
        QVERIFY(spinUntilOutbox([&] { return running->done; }));
        QCOMPARE(fx.controller.countryYesStatus->conversationId, QString::fromLatin1(SendFixture::messenger));
        QVERIFY(!fx.controller.countryYesStatusLoading);
        // A failed status keeps the previous one and shows its error; the next load asks again.
        fx.run(Status::loadCountryYesConversationStatus(fx.controller, QString::fromLatin1(SendFixture::foreign), {}, {}));
        QVERIFY(fx.controller.countryYesStatusError);
        // Four requests: the first, the forced one, the messenger's and the refused one. The
        // unforced repeat added none.
        QCOMPARE(fx.statusCalls(), 4);
    }

    // The suggestion is trimmed before use and set off from an existing draft by one empty line. A
    // blank one leaves the draft as it is.
    void insertSuggestion_data() {
        QTest::addColumn<QString>("draft");
        QTest::addColumn<QString>("suggestion");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty composer") << "" << "  Bonjour, je regarde.  " << "Bonjour, je regarde.";
        QTest::newRow("after the draft") << "Salut" << "  Merci  " << "Salut\n\nMerci";
        QTest::newRow("blank suggestion") << "Salut" << "   " << "Salut";
    }
    void insertSuggestion() {
        QFETCH(QString, draft);
        QFETCH(QString, suggestion);
        QFETCH(QString, expected);
        TrayFixture fx;
        auto *field = new QLineEdit;
        TrayWindow window(field);
        // A widget has focus only while its window is active, so the hasFocus() check below
        // depends on this wait.
        window.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window.window));
        kavelin::message::ComposerTextController composer;
        // The caret is put at 0 on purpose: "Merci" must still land after "Salut", which shows
        // that the text is appended and not inserted at the caret.
        composer.setValue(kavelin::message::ComposerTextValue::collapsed(draft, 0));
        const qsizetype before = fx.server->requests().size();
        Ext::insertSuggestion(field, suggestion, &composer);
        QCOMPARE(composer.text(), expected);
        // The caret must end behind the new text: "Salut", two line breaks and "Merci" make 5 + 2
        // + 5 = 12. The blank suggestion changes nothing, so caret and focus are not checked for
        // it.
        if (expected != draft) {
            QCOMPARE(composer.value().selectionBase, int(expected.size()));
            QCOMPARE(composer.value().selectionExtent, int(expected.size()));
            QVERIFY(field->hasFocus());
        }
        // Nothing reaches the server.
        QCOMPARE(fx.server->requests().size(), before);
    }

    // A rating of the conversation and its notice; a refused one says why.
    void ratingNotices() {
        TrayFixture fx;
        TrayWindow window;
        // No comment is given, and the notice shows the rating in capitals while the row stored
        // keeps "good" as it was sent.
        fx.run(Ext::sendFeedback(fx.controller, std::nullopt, window.content, QString::fromLatin1(SendFixture::whatsapp),
                                 QStringLiteral("good")));
        QCOMPARE(window.snack(), QStringLiteral("Feedback Kavelin (GOOD) envoyé."));
        const Json stored = fx.rows("feedback");
        QCOMPARE(int(stored.size()), 1);
        QVERIFY(stored[0]["rating"] == Json("good"));
        // A missing comment is stored as null, not as an empty text. The null message and job ids
        // show that the rating is of the whole conversation.
        QVERIFY(stored[0]["message_id"].is_null() && stored[0]["job_id"].is_null() && stored[0]["comment"].is_null());

        fx.run(Ext::sendFeedback(fx.controller, QStringLiteral("Trop long"), window.content,
                                 QString::fromLatin1(SendFixture::foreign), QStringLiteral("rewrite")));
        QCOMPARE(window.snack(), QStringLiteral("Impossible d'envoyer le feedback : permission denied for function add_feedback_v1"));
        // Still one row: the refused rating was not stored.
        QCOMPARE(int(fx.rows("feedback").size()), 1);

        // Without a shown context nothing is shown, but the rating is sent.
        QWidget hidden;
        fx.run(Ext::sendFeedback(fx.controller, std::nullopt, &hidden, QString::fromLatin1(SendFixture::whatsapp),
                                 QStringLiteral("bad")));
        QCOMPARE(int(fx.rows("feedback").size()), 2);
    }

    // The two relance-list keys have sentences of their own, the next two are named by their
    // French label, and an unknown key gets a general sentence instead of showing the raw key.
    void operatorActionNotice_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("notice");
        QTest::newRow("add") << "add_to_relance_list" << "Contact ajouté à la liste de relance.";
        QTest::newRow("remove") << "remove_from_relance_list" << "Contact retiré de la liste de relance.";
        QTest::newRow("tomorrow") << "follow_up_tomorrow" << "Action « Reporter la relance » enregistrée.";
        QTest::newRow("stop") << "stop_automation" << "Action « Suspendre les relances » enregistrée.";
        QTest::newRow("other") << "escalate_now" << "Action opérateur enregistrée.";
    }
    void operatorActionNotice() {
        QFETCH(QString, key);
        QFETCH(QString, notice);
        QCOMPARE(Ext::operatorActionNotice(key), notice);
    }

    // The relance-list actions change the status the server serves; the controller holds it
    // read back; a refused record says why and changes nothing.
    void operatorActions() {
        TrayFixture fx;
        TrayWindow window;
        const QString whatsapp = QString::fromLatin1(SendFixture::whatsapp);
        fx.run(Ext::recordOperatorAction(fx.controller, QStringLiteral("add_to_relance_list"), window.content, whatsapp));
        QCOMPARE(window.snack(), QStringLiteral("Contact ajouté à la liste de relance."));
        // No status was loaded before the action, so a status held here can only come from the
        // action reading it back.
        QVERIFY(fx.controller.countryYesStatus && fx.controller.countryYesStatus->inRelanceList);
        const Json action = fx.rows("operator_actions").at(0);
        QVERIFY(action["metadata"] == (Json{{"source", "kavelin_ai_tray"}}));
        QVERIFY(action["confirmed"] == Json(true) && action["decision_note"].is_null());

        fx.run(Ext::recordOperatorAction(fx.controller, QStringLiteral("remove_from_relance_list"), window.content, whatsapp));
        QCOMPARE(window.snack(), QStringLiteral("Contact retiré de la liste de relance."));
        // Read back again after the removal; a status reused under the skip rule would still say
        // the contact is in the list.
        QVERIFY(!fx.controller.countryYesStatus->inRelanceList);

        fx.run(Ext::recordOperatorAction(fx.controller, QStringLiteral("add_to_relance_list"), window.content,
                                         QString::fromLatin1(SendFixture::foreign)));
        QCOMPARE(window.snack(),
                 QStringLiteral("Action non enregistrée : permission denied for function record_operator_action_v1"));
        // Two rows, the add and the remove; the refused action left none.
        QCOMPARE(int(fx.rows("operator_actions").size()), 2);
    }

    // "Annuler" records nothing and does not reload; "Confirmer" records, then refreshes once.
    void confirmation_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("records");
        QTest::newRow("cancel") << "ai_tray.confirm.cancel" << 0;
        QTest::newRow("confirm") << "ai_tray.confirm.ok" << 1;
    }
    // `records` is the expected count for both the server call and the refresh: 0 and 0 after a
    // cancel, 1 and 1 after a confirm.
    void confirmation() {
        QFETCH(QString, button);
        QFETCH(int, records);
        TrayFixture fx;
        TrayWindow window;
        int refreshes = 0;
        // Counts in a local by reference, so the action has to be over before this function
        // returns; the wait for `done` below comes before the counts are read.
        const auto refresh = [&refreshes](QString) -> Task<void> {
            ++refreshes;
            co_return;
        };
        // Started, not run to its end: the action stays suspended until the dialog is answered,
        // and the click that answers it comes further down.
        auto running = fx.start(TrayFixture::ended(Ext::handleAiTrayOperatorAction(
            fx.controller, QStringLiteral("add_to_relance_list"), window.content, QString::fromLatin1(SendFixture::whatsapp),
            QStringLiteral("Ajouter à la liste de relance"), refresh)));
        QPushButton *pressed = nullptr;
        // The dialog appears only once the coroutine has got that far, so the button is looked up
        // on every turn and the pointer found is kept for the click.
        QVERIFY(spinUntilOutbox([&] { return (pressed = window.overlayChild<QPushButton>(button)) != nullptr; }));
        QLabel *question = nullptr;
        // The question is picked out from the dialog's labels by its first word, then compared in
        // full, so the action's label must appear in it between the quotes.
        for (QLabel *label : window.overlayChild<QWidget>(QStringLiteral("ai_tray.confirm"))->findChildren<QLabel *>())
            if (label->text().startsWith(QStringLiteral("Enregistrer"))) question = label;
        QVERIFY(question);
        QCOMPARE(question->text(), QStringLiteral("Enregistrer « Ajouter à la liste de relance » pour cette conversation ?"));
        pressed->click();
        QVERIFY(spinUntilOutbox([&] { return running->done; }));
        QCOMPARE(fx.rpcCalls(QStringLiteral("record_operator_action_v1")), records);
        QCOMPARE(refreshes, records);
    }

    // A late answer for a conversation the tray has left, or of a load that is no longer the
    // latest, is dropped: "Insérer" can never put one customer's reply in another's composer.
    void lateAnswersDropped() {
        TrayFixture fx;
        fx.controller.setTrayConversationId(QString::fromLatin1(SendFixture::whatsapp));
        // The answer is held for five seconds of the server's clock, which moves only by
        // advance(); the test itself does not sleep.
        fx.script(SendFixture::whatsapp, 200, Json{{"suggestions", Json::array({"pour le client A"})}}, seconds(5));
        auto first = fx.start(TrayFixture::ended(
            Ext::loadSuggestions(fx.controller, QString::fromLatin1(SendFixture::whatsapp), {}, {})));
        // The request must have reached the server before the tray moves on and the clock
        // advances, or the answer would not be late.
        QVERIFY(spinUntilOutbox([&] { return fx.suggestCalls() == 1; }));
        fx.controller.setTrayConversationId(QString::fromLatin1(SendFixture::messenger));
        fx.serverClock.advance(seconds(5));
        // The load ends normally, yet leaves no suggestions, no loaded conversation and no loading
        // mark behind.
        QVERIFY(spinUntilOutbox([&] { return first->done; }));
        QVERIFY(fx.controller.suggestions.isEmpty());
        QVERIFY(!fx.controller.loadedConversationId);
        QVERIFY(!fx.controller.loading);

        // Two loads for the same conversation: the older answer, arriving last, is dropped.
        fx.controller.setTrayConversationId(QString::fromLatin1(SendFixture::whatsapp));
        fx.script(SendFixture::whatsapp, 200, Json{{"suggestions", Json::array({"ancienne"})}}, seconds(5));
        auto older = fx.start(TrayFixture::ended(
            Ext::loadSuggestions(fx.controller, QString::fromLatin1(SendFixture::whatsapp), {}, {})));
        // The older request must be in before the next answer is scripted for the same
        // conversation, or it could take "nouvelle" itself.
        QVERIFY(spinUntilOutbox([&] { return fx.suggestCalls() == 2; }));
        fx.script(SendFixture::whatsapp, 200, Json{{"suggestions", Json::array({"nouvelle"})}});
        fx.load(SendFixture::whatsapp);
        QCOMPARE(fx.controller.suggestions, QStringList{QStringLiteral("nouvelle")});
        // Releases "ancienne" after "nouvelle" was applied. The conversation is the same, so
        // comparing ids is not enough to drop it; the load must also know that it is no longer the
        // latest.
        fx.serverClock.advance(seconds(5));
        QVERIFY(spinUntilOutbox([&] { return older->done; }));
        QCOMPARE(fx.controller.suggestions, QStringList{QStringLiteral("nouvelle")});
    }

    // A page no longer shown, or gone with its controller, gets nothing applied.
    void closedPageDropped() {
        TrayFixture fx;
        bool shown = true;
        fx.script(SendFixture::whatsapp, 200, Json{{"suggestions", Json::array({"tardive"})}}, seconds(5));
        // The callback says whether the page is still shown. It is asked again after the answer,
        // since it returned true when the load began.
        auto running = fx.start(TrayFixture::ended(Ext::loadSuggestions(
            fx.controller, QString::fromLatin1(SendFixture::whatsapp), [&shown]() { return shown; }, {})));
        QVERIFY(spinUntilOutbox([&] { return fx.suggestCalls() == 1; }));
        QVERIFY(fx.controller.loading);
        shown = false;
        fx.serverClock.advance(seconds(5));
        QVERIFY(spinUntilOutbox([&] { return running->done; }));
        QVERIFY(fx.controller.suggestions.isEmpty());

        // Held by pointer, on the fixture's client, so that the controller can be destroyed while
        // its request is still out.
        auto gone = std::make_unique<ChatUiAiFeedbackController>();
        gone->setBackend(fx.client);
        auto orphan = fx.start(TrayFixture::ended(
            Ext::loadSuggestions(*gone, QString::fromLatin1(SendFixture::whatsapp), {}, {})));
        QVERIFY(spinUntilOutbox([&] { return fx.suggestCalls() == 2; }));
        // The coroutine was given a reference to this controller, so after its wait it must notice
        // that the controller is gone before touching it.
        gone.reset();
        fx.serverClock.advance(seconds(5));
        QVERIFY(spinUntilOutbox([&] { return orphan->done; }));
        // Losing the controller is a quiet end of the load, not an error.
        QVERIFY(!orphan->error);

        // A disposed controller applies nothing either.
        fx.controller.dispose();
        fx.script(SendFixture::whatsapp, 200, Json{{"suggestions", Json::array({"après"})}});
        fx.load(SendFixture::whatsapp);
        QVERIFY(fx.controller.suggestions.isEmpty());
    }
};

KAVELIN_TEST(AiTrayControllerTest)
#include "ai_tray_controller_test.moc"
