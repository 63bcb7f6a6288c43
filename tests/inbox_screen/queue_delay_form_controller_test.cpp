#include "support/test_registry.h"

#include "inbox_screen_fixture.h"

#include "features/relance/queue_delay_form_controller.h"
#include "mature_workspace/kavelin_workspace_relances_repository.h"
#include "runtime/diagnostics/debug_log.h"
#include "standin/rpc/chat_rpcs.h"
#include "standin/rpc/queue_rpcs.h"

#include <QSignalSpy>
#include <QTest>
#include <ctime>

using namespace kavelin::relance;

namespace qdform {

const QString kRelance = QStringLiteral("relance");
const QString kFormation = QStringLiteral("Formation QVTR 2026");

QString rpcPath(const QString &function) { return QStringLiteral("/rest/v1/rpc/") + function; }
const QString kSnapshotPath = rpcPath(QStringLiteral("workspace_qdl_price_snapshot_v1"));
const QString kUpsertPath = rpcPath(QStringLiteral("queue_delay_upsert_from_conversation_v1"));

QueueDelayConversationSeed seed(const QString &name, const QString &phone, const QString &country = QStringLiteral("CM"),
                                const QString &conversationId = QStringLiteral("c001")) {
    QueueDelayConversationSeed s;
    s.conversationId = conversationId;
    s.displayName = name;
    s.phone = phone;
    s.phoneNorm = QString(phone).remove(QLatin1Char('+'));
    s.countryIso2 = country;
    s.countryName = country == QStringLiteral("CM") ? QStringLiteral("Cameroun") : QString();
    return s;
}

// The conversation's live entry: a typed amount of 700 000 on a base of 990 000.
Json manualAmountEntry(const Json &dueDate = Json("2026-12-20"), const Json &dueAt = Json("2026-12-20T14:30:00Z")) {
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
    return Json{{"product_name", product}, {"country_iso2", country}, {"price_fcfa", price}, {"old_price_fcfa", 990000},
                {"price", QStringLiteral("%1 FCFA").arg(price)}, {"currency", "FCFA"}, {"discount_percent", 10}};
}

Task<bool> answerWith(bool answer) { co_return answer; }
Task<std::optional<QTime>> timeAnswer(std::optional<QTime> answer) { co_return answer; }
Task<std::optional<QDate>> dateAnswer(std::optional<QDate> answer) { co_return answer; }

// One form over the stand-in, its callbacks recorded.
struct Form : InboxScreenStandin {
    std::unique_ptr<QueueDelayFormController> form;
    std::optional<std::optional<QueueDelayFormResult>> closed; // set once the form closed
    QStringList notices;
    QList<QueueDelayEntry> saved;
    int reservations = 0;
    bool owner = false;
    bool confirm = true;
    std::optional<QTime> pickedTime;
    std::optional<QDate> pickedDate;
    QDate pickerInitial, pickerFirst, pickerLast;

    bool startQueue() {
        if (!start(screenConversations(3))) return false;
        standin::installChatRpcs(*server);
        standin::installQueueRpcs(*server);
        return true;
    }
    std::shared_ptr<RelancesRepository> base() {
        return std::make_shared<RelancesRepository>(RelancesRepository::Dependencies{client.get(), clock.get(), {}, {}});
    }
    std::shared_ptr<RelancesRepository> workspace() {
        kavelin::mature_workspace::KavelinWorkspaceRelancesRepository::Dependencies deps;
        deps.client = client.get();
        deps.clock = clock.get();
        return std::make_shared<kavelin::mature_workspace::KavelinWorkspaceRelancesRepository>(kScreenWs, deps);
    }
    QueueDelayFormController &open(QueueDelayFormController::Inputs in) {
        if (!in.repository) in.repository = base();
        in.clock = clock.get();
        in.isOwner = [this]() { return owner; };
        in.reserveTab = [this]() {
            ++reservations;
            return QueueDelayReservedTab(QStringLiteral("tab-%1").arg(reservations));
        };
        in.confirmMissingSnapshot = [this]() { return answerWith(confirm); };
        in.showNotice = [this](QString text) { notices << text; };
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
        in.close = [this](std::optional<QueueDelayFormResult> result) { closed = std::move(result); };
        form = std::make_unique<QueueDelayFormController>(std::move(in));
        return *form;
    }
    QueueDelayFormController &conversation(std::optional<QueueDelayConversationSeed> s, const QString &id = QStringLiteral("c001"),
                                           const QString &source = QStringLiteral("chat header overflow menu")) {
        QueueDelayFormController::Inputs in;
        in.conversationId = id;
        in.seed = std::move(s);
        in.source = source;
        return open(std::move(in));
    }
    QueueDelayFormController &manual(std::shared_ptr<RelancesRepository> repository = {}) {
        QueueDelayFormController::Inputs in;
        in.repository = std::move(repository);
        in.manualEntry = true;
        in.leadSource = QueueDelayLeadSource::other;
        in.source = QStringLiteral("kavelin_workspace_manual_qdl");
        return open(std::move(in));
    }
    const QueueDelayFormStateFields &f() const { return form->fields(); }
    // Every load of the form has answered (loopback only).
    bool settled() {
        return spinUntil([this]() {
            const QueueDelayFormStateFields &s = form->fields();
            return !s.hydratingConversation && !s.loading && !s.snapshotLoading && !s.salesCatalogLoading && !s.conversationOffersLoading &&
                   !s.reloadingConversationInfo && !s.appendingRecentMessages && !s.saving;
        });
    }
    // The first frame, then what it started.
    bool firstFrame() {
        clock->advance(0);
        return settled();
    }
    // A round trip on the client: answers already sent are read before it ends.
    void roundTrip() { await(base()->fetchCountries()); }
    void fail(const QString &function, const char *code = "XX000", const char *message = "boom") {
        server->onRpc(function, [code, message](const standin::Request &) { return standin::Response::postgrestError(500, code, message); },
                      kRelance);
    }
    // The contact of conversation c001, as the server's seed reads it.
    void contact(const QString &name, const QString &country) {
        server->updateRows(QStringLiteral("conversations"), [](const Json &row) { return json::string(row["id"]) == "c001"; },
                           Json{{"external_contact_id", "x1"}, {"metadata", Json::object()}, {"title", nullptr},
                                {"sender_display_number", nullptr}, {"assigned_to_member_id", nullptr}},
                           kScreenChat);
        server->onRpc(QStringLiteral("support_external_contact_lookup_v1"), [name, country](const standin::Request &) {
            return standin::Response::json(Json::array({Json{{"display_name", name}, {"metadata_country_iso", country}}}));
        }, kScreenChat);
        server->onRpc(QStringLiteral("support_external_contact_profile_lookup_v1"), [](const standin::Request &) {
            return standin::Response::json(Json::array({Json{{"first_name", "Awa"}, {"phone_norm", "237670000001"}}}));
        }, kScreenChat);
    }
    void entries(const Json &rows) { server->setTable(QStringLiteral("queue_delay_entries"), rows, kRelance); }
    void close() {
        form.reset();
        stop();
    }
    ~Form() { form.reset(); }
};

QString text(const std::optional<QString> &value) { return value.value_or(QStringLiteral("<none>")); }

// The time zone of the process for one test, put back afterwards.
struct ZoneScope {
    QByteArray previous;
    bool had = false;
    explicit ZoneScope(const QByteArray &zone) {
        had = qEnvironmentVariableIsSet("TZ");
        previous = qgetenv("TZ");
        if (zone.isEmpty()) return;
        qputenv("TZ", zone);
        tzset();
    }
    ~ZoneScope() {
        if (had)
            qputenv("TZ", previous);
        else
            qunsetenv("TZ");
        tzset();
    }
};

} // namespace qdform

// The Queue Delay form's state without any widget, against the stand-in.
class QueueDelayFormControllerTest final : public QObject {
    Q_OBJECT
private slots:
    void theBootstrapInItsOrder_data() {
        QTest::addColumn<QString>("seedKind");   // "complete", "incomplete", "none"
        QTest::addColumn<bool>("withEntry");
        QTest::addColumn<QString>("typedName");  // typed before the bootstrap answered
        QTest::addColumn<bool>("loadsFail");     // entry and server seed refused
        QTest::addColumn<bool>("serverSeedAsked");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("infoError");
        QTest::addColumn<bool>("snapshotAfterFrame");
        QTest::newRow("complete seed: no server seed") << "complete" << false << "" << false << false << "Awa Ngono" << false << true;
        // Without a name the phone stands in for it, and a filled field is never overwritten.
        QTest::newRow("incomplete seed: the server's") << "incomplete" << false << "" << false << true << "+237670000001" << false << true;
        QTest::newRow("an entry: its pricing, comments and schedule") << "complete" << true << "" << false << false << "Awa Ngono" << false
                                                                      << false;
        QTest::newRow("a typed name stays") << "complete" << true << "Mme Ngono" << false << false << "Mme Ngono" << false << false;
        QTest::newRow("loads fail, with a seed") << "complete" << false << "" << true << false << "Awa Ngono" << true << true;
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
            s.fail(QStringLiteral("queue_delay_get_v1"));
            s.server->onTable(QStringLiteral("conversations"),
                              [](const standin::Request &) { return standin::Response::postgrestError(500, "XX000", "down"); }, kScreenChat);
        }
        std::optional<QueueDelayConversationSeed> seed;
        if (seedKind == "complete") seed = qdform::seed(QStringLiteral("Awa Ngono"), QStringLiteral("+237670000001"));
        if (seedKind == "incomplete") seed = qdform::seed(QString(), QStringLiteral("+237670000001"));
        LogCapture log;
        QueueDelayFormController &form = s.conversation(seed);
        // Primed before the first frame; the bootstrap runs.
        QCOMPARE(form.nameController().text(), seedKind == "complete"     ? QStringLiteral("Awa Ngono")
                                               : seedKind == "incomplete" ? QStringLiteral("+237670000001")
                                                                          : QString());
        QVERIFY(s.f().hydratingConversation);
        if (!typedName.isEmpty()) form.nameController().setText(typedName);
        QVERIFY(s.settled());
        QCOMPARE(s.requestCount(QStringLiteral("/rest/v1/conversations")) > 0, serverSeedAsked);
        QCOMPARE(form.nameController().text(), name);
        QCOMPARE(s.f().conversationInfoError.has_value(), infoError);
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
            QVERIFY(!s.f().commentEditedByUser && !s.f().agentCommentEditedByUser);
            const QDateTime due = QDateTime::fromString(QStringLiteral("2026-12-20T14:30:00Z"), Qt::ISODate).toLocalTime();
            QCOMPARE(s.f().dueDate->date(), due.date());
            QCOMPARE(s.f().dueTime, std::optional<QTime>(QTime(due.time().hour(), due.time().minute())));
            QCOMPARE(s.f().countryIso2, QStringLiteral("SN"));
            QCOMPARE(s.f().countryName, QStringLiteral("Sénégal"));
            QCOMPARE(s.f().productName, qdform::kFormation);
            QVERIFY(!s.f().refreshGalbernOnSave);
        } else {
            QCOMPARE(s.f().priceSource, QueueDelayPriceSource::galbernAuto);
            QVERIFY(s.f().refreshGalbernOnSave);
            QVERIFY(!s.f().dueTime);
        }
        QCOMPARE(s.requestCount(qdform::kSnapshotPath), 0);
        QVERIFY(s.firstFrame());
        QCOMPARE(s.requestCount(qdform::kSnapshotPath), snapshotAfterFrame ? 1 : 0);
        QCOMPARE(form.hasSnapshot(), true);
        // The seed's log lines carry presence flags, never who the customer is.
        for (const QString &line : log.withTag(QStringLiteral("[QueueDelaySeed]"))) {
            QVERIFY2(!line.contains(QStringLiteral("Awa")) && !line.contains(QStringLiteral("670000001")) && !line.contains(QStringLiteral("=CM")),
                     qPrintable(line));
        }
        if (seedKind == "incomplete") {
            QVERIFY(log.contains(QStringLiteral("has_name=true has_phone=")));
            QCOMPARE(s.f().seed->displayName, QStringLiteral("Client 1")); // the server's, first
            QCOMPARE(s.f().seed->phone, QStringLiteral("+237670000001"));
        }
        s.close();
    }

    // Without a conversation in conversation mode the form cannot start: the fatal text.
    void aConversationFormWithoutConversation() {
        qdform::Form s;
        QVERIFY(s.startQueue());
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
        QVERIFY(s.settled() && s.firstFrame());
        QCOMPARE(s.f().snapshot->countryIso2, QStringLiteral("CM"));
        s.contact(QStringLiteral("Awa Ngono"), QStringLiteral("SN"));
        const bool refresh = s.f().refreshGalbernOnSave;
        form.reloadConversationInfo();
        QVERIFY(s.f().reloadingConversationInfo);
        QVERIFY(s.settled());
        QCOMPARE(s.f().countryIso2, QStringLiteral("SN"));
        QCOMPARE(s.f().countryName, s.f().seed->countryName); // the server seed's own name of the country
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
        QCOMPARE(s.f().conversationInfoError, s.f().formError);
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
        auto calls = std::make_shared<int>(0);
        const qint64 older = olderFirst ? seconds(1) : seconds(5);
        const qint64 newer = olderFirst ? seconds(5) : seconds(1);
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
        QVERIFY(s.waitForRequests(qdform::kSnapshotPath, 1));
        if (change == "country")
            form.selectCountry(QStringLiteral("sn"));
        else
            form.selectProduct(QStringLiteral("Masterclass Vente WhatsApp"));
        QVERIFY(s.waitForRequests(qdform::kSnapshotPath, 2));
        QVERIFY(s.f().snapshotLoading);
        s.clock->advance(seconds(1));
        s.roundTrip();
        if (olderFirst) {
            // The older answer came and went: nothing shown yet.
            QVERIFY(s.f().snapshotLoading);
            QVERIFY(!s.f().snapshot);
        }
        s.clock->advance(seconds(4));
        QVERIFY(s.settled());
        s.roundTrip();
        QVERIFY(s.f().snapshot);
        QCOMPARE(s.f().snapshot->priceFcfa, std::optional<double>(222000));
        QCOMPARE(s.f().snapshot->countryIso2, change == "country" ? QStringLiteral("SN") : QStringLiteral("CM"));
        QCOMPARE(s.f().snapshot->productName, change == "country" ? firstProduct : QStringLiteral("Masterclass Vente WhatsApp"));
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
        QVERIFY2(!s.f().priceError->contains(QStringLiteral("GALBERN")), qPrintable(*s.f().priceError));
        QCOMPARE(s.f().countryName, QStringLiteral("Guinée"));
        s.close();
    }

    // A failed product load is not an empty catalogue: its own error, and the retry reads it again.
    void anUnavailableProductCatalogue() {
        qdform::Form s;
        QVERIFY(s.startQueue());
        auto down = std::make_shared<bool>(true);
        s.server->onRpc(QStringLiteral("workspace_qdl_products_for_workspace_v1"), [down](const standin::Request &) {
            if (*down) return standin::Response::postgrestError(500, "XX000", "down");
            return standin::Response::json(
                Json{{"products", Json::array({Json{{"id", "p1"}, {"name", "Formation QVTR 2026"}, {"unit_price_fcfa", 990000}}})}});
        }, qdform::kRelance);
        QueueDelayFormController &form = s.manual();
        QVERIFY(s.settled());
        QVERIFY(s.f().productCatalogUnavailable);
        QCOMPARE(qdform::text(s.f().priceError), QueueDelayFormController::kCatalogUnavailable);
        QVERIFY(s.f().productName.isEmpty());
        // Served again: "Réessayer" loads the catalogue, then the price.
        *down = false;
        form.loadSnapshot();
        QVERIFY(s.settled());
        QVERIFY2(!s.f().priceError, qPrintable(qdform::text(s.f().priceError)));
        QVERIFY(!s.f().productName.isEmpty());
        QVERIFY(form.hasSnapshot());
        s.close();
    }
};

KAVELIN_TEST(QueueDelayFormControllerTest)
#include "queue_delay_form_controller_test.moc"
