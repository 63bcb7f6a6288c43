/*
 * Drives a QueueDelayFormController without widgets against a local scripted server and a clock
 * the test moves by hand. A Form starts the server, installs its functions, sets the agent's role
 * and builds the controller with callbacks that record what they receive. A typical test opens a
 * form, waits for the bootstrap with settled(), lets the deferred price load run with
 * firstFrame(), edits the fields, saves, then checks the form state, the request bodies and the
 * recorded close result. Slots ending in _data supply the rows that Qt Test feeds to the slot of
 * the same name.
 */
#include "support/test_registry.h"

#include "inbox_screen_fixture.h"

#include "queue_delay/queue_delay_form_controller.h"
#include "inbox_screen/kavelin_workspace_relances_repository.h"
#include "chat_services/actor_chat_service.h"
#include "chat_services/kavelin_principal_owner_access.h"
#include "runtime/diagnostics/debug_log.h"
#include "standin/rpc/chat_rpcs.h"
#include "standin/rpc/queue_rpcs.h"

#include <QSignalSpy>
#include <QTest>
#include <ctime>

using namespace kavelin::relance;

namespace qdform {

// Passed as the last argument of onRpc and setTable for the queue functions and tables. The chat
// ones are registered under kScreenChat instead, so a handler put under the wrong one would not
// replace the function the form calls.
const QString kRelance = QStringLiteral("relance");
// The same product name is in the galbern_snapshot of manualAmountEntry, so a test can check that
// a reopened entry restores its product, or select that product again by hand.
const QString kFormation = QStringLiteral("Formation QVTR 2026");

QString rpcPath(const QString &function) { return QStringLiteral("/rest/v1/rpc/") + function; }
// These two paths are built when the program starts and are compared with recorded requests by
// requestCount and lastBody. Handlers are registered under the bare function name, without the
// path.
const QString kSnapshotPath = rpcPath(QStringLiteral("workspace_qdl_price_snapshot_v1"));
const QString kUpsertPath = rpcPath(QStringLiteral("queue_delay_upsert_from_conversation_v1"));

// Builds what a caller already knows about a conversation. An empty name or phone makes the seed
// incomplete, which is what pushes the form to ask the server for its own.
QueueDelayConversationSeed seed(const QString &name, const QString &phone, const QString &country = QStringLiteral("CM"),
                                const QString &conversationId = QStringLiteral("c001")) {
    QueueDelayConversationSeed s;
    s.conversationId = conversationId;
    s.displayName = name;
    s.phone = phone;
    // The normalised phone is the typed one without its plus sign, so +237670000001 gives
    // 237670000001, the same form as phone_norm in the entry and in the contact lookup. The copy
    // keeps the caller's string intact.
    s.phoneNorm = QString(phone).remove(QLatin1Char('+'));
    s.countryIso2 = country;
    // A name is given for CM alone. With another code the seed has an empty country name and the
    // form has to find one itself.
    s.countryName = country == QStringLiteral("CM") ? QStringLiteral("Cameroun") : QString();
    return s;
}

// The conversation's live entry: a typed amount of 700 000 on a base of 990 000.
Json manualAmountEntry(const Json &dueDate = Json("2026-12-20"), const Json &dueAt = Json("2026-12-20T14:30:00Z")) {
    // The two due values can be replaced: a test passes "bientôt" and null to get an entry whose
    // schedule cannot be read. The country is SN while the seeds use CM, so an assertion can tell
    // which of the two sources filled a field. The discount of 29 matches the amounts: (990 000 -
    // 700 000) / 990 000 is 29.3 %, rounded down.
    return Json{{"id", "5e000000-0000-4000-8000-000000000001"},
                {"workspace_id", kScreenWorkspace},
                {"conversation_id", "c001"},
                {"phone_e164", "+237670000001"},
                {"phone_norm", "237670000001"},
                {"first_name", "Awa"},
                {"display_name", "Awa Ngono"},
                {"country_iso2", "SN"},
                {"country_name", "Sénégal"},
                {"due_date", dueDate},
                {"due_at", dueAt},
                {"comment", "Rappeler après la paie"},
                {"agent_comment", "Client fidèle"},
                {"status", "active"},
                {"price_source", "manual_amount"},
                {"price_is_manual", true},
                {"manual_price_fcfa", 700000},
                {"manual_base_price_fcfa", 990000},
                {"galbern_snapshot",
                 Json{{"product_name", "Formation QVTR 2026"}, {"country_iso2", "SN"}, {"price_fcfa", 700000}, {"old_price_fcfa", 990000},
                      {"discount_percent", 29}, {"currency", "FCFA"}}},
                {"selected_offer_snapshot", Json::object()},
                {"metadata", Json::object()}};
}

Json snapshotAnswer(const QString &country, const QString &product, double price) {
    // The country and product are echoed from the request, which lets a test see which request an
    // answer belongs to. The old price and the discount stay at 990 000 and 10 whatever price is
    // passed, so tests built on this answer should compare the price and not the discount.
    return Json{{"product_name", product}, {"country_iso2", country}, {"price_fcfa", price}, {"old_price_fcfa", 990000},
                {"price", QStringLiteral("%1 FCFA").arg(price)}, {"currency", "FCFA"}, {"discount_percent", 10}};
}

// The dialog callbacks must return a Task, and these three finish with a ready value. The argument
// is taken by value and so lives in the coroutine's own frame: changing the Form member later does
// not alter an answer already given.
Task<bool> answerWith(bool answer) { co_return answer; }
Task<std::optional<QTime>> timeAnswer(std::optional<QTime> answer) { co_return answer; }
Task<std::optional<QDate>> dateAnswer(std::optional<QDate> answer) { co_return answer; }

// One form over the stand-in, its callbacks recorded.
struct Form : InboxScreenStandin {
    // Replaced by each call of open(), which destroys the form before it. A controller reference
    // returned earlier is then dangling, so a test that opens a second form has to use the new
    // reference.
    std::unique_ptr<QueueDelayFormController> form;
    // Two levels tell three outcomes apart. An empty outer value means the close callback never
    // ran, an outer value holding nothing means the agent cancelled, and a full one carries the
    // saved result. That is why tests write "closed && *closed" for a save and "closed &&
    // !*closed" for a cancel.
    std::optional<std::optional<QueueDelayFormResult>> closed; // set once the form closed
    QStringList notices;
    QList<QueueDelayEntry> saved;
    // Counts the tabs asked for and also numbers them: the first is "tab-1". It is not reset when
    // a second form is opened on the same Form.
    int reservations = 0;
    bool owner = false; // the signed-in agent is the workspace's owner on the server
    // Answers whether the agent is the owner. The form's isOwner callback holds a plain pointer to
    // it, so it has to outlive the form.
    std::unique_ptr<kavelin::message::ActorChatService> actor;
    // What the agent replies when asked to save without a price. It has no effect until a test
    // calls confirmMissingSnapshotBypass().
    bool confirm = true;
    // An empty value plays a cancelled picker, for the time as for the date below. Both start
    // empty, so a test that sets nothing gets a cancel.
    std::optional<QTime> pickedTime;
    std::optional<QDate> pickedDate;
    // The arguments of the latest date picker call, kept so that a test can check the range
    // offered. A time picker call sets pickerInitial back to an invalid date.
    QDate pickerInitial, pickerFirst, pickerLast;

    bool startQueue() {
        // The server must be running before functions can be installed on it. A test replaces
        // single functions afterwards: installing the standard set last would put the standard
        // answers back over its own.
        if (!start(screenConversations(3))) return false;
        standin::installChatRpcs(*server);
        standin::installQueueRpcs(*server);
        return true;
    }
    std::shared_ptr<RelancesRepository> base() {
        // The repository keeps the plain client and clock pointers of the fixture, so it must not
        // be used after stop(). Nothing is given for the last two dependencies.
        return std::make_shared<RelancesRepository>(RelancesRepository::Dependencies{client.get(), clock.get(), {}, {}});
    }
    std::shared_ptr<RelancesRepository> workspace() {
        // The workspace variant is what makes the form use the sales catalog: a form opened with
        // it answers true to usesSalesCatalog() and picks stores and products instead of a Galbern
        // price.
        kavelin::mature_workspace::KavelinWorkspaceRelancesRepository::Dependencies deps;
        deps.client = client.get();
        deps.clock = clock.get();
        return std::make_shared<kavelin::mature_workspace::KavelinWorkspaceRelancesRepository>(kScreenWs, deps);
    }
    QueueDelayFormController &open(QueueDelayFormController::Inputs in) {
        // A caller that brought its own repository keeps it; the others get the plain one. The
        // clock is set in every case, because the tests move time by hand and the form must follow
        // that clock.
        if (!in.repository) in.repository = base();
        in.clock = clock.get();
        // Who the agent is, as the backend answers it.
        server->updateRows(QStringLiteral("agents"), [](const Json &) { return true; },
                           Json{{"role", owner ? "owner" : "agent"}}, kScreenChat);
        // Built once and kept for later forms of the same test. The role is read again at each
        // opening, so changing the owner field between two forms takes effect.
        if (!actor) {
            kavelin::message::ActorChatService::Dependencies actorDeps;
            actorDeps.owner = std::make_shared<kavelin::message::KavelinPrincipalOwnerAccess>(client.get());
            actor = std::make_unique<kavelin::message::ActorChatService>(std::move(actorDeps));
        }
        // The answer is awaited before the form exists. Without that wait isOwner could be asked
        // before the role is known, and an owner would be treated as an ordinary agent at the
        // start.
        await(actor->refreshOwner());
        in.isOwner = [service = actor.get()]() { return service->isOwner(); };
        in.reserveTab = [this]() {
            ++reservations;
            return QueueDelayReservedTab(QStringLiteral("tab-%1").arg(reservations));
        };
        in.confirmMissingSnapshot = [this]() { return answerWith(confirm); };
        in.showNotice = [this](QString text) { notices << text; };
        // Runs at the end of a successful save. Tests compare this entry's id with the one in the
        // close result to be sure that both describe the same save.
        in.onSaved = [this](QueueDelayEntry entry) -> Task<void> {
            saved << entry;
            co_return;
        };
        in.pickTime = [this](QTime initial) {
            pickerInitial = QDate();
            Q_UNUSED(initial);
            return timeAnswer(pickedTime);
        };
        in.pickDate = [this](QDate initial, QDate first, QDate last) {
            pickerInitial = initial;
            pickerFirst = first;
            pickerLast = last;
            return dateAnswer(pickedDate);
        };
        // The outer value is filled even when the result is empty, since an optional assigned to
        // an optional of optional becomes its content. A cancel is therefore recorded as a close
        // without a result and not as no close at all.
        in.close = [this](std::optional<QueueDelayFormResult> result) { closed = std::move(result); };
        // The new controller is built before the old one is destroyed, and its bootstrap starts at
        // once. No event is processed between here and the caller, so a test can look at the
        // primed fields and type into them before any answer is read.
        form = std::make_unique<QueueDelayFormController>(std::move(in));
        return *form;
    }
    QueueDelayFormController &conversation(std::optional<QueueDelayConversationSeed> s, const QString &id = QStringLiteral("c001"),
                                           const QString &source = QStringLiteral("chat header overflow menu")) {
        // Opens the form on a conversation. The id is passed apart from the seed, so a test can
        // give one without the other: a blank id with no seed is the case that cannot start.
        QueueDelayFormController::Inputs in;
        in.conversationId = id;
        in.seed = std::move(s);
        in.source = source;
        return open(std::move(in));
    }
    QueueDelayFormController &manual(std::shared_ptr<RelancesRepository> repository = {}) {
        QueueDelayFormController::Inputs in;
        in.repository = std::move(repository);
        // Manual entry has no conversation and no seed: the name and phone must be typed, and the
        // schedule starts tomorrow at nine instead of today without a time.
        in.manualEntry = true;
        in.leadSource = QueueDelayLeadSource::other;
        in.source = QStringLiteral("kavelin_workspace_manual_qdl");
        return open(std::move(in));
    }
    // A reference into the current form, valid until that form is replaced or reset. Calling it
    // with no form open is undefined behaviour.
    const QueueDelayFormStateFields &f() const { return form->fields(); }
    // Every load of the form has answered (loopback only).
    bool settled() {
        // Waits until no load or save is marked as running. The price load that waits for the
        // first frame is not covered: before the clock moves it has not been requested, so no flag
        // shows it. Tests check the returned value, because a wait that gave up would leave the
        // later assertions reading a half-loaded form.
        return spinUntil([this]() {
            const QueueDelayFormStateFields &s = form->fields();
            return !s.hydratingConversation && !s.loading && !s.snapshotLoading && !s.salesCatalogLoading && !s.conversationOffersLoading &&
                   !s.reloadingConversationInfo && !s.appendingRecentMessages && !s.saving;
        });
    }
    // The first frame, then what it started.
    bool firstFrame() {
        // Advancing by zero is enough to run the work put off to the first frame, without making
        // any delayed answer or time-out fall due. It is normally called once settled() has
        // returned, when the bootstrap has decided whether a price is needed.
        clock->advance(0);
        return settled();
    }
    // A round trip on the client: answers already sent are read before it ends.
    void roundTrip() { await(base()->fetchCountries()); }
    // Makes one queue function answer with an error 500 until its handler is replaced again. The
    // two texts are captured as plain pointers, so pass string literals or strings that live as
    // long as the server.
    void fail(const QString &function, const char *code = "XX000", const char *message = "boom") {
        server->onRpc(function, [code, message](const standin::Request &) { return standin::Response::postgrestError(500, code, message); },
                      kRelance);
    }
    // The contact of conversation c001, as the server's seed reads it.
    void contact(const QString &name, const QString &country) {
        // Rewrites the row of c001 alone. The title, display number and assigned member are
        // cleared, so no earlier value of those columns can reach the seed.
        server->updateRows(QStringLiteral("conversations"), [](const Json &row) { return json::string(row["id"]) == "c001"; },
                           Json{{"external_contact_id", "x1"}, {"metadata", Json::object()}, {"title", nullptr},
                                {"sender_display_number", nullptr}, {"assigned_to_member_id", nullptr}},
                           kScreenChat);
        // Name and country are copied into the handler because it runs long after this method has
        // returned. They come from this first lookup, while the first name and the normalised
        // phone come from the second one. A later call of contact() replaces both handlers, which
        // is how a test changes a customer's country.
        server->onRpc(QStringLiteral("support_external_contact_lookup_v1"), [name, country](const standin::Request &) {
            return standin::Response::json(Json::array({Json{{"display_name", name}, {"metadata_country_iso", country}}}));
        }, kScreenChat);
        server->onRpc(QStringLiteral("support_external_contact_profile_lookup_v1"), [](const standin::Request &) {
            return standin::Response::json(Json::array({Json{{"first_name", "Awa"}, {"phone_norm", "237670000001"}}}));
        }, kScreenChat);
    }
    // Replaces the whole table, so an empty array removes an entry set earlier in the same test.
    void entries(const Json &rows) { server->setTable(QStringLiteral("queue_delay_entries"), rows, kRelance); }
    void close() {
        // The order matters: the form goes first because it calls the actor service and the
        // client, then the actor, which uses the client, and last the server with everything it
        // owns.
        form.reset();
        actor.reset();
        stop();
    }
    ~Form() {
        // A failed QVERIFY or QCOMPARE returns from the test at once and skips close(). Members
        // are destroyed in reverse order of declaration, which would take the actor before the
        // form that points to it, so the right order is spelled out here. After close() both
        // pointers are already null and the resets do nothing.
        form.reset();
        actor.reset();
    }
};

QString text(const std::optional<QString> &value) { return value.value_or(QStringLiteral("<none>")); }

// The time zone of the process for one test, put back afterwards.
struct ZoneScope {
    QByteArray previous;
    // qgetenv returns an empty array both for an unset variable and for an empty one. This flag
    // remembers which it was, so that the destructor can put back exactly that state.
    bool had = false;
    explicit ZoneScope(const QByteArray &zone) {
        had = qEnvironmentVariableIsSet("TZ");
        previous = qgetenv("TZ");
        // The old value is stored before this early return, so the destructor has something valid
        // to restore even when the machine's zone was left alone.
        if (zone.isEmpty()) return;
        qputenv("TZ", zone);
        // The C library keeps the zone it has already read. Without this call the change of TZ
        // could go unnoticed by local time conversions.
        tzset();
    }
    ~ZoneScope() {
        if (had)
            qputenv("TZ", previous);
        else
            qunsetenv("TZ");
        // The same refresh after restoring, or later tests in this process would go on with the
        // zone of this one.
        tzset();
    }
};

} // namespace qdform

// The Queue Delay form's state without any widget, against the stand-in.
class QueueDelayFormControllerTest final : public QObject {
    Q_OBJECT
private slots:
    // Reopened, an entry saved with a typed amount shows that amount (and the discount it makes
    // on its base) in the pill and cards, not the catalogue price its Galbern snapshot holds.
    void aReopenedManualAmountShowsWhatWasSaved() {
        qdform::Form s;
        QVERIFY(s.startQueue());
        // The contact is called "Awa N." on the server and "Awa Ngono" in the seed, so a name that
        // came from the wrong source would be visible.
        s.contact(QStringLiteral("Awa N."), QStringLiteral("CM"));
        Json entry = qdform::manualAmountEntry();
        // Each stored figure gets a different value from its counterpart: 350 000 typed against
        // 399 000 in the snapshot, a base of 990 000 against an old price of 450 000. Reading the
        // wrong field therefore fails a check below instead of passing by chance.
        entry["manual_price_fcfa"] = 350000;
        entry["galbern_snapshot"]["price_fcfa"] = 399000;
        entry["galbern_snapshot"]["discount_percent"] = 11.3;
        entry["galbern_snapshot"]["old_price_fcfa"] = 450000;
        s.entries(Json::array({entry}));
        QueueDelayFormController &form = s.conversation(qdform::seed(QStringLiteral("Awa Ngono"), QStringLiteral("+237670000001")));
        QVERIFY(s.settled());
        QCOMPARE(form.manualAmountController().text(), QStringLiteral("350000"));
        QVERIFY(s.f().snapshot);
        QCOMPARE(s.f().snapshot->priceFcfa, std::optional<double>(350000));
        QVERIFY(s.f().snapshot->priceIsManual);
        // The stored 11.3 % belongs to 399 000 on 450 000. For 350 000 on 990 000 the discount is
        // about 65 %, so the old figure must not survive. The exact rounding is not fixed by this
        // test.
        QVERIFY(s.f().snapshot->discountPercent != std::optional<double>(11.3));
        // The struck-out price is the entry's manual base, not the 450 000 of its snapshot.
        QCOMPARE(s.f().snapshot->oldPriceFcfa, std::optional<double>(990000));
    }

    void theBootstrapInItsOrder_data() {
        QTest::addColumn<QString>("seedKind");   // "complete", "incomplete", "none"
        QTest::addColumn<bool>("withEntry");
        QTest::addColumn<QString>("typedName");  // typed before the bootstrap answered
        QTest::addColumn<bool>("loadsFail");     // entry and server seed refused
        // True when the conversations table must be read at least once. A complete seed saves that
        // request.
        QTest::addColumn<bool>("serverSeedAsked");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("infoError");
        // Whether a price request follows the first frame. An entry that brings its own pricing
        // needs none.
        QTest::addColumn<bool>("snapshotAfterFrame");
        QTest::newRow("complete seed: no server seed") << "complete" << false << "" << false << false << "Awa Ngono" << false << true;
        // Without a name the phone stands in for it, and a filled field is never overwritten.
        QTest::newRow("incomplete seed: the server's") << "incomplete" << false << "" << false << true << "+237670000001" << false << true;
        // The entry's stored pricing is enough to show a price, so the last column is false. The
        // comments, schedule and country are checked in the withEntry branch of the test.
        QTest::newRow("an entry: its pricing, comments and schedule") << "complete" << true << "" << false << false << "Awa Ngono" << false
                                                                      << false;
        QTest::newRow("a typed name stays") << "complete" << true << "Mme Ngono" << false << false << "Mme Ngono" << false << false;
        QTest::newRow("loads fail, with a seed") << "complete" << false << "" << true << false << "Awa Ngono" << true << true;
        // With nothing known and nothing loaded the form still opens: the name stays empty, the
        // information error is shown, and a price is requested all the same.
        QTest::newRow("loads fail, without a seed") << "none" << false << "" << true << true << "" << true << true;
    }
    void theBootstrapInItsOrder() {
        QFETCH(QString, seedKind);
        QFETCH(bool, withEntry);
        QFETCH(QString, typedName);
        QFETCH(bool, loadsFail);
        QFETCH(bool, serverSeedAsked);
        QFETCH(QString, name);
        QFETCH(bool, infoError);
        QFETCH(bool, snapshotAfterFrame);
        qdform::Form s;
        QVERIFY(s.startQueue());
        s.contact(QStringLiteral("Awa N."), QStringLiteral("CM"));
        if (withEntry) s.entries(Json::array({qdform::manualAmountEntry()}));
        if (loadsFail) {
            // Both sources of the bootstrap fail: the existing entry, through its function, and
            // the server seed, through the table it is read from.
            s.fail(QStringLiteral("queue_delay_get_v1"));
            s.server->onTable(QStringLiteral("conversations"),
                              [](const standin::Request &) { return standin::Response::postgrestError(500, "XX000", "down"); }, kScreenChat);
        }
        std::optional<QueueDelayConversationSeed> seed;
        if (seedKind == "complete") seed = qdform::seed(QStringLiteral("Awa Ngono"), QStringLiteral("+237670000001"));
        if (seedKind == "incomplete") seed = qdform::seed(QString(), QStringLiteral("+237670000001"));
        // Set up before the form is opened, because the bootstrap writes its seed lines from the
        // start.
        LogCapture log;
        QueueDelayFormController &form = s.conversation(seed);
        // Primed before the first frame; the bootstrap runs.
        QCOMPARE(form.nameController().text(), seedKind == "complete"     ? QStringLiteral("Awa Ngono")
                                               : seedKind == "incomplete" ? QStringLiteral("+237670000001")
                                                                          : QString());
        // No answer can have been read yet, so the name typed on the next line is certain to be
        // there before the bootstrap fills the fields.
        QVERIFY(s.f().hydratingConversation);
        if (!typedName.isEmpty()) form.nameController().setText(typedName);
        QVERIFY(s.settled());
        // The check is on at least one read and not on an exact number, so the way the server seed
        // is put together can change without touching this test.
        QCOMPARE(s.requestCount(QStringLiteral("/rest/v1/conversations")) > 0, serverSeedAsked);
        QCOMPARE(form.nameController().text(), name);
        QCOMPARE(s.f().conversationInfoError.has_value(), infoError);
        // A failed bootstrap is reported as an information error beside the fields. The form error
        // is kept for what stops the form, and must stay empty in every row here.
        QVERIFY2(!s.f().formError, qPrintable(qdform::text(s.f().formError)));
        if (infoError) QVERIFY(!s.f().conversationInfoError->isEmpty());
        if (withEntry) {
            QCOMPARE(s.f().priceSource, QueueDelayPriceSource::manualAmount);
            QCOMPARE(form.manualAmountController().text(), QStringLiteral("700000"));
            QCOMPARE(s.f().manualBasePriceFcfa, 990000.0);
            QCOMPARE(s.f().snapshot->priceFcfa, std::optional<double>(700000));
            QVERIFY(s.f().snapshot->priceIsManual);
            QCOMPARE(form.commentController().text(), QStringLiteral("Rappeler après la paie"));
            QCOMPARE(form.agentCommentController().text(), QStringLiteral("Client fidèle"));
            // Filling the comments from an entry does not count as an edit. If it did, a later
            // reload would take them for the agent's own words and refuse to refresh them.
            QVERIFY(!s.f().commentEditedByUser && !s.f().agentCommentEditedByUser);
            // The expected value is converted to the machine's zone in the same way as the form
            // does it, so the test holds anywhere: 14:30 UTC is 15:30 where the clock is one hour
            // ahead, and can be another day further east.
            const QDateTime due = QDateTime::fromString(QStringLiteral("2026-12-20T14:30:00Z"), Qt::ISODate).toLocalTime();
            QCOMPARE(s.f().dueDate->date(), due.date());
            QCOMPARE(s.f().dueTime, std::optional<QTime>(QTime(due.time().hour(), due.time().minute())));
            // The seed said CM; the entry's country wins, along with its name.
            QCOMPARE(s.f().countryIso2, QStringLiteral("SN"));
            QCOMPARE(s.f().countryName, QStringLiteral("Sénégal"));
            QCOMPARE(s.f().productName, qdform::kFormation);
            // A save must not ask the server for a fresh catalogue price here, since that would
            // compete with the amount the agent typed.
            QVERIFY(!s.f().refreshGalbernOnSave);
        } else {
            QCOMPARE(s.f().priceSource, QueueDelayPriceSource::galbernAuto);
            QVERIFY(s.f().refreshGalbernOnSave);
            QVERIFY(!s.f().dueTime);
        }
        // Even with every load finished, no price has been requested: that request belongs to the
        // first frame, which the clock has not reached yet.
        QCOMPARE(s.requestCount(qdform::kSnapshotPath), 0);
        QVERIFY(s.firstFrame());
        QCOMPARE(s.requestCount(qdform::kSnapshotPath), snapshotAfterFrame ? 1 : 0);
        // True in every row, either from the entry's stored pricing or from the request made after
        // the frame.
        QCOMPARE(form.hasSnapshot(), true);
        // The seed's log lines carry presence flags, never who the customer is.
        for (const QString &line : log.withTag(QStringLiteral("[QueueDelaySeed]"))) {
            QVERIFY2(!line.contains(QStringLiteral("Awa")) && !line.contains(QStringLiteral("670000001")) && !line.contains(QStringLiteral("=CM")),
                     qPrintable(line));
        }
        if (seedKind == "incomplete") {
            QVERIFY(log.contains(QStringLiteral("has_name=true has_phone=")));
            // The merged seed and the visible field may differ. The seed takes the server's name,
            // while the name field keeps the phone it was primed with, because a filled field is
            // left alone.
            QCOMPARE(s.f().seed->displayName, QStringLiteral("Client 1")); // the server's, first
            QCOMPARE(s.f().seed->phone, QStringLiteral("+237670000001"));
        }
        s.close();
    }

    // Without a conversation in conversation mode the form cannot start: the fatal text.
    void aConversationFormWithoutConversation() {
        qdform::Form s;
        QVERIFY(s.startQueue());
        // An id made of blanks counts as no id. With no seed either, there is nothing to load
        // from.
        QueueDelayFormController &form = s.conversation(std::nullopt, QStringLiteral("  "));
        QVERIFY(s.settled());
        QCOMPARE(qdform::text(s.f().formError), QStringLiteral("Impossible de charger les informations de cette conversation."));
        QVERIFY(!s.f().seed && !s.f().existingEntry);
        QVERIFY(!form.canSaveCurrentForm());
        s.close();
    }

    // The agent's reload: a country changed on the server drops the Galbern price and loads
    // the new country's; a refused seed is told as a reload failure.
    void theReloadFollowsACountryChange() {
        qdform::Form s;
        QVERIFY(s.startQueue());
        QueueDelayFormController &form = s.conversation(qdform::seed(QStringLiteral("Awa Ngono"), QStringLiteral("+237670000001")));
        // The bootstrap has to be over before the frame, and the frame before the reload, or the
        // first price request would be mixed up with the one the country change causes.
        QVERIFY(s.settled() && s.firstFrame());
        QCOMPARE(s.f().snapshot->countryIso2, QStringLiteral("CM"));
        s.contact(QStringLiteral("Awa Ngono"), QStringLiteral("SN"));
        // Remembered here and compared after the reload: changing the country replaces the price
        // but must not change what the save will ask of the server.
        const bool refresh = s.f().refreshGalbernOnSave;
        form.reloadConversationInfo();
        // Checked at once, without waiting: the flag has to be up as soon as the call returns, so
        // that the screen shows a reload and a second press can be refused.
        QVERIFY(s.f().reloadingConversationInfo);
        QVERIFY(s.settled());
        QCOMPARE(s.f().countryIso2, QStringLiteral("SN"));
        QCOMPARE(s.f().countryName, s.f().seed->countryName); // the server seed's own name of the country
        // One request came from the first frame and the second from the country change. A third
        // would mean the reload asked twice.
        QCOMPARE(s.requestCount(qdform::kSnapshotPath), 2);
        QCOMPARE(json::string(s.lastBody(qdform::kSnapshotPath)["p_country_iso2"]), QStringLiteral("SN"));
        QCOMPARE(s.f().snapshot->countryIso2, QStringLiteral("SN"));
        QCOMPARE(s.f().refreshGalbernOnSave, refresh);
        QVERIFY(!s.f().formError && !s.f().conversationInfoError);
        // The seed refused: the reload fails as a whole, told twice.
        s.server->onTable(QStringLiteral("conversations"),
                          [](const standin::Request &) { return standin::Response::postgrestError(500, "XX000", "down"); }, kScreenChat);
        form.reloadConversationInfo();
        QVERIFY(s.settled());
        QVERIFY(s.f().formError);
        // The same text is placed in both errors, so it shows whichever of them the screen
        // displays.
        QCOMPARE(s.f().conversationInfoError, s.f().formError);
        // A failed reload leaves the fields as they were: the country stays the SN of the last
        // successful one.
        QCOMPARE(s.f().countryIso2, QStringLiteral("SN"));
        s.close();
    }

    // Two snapshot loads in flight: only the answer for the current country and product counts,
    // whichever arrives first.
    void onlyTheNewestSnapshotCounts_data() {
        QTest::addColumn<QString>("change"); // "country", "product"
        QTest::addColumn<bool>("olderFirst");
        QTest::newRow("country, the newer answer first") << "country" << false;
        QTest::newRow("country, the older answer first") << "country" << true;
        QTest::newRow("product, the newer answer first") << "product" << false;
        QTest::newRow("product, the older answer first") << "product" << true;
    }
    void onlyTheNewestSnapshotCounts() {
        QFETCH(QString, change);
        QFETCH(bool, olderFirst);
        qdform::Form s;
        QVERIFY(s.startQueue());
        // Shared because the handler is copied into the server and counts across calls. It also
        // keeps the counter alive for as long as the handler may run.
        auto calls = std::make_shared<int>(0);
        // The delays decide the order of arrival. With olderFirst the first request is answered
        // after one second and the second after five, otherwise the reverse.
        const qint64 older = olderFirst ? seconds(1) : seconds(5);
        const qint64 newer = olderFirst ? seconds(5) : seconds(1);
        // The price tells the answers apart: the first request gets 111 000 and the second 222
        // 000, whatever country or product they name.
        s.server->onRpc(QStringLiteral("workspace_qdl_price_snapshot_v1"), [calls, older, newer](const standin::Request &request) {
            const Json params = request.json().value_or(Json::object());
            const int call = ++*calls;
            return standin::Response::json(qdform::snapshotAnswer(json::string(params["p_country_iso2"]), json::string(params["p_product_name"]),
                                                                  call == 1 ? 111000 : 222000))
                .withDelay(call == 1 ? older : newer);
        }, qdform::kRelance);
        QueueDelayFormController &form = s.conversation(qdform::seed(QStringLiteral("Awa Ngono"), QStringLiteral("+237670000001")));
        QVERIFY(s.settled());
        const QString firstProduct = s.f().productName;
        s.clock->advance(0);
        // The first request must have reached the server before the choice changes. Otherwise the
        // new choice could replace it unsent, and there would be no older answer to ignore.
        QVERIFY(s.waitForRequests(qdform::kSnapshotPath, 1));
        if (change == "country")
            form.selectCountry(QStringLiteral("sn"));
        else
            form.selectProduct(QStringLiteral("Masterclass Vente WhatsApp"));
        QVERIFY(s.waitForRequests(qdform::kSnapshotPath, 2));
        QVERIFY(s.f().snapshotLoading);
        // One second lets just the shorter delay end, since the clock has not moved between the
        // two requests. The round trip then makes sure that this answer has been read before
        // anything is checked.
        s.clock->advance(seconds(1));
        s.roundTrip();
        if (olderFirst) {
            // The older answer came and went: nothing shown yet.
            QVERIFY(s.f().snapshotLoading);
            QVERIFY(!s.f().snapshot);
        }
        // Four more seconds bring the total to five, so the second answer arrives too. The other
        // round trip below gives a late older answer its chance to do harm before the final
        // checks.
        s.clock->advance(seconds(4));
        QVERIFY(s.settled());
        s.roundTrip();
        QVERIFY(s.f().snapshot);
        QCOMPARE(s.f().snapshot->priceFcfa, std::optional<double>(222000));
        QCOMPARE(s.f().snapshot->countryIso2, change == "country" ? QStringLiteral("SN") : QStringLiteral("CM"));
        QCOMPARE(s.f().snapshot->productName, change == "country" ? firstProduct : QStringLiteral("Masterclass Vente WhatsApp"));
        // Each load raises the generation, and an answer is used when it belongs to the current
        // one. Two loads leave it at 2, and the ignored answer does not move it.
        QCOMPARE(s.f().snapshotGeneration, 2);
        s.close();
    }

    // A country without a Galbern price: the server's refusal is told, the form keeps the rest.
    void aMissingGalbernPrice() {
        qdform::Form s;
        QVERIFY(s.startQueue());
        QueueDelayFormController &form = s.conversation(qdform::seed(QStringLiteral("Awa Ngono"), QStringLiteral("+237670000001")));
        QVERIFY(s.settled() && s.firstFrame());
        form.selectCountry(QStringLiteral("GN"));
        QVERIFY(s.settled());
        QVERIFY(!form.hasSnapshot());
        QVERIFY(s.f().priceError);
        // The server's own error code must not reach the agent: the text shown is a sentence in
        // place of the code.
        QVERIFY2(!s.f().priceError->contains(QStringLiteral("GALBERN")), qPrintable(*s.f().priceError));
        QCOMPARE(s.f().countryName, QStringLiteral("Guinée"));
        s.close();
    }

    // The workspace's sales catalog: one store and one product are chosen without the agent,
    // a reload keeps the choice, a store asked for keeps every store offered, and a product of
    // another store is refused.
    void theSalesCatalogChoosesAndReloads() {
        qdform::Form s;
        QVERIFY(s.startQueue());
        const QString ws = kScreenWs;
        const Json akwa{{"id", "s1"}, {"workspace_id", ws}, {"name", "Akwa"}, {"source", "kavelin"}};
        // The amount is in minor units with a scale of 0, because XAF has no subdivision: 15000 is
        // 15 000 FCFA and not 150.
        const Json pack{{"catalog_item_id", "i1"}, {"workspace_id", ws}, {"store_id", "s1"}, {"source", "kavelin"}, {"name", "Pack"},
                        {"currency_code", "XAF"}, {"sale_price_minor", 15000}, {"minor_scale", 0}};
        s.server->setTable(QStringLiteral("sales_stores"), Json::array({akwa}), qdform::kRelance);
        s.server->setTable(QStringLiteral("sales_products"), Json::array({pack}), qdform::kRelance);
        QueueDelayFormController &form = s.manual(s.workspace());
        QVERIFY(form.usesSalesCatalog());
        QVERIFY(s.settled());
        // With a single store that sells a single product there is nothing to decide, so both are
        // selected as the load ends.
        QCOMPARE(qdform::text(s.f().selectedStoreId), QStringLiteral("s1"));
        QVERIFY(s.f().selectedSalesProduct);
        QCOMPARE(s.f().selectedSalesProduct->id(), QStringLiteral("i1"));
        QCOMPARE(s.f().productName, QStringLiteral("Pack"));
        // A catalog product carries its own price. The form must neither ask for a Galbern
        // snapshot nor wait for one before it can be saved.
        QVERIFY(!form.usesConfiguredGalbern());
        QCOMPARE(s.requestCount(qdform::kSnapshotPath), 0);
        // Priced by the shop itself: a name and a phone are all that is missing.
        QVERIFY(!form.canSaveCurrentForm());
        form.nameController().setText(QStringLiteral("Awa Ngono"));
        form.phoneController().setText(QStringLiteral(" +237 670 000 009 "));
        // The digits are updated while the text is set, with no event in between: blanks and the
        // plus sign are dropped, so " +237 670 000 009 " becomes 237670000009.
        QCOMPARE(s.f().phoneDigits, QStringLiteral("237670000009"));
        QVERIFY(form.canSaveCurrentForm());
        // Loaded again: the same product stays chosen.
        form.loadSalesCatalog(QStringLiteral("s1"), QStringLiteral("kavelin"));
        // The product is still selected at this moment, but its price may be about to change, so
        // saving is shut until the load has answered.
        QVERIFY(!form.canSaveCurrentForm()); // while it loads
        QVERIFY(s.settled());
        QCOMPARE(s.f().selectedSalesProduct->id(), QStringLiteral("i1"));
        // A second store: nothing chosen for the agent; picking it keeps both stores offered.
        s.server->setTable(QStringLiteral("sales_stores"),
                           Json::array({akwa, Json{{"id", "s2"}, {"workspace_id", ws}, {"name", "En ligne"}, {"source", "shopify"}}}),
                           qdform::kRelance);
        s.server->setTable(QStringLiteral("sales_products"),
                           Json::array({pack, Json{{"catalog_item_id", "i3"}, {"workspace_id", ws}, {"store_id", "s2"}, {"source", "shopify"},
                                                   {"name", "Coffret"}, {"currency_code", "XAF"}, {"sale_price_minor", 24000}, {"minor_scale", 0}}}),
                           qdform::kRelance);
        // Without a store named, the load starts from no choice. Two stores leave it open, and the
        // earlier choice of s1 is not carried over.
        form.loadSalesCatalog();
        QVERIFY(s.settled());
        QVERIFY(!s.f().selectedStoreId && !s.f().selectedSalesProduct);
        QCOMPARE(int(s.f().salesCatalogData->stores.size()), 2);
        form.loadSalesCatalog(QStringLiteral("s2"), QStringLiteral("shopify"));
        QVERIFY(s.settled());
        // Asking for one store must not shrink the list to it, or the agent could never go back to
        // the other.
        QCOMPARE(int(s.f().salesCatalogData->stores.size()), 2);
        QCOMPARE(s.f().selectedSalesProduct->id(), QStringLiteral("i3"));
        // The order of the products is not assumed: the first is taken if it is i1, otherwise the
        // last. The selection is expected to remain on i3, the product of the chosen store.
        const QueueDelaySalesProduct other = s.f().salesCatalogData->products.first().id() == QStringLiteral("i1")
                                                 ? s.f().salesCatalogData->products.first()
                                                 : s.f().salesCatalogData->products.last();
        form.selectSalesProduct(other);
        QCOMPARE(s.f().selectedSalesProduct->id(), QStringLiteral("i3"));
        // The catalogue refused: its own text.
        s.fail(QStringLiteral("queue_delay_sales_catalog_workspace_v1"));
        form.loadSalesCatalog(QStringLiteral("s2"), QStringLiteral("shopify"));
        QVERIFY(s.settled());
        QCOMPARE(qdform::text(s.f().salesCatalogError), QStringLiteral("Le catalogue de cette boutique est indisponible. Réessayez."));
        // The store and product were chosen before this failure. A catalog that could not be read
        // still shuts the save.
        QVERIFY(!form.canSaveCurrentForm());
        s.close();
    }

    // Whether both save buttons are enabled, and what a save refuses, for the same form.
    void theSaveButtonsAndTheValidations_data() {
        // Two separate gates are compared for each row. canSaveCurrentForm() decides whether the
        // buttons are enabled, and the save then validates again with a text for the agent. A row
        // may have the buttons on and still be refused.
        QTest::addColumn<QString>("mode");     // "conversation", "manual"
        QTest::addColumn<QString>("phone");    // the seed's (conversation) or typed (manual)
        QTest::addColumn<QString>("name");     // typed (manual)
        QTest::addColumn<QString>("comment");
        QTest::addColumn<QString>("country");  // chosen after the start; "GN" has no Galbern price
        QTest::addColumn<QString>("owner");    // "agent", "owner", "owner confirmed", "owner declined"
        QTest::addColumn<bool>("unreadableDue");
        QTest::addColumn<bool>("canSave");
        QTest::addColumn<QString>("refusal");  // empty: the validation passes
        const QString phone = QStringLiteral("+237670000001");
        const QString comment = QStringLiteral("Rappeler");
        QTest::newRow("everything there") << "conversation" << phone << "" << comment << "" << "agent" << false << true << "";
        QTest::newRow("no phone") << "conversation" << "" << "" << comment << "" << "agent" << false << false
                                  << "Téléphone introuvable pour cette conversation.";
        // A missing comment does not disable the buttons: the agent learns of it from the text
        // when pressing. A comment made of blanks counts as missing.
        QTest::newRow("no comment: buttons on, save refused") << "conversation" << phone << "" << "  " << "" << "agent" << false << true
                                                              << "Le commentaire est requis pour Queue Delay.";
        QTest::newRow("no Galbern price, an agent") << "conversation" << phone << "" << comment << "GN" << "agent" << false << false
                                                    << "Le prix Galbern n’a pas encore été capturé. Relancez la capture ou confirmez la sauvegarde sans prix.";
        // Being the owner opens the way to a save without a price but does not take it. Until the
        // owner has confirmed, the refusal is the same as an ordinary agent's.
        QTest::newRow("no Galbern price, the owner") << "conversation" << phone << "" << comment << "GN" << "owner" << false << false
                                                     << "Le prix Galbern n’a pas encore été capturé. Relancez la capture ou confirmez la sauvegarde sans prix.";
        QTest::newRow("no Galbern price, the owner declined") << "conversation" << phone << "" << comment << "GN" << "owner declined" << false
                                                              << false << "Le prix Galbern n’a pas encore été capturé. Relancez la capture ou confirmez la sauvegarde sans prix.";
        // The confirmation replaces the missing price for both gates: the buttons come on and the
        // validation passes.
        QTest::newRow("no Galbern price, the owner confirmed") << "conversation" << phone << "" << comment << "GN" << "owner confirmed" << false
                                                               << true << "";
        QTest::newRow("an unreadable due date") << "conversation" << phone << "" << comment << "" << "agent" << true << true
                                                << QStringLiteral("Choisissez la date de relance avant d’enregistrer.");
        QTest::newRow("manual, everything there") << "manual" << phone << "Awa Ngono" << comment << "" << "agent" << false << true << "";
        QTest::newRow("manual, a blank name") << "manual" << phone << "  " << comment << "" << "agent" << false << false << "Le nom complet est requis.";
        QTest::newRow("manual, no phone") << "manual" << "" << "Awa Ngono" << comment << "" << "agent" << false << false
                                          << "Le numéro de téléphone est requis.";
        QTest::newRow("manual, no comment") << "manual" << phone << "Awa Ngono" << "" << "" << "agent" << false << true
                                            << "Le commentaire client est requis.";
        // Manual entry has its own texts, and for an agent the missing price is simply refused.
        QTest::newRow("manual, no Galbern price") << "manual" << phone << "Awa Ngono" << comment << "GN" << "agent" << false << false
                                                  << "Le prix du produit doit être chargé avant l’enregistrement.";
    }
    void theSaveButtonsAndTheValidations() {
        QFETCH(QString, mode);
        QFETCH(QString, phone);
        QFETCH(QString, name);
        QFETCH(QString, comment);
        QFETCH(QString, country);
        QFETCH(QString, owner);
        QFETCH(bool, unreadableDue);
        QFETCH(bool, canSave);
        QFETCH(QString, refusal);
        qdform::Form s;
        QVERIFY(s.startQueue());
        // Three of the four values begin with "owner", and all three make the agent the owner. The
        // rest of the word says what happens in the confirmation.
        s.owner = owner.startsWith("owner");
        s.confirm = owner != "owner declined";
        if (unreadableDue) {
            // A due date that is not a date and no due time at all: the entry loads, but leaves
            // the form without a day.
            Json entry = qdform::manualAmountEntry(Json("bientôt"), Json());
            s.entries(Json::array({entry}));
        }
        // A conversation without a phone anywhere: one the server does not know.
        const QString conversationId = phone.isEmpty() ? QStringLiteral("c404") : QStringLiteral("c001");
        // The seed and the form get the same id. With c404 the server cannot fill in the phone the
        // seed lacks; with c001 it would, and the refusal could not be tested.
        QueueDelayFormController &form =
            mode == "manual" ? s.manual()
                             : s.conversation(qdform::seed(QStringLiteral("Awa Ngono"), phone, QStringLiteral("CM"), conversationId),
                                              conversationId);
        QVERIFY(s.settled() && s.firstFrame());
        if (mode == "manual") {
            form.nameController().setText(name);
            form.phoneController().setText(phone);
        }
        form.commentController().setText(comment);
        if (!country.isEmpty()) {
            // The country is changed after the form has loaded, so the price that was there for CM
            // has to disappear before the checks.
            form.selectCountry(country);
            QVERIFY(s.settled());
        }
        // Depends on the role alone, whether or not a price is missing and whatever the owner
        // answered.
        QCOMPARE(form.canBypassMissingSnapshot(), s.owner);
        if (owner == "owner confirmed" || owner == "owner declined") await(form.confirmMissingSnapshotBypass());
        // A day that cannot be read is shown as a dash instead of as today, so the agent sees that
        // one has to be chosen.
        if (unreadableDue) QCOMPARE(form.formatDueSchedule(), QStringLiteral("—"));
        QCOMPARE(form.canSaveCurrentForm(), canSave);
        // The two modes save through different functions. Adding both counts lets the same check
        // serve either.
        const int saves = s.requestCount(qdform::kUpsertPath) + s.requestCount(qdform::rpcPath(QStringLiteral("queue_delay_create_manual_v1")));
        if (refusal.isEmpty()) {
            await(form.saveFromButton(false));
            QVERIFY2(s.closed && *s.closed, qPrintable(qdform::text(s.f().formError)));
            s.close();
            return;
        }
        await(form.saveFromButton(false));
        QCOMPARE(qdform::text(s.f().formError), refusal);
        QVERIFY(!s.f().formErrorDetails && !s.f().saving && !s.closed);
        // A refusal is decided in the form: the number of save requests must not have moved.
        QCOMPARE(s.requestCount(qdform::kUpsertPath) + s.requestCount(qdform::rpcPath(QStringLiteral("queue_delay_create_manual_v1"))), saves);
        // The agent mends it: a blank manual name typed in enables the buttons at once.
        if (mode == "manual" && name.trimmed().isEmpty()) {
            form.nameController().setText(QStringLiteral("Awa Ngono"));
            QVERIFY(form.canSaveCurrentForm());
        }
        if (unreadableDue) {
            // Choosing a day is all the entry needs. The same form, not a new one, then saves.
            form.resetDueDateToToday();
            await(form.saveFromButton(false));
            QVERIFY2(s.closed && *s.closed, qPrintable(qdform::text(s.f().formError)));
        }
        s.close();
    }

    // A final amount typed with a minus sign or past a trillion FCFA, and a due day before
    // today, are refused with their French text and nothing is sent; mended, the form saves.
    void impossibleAmountsAndPastDaysAreRefused_data() {
        QTest::addColumn<QString>("mode"); // "conversation", "manual"
        QTest::addColumn<QString>("amount");
        // Days added to the day the form starts with, which is not the same in the two modes.
        QTest::addColumn<int>("dueShiftDays");
        QTest::addColumn<QString>("refusal"); // empty: saved
        const QString negative = QStringLiteral("Le montant final ne peut pas être négatif.");
        const QString tooLarge = QStringLiteral("Le montant final ne peut pas dépasser 1 000 000 000 000 FCFA.");
        const QString past = QStringLiteral("La date de relance est déjà passée : choisissez aujourd’hui ou une date à venir.");
        for (const char *mode : {"conversation", "manual"}) {
            const QString m = QString::fromLatin1(mode);
            // The manual form starts tomorrow: its shifts are counted from there.
            const int today = m == "manual" ? -1 : 0;
            QTest::newRow(qPrintable(m + ": a price")) << m << "700 000" << today << "";
            // The limit itself is accepted; what lies above it is refused.
            QTest::newRow(qPrintable(m + ": a trillion")) << m << "1 000 000 000 000" << today << "";
            QTest::newRow(qPrintable(m + ": a minus sign")) << m << "-700 000" << today << negative;
            // The sign counts wherever it stands. Dropping it along with the blanks would silently
            // turn "700 000-" into a valid 700 000.
            QTest::newRow(qPrintable(m + ": a minus sign after the digits")) << m << "700 000-" << today << negative;
            QTest::newRow(qPrintable(m + ": 99 999 999 999 999")) << m << "99 999 999 999 999" << today << tooLarge;
            QTest::newRow(qPrintable(m + ": yesterday")) << m << "700 000" << today - 1 << past;
            QTest::newRow(qPrintable(m + ": tomorrow")) << m << "700 000" << today + 1 << "";
        }
    }
    void impossibleAmountsAndPastDaysAreRefused() {
        QFETCH(QString, mode);
        QFETCH(QString, amount);
        QFETCH(int, dueShiftDays);
        QFETCH(QString, refusal);
        qdform::Form s;
        QVERIFY(s.startQueue());
        QueueDelayFormController &form =
            mode == "manual" ? s.manual() : s.conversation(qdform::seed(QStringLiteral("Awa Ngono"), QStringLiteral("+237670000001")));
        QVERIFY(s.settled() && s.firstFrame());
        if (mode == "manual") {
            form.nameController().setText(QStringLiteral("Awa Ngono"));
            form.phoneController().setText(QStringLiteral("+237670000001"));
        }
        form.commentController().setText(QStringLiteral("Rappeler"));
        // The source is switched before the amount is typed, because the amount becomes the price
        // when the manual source is the current one.
        form.selectPriceSource(QueueDelayPriceSource::manualAmount);
        form.manualAmountController().setText(amount);
        form.shiftDueDateByDays(dueShiftDays);
        QVERIFY(s.settled());
        // Counts the requests of both saving functions, so that it works for either mode.
        const auto saves = [&s]() {
            return s.requestCount(qdform::kUpsertPath) + s.requestCount(qdform::rpcPath(QStringLiteral("queue_delay_create_manual_v1")));
        };
        const int before = saves();
        await(form.saveFromButton(false));
        if (refusal.isEmpty()) {
            QVERIFY2(s.closed && *s.closed, qPrintable(qdform::text(s.f().formError)));
            s.close();
            return;
        }
        QCOMPARE(qdform::text(s.f().formError), refusal);
        QVERIFY(!s.f().saving && !s.closed);
        QCOMPARE(saves(), before);
        // Both possible causes are mended whatever the row was about, so one path serves all of
        // them. The same form then has to save, which shows that a refusal leaves nothing behind
        // that blocks it.
        form.manualAmountController().setText(QStringLiteral("700 000"));
        form.resetDueDateToToday();
        await(form.saveFromButton(false));
        QVERIFY2(s.closed && *s.closed, qPrintable(qdform::text(s.f().formError)));
        s.close();
    }

    // What the server received for each price source.
    void whatTheServerReceivesPerPriceSource_data() {
        QTest::addColumn<QString>("setup"); // "galbern", "bypass", "amount", "discount", "offer", "existing"
        // The size of the request body. Automatic pricing sends 12 parameters and a price set by
        // hand or taken from an offer sends 21, so a field that is added or lost shows up here.
        QTest::addColumn<int>("parameters");
        QTest::addColumn<bool>("refresh");
        QTest::addColumn<bool>("updateAgentComment");
        // Whether the metadata carries the two marks of a save confirmed without a price.
        QTest::addColumn<bool>("markers");
        QTest::addColumn<double>("manualPrice");    // -1: null
        QTest::addColumn<double>("manualDiscount"); // -1: null
        QTest::addColumn<double>("manualBase");     // -1: absent
        QTest::newRow("Galbern, a new entry") << "galbern" << 12 << true << true << false << -1.0 << -1.0 << -1.0;
        QTest::newRow("Galbern missing, the owner confirmed") << "bypass" << 12 << false << true << true << -1.0 << -1.0 << -1.0;
        QTest::newRow("a typed amount") << "amount" << 21 << false << true << false << 700000.0 << 29.0 << 990000.0;
        // Here the discount is what the agent decided, so the price goes out as null. For a typed
        // amount both are sent, with the discount worked out: 29 for 700 000 on 990 000.
        QTest::newRow("a typed discount") << "discount" << 21 << false << true << false << -1.0 << 10.0 << 990000.0;
        // The offer's own figures are sent: 790 000 on 990 000 is 20.2 % off, and the message says
        // 20.
        QTest::newRow("an offer of the conversation") << "offer" << 21 << false << true << false << 790000.0 << 20.0 << 990000.0;
        QTest::newRow("an existing entry, its agent comment untouched") << "existing" << 21 << false << false << false << 700000.0 << 29.0
                                                                        << 990000.0;
    }
    void whatTheServerReceivesPerPriceSource() {
        QFETCH(QString, setup);
        QFETCH(int, parameters);
        QFETCH(bool, refresh);
        QFETCH(bool, updateAgentComment);
        QFETCH(bool, markers);
        QFETCH(double, manualPrice);
        QFETCH(double, manualDiscount);
        QFETCH(double, manualBase);
        qdform::Form s;
        QVERIFY(s.startQueue());
        s.owner = setup == "bypass";
        if (setup == "existing") s.entries(Json::array({qdform::manualAmountEntry()}));
        // A single offer is served in every setup, but it plays a part just where the conversation
        // source is selected. With one candidate the form picks it without the agent.
        s.server->onRpc(QStringLiteral("queue_delay_conversation_offer_candidates_v1"), [](const standin::Request &) {
            return standin::Response::json(Json{{"candidates",
                                                 Json::array({Json{{"message_id", "m2"}, {"source", "whatsapp"}, {"created_at", "2026-12-15T09:01:00Z"},
                                                                   {"excerpt", "790 000 FCFA au lieu de 990 000"},
                                                                   {"raw_text", "Formation à 790 000 FCFA au lieu de 990 000"},
                                                                   {"discount_percent", 20}, {"one_shot_fcfa", 790000}, {"old_price_fcfa", 990000}}})}});
        }, qdform::kRelance);
        QueueDelayFormController &form = s.conversation(qdform::seed(QStringLiteral("Awa Ngono"), QStringLiteral("+237670000001")));
        QVERIFY(s.settled() && s.firstFrame());
        form.commentController().setText(QStringLiteral("Rappeler"));
        // Typing here is what sets the update flag. For the existing entry nothing is typed, so
        // the save must leave the stored agent comment alone.
        if (setup != "existing") form.agentCommentController().setText(QStringLiteral("Note"));
        if (setup == "bypass") {
            form.selectCountry(QStringLiteral("GN"));
            QVERIFY(s.settled());
            // Awaited so that the owner's consent is recorded before the save is pressed.
            await(form.confirmMissingSnapshotBypass());
        }
        if (setup == "amount" || setup == "discount" || setup == "offer") {
            // The product of the Galbern price shown, its base 990 000.
            form.selectProduct(qdform::kFormation);
            QVERIFY(s.settled());
            QCOMPARE(s.f().manualBasePriceFcfa, 990000.0);
        }
        if (setup == "amount" || setup == "discount") {
            form.selectPriceSource(setup == "amount" ? QueueDelayPriceSource::manualAmount : QueueDelayPriceSource::manualDiscount);
            if (setup == "amount")
                form.manualAmountController().setText(QStringLiteral("700 000"));
            else
                form.manualDiscountController().setText(QStringLiteral("10"));
            QVERIFY2(s.f().snapshot, qPrintable(s.f().productName));
            // Ten per cent off 990 000 is 891 000 by plain arithmetic. A Galbern base is rounded
            // to the marketing grid, which gives 889 000.
            QCOMPARE(s.f().snapshot->priceFcfa.value_or(-1), setup == "amount" ? 700000.0 : 889000.0);
        }
        if (setup == "offer") {
            form.selectPriceSource(QueueDelayPriceSource::conversationMessage);
            QVERIFY(s.settled());
            QCOMPARE(s.f().selectedConversationOffer->messageId, QStringLiteral("m2"));
            QCOMPARE(s.f().snapshot->priceFcfa, std::optional<double>(790000));
        }
        QVERIFY2(form.canSaveCurrentForm(), qPrintable(qdform::text(s.f().priceError)));
        await(form.saveFromButton(false));
        QVERIFY2(s.closed && *s.closed, qPrintable(qdform::text(s.f().formError)));
        Json body = s.lastBody(qdform::kUpsertPath); // read with operator[]: a missing key is null
        // The size is read before the keys. On a Json that is not const, operator[] adds a missing
        // key with a null value, so later lookups could make the body bigger than what was sent.
        QCOMPARE(int(body.size()), parameters);
        QCOMPARE(body["p_refresh_galbern"].get<bool>(), refresh);
        QCOMPARE(body["p_update_agent_comment"].get<bool>(), updateAgentComment);
        Json metadata = body["p_metadata"];
        QCOMPARE(json::string(metadata["lead_source"]), QStringLiteral("kavelin"));
        // Asked with contains() before the marks are read, for the same reason: a lookup with
        // operator[] would create the key.
        QCOMPARE(metadata.contains("galbern_snapshot_status"), markers);
        if (markers) {
            QCOMPARE(json::string(metadata["galbern_snapshot_status"]), QStringLiteral("missing_confirmed_by_agent"));
            QCOMPARE(json::string(metadata["galbern_snapshot_warning"]), QStringLiteral("agent_confirmed_without_snapshot"));
        }
        QCOMPARE(metadata.contains("selected_offer_snapshot"), parameters == 21);
        if (parameters == 21) {
            // Null is compared with null, so a parameter sent as 0 would fail where a null is
            // expected.
            QVERIFY(body["p_manual_price_fcfa"] == (manualPrice < 0 ? Json() : Json(manualPrice)));
            QVERIFY(body["p_manual_discount_percent"] == (manualDiscount < 0 ? Json() : Json(manualDiscount)));
            QCOMPARE(body["p_manual_base_price_fcfa"].get<double>(), manualBase);
            // The stored entry has an empty offer snapshot, so there is no price source in it to
            // compare with.
            if (setup != "existing")
                QCOMPARE(json::string(metadata["selected_offer_snapshot"]["price_source"]), json::string(body["p_price_source"]));
        }
        if (setup == "amount") {
            Json inference = metadata["selected_offer_snapshot"]["inference"];
            // A typed amount is matched with the discount it comes closest to. At 29 % the grid
            // gives 699 000, which is 1 000 away from the 700 000 typed, so the match is called
            // near and the computed price is sent beside the real one.
            QCOMPARE(json::string(inference["confidence"]), QStringLiteral("near"));
            QCOMPARE(inference["computed_price_fcfa"].get<double>(), 699000.0);
        }
        if (setup == "offer") QCOMPARE(json::string(body["p_conversation_offer_text"]), QStringLiteral("Formation à 790 000 FCFA au lieu de 990 000"));
        // The saved callback ran exactly once, with the same entry that the dialog returned.
        QCOMPARE(s.saved.size(), 1);
        QCOMPARE((*s.closed)->entry.id, s.saved.first().id);
        s.close();
    }

    // A prospect saved twice after a failure, as a prospect or as a catalog order: the same
    // request id both times.
    void aRetriedManualSaveIsTheSameRequest_data() {
        QTest::addColumn<bool>("catalog");
        QTest::newRow("a prospect") << false;
        QTest::newRow("a sales-catalog order") << true;
    }
    void aRetriedManualSaveIsTheSameRequest() {
        QFETCH(bool, catalog);
        qdform::Form s;
        QVERIFY(s.startQueue());
        // Kept as a function because the catalog is needed twice: before the form opens and again
        // once the server's functions are put back.
        const auto sellOnePack = [&s]() {
            s.server->setTable(QStringLiteral("sales_stores"),
                               Json::array({Json{{"id", "s1"}, {"workspace_id", kScreenWs}, {"name", "Akwa"}, {"source", "kavelin"}}}), qdform::kRelance);
            s.server->setTable(QStringLiteral("sales_products"),
                               Json::array({Json{{"catalog_item_id", "i1"}, {"workspace_id", kScreenWs}, {"store_id", "s1"}, {"source", "kavelin"},
                                                 {"name", "Pack"}, {"currency_code", "XAF"}, {"sale_price_minor", 15000}, {"minor_scale", 0}}}),
                               qdform::kRelance);
        };
        if (catalog) sellOnePack();
        const QString function = catalog ? QStringLiteral("queue_delay_sales_order_create_workspace_v1") : QStringLiteral("queue_delay_create_manual_v1");
        const QString path = qdform::rpcPath(function);
        QueueDelayFormController &form = catalog ? s.manual(s.workspace()) : s.manual();
        QVERIFY(s.settled());
        // Tomorrow at nine.
        const QDateTime tomorrow = s.clock->now().toDateTime().toLocalTime().addSecs(86400);
        QCOMPARE(s.f().dueDate->date(), tomorrow.date());
        QCOMPARE(s.f().dueTime, std::optional<QTime>(QTime(9, 0)));
        form.nameController().setText(QStringLiteral("Awa Ngono"));
        form.phoneController().setText(QStringLiteral("+237670000009"));
        form.commentController().setText(QStringLiteral("Vu au salon"));
        QVERIFY2(form.canSaveCurrentForm(), qPrintable(qdform::text(s.f().priceError)));
        // The failure is put in place after the form has loaded everything, so it touches the save
        // and nothing before it.
        s.fail(function);
        await(form.saveFromButton(false));
        QVERIFY(s.f().formError && !s.f().saving && !s.closed);
        QCOMPARE(s.requestCount(path), 1);
        // The id travels in a different place on each route: as a parameter of its own for an
        // order, inside the metadata for a prospect. The body is const here, so these keys have to
        // exist: operator[] on a const Json may not be used for a missing one.
        const auto requestIdOf = [catalog](const Json &body) {
            return json::string(catalog ? body["p_request_id"] : body["p_metadata"]["client_request_id"]);
        };
        const QString firstId = requestIdOf(s.lastBody(path));
        // The id sent is the one the form holds. It belongs to the form and not to one press of
        // the button, which lets the server recognise the second attempt as the same request
        // instead of creating a second record.
        QCOMPARE(firstId, s.f().requestId);
        // Served again (the stand-in's own functions, the same catalog).
        standin::installQueueRpcs(*s.server);
        if (catalog) sellOnePack();
        await(form.saveFromButton(false));
        QVERIFY2(s.closed && *s.closed, qPrintable(qdform::text(s.f().formError)));
        QCOMPARE(s.requestCount(path), 2);
        // Two requests were sent, and they carry the same id.
        QCOMPARE(requestIdOf(s.lastBody(path)), firstId);
        const Json body = s.lastBody(path);
        if (catalog) {
            QCOMPARE(json::string(body["p_metadata"]["ui_source"]), QStringLiteral("kavelin_manual_qdl"));
        } else {
            QCOMPARE(json::string(body["p_metadata"]["price_source"]), QStringLiteral("galbern_auto"));
            QVERIFY(body["p_metadata"]["selected_offer_snapshot"].is_object());
        }
        QVERIFY(!(*s.closed)->entry.id.isEmpty());
        s.close();
    }

    // A number typed the local way, without a plus sign or country code, gets the code of the
    // form's country before it is sent, on both manual routes.
    void aProspectsPhoneIsStoredWithItsCountryCode_data() {
        QTest::addColumn<bool>("catalog");
        QTest::newRow("a prospect") << false;
        QTest::newRow("a sales-catalog order") << true;
    }
    void aProspectsPhoneIsStoredWithItsCountryCode() {
        QFETCH(bool, catalog);
        qdform::Form s;
        QVERIFY(s.startQueue());
        if (catalog) {
            s.server->setTable(QStringLiteral("sales_stores"),
                               Json::array({Json{{"id", "s1"}, {"workspace_id", kScreenWs}, {"name", "Akwa"}, {"source", "kavelin"}}}), qdform::kRelance);
            s.server->setTable(QStringLiteral("sales_products"),
                               Json::array({Json{{"catalog_item_id", "i1"}, {"workspace_id", kScreenWs}, {"store_id", "s1"}, {"source", "kavelin"},
                                                 {"name", "Pack"}, {"currency_code", "XAF"}, {"sale_price_minor", 15000}, {"minor_scale", 0}}}),
                               qdform::kRelance);
        }
        const QString path = qdform::rpcPath(catalog ? QStringLiteral("queue_delay_sales_order_create_workspace_v1")
                                                     : QStringLiteral("queue_delay_create_manual_v1"));
        QueueDelayFormController &form = catalog ? s.manual(s.workspace()) : s.manual();
        QVERIFY(s.settled());
        // The expected prefix depends on this country, so it is checked first: a different default
        // would otherwise look like a fault in the phone handling.
        QCOMPARE(s.f().countryIso2, QStringLiteral("CM"));
        form.nameController().setText(QStringLiteral("Awa Ngono"));
        form.phoneController().setText(QStringLiteral("6 70 00 00 09"));
        form.commentController().setText(QStringLiteral("Vu au salon"));
        await(form.saveFromButton(false));
        QVERIFY2(s.closed && *s.closed, qPrintable(qdform::text(s.f().formError)));
        // "6 70 00 00 09" loses its blanks and gains 237, the code of CM: +237670000009 is what
        // the server receives.
        QCOMPARE(json::string(s.lastBody(path)["p_phone"]), QStringLiteral("+237670000009"));
        s.close();
    }

    // The customer's latest texts added to the comment, and the notices that say so.
    void theRecentMessagesBlock_data() {
        // The number of messages asked for. The block itself counts the messages found.
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("comment");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("notice");
        // The blanks and the line break after the comment are cut, then one empty line separates
        // it from the block. Messages are listed oldest first.
        QTest::newRow("three after a comment ending in blanks")
            << 3 << "À rappeler  \n "
            << "À rappeler\n\n3 derniers messages client :\n• Bonjour\n• C’est cher\n• Je prends en 3 fois" << "3 messages ajoutés au commentaire.";
        // One message has its own heading in the singular. A comment made of blanks is treated as
        // empty, so the block starts on the first line.
        QTest::newRow("one into an empty comment") << 1 << "   " << "Dernier message client :\n• Je prends en 3 fois" << "1 message ajouté au commentaire.";
        // With nothing to add the comment is left exactly as it was, and a notice says why nothing
        // happened.
        QTest::newRow("none to add") << 3 << "À rappeler" << "À rappeler" << "Aucun message texte récent du client à ajouter.";
        // Nine is cut to five in the request, but the heading says 3 because the conversation
        // holds just three texts from the customer.
        QTest::newRow("a count above five is five") << 9 << "" << "3 derniers messages client :\n• Bonjour\n• C’est cher\n• Je prends en 3 fois"
                                                    << "3 messages ajoutés au commentaire.";
    }
    void theRecentMessagesBlock() {
        QFETCH(int, count);
        QFETCH(QString, comment);
        QFETCH(QString, expected);
        QFETCH(QString, notice);
        qdform::Form s;
        QVERIFY(s.startQueue());
        const auto message = [](const char *id, const char *direction, const char *text, const char *at) {
            return Json{{"id", id}, {"conversation_id", "c001"}, {"workspace_id", kScreenWorkspace}, {"direction", direction},
                        {"body", text}, {"type", "text"}, {"created_at", at}};
        };
        if (notice.startsWith("Aucun"))
            s.server->setTable(QStringLiteral("messages"), Json::array(), kScreenChat);
        else
            s.server->setTable(QStringLiteral("messages"),
                               Json::array({message("m1", "inbound", "Bonjour", "2026-12-15T09:00:00Z"),
                                            message("m2", "outbound", "Voici le prix", "2026-12-15T09:01:00Z"),
                                            message("m3", "inbound", "C’est cher", "2026-12-15T09:02:00Z"),
                                            message("m4", "inbound", "Je prends en 3 fois", "2026-12-15T09:03:00Z")}),
                               kScreenChat);
        QueueDelayFormController &form = s.conversation(qdform::seed(QStringLiteral("Awa Ngono"), QStringLiteral("+237670000001")));
        QVERIFY(s.settled());
        // Text put in through setCommentText counts as the form's own and not as an edit. That
        // gives the test a known state, from which the added block alone can set the edited flag.
        form.setCommentText(comment);
        QVERIFY(!s.f().commentEditedByUser);
        // Not awaited on purpose: the flag is checked while the request is still running, and the
        // second call finds it up.
        form.appendRecentIncomingMessages(count);
        QVERIFY(s.f().appendingRecentMessages);
        form.appendRecentIncomingMessages(count); // refused while one runs
        QVERIFY(s.settled());
        // One request for two calls proves that the second did nothing.
        QCOMPARE(s.requestCount(qdform::rpcPath(QStringLiteral("queue_delay_recent_incoming_messages_v1"))), 1);
        QCOMPARE(json::member(s.lastBody(qdform::rpcPath(QStringLiteral("queue_delay_recent_incoming_messages_v1"))), "p_limit").get<int>(),
                 std::clamp(count, 1, 5));
        QCOMPARE(form.commentController().text(), notice.startsWith("Aucun") ? comment : expected);
        // The cursor goes to the end so that the agent can go on typing after the block.
        QCOMPARE(form.commentController().cursorPosition(), int(form.commentController().text().size()));
        QCOMPARE(s.f().commentEditedByUser, !notice.startsWith("Aucun"));
        QCOMPARE(s.notices, QStringList{notice});
        // A reload keeps what the agent's own change wrote.
        if (!notice.startsWith("Aucun")) {
            // This entry has another comment, "Rappeler après la paie". The reload would put it in
            // the field if the added block did not count as the agent's edit.
            s.entries(Json::array({qdform::manualAmountEntry()}));
            await(form.reloadConversationInfo());
            QCOMPARE(form.commentController().text(), expected);
        }
        s.close();
    }

    // The due schedule's operations, each from a known moment of a known zone.
    void theDueSchedule_data() {
        QTest::addColumn<QByteArray>("zone");  // empty: the machine's
        QTest::addColumn<QString>("now");      // local date-time
        QTest::addColumn<QString>("start");    // "conversation", "manual", or a due day "yyyy-MM-dd[ HH:mm]" set by the pickers
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("shown");
        // Whether the schedule counts as the agent's own choice, which protects it from being
        // replaced by an entry found later.
        QTest::addColumn<bool>("touched");
        QTest::newRow("a new conversation: today, no time") << QByteArray() << "2026-12-18 10:40" << "conversation" << QStringList() << "18/12/2026"
                                                            << false;
        // The day is counted on the local calendar, so half an hour before midnight the form
        // already proposes the new year, and the opening hour does not matter for the time.
        QTest::newRow("a prospect opened at 23:30: the next day at nine") << QByteArray() << "2026-12-31 23:30" << "manual" << QStringList()
                                                                          << "01/01/2027 09h00" << false;
        // With no time set the shift starts from the present hour and drops the minutes: 10:40
        // gives 11:00 and not 11:40. With a time set, the minutes are kept, as the next two rows
        // show.
        QTest::newRow("+1 heure without a time at 10:40") << QByteArray() << "2026-12-18 10:40" << "conversation" << QStringList{"+1h"}
                                                          << "18/12/2026 11h00" << true;
        QTest::newRow("-1 heure at 00:15 moves the day back") << QByteArray() << "2026-12-18 10:40" << "2026-12-18 00:15" << QStringList{"-1h"}
                                                              << "17/12/2026 23h15" << true;
        QTest::newRow("+1 heure at 23:30 moves the day on") << QByteArray() << "2026-12-18 10:40" << "2026-12-18 23:30" << QStringList{"+1h"}
                                                            << "19/12/2026 00h30" << true;
        QTest::newRow("+24h keeps no time") << QByteArray() << "2026-12-18 10:40" << "conversation" << QStringList{"+1d"} << "19/12/2026" << true;
        // Seven days on from the 25th is the 1st of January; going back to today changes the day
        // and leaves 16:05 in place.
        QTest::newRow("Aujourd’hui keeps the time") << QByteArray() << "2026-12-18 10:40" << "2026-12-25 16:05"
                                                    << QStringList{"+7d", "today"} << "18/12/2026 16h05" << true;
        // In Paris the 29th of March 2026 has 23 hours. Taking 24 hours from midnight on the 30th
        // would land at 23:00 on the 28th, so days must be moved on the calendar and not in
        // seconds.
        QTest::newRow("-1 jour across the spring change") << QByteArray("Europe/Paris") << "2026-03-20 12:00" << "2026-03-30"
                                                          << QStringList{"-1d"} << "29/03/2026" << true;
        // The 25th of October 2026 has 25 hours, so adding 24 hours to its midnight would give
        // 23:00 on the same day. Two days on and one back must end on the 26th.
        QTest::newRow("+1 jour across the autumn change") << QByteArray("Europe/Paris") << "2026-10-20 12:00" << "2026-10-25"
                                                          << QStringList{"+1d", "+1d", "-1d"} << "26/10/2026" << true;
        // A cancelled picker changes nothing: neither the day moved before it nor the fact that it
        // was moved.
        QTest::newRow("+30 jours, then a cancelled time") << QByteArray() << "2026-12-18 10:40" << "conversation"
                                                          << QStringList{"+30d", "cancel time"} << "17/01/2027" << true;
        // Opening the pickers is not an edit. The schedule stays untouched when both are
        // cancelled.
        QTest::newRow("both pickers cancelled") << QByteArray() << "2026-12-18 10:40" << "conversation"
                                                << QStringList{"cancel time", "cancel date"} << "18/12/2026" << false;
    }
    void theDueSchedule() {
        QFETCH(QByteArray, zone);
        QFETCH(QString, now);
        QFETCH(QString, start);
        QFETCH(QStringList, steps);
        QFETCH(QString, shown);
        QFETCH(bool, touched);
        // Declared before the form so that it is destroyed after it: the zone stays in force for
        // everything the form does.
        const qdform::ZoneScope scope(zone);
        // The zone really is the one asked for (summer time two hours ahead).
        if (!zone.isEmpty()) QCOMPARE(QDateTime(QDate(2026, 7, 1), QTime(12, 0)).offsetFromUtc(), 7200);
        qdform::Form s;
        QVERIFY(s.startQueue());
        const QDateTime localNow = QDateTime::fromString(now, QStringLiteral("yyyy-MM-dd HH:mm"));
        // Set before the form is opened, because the starting day is worked out from the clock at
        // that moment.
        s.clock->setNow(Instant::fromDateTime(localNow));
        QueueDelayFormController &form =
            start == "manual" ? s.manual() : s.conversation(qdform::seed(QStringLiteral("Awa Ngono"), QStringLiteral("+237670000001")));
        QVERIFY(s.settled());
        if (start != "conversation" && start != "manual") {
            // The agent picked the day (and the time) first.
            s.pickedDate = QDate::fromString(start.left(10), Qt::ISODate);
            await(form.pickDate());
            // The picker offers 365 days on either side of now: 31 536 000 is 365 times 86 400
            // seconds.
            QCOMPARE(s.pickerFirst, localNow.addSecs(-31536000).date());
            QCOMPARE(s.pickerLast, localNow.addSecs(31536000).date());
            if (start.size() > 10) {
                s.pickedTime = QTime::fromString(start.mid(11), QStringLiteral("HH:mm"));
                await(form.pickTime());
            }
            // Cleared so that a picker opened by a step below is a cancelled one.
            s.pickedDate.reset();
            s.pickedTime.reset();
        }
        for (const QString &step : steps) {
            if (step == "+1h") form.shiftDueTimeByHours(1);
            if (step == "-1h") form.shiftDueTimeByHours(-1);
            // The last letter is removed and the rest read as a signed number: "+7d" becomes 7 and
            // "-1d" becomes -1.
            if (step.endsWith("d") && !step.startsWith("cancel")) form.shiftDueDateByDays(step.chopped(1).toInt());
            if (step == "today") form.resetDueDateToToday();
            if (step == "cancel time") await(form.pickTime());
            if (step == "cancel date") await(form.pickDate());
        }
        QCOMPARE(form.formatDueSchedule(), shown);
        QCOMPARE(s.f().dueScheduleTouched, touched);
        // The date is sent in ISO form, 18/12/2026 as 2026-12-18, whatever the form shows.
        QCOMPARE(QueueDelayFormController::dateParam(*s.f().dueDate), QDate::fromString(shown.left(10), QStringLiteral("dd/MM/yyyy")).toString(Qt::ISODate));
        if (touched) QCOMPARE(s.f().dueDate->time(), QTime(0, 0)); // every edit stores the day's midnight
        // The entry found afterwards replaces only a schedule the agent did not touch.
        QueueDelayEntry entry;
        // The entry has a day and no time. Applying it to the prospect's form therefore also
        // removes the nine o'clock that was proposed.
        entry.dueDate = QDateTime(QDate(2027, 2, 1), QTime(0, 0));
        form.applyDueScheduleFromEntry(entry, false);
        QCOMPARE(form.formatDueSchedule(), touched ? shown : QStringLiteral("01/02/2027"));
        // The second argument forces the entry's schedule in, even over one the agent set.
        form.applyDueScheduleFromEntry(entry, true);
        QCOMPARE(form.formatDueSchedule(), QStringLiteral("01/02/2027"));
        QCOMPARE(formatQueueDelayTime(QTime(9, 5)), QStringLiteral("09h05"));
        s.close();
    }

    // Closing while a load runs changes nothing afterwards; a hung save ends as a time-out and
    // "Annuler" works again; a save that ends after the dialog went returns nothing.
    void closingDuringALoadAndASave() {
        qdform::Form s;
        QVERIFY(s.startQueue());
        // There is an entry to find, so a bootstrap that went on after the dialog closed would
        // leave visible traces.
        s.entries(Json::array({qdform::manualAmountEntry()}));
        {
            QueueDelayFormController &form = s.conversation(qdform::seed(QStringLiteral("Awa Ngono"), QStringLiteral("+237670000001")));
            // Watched from after the opening, so the signal count covers what happens once the
            // form is closed.
            QSignalSpy changes(&form, &QueueDelayFormController::changed);
            // The object stays alive after this: what is tested is that late answers are dropped,
            // not that the memory is gone.
            form.dispose();
            // The request had already been started and still reaches the server. Its answer is
            // read in the round trip and must change nothing.
            QVERIFY(s.waitForRequests(qdform::rpcPath(QStringLiteral("queue_delay_get_v1")), 1));
            s.roundTrip();
            // The frame work may also still be waiting. Run now, it must not ask for a price.
            s.clock->advance(0);
            s.roundTrip();
            QCOMPARE(changes.count(), 0);
            QVERIFY(!s.f().existingEntry);
            QCOMPARE(s.f().priceSource, QueueDelayPriceSource::galbernAuto);
            QCOMPARE(s.requestCount(qdform::kSnapshotPath), 0);
            form.cancel(); // already closed: nothing more
            QVERIFY(!s.closed);
        }
        // Opening the next form destroys the disposed one. The table is emptied so that it starts
        // as a new entry.
        s.entries(Json::array());
        QueueDelayFormController &form = s.conversation(qdform::seed(QStringLiteral("Awa Ngono"), QStringLiteral("+237670000001")));
        QVERIFY(s.settled() && s.firstFrame());
        form.commentController().setText(QStringLiteral("Rappeler"));
        // A held answer never comes, so nothing but the form's own time-out can end this save.
        s.server->onRpc(QStringLiteral("queue_delay_upsert_from_conversation_v1"), [](const standin::Request &) { return standin::Response::held(); },
                        qdform::kRelance);
        // Not awaited, because it cannot finish until the clock moves. The saving flag has to be
        // up as soon as the call returns.
        form.saveFromButton(false);
        QVERIFY(s.f().saving && !form.canSaveCurrentForm());
        QVERIFY(s.waitForRequests(qdform::kUpsertPath, 1));
        form.cancel(); // inert while saving
        form.saveFromButton(false); // refused while saving
        QVERIFY(!s.closed);
        // The whole waiting time passes in one step of the test clock.
        s.clock->advance(kRelanceCallTimeoutMicros);
        QVERIFY(s.spinUntil([&]() { return !s.f().saving; }));
        QCOMPARE(qdform::text(s.f().formError), QStringLiteral("Le serveur met plus de temps que prévu. Réessayez."));
        QCOMPARE(s.requestCount(qdform::kUpsertPath), 1);
        QVERIFY(form.canSaveCurrentForm());
        form.cancel();
        // The dialog closed, and without a result: a cancel is told apart from a save even after a
        // failed attempt.
        QVERIFY(s.closed && !*s.closed);
        // A save answered after the dialog was destroyed: nothing is returned.
        s.closed.reset();
        QueueDelayFormController &again = s.conversation(qdform::seed(QStringLiteral("Awa Ngono"), QStringLiteral("+237670000001")));
        QVERIFY(s.settled() && s.firstFrame());
        again.commentController().setText(QStringLiteral("Rappeler"));
        s.server->onRpc(QStringLiteral("queue_delay_upsert_from_conversation_v1"), [](const standin::Request &) {
            // The delay leaves time to destroy the form while its save is still under way.
            return standin::Response::json(qdform::manualAmountEntry()).withDelay(seconds(1));
        }, qdform::kRelance);
        again.saveFromButton(false);
        // The count runs over the whole test: the timed-out save was the first and this is the
        // second.
        QVERIFY(s.waitForRequests(qdform::kUpsertPath, 2));
        // The reference named again is dead from here on. The answer then arrives for a form that
        // no longer exists, and the code waiting for it must not call back into it.
        s.form.reset();
        s.clock->advance(seconds(1));
        s.roundTrip();
        QVERIFY(!s.closed);
        s.close();
    }

    // "Enregistrer et ouvrir Tovardine" reserves a tab only for the workspace's openers.
    void aTabIsReservedOnlyForTheWorkspacesOpeners_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("open");
        QTest::addColumn<int>("reservations");
        // The agent asked to open the follow-up, and the result says so, but from the chat header
        // no tab is reserved for it.
        QTest::newRow("the chat header, open") << "chat header overflow menu" << true << 0;
        QTest::newRow("a workspace row, open") << "kavelin_workspace_mature_header" << true << 1;
        QTest::newRow("a workspace row, save only") << "kavelin_workspace_mature_header" << false << 0;
    }
    void aTabIsReservedOnlyForTheWorkspacesOpeners() {
        QFETCH(QString, source);
        QFETCH(bool, open);
        QFETCH(int, reservations);
        qdform::Form s;
        QVERIFY(s.startQueue());
        QueueDelayFormController &form =
            s.conversation(qdform::seed(QStringLiteral("Awa Ngono"), QStringLiteral("+237670000001")), QStringLiteral("c001"), source);
        QVERIFY(s.settled() && s.firstFrame());
        form.commentController().setText(QStringLiteral("Rappeler"));
        await(form.saveFromButton(open));
        // Checked before the second form is opened, since that one reserves tabs on the same
        // counter.
        QCOMPARE(s.reservations, reservations);
        QVERIFY(s.closed && *s.closed);
        QCOMPARE((*s.closed)->openFollowUp, open);
        QCOMPARE((*s.closed)->reservedTab.has_value(), reservations == 1);
        // The tab travels through the form as an opaque value. The cast succeeds only for the
        // exact type that was put in, and the name shows that it is the one reserved for this
        // save.
        if (reservations == 1) QCOMPARE(std::any_cast<QString>((*s.closed)->reservedTab), QStringLiteral("tab-1"));
        // After a failed save the tab is dropped, not kept for the next press.
        s.closed.reset();
        QueueDelayFormController &again =
            s.conversation(qdform::seed(QStringLiteral("Awa Ngono"), QStringLiteral("+237670000001")), QStringLiteral("c001"), source);
        QVERIFY(s.settled() && s.firstFrame());
        again.commentController().setText(QStringLiteral("Rappeler"));
        s.fail(QStringLiteral("queue_delay_upsert_from_conversation_v1"));
        await(again.saveFromButton(open));
        QVERIFY(!s.closed && s.f().formError);
        // A tab left behind would belong to a press that failed, and the next save would return it
        // as its own.
        QVERIFY(!again.takeRelanceTab().has_value());
        s.close();
    }

    // The manual previews: the shop's own price is discounted plainly, a Galbern base with the
    // marketing grid; a cleared discount removes the price.
    void theManualPreviews() {
        qdform::Form s;
        QVERIFY(s.startQueue());
        // The same price for every product, so a difference between the previews below can come
        // from nothing but the way the discount is applied. The catalog_mode of "Pack Boutique"
        // marks its price as the shop's own.
        s.server->onRpc(QStringLiteral("workspace_qdl_price_snapshot_v1"), [](const standin::Request &request) {
            const Json params = request.json().value_or(Json::object());
            Json answer = qdform::snapshotAnswer(json::string(params["p_country_iso2"]), json::string(params["p_product_name"]), 990000);
            answer["three_x_total_fcfa"] = 1166700;
            if (json::string(params["p_product_name"]) == "Pack Boutique") answer["catalog_mode"] = "workspace";
            return standin::Response::json(answer);
        }, qdform::kRelance);
        QueueDelayFormController &form = s.conversation(qdform::seed(QStringLiteral("Awa Ngono"), QStringLiteral("+237670000001")));
        QVERIFY(s.settled() && s.firstFrame());
        form.selectProduct(QStringLiteral("Pack Boutique"));
        QVERIFY(s.settled());
        QVERIFY(s.f().workspaceCatalogSnapshot);
        form.selectPriceSource(QueueDelayPriceSource::manualDiscount);
        form.manualDiscountController().setText(QStringLiteral("10"));
        // A plain discount: 990 000 less 10 % is 891 000.
        QCOMPARE(s.f().snapshot->priceFcfa, std::optional<double>(891000));
        QVERIFY(!s.f().refreshGalbernOnSave);
        form.selectProduct(qdform::kFormation);
        QVERIFY(s.settled());
        QVERIFY(!s.f().workspaceCatalogSnapshot);
        // The typed discount stays when the product changes, and is worked out again from the new
        // base by the grid: 889 000 for the same 10 %.
        QCOMPARE(s.f().snapshot->priceFcfa, std::optional<double>(889000));
        QCOMPARE(s.f().snapshot->priceSource, QStringLiteral("manual_discount"));
        form.manualDiscountController().setText(QString());
        // No discount means no price, not the full price, so the form cannot be saved until one is
        // chosen again.
        QVERIFY(!s.f().snapshot);
        QVERIFY(!form.canSaveCurrentForm());
        // Back to Galbern: the price is captured again and asked afresh at the save.
        form.selectPriceSource(QueueDelayPriceSource::galbernAuto);
        QVERIFY(s.settled());
        QVERIFY(form.hasSnapshot() && s.f().refreshGalbernOnSave);
        QCOMPARE(s.f().snapshot->priceSource, QStringLiteral("galbern_auto"));
        s.close();
    }

    // The form's own identity merge: the server's values first, the local ones for what it
    // lacks, names cleaned, the country code in upper case.
    void theFormsSeedMerge_data() {
        QTest::addColumn<QString>("local");  // "name|phone|digits|iso|country name|channel|first name", or "-" for none
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("merged"); // the same fields, or "-"
        // True when the name or phone needed to identify the customer is still lacking after the
        // merge.
        QTest::addColumn<bool>("incomplete");
        QTest::newRow("no server seed: the local one") << "Awa|+237670000001|237670000001|CM|Cameroun|whatsapp|Awa" << "-"
                                                       << "Awa|+237670000001|237670000001|CM|Cameroun|whatsapp|Awa" << false;
        QTest::newRow("no local seed: the server's") << "-" << "Awa|+2217700|2217700|SN|Sénégal|whatsapp|Awa"
                                                     << "Awa|+2217700|2217700|SN|Sénégal|whatsapp|Awa" << false;
        // The server left the first name empty. It is taken from the merged display name, "Awa
        // Ngono", and not from the local first name, "Awa".
        QTest::newRow("the server first") << "Awa L.|+237670000001|237670000001|CM|Cameroun|whatsapp|Awa"
                                          << "Awa Ngono|+221770000001|221770000001|sn|Sénégal|messenger|"
                                          << "Awa Ngono|+221770000001|221770000001|SN|Sénégal|messenger|Awa Ngono" << false;
        // A value made of one blank counts as absent, so the local ones are used. The name is
        // cleaned on the way, from "Awa 3j" to "Awa", and the first name is drawn from the cleaned
        // form.
        QTest::newRow("blanks of the server filled locally") << "Awa 3j|+237670000001|237670000001|CM|Cameroun|whatsapp|"
                                                             << " | | | | | |" << "Awa|+237670000001|237670000001|CM|Cameroun|whatsapp|Awa"
                                                             << false;
        // The country and channel have defaults, the name and phone have none. That is why this
        // seed is still incomplete.
        QTest::newRow("nothing anywhere: CM, Cameroun, whatsapp") << " | | | | | |" << " | | | | | |" << "|||CM|Cameroun|whatsapp|" << true;
    }
    void theFormsSeedMerge() {
        QFETCH(QString, local);
        QFETCH(QString, server);
        QFETCH(QString, merged);
        QFETCH(bool, incomplete);
        const auto seedOf = [](const QString &text) -> std::optional<QueueDelayConversationSeed> {
            if (text == "-") return std::nullopt;
            // Splitting keeps empty parts, so a row must hold exactly six separators to fill the
            // seven fields. A shorter text would read past the end of the list.
            const QStringList f = text.split(QLatin1Char('|'));
            QueueDelayConversationSeed seed;
            seed.conversationId = QStringLiteral("c001");
            seed.displayName = f[0];
            seed.phone = f[1];
            seed.phoneNorm = f[2];
            seed.countryIso2 = f[3];
            seed.countryName = f[4];
            seed.channel = f[5];
            seed.firstName = f[6];
            return seed;
        };
        const std::optional<QueueDelayConversationSeed> result = QueueDelayFormController::mergeSeeds(seedOf(local), seedOf(server));
        QVERIFY(result);
        const QString shown = QStringList{result->displayName, result->phone, result->phoneNorm, result->countryIso2,
                                          result->countryName, result->channel, result->firstName}
                                  .join(QLatin1Char('|'));
        QCOMPARE(shown, merged);
        QCOMPARE(QueueDelayFormController::isSeedIncomplete(*result), incomplete);
        QCOMPARE(result->conversationId, QStringLiteral("c001"));
    }

    // Country names: one equal to its own code is replaced; a code outside the loaded list
    // takes the built-in name.
    void countryNames() {
        qdform::Form s;
        QVERIFY(s.startQueue());
        QueueDelayFormController &form = s.conversation(qdform::seed(QStringLiteral("Awa Ngono"), QStringLiteral("+237670000001")));
        QVERIFY(s.settled());
        QVERIFY(!s.f().countries.isEmpty());
        // The name "CM" is just the code "cm" in other letters, so the real name is looked up in
        // its place. The comparison ignores case.
        QCOMPARE(form.resolveCountryName(QStringLiteral("CM"), QStringLiteral("cm")), form.countryNameFor(QStringLiteral("CM")));
        QCOMPARE(form.countryNameFor(QStringLiteral(" cm ")), QStringLiteral("Cameroun"));
        // A name that differs from the code is kept as given, even in another language. The blanks
        // around it are removed.
        QCOMPARE(form.resolveCountryName(QStringLiteral(" Cameroon "), QStringLiteral("CM")), QStringLiteral("Cameroon"));
        QCOMPARE(form.countryNameFor(QStringLiteral("TD")), relanceCountryNameForIso2(QStringLiteral("TD")));
        // An empty code falls back to the default country, CM, and so to its name.
        QCOMPARE(form.countryNameFor(QString()), QStringLiteral("Cameroun"));
        QCOMPARE(form.defaultCountryIso2(), QStringLiteral("CM"));
        s.close();
    }

    // A failed product load is not an empty catalogue: its own error, and the retry reads it again.
    void anUnavailableProductCatalogue() {
        qdform::Form s;
        QVERIFY(s.startQueue());
        // Shared with the handler, so the test can bring the catalogue back without installing a
        // new one.
        auto down = std::make_shared<bool>(true);
        s.server->onRpc(QStringLiteral("workspace_qdl_products_for_workspace_v1"), [down](const standin::Request &) {
            if (*down) return standin::Response::postgrestError(500, "XX000", "down");
            return standin::Response::json(
                Json{{"products", Json::array({Json{{"id", "p1"}, {"name", "Formation QVTR 2026"}, {"unit_price_fcfa", 990000}}})}});
        }, qdform::kRelance);
        QueueDelayFormController &form = s.manual();
        QVERIFY(s.settled());
        QVERIFY(s.f().productCatalogUnavailable);
        // The failure is shown where the price would be, since without a product there is no price
        // to ask for.
        QCOMPARE(qdform::text(s.f().priceError), QueueDelayFormController::kCatalogUnavailable);
        QVERIFY(s.f().productName.isEmpty());
        // Served again: "Réessayer" loads the catalogue, then the price.
        *down = false;
        // One call covers both steps: with no product known it reads the catalogue first, takes a
        // product from it and then asks for the price.
        form.loadSnapshot();
        QVERIFY(s.settled());
        QVERIFY2(!s.f().priceError, qPrintable(qdform::text(s.f().priceError)));
        QVERIFY(!s.f().productName.isEmpty());
        QVERIFY(form.hasSnapshot());
        s.close();
    }
};

// The class has Q_OBJECT and is defined in a .cpp, so the code moc generates for it must be
// included after the class, in the line below. Without it the meta-object would be missing and Qt
// Test could not find the slots.
KAVELIN_TEST(QueueDelayFormControllerTest)
#include "queue_delay_form_controller_test.moc"
