#include "support/test_registry.h"

#include "owner_fixture.h"

#include "runtime/diagnostics/debug_log.h"
#include "supabase/errors.h"

#include <QTest>

namespace owner_controls_test {

using Owner = ChatUiAiFeedbackOwnerControlsExtension;
namespace sw = standin::support_ai_switches;

// An absent value and an empty one both come out as empty text, so an expected "" in a row below
// means that no error or notice text is there, without telling the two apart.
QString shown(const std::optional<QString> &value) { return value.value_or(QString()); }
// The body goes through UTF-8, which keeps accented values such as "Arrêt" or "bientôt" intact for
// the parser.
Json parsed(const QString &body) { return Json::parse(body.toStdString()); }

} // namespace owner_controls_test

using namespace owner_controls_test;

// The owner's records: the global controls, their jobs and copies, the inbound rules, profiles
// and catalogue as the backend writes them and as the client sends them back.
class OwnerRecordsTest final : public QObject {
    Q_OBJECT
private slots:
    // The rows fix the order of lookup: the top-level key, then the same key in the debug counts,
    // then 0. A top-level value that does not read as a number counts as missing, so "beaucoup"
    // gives way to the "3" of the debug counts and the result is 3.
    void counts_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<qint64>("sent");
        QTest::newRow("text at the top") << R"({"country_yes_sent_jobs":"12"})" << qint64(12);
        // Fractions are cut, not rounded: 7.9 gives 7, where rounding would give 8.
        QTest::newRow("number truncated") << R"({"country_yes_sent_jobs":7.9})" << qint64(7);
        QTest::newRow("only in the debug counts") << R"({"country_yes_debug":{"counts":{"country_yes_sent_jobs":3}}})" << qint64(3);
        QTest::newRow("top not a number, counts hold it")
            << R"({"country_yes_sent_jobs":"beaucoup","country_yes_debug":{"counts":{"country_yes_sent_jobs":"3"}}})" << qint64(3);
        // The counts are read only from an object. An array in their place gives 0 instead of an
        // exception, and so does a whole answer that is an array.
        QTest::newRow("counts not an object") << R"({"country_yes_debug":{"counts":[3]}})" << qint64(0);
        QTest::newRow("nowhere") << R"({})" << qint64(0);
        QTest::newRow("answer not an object") << R"([1,2])" << qint64(0);
    }
    // Qt calls this once for each row above. The names in QFETCH have to match the column names,
    // and the types too, or the row fails at run time.
    void counts() {
        QFETCH(QString, answer);
        QFETCH(qint64, sent);
        QCOMPARE(OwnerGlobalControls::fromMap(parsed(answer)).countryYesSentJobs, sent);
    }

    // The fallback here is 300, not 0: it stands in when the key is absent, when the text does not
    // parse and when the integer does not fit. The last row holds 2^64 - 1, which would turn into
    // -1 if it were simply cast to a signed 64-bit value.
    void delay_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<qint64>("delay");
        QTest::newRow("absent") << R"({})" << qint64(300);
        QTest::newRow("fraction truncated") << R"({"support_ai_autopilot_delay_seconds":12.7})" << qint64(12);
        QTest::newRow("text") << R"({"support_ai_autopilot_delay_seconds":"45"})" << qint64(45);
        QTest::newRow("unparsable") << R"({"support_ai_autopilot_delay_seconds":"bientôt"})" << qint64(300);
        // Beyond 64 signed bits: no delay read, never a wrapped negative one.
        QTest::newRow("integer too large") << R"({"support_ai_autopilot_delay_seconds":18446744073709551615})" << qint64(300);
    }
    void delay() {
        QFETCH(QString, answer);
        QFETCH(qint64, delay);
        QCOMPARE(OwnerGlobalControls::fromMap(parsed(answer)).autopilotDelaySeconds, delay);
    }

    // Recent jobs: the object elements in order, each with its reason or its result's; read from
    // the debug block when the top level has none. An empty answer reads as everything off.
    void jobsAndDefaults() {
        // Three elements give two jobs, because the bare 4 is not an object. In the first, "
        // FAILED " is trimmed and lowered, and the blank reason counts as none, so the result's
        // "http_502" takes its place. The second has no reason in either spot and stays empty, and
        // its 1.5 attempts become 1.
        const OwnerGlobalControls c = OwnerGlobalControls::fromMap(parsed(
            R"({"country_yes_recent_jobs":[{"status":" FAILED ","attempts":"3","reason":"  ","result":{"reason":"http_502"}},4,
                {"status":"sent","attempts":1.5}]})"));
        QCOMPARE(c.countryYesRecentJobs.size(), 2);
        QCOMPARE(c.countryYesRecentJobs[0].status, QStringLiteral("failed"));
        QCOMPARE(c.countryYesRecentJobs[0].attempts, qint64(3));
        QCOMPARE(c.countryYesRecentJobs[0].reason, QStringLiteral("http_502"));
        QCOMPARE(c.countryYesRecentJobs[1].reason, QString());
        QCOMPARE(c.countryYesRecentJobs[1].attempts, qint64(1));
        const OwnerGlobalControls debug =
            OwnerGlobalControls::fromMap(parsed(R"({"country_yes_debug":{"recent_jobs":[{"status":"skipped"}],
                "last_worker_response":{"ok":true}}})"));
        QCOMPARE(debug.countryYesRecentJobs.size(), 1);
        // The parentheses around the Json value are needed: the preprocessor would otherwise split
        // the macro's argument at the comma inside the braces.
        QVERIFY(debug.countryYesLastWorkerResponse == (Json{{"ok", true}}));
        // A JSON string instead of an object must still produce a usable record: the mode falls
        // back to "disabled", the switches are off, the job list is empty and an unknown count
        // reads as 0.
        const OwnerGlobalControls empty = OwnerGlobalControls::fromMap(Json("nothing"));
        QCOMPARE(empty.supportAiProviderMode, QStringLiteral("disabled"));
        QVERIFY(!empty.countryYesEnabled && !empty.supportAiSuggestionEnabled && empty.countryYesRecentJobs.isEmpty());
        QCOMPARE(empty.relanceCount("pending_count"), qint64(0));
        // Only a JSON true switches the flag on. The text "true" does not, unlike the counts,
        // where numbers written as text are accepted.
        QCOMPARE(OwnerGlobalControls::fromMap(parsed(R"({"country_yes_enabled":"true","country_yes_last_error":"  "})")).countryYesEnabled, false);
    }

    // The mode is trimmed and lowered before it is compared, so " Disabled " counts as "disabled".
    // That mode forces both AI switches off; the other two modes let the requested values through.
    void copyWithMode_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("switchesOn");
        QTest::newRow("Disabled in capitals with blanks") << " Disabled " << "disabled" << false;
        QTest::newRow("OpenAI") << "OpenAI" << "openai" << true;
        QTest::newRow("internal") << "stub" << "stub" << true;
    }
    void copyWithMode() {
        QFETCH(QString, mode);
        QFETCH(QString, expected);
        QFETCH(bool, switchesOn);
        // Every row asks for both switches on, so a false in the copy can only come from the mode.
        // Fields left unset in the changes keep the value of the base record.
        OwnerGlobalControls::Changes changes;
        changes.supportAiProviderMode = mode;
        changes.supportAiSuggestionEnabled = true;
        changes.supportAiAutopilotEnabled = true;
        // The base carries a true and a 4 so that a field lost in copying would show: an empty
        // answer reads countryYesEnabled as false.
        const OwnerGlobalControls base = OwnerGlobalControls::fromMap(parsed(R"({"country_yes_enabled":true,"pending_country_yes_jobs":4})"));
        const OwnerGlobalControls copy = base.copyWith(changes);
        QCOMPARE(copy.supportAiProviderMode, expected);
        QCOMPARE(copy.supportAiSuggestionEnabled, switchesOn);
        QCOMPARE(copy.supportAiAutopilotEnabled, switchesOn);
        // Everything else is copied.
        QVERIFY(copy.countryYesEnabled);
        QCOMPARE(copy.pendingCountryYesJobs, qint64(4));
    }

    // The written text shows what saving fills in or leaves out. An absent id is left out
    // altogether, a blank or absent channel becomes "whatsapp", an absent scope becomes
    // "button_only", and metadata that is not an object becomes {}. The profile's label is read
    // from the row but not written back.
    void ruleMaps_data() {
        QTest::addColumn<QString>("row");
        QTest::addColumn<bool>("active");
        QTest::addColumn<qint64>("order");
        QTest::addColumn<QString>("written");
        // The code " c " is trimmed to "c", the text "12" becomes the number 12, and a missing
        // is_active means inactive.
        QTest::newRow("no id, no is_active, text order")
            << R"({"code":" c ","label":"L","trigger_value":"OUI","sort_order":"12","channel":" "})" << false << qint64(12)
            << R"({"code":"c","label":"L","trigger_value":"OUI","match_scope":"button_only","response_profile_code":"","is_active":false,"sort_order":12,"channel":"whatsapp","metadata":{}})";
        // The order "abc" does not parse and becomes 0, while the id and the metadata object pass
        // through unchanged.
        QTest::newRow("id, unparsable order, fraction")
            << R"({"id":"r-1","is_active":true,"sort_order":"abc","match_scope":"button_or_text","metadata":{"k":1},"response_profile_label":"P"})"
            << true << qint64(0)
            << R"({"id":"r-1","code":"","label":"","trigger_value":"","match_scope":"button_or_text","response_profile_code":"","is_active":true,"sort_order":0,"channel":"whatsapp","metadata":{"k":1}})";
        // The text "true" does not activate a rule, 12.7 is cut to 12, and the array under
        // metadata is replaced by an empty object.
        QTest::newRow("number truncated, active only for true") << R"({"sort_order":12.7,"is_active":"true","metadata":[1]})" << false
                                                              << qint64(12)
                                                              << R"({"code":"","label":"","trigger_value":"","match_scope":"button_only","response_profile_code":"","is_active":false,"sort_order":12,"channel":"whatsapp","metadata":{}})";
    }
    // The maps are compared as dumped text so that the order of keys counts, which comparing
    // parsed objects need not show. The expected text is parsed and dumped as well, so its spacing
    // plays no part.
    void ruleMaps() {
        QFETCH(QString, row);
        QFETCH(bool, active);
        QFETCH(qint64, order);
        QFETCH(QString, written);
        const OwnerWhatsAppInboundRule rule = OwnerWhatsAppInboundRule::fromMap(parsed(row));
        QCOMPARE(rule.isActive, active);
        QCOMPARE(rule.sortOrder, order);
        // Keys in the backend's order.
        QCOMPARE(QString::fromStdString(rule.toSaveMap().dump()), QString::fromStdString(parsed(written).dump()));
    }

    // A missing description is written as an explicit null, whereas a missing id is left out of
    // the map. A blank action kind becomes "noop" and a missing config becomes {}. The second row
    // shows that the config is written as it came: "ALL" keeps its capitals even though the text
    // fields around it are trimmed.
    void profileMaps_data() {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("written");
        QTest::newRow("blank kind, no description")
            << R"({"code":"p","label":"P","action_kind":" ","is_active":true,"sort_order":10})"
            << R"({"code":"p","label":"P","description":null,"action_kind":"noop","config":{},"is_active":true,"sort_order":10})";
        QTest::newRow("quick reply with id")
            << R"({"id":"p-1","code":"q","label":"Q","description":" Merci ","action_kind":"quick_reply_shortcut","config":{"shortcut":"merci","channel":"ALL"}})"
            << R"({"id":"p-1","code":"q","label":"Q","description":"Merci","action_kind":"quick_reply_shortcut","config":{"shortcut":"merci","channel":"ALL"},"is_active":false,"sort_order":0})";
    }
    // Reads a row and writes it back, comparing the dumped text so that a changed key order fails
    // as well as a changed value.
    void profileMaps() {
        QFETCH(QString, row);
        QFETCH(QString, written);
        const OwnerWhatsAppInboundResponseProfile profile = OwnerWhatsAppInboundResponseProfile::fromMap(parsed(row));
        QCOMPARE(QString::fromStdString(profile.toSaveMap().dump()), QString::fromStdString(parsed(written).dump()));
    }

    // The config keeps its raw values, so cleaning happens in these getters: " stop " is trimmed
    // and "Visitors" is lowered on reading. A config that is not an object has no shortcut, and
    // its channel falls back to "all".
    void quickReplyConfig() {
        const auto profile = OwnerWhatsAppInboundResponseProfile::fromMap(parsed(R"({"config":{"shortcut":" stop ","channel":"Visitors"}})"));
        QCOMPARE(profile.quickReplyShortcut().value_or(QString()), QStringLiteral("stop"));
        QCOMPARE(profile.quickReplyChannel(), QStringLiteral("visitors"));
        const auto bare = OwnerWhatsAppInboundResponseProfile::fromMap(parsed(R"({"config":"x"})"));
        QVERIFY(!bare.quickReplyShortcut());
        QCOMPARE(bare.quickReplyChannel(), QStringLiteral("all"));
    }

    // The fallback's rows: one item per channel and shortcut ignoring case (the first wins), none
    // without a shortcut; the preview is the body, else the content.
    void catalogueDedupe() {
        // Five elements give two items. "STOP" has no channel and so counts as "all"; "stop" on
        // "ALL" is then the same pair and is dropped with its body "autre". The blank shortcut and
        // the bare 7 are dropped too. "stop" on "visitors" is another pair and stays. The null
        // body of the first row lets its content "Arrêt" become the preview.
        const OwnerQuickReplyCatalog catalog = ownerQuickReplyCatalogFromRows(owner_records::coerceMapList(parsed(
            R"([{"shortcut":"STOP","body":null,"content":"Arrêt"},{"shortcut":"stop","channel":"ALL","body":"autre"},
                {"shortcut":"  ","content":"vide"},{"shortcut":"stop","channel":"visitors","body":"Visiteurs"},7])")));
        QCOMPARE(catalog.size(), 2);
        QCOMPARE(catalog[0].shortcut, QStringLiteral("STOP"));
        QCOMPARE(catalog[0].channel, QStringLiteral("all"));
        QCOMPARE(catalog[0].contentPreview, QStringLiteral("Arrêt"));
        QCOMPARE(catalog[1].channel, QStringLiteral("visitors"));
    }

    // Stored text is trimmed and lowered before it is matched. Whatever is not a known state, the
    // empty text included, becomes "collapsed".
    void visibility_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("state");
        QTest::newRow("Hidden with blanks") << " Hidden " << "hidden";
        QTest::newRow("EXPANDED") << "EXPANDED" << "expanded";
        QTest::newRow("another word") << "ouvert" << "collapsed";
        QTest::newRow("empty") << "" << "collapsed";
    }
    void visibility() {
        QFETCH(QString, stored);
        QFETCH(QString, state);
        QCOMPARE(OwnerControlsVisibilityState::normalize(stored), state);
        // A QString column cannot carry an absent value, so nullopt is checked here, next to the
        // rows, and must give the same state as the empty text.
        QCOMPARE(OwnerControlsVisibilityState::normalize(std::nullopt), QStringLiteral("collapsed"));
    }
};

// The owner's operations on the tray's controller against the stand-in: the controls' load and
// save, the section's stored visibility, the inbound drafts and their saves.
class OwnerControlsTest final : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this once before the first test of the class, so the setting is in place
    // before a fixture is built.
    void initTestCase() { debuglog::setEchoToStderr(false); }

    // The seeded controls: counts from both places, the jobs, the masked token, the drafts and
    // the catalogue of the workspace's quick replies; then the robot status of the conversation.
    void loadReadsTheSeed() {
        OwnerFixture fx;
        // The id is set before the load because the robot status belongs to a loaded conversation.
        // The single status call counted below is the one that follows the controls.
        fx.controller.loadedConversationId = QString::fromLatin1(SendFixture::whatsapp);
        // The false means unforced. The first such load still goes out, since the controller holds
        // nothing yet.
        fx.loadControls(false);
        QVERIFY(fx.controller.ownerControls && fx.controller.ownerControlsEdit);
        // This refers to the record held by the controller, which a later load or save may
        // replace, so it is read only before the next call.
        const OwnerGlobalControls &c = *fx.controller.ownerControls;
        QVERIFY(c.countryYesEnabled);
        QCOMPARE(c.pendingCountryYesJobs, qint64(3));
        QCOMPARE(c.countryYesSentJobs, qint64(5));
        QCOMPARE(c.countryYesSkippedJobs, qint64(2)); // only in the debug counts
        QCOMPARE(c.countryYesDuePendingJobs, qint64(2));
        QCOMPARE(c.countryYesRecentJobs.size(), 12);
        QCOMPARE(c.supportAiProviderMode, QStringLiteral("stub"));
        QVERIFY(c.countryYesWorkerTokenConfigured);
        QVERIFY(!c.workerTokenMasked.isEmpty());
        QCOMPARE(c.relanceCount("sent_count"), qint64(27));
        // The URL field is filled from the loaded controls. It is a separate text that the owner
        // edits, and a save reads it from there.
        QCOMPARE(fx.controller.workerUrlEdit, QStringLiteral("https://worker.kavelin.test/country-yes"));
        QCOMPARE(fx.controller.whatsappInboundProfileDrafts.size(), 4);
        QCOMPARE(fx.controller.whatsappInboundRuleDrafts.size(), 2);
        QCOMPARE(fx.controller.whatsappInboundRuleCount, qint64(2));
        QVERIFY(fx.controller.whatsappInboundSourceLoaded);
        QVERIFY(!fx.controller.whatsappInboundQuickReplyCatalog.isEmpty());
        QVERIFY(!fx.controller.ownerControlsLoading);
        QCOMPARE(fx.statusCalls(), 1);
        // Held without error: an unforced load asks nothing.
        fx.loadControls(false);
        QCOMPARE(fx.ownerCalls("owner_global_controls_v1"), 1);
    }

    // The catalogue: an answer without its key reads the quick-replies view; an empty list under
    // the key stands.
    void catalogueFallback() {
        OwnerFixture fx;
        // The switch makes the server leave the catalogue key out of its answer, which is what
        // sends the client to the view.
        fx.setSwitch(sw::kOmitCatalog);
        fx.loadControls();
        // The number of reads is kept so that the second half can show that it has not grown.
        const int reads = int(fx.server->requestsTo(QStringLiteral("/rest/v1/quick_replies_with_media_v1")).size());
        QCOMPARE(reads, 1);
        const OwnerQuickReplyCatalog &catalog = fx.controller.whatsappInboundQuickReplyCatalog;
        QVERIFY(std::any_of(catalog.begin(), catalog.end(), [](const auto &item) { return item.shortcut == QLatin1String("merci"); }));
        // With the table emptied and the key back in the answer, the server sends an empty list.
        // That list must be taken as the answer and not as a missing key, so the catalogue ends up
        // empty and the view is not read again.
        fx.server->setTable(QStringLiteral("quick_replies"), Json::array(), QStringLiteral("chat"));
        fx.setSwitch(sw::kOmitCatalog, false);
        // Called without an argument, the helper loads again even though controls are already
        // held; an unforced load would ask nothing and leave the old catalogue in place.
        fx.loadControls();
        QVERIFY(fx.controller.whatsappInboundQuickReplyCatalog.isEmpty());
        QCOMPARE(int(fx.server->requestsTo(QStringLiteral("/rest/v1/quick_replies_with_media_v1")).size()), reads);
    }

    // Not the owner here: nothing is asked. The server's refusal of an owner the client believes
    // in reaches the controller as its text; the controls held so far stay.
    void ownerGateAndRefusal() {
        // Two answers to who is the owner are kept apart here: the constructor's argument settles
        // the server's, and the owner flag settles the client's. Setting them differently reaches
        // the server's refusal, which the client's own test would otherwise prevent.
        OwnerFixture fx(false);
        fx.owner = false;
        fx.loadControls();
        // A count of 0 shows that the client's test comes before the request, not after its
        // answer.
        QCOMPARE(fx.ownerCalls("owner_global_controls_v1"), 0);
        fx.owner = true;
        fx.loadControls();
        QCOMPARE(shown(fx.controller.ownerControlsError), QStringLiteral("permission denied for function owner_global_controls_v1"));
        // No controls had been held before the refusal, so there are still none, and the loading
        // flag must be down again after the error.
        QVERIFY(!fx.controller.ownerControls);
        QVERIFY(!fx.controller.ownerControlsLoading);
    }

    // The 3 in the second notice is the number of pending jobs in the seed. A save without
    // cancelling leaves that sentence out.
    void saveNotices_data() {
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("notice");
        QTest::newRow("save") << false << "Contrôles globaux enregistrés.";
        QTest::newRow("switch off and cancel the jobs") << true << "Contrôles globaux enregistrés. Jobs OUI annulés : 3.";
    }
    // "Enregistrer" and "Désactiver et annuler les jobs": one request each, keys in order, the
    // answer replacing both copies.
    void saveNotices() {
        QFETCH(bool, cancel);
        QFETCH(QString, notice);
        OwnerFixture fx;
        TrayWindow window;
        fx.loadControls();
        // The setter changes only the working copy; the server learns of it with the save that
        // follows.
        if (cancel) Owner::setCountryYesEnabled(fx.controller, false);
        // The blanks around the URL must be gone both from the request and, once the answer is in,
        // from the edit field.
        fx.controller.workerUrlEdit = QStringLiteral("  https://worker.kavelin.test/v2  ");
        fx.run(Owner::saveOwnerGlobalControls(fx.controller, cancel, window.content, {}, {}));
        QCOMPARE(fx.ownerCalls("owner_set_global_controls_v1"), 1);
        const Json sent = fx.lastParams("owner_set_global_controls_v1");
        // Collecting the keys by iteration checks their order. An alphabetical map would put
        // p_cancel_pending_country_yes before p_country_yes_enabled and fail the comparison.
        QStringList keys;
        for (auto it = sent.begin(); it != sent.end(); ++it) keys.append(QString::fromStdString(it.key()));
        QCOMPARE(keys, (QStringList{"p_country_yes_enabled", "p_cancel_pending_country_yes", "p_support_ai_provider_mode",
                                    "p_support_ai_suggestion_enabled", "p_support_ai_autopilot_enabled",
                                    "p_support_ai_autopilot_delay_seconds", "p_country_yes_worker_url"}));
        QVERIFY(sent["p_country_yes_enabled"] == Json(!cancel));
        QVERIFY(sent["p_cancel_pending_country_yes"] == Json(cancel));
        QVERIFY(sent["p_country_yes_worker_url"] == Json("https://worker.kavelin.test/v2"));
        QCOMPARE(window.snack(), notice);
        QCOMPARE(fx.controller.ownerControls->countryYesEnabled, !cancel);
        // The seed has 3 pending jobs: cancelling brings them to 0, a plain save leaves them at 3.
        // The figure comes from the server's answer, as the client sets no count itself here.
        QCOMPARE(fx.controller.ownerControls->pendingCountryYesJobs, qint64(cancel ? 0 : 3));
        QCOMPARE(fx.controller.workerUrlEdit, QStringLiteral("https://worker.kavelin.test/v2"));
        QVERIFY(!fx.controller.ownerControlsSaving);
    }

    void saveRefusals_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("notice");
        QTest::newRow("plain http is not sent") << "http://worker.test" << false
                                                << "Enregistrement impossible : L’URL du worker doit commencer par https://.";
        QTest::newRow("no host") << "https://" << false << "Enregistrement impossible : L’URL du worker doit commencer par https://.";
        QTest::newRow("cleared") << "  " << true << "Contrôles globaux enregistrés.";
    }
    void saveRefusals() {
        QFETCH(QString, url);
        QFETCH(bool, sent);
        QFETCH(QString, notice);
        OwnerFixture fx;
        TrayWindow window;
        fx.loadControls();
        fx.controller.workerUrlEdit = url;
        fx.run(Owner::saveOwnerGlobalControls(fx.controller, false, window.content, {}, {}));
        // For a refused URL the count must be 0, which shows that the check runs before anything
        // is sent.
        QCOMPARE(fx.ownerCalls("owner_set_global_controls_v1"), sent ? 1 : 0);
        QCOMPARE(window.snack(), notice);
        // A refused URL keeps the working copy for another try.
        if (!sent) QCOMPARE(fx.controller.workerUrlEdit, url);
    }

    // The stand-in checks the address too: a plain-http URL sent around the client is refused and
    // changes nothing.
    void standinRefusesAPlainUrl() {
        OwnerFixture fx;
        // The parameters go straight to the client's call and so skip the check made by the save
        // operation. Only the server is left to refuse the http address.
        Json params{{"p_country_yes_enabled", true},        {"p_cancel_pending_country_yes", false},
                    {"p_support_ai_provider_mode", "stub"}, {"p_support_ai_suggestion_enabled", true},
                    {"p_support_ai_autopilot_enabled", false}, {"p_support_ai_autopilot_delay_seconds", 300},
                    {"p_country_yes_worker_url", "http://worker.test"}};
        // This stays empty when nothing is thrown, so the comparison below also fails if the
        // server accepts the URL.
        QString code;
        try {
            fx.value(fx.client->rpcAnswer(QStringLiteral("owner_set_global_controls_v1"), params));
        } catch (const supabase::PostgrestException &e) {
            code = e.code + QLatin1Char(' ') + e.message;
        }
        QCOMPARE(code, QStringLiteral("22023 WORKER_URL_MUST_BE_HTTPS"));
        // The table still has to hold the seeded URL, which shows that the refusal came before any
        // write.
        QCOMPARE(QString::fromStdString(fx.table("owner_global_controls")[0].value("country_yes_worker_url", std::string())),
                 QStringLiteral("https://worker.kavelin.test/country-yes"));
    }

    // The server refuses a save by someone it does not count as the owner: a notice and the error
    // line, the working copy kept.
    void serverRefusesANonOwnerSave() {
        OwnerFixture fx;
        TrayWindow window;
        // The controls are loaded while the server still accepts the owner, so that there is a
        // working copy to lose.
        fx.loadControls();
        // The condition matches every row, so no agent keeps the owner role. The client's own test
        // is not touched by this, and the save is therefore still sent and refused by the server.
        fx.server->updateRows(QStringLiteral("agents"), [](const Json &) { return true; }, Json{{"role", "agent"}}, QStringLiteral("chat"));
        fx.run(Owner::saveOwnerGlobalControls(fx.controller, false, window.content, {}, {}));
        QCOMPARE(window.snack(), QStringLiteral("Enregistrement impossible : permission denied for function owner_set_global_controls_v1"));
        QCOMPARE(shown(fx.controller.ownerControlsError), QStringLiteral("permission denied for function owner_set_global_controls_v1"));
        QVERIFY(fx.controller.ownerControlsEdit);
    }

    // A save that turns the AI off empties the suggestions and says why.
    void saveTurningSuggestionsOff() {
        OwnerFixture fx;
        // The suggestions have to be loaded first: an empty list after the save proves something
        // only if there were 3 before it.
        fx.load(SendFixture::whatsapp);
        QCOMPARE(fx.controller.suggestions.size(), 3);
        fx.loadControls();
        // Choosing "disabled" turns the suggestion switch off in the working copy at once, before
        // the save.
        Owner::setSupportAiProviderMode(fx.controller, QStringLiteral("disabled"));
        QVERIFY(!fx.controller.ownerControlsEdit->supportAiSuggestionEnabled);
        // The null pointer stands where other tests pass the window's content: the save must work
        // without a place to show its notice.
        fx.run(Owner::saveOwnerGlobalControls(fx.controller, false, nullptr, {}, {}));
        QVERIFY(fx.controller.suggestions.isEmpty());
        QCOMPARE(shown(fx.controller.disabledNotice), QStringLiteral("Le mode Support AI est globalement désactivé."));
        // And the function now answers disabled.
        fx.load(SendFixture::whatsapp);
        QCOMPARE(shown(fx.controller.disabledNotice), QStringLiteral("Le mode Support AI est globalement désactivé."));
    }

    // The new key wins by being present, not by being valid: "ouvert" gives "collapsed" even
    // though the older flag false alone would give "expanded". The older flag says whether the
    // section was collapsed, so false maps to "expanded" and true to "collapsed".
    void preferences_data() {
        QTest::addColumn<QString>("stored");     // "-": absent
        QTest::addColumn<QString>("olderFlag");  // "-": absent
        QTest::addColumn<QString>("visibility");
        QTest::newRow("stored Hidden") << " Hidden " << "-" << "hidden";
        QTest::newRow("stored word unknown") << "ouvert" << "false" << "collapsed";
        QTest::newRow("older flag false") << "-" << "false" << "expanded";
        QTest::newRow("older flag true") << "-" << "true" << "collapsed";
        QTest::newRow("nothing stored") << "-" << "-" << "collapsed";
    }
    // The stored visibility, read once per controller, from the older flag when the new key is
    // absent; a change writes the new key and drops the older one.
    void preferences() {
        QFETCH(QString, stored);
        QFETCH(QString, olderFlag);
        QFETCH(QString, visibility);
        OwnerFixture fx;
        // A key is written only when its column is not "-", because an empty text would itself be
        // a stored value and not an absent one.
        if (stored != QLatin1String("-")) fx.preferences->setString(QStringLiteral("kavelin_owner_controls_visibility_v2"), stored);
        if (olderFlag != QLatin1String("-"))
            fx.preferences->setBool(QStringLiteral("kavelin_owner_controls_collapsed_v1"), olderFlag == QLatin1String("true"));
        Owner::hydrateOwnerControlsUiPrefs(fx.controller, {}, {});
        QCOMPARE(fx.controller.ownerControlsVisibility, visibility);
        QVERIFY(fx.controller.ownerControlsPrefsHydrated);
        // The stored value is changed behind the controller's back. The second hydration must
        // leave the visibility as it was, since the first one has already raised the hydrated
        // flag.
        fx.preferences->setString(QStringLiteral("kavelin_owner_controls_visibility_v2"), QStringLiteral("expanded"));
        Owner::hydrateOwnerControlsUiPrefs(fx.controller, {}, {});
        QCOMPARE(fx.controller.ownerControlsVisibility, visibility);
        // The state is cleaned before use: " HIDDEN" has to become "hidden" both in the controller
        // and in the stored preference.
        Owner::setOwnerControlsVisibilityState(fx.controller, QStringLiteral(" HIDDEN"), {}, {});
        QCOMPARE(fx.controller.ownerControlsVisibility, QStringLiteral("hidden"));
        QCOMPARE(fx.preferences->getString(QStringLiteral("kavelin_owner_controls_visibility_v2")).value_or(QString()),
                 QStringLiteral("hidden"));
        QVERIFY(!fx.preferences->getBool(QStringLiteral("kavelin_owner_controls_collapsed_v1")));
    }

    // For someone who is not the owner, neither call has an effect. The stored "hidden" is not
    // read, so the controller stays "collapsed", and "expanded" is not written over it. The
    // hydrated flag stays down, so the single read is not used up.
    void preferencesNotTheOwner() {
        OwnerFixture fx;
        fx.owner = false;
        fx.preferences->setString(QStringLiteral("kavelin_owner_controls_visibility_v2"), QStringLiteral("hidden"));
        Owner::hydrateOwnerControlsUiPrefs(fx.controller, {}, {});
        Owner::setOwnerControlsVisibilityState(fx.controller, QStringLiteral("expanded"), {}, {});
        QCOMPARE(fx.controller.ownerControlsVisibility, QStringLiteral("collapsed"));
        QVERIFY(!fx.controller.ownerControlsPrefsHydrated);
        QCOMPARE(fx.preferences->getString(QStringLiteral("kavelin_owner_controls_visibility_v2")).value_or(QString()),
                 QStringLiteral("hidden"));
    }

    // New drafts: codes on the clock, orders after the drafts, the default profile and shortcut.
    void draftDefaults() {
        // Nothing is loaded here, so rules, profiles and catalogue start empty and the built-in
        // defaults show. With no profile to choose from, a new rule names "country_sequence".
        OwnerFixture fx;
        ChatUiAiFeedbackController &c = fx.controller;
        Owner::addWhatsAppInboundRule(c);
        QCOMPARE(c.whatsappInboundRuleDrafts.last().responseProfileCode, QStringLiteral("country_sequence"));
        // The code is built from the fixture's clock, not the system's, which is why the exact
        // value can be compared.
        QCOMPARE(c.whatsappInboundRuleDrafts.last().code, QStringLiteral("rule_") + QString::number(fx.clock.now().millis()));
        Owner::addWhatsAppInboundRule(c);
        Owner::addWhatsAppInboundRule(c);
        Owner::addWhatsAppInboundRule(c);
        // This refers to an element inside the list and would dangle if the list grew, so it is
        // used before the rules change again. The fourth rule has order 40, ten for each draft
        // including itself.
        const OwnerWhatsAppInboundRule &fourth = c.whatsappInboundRuleDrafts.last();
        QCOMPARE(fourth.sortOrder, qint64(40));
        QCOMPARE(fourth.label, QStringLiteral("Nouvelle règle"));
        QCOMPARE(fourth.triggerValue, QStringLiteral("OUI"));
        QCOMPARE(fourth.matchScope, QStringLiteral("button_only"));
        // A new draft has no id, and it carries no profile label.
        QVERIFY(fourth.isActive && !fourth.id && !fourth.responseProfileLabel);

        Owner::addWhatsAppInboundResponseProfile(c);
        // This one is a copy and not a reference, because the profile list is replaced further
        // down and the value is still needed there. With an empty catalogue there is no shortcut
        // to offer, so the draft starts as "noop" with an empty config.
        const OwnerWhatsAppInboundResponseProfile first = c.whatsappInboundProfileDrafts.first();
        QCOMPARE(first.sortOrder, qint64(10));
        QCOMPARE(first.actionKind, QStringLiteral("noop"));
        QVERIFY(first.config == Json::object());
        // Every profile inactive: the first with a code.
        OwnerWhatsAppInboundResponseProfile blank = first, named = first;
        blank.code = QStringLiteral("  ");
        blank.isActive = false;
        named.code = QStringLiteral("promo");
        named.isActive = false;
        c.whatsappInboundProfileDrafts = {blank, named};
        // Neither profile is active, so the choice falls to the first one with a code. The blank
        // code is passed over and "promo" is taken.
        QCOMPARE(c.defaultWhatsAppInboundResponseProfileCode(), QStringLiteral("promo"));
        // When no profile is active the list returns them all: 2 here, although both are switched
        // off.
        QCOMPARE(c.activeWhatsAppInboundResponseProfiles().size(), 2);
        // The catalogue's stop_ack, spelt as stored, else its first shortcut.
        c.whatsappInboundQuickReplyCatalog = ownerQuickReplyCatalogFromRows(
            owner_records::coerceMapList(parsed(R"([{"shortcut":"merci"},{"shortcut":" STOP_ACK "}])")));
        Owner::addWhatsAppInboundResponseProfile(c);
        // "STOP_ACK" is preferred although "merci" comes first in the catalogue. It is matched
        // without regard to case, and the draft keeps the catalogue's capitals with the blanks
        // trimmed.
        QCOMPARE(c.whatsappInboundProfileDrafts.last().actionKind, QStringLiteral("quick_reply_shortcut"));
        QVERIFY(c.whatsappInboundProfileDrafts.last().config == (Json{{"shortcut", "STOP_ACK"}, {"channel", "all"}}));
        // The order follows the number of drafts and not the highest order. Both profiles in the
        // list are copies with order 10, and the third still gets 30, where highest plus ten would
        // give 20.
        QCOMPARE(c.whatsappInboundProfileDrafts.last().sortOrder, qint64(30));
        // Outside the list: nothing.
        Owner::removeWhatsAppInboundRuleAt(c, 9);
        // Positions 9 and -1 lie outside the lists, and both calls must return without touching
        // anything: 4 rules and 3 profiles remain.
        Owner::updateWhatsAppInboundResponseProfileAt(c, -1, first);
        QCOMPARE(c.whatsappInboundRuleDrafts.size(), 4);
        QCOMPARE(c.whatsappInboundProfileDrafts.size(), 3);
    }

    // Each row is one way through the save. The router function is tried first. If the backend
    // lacks it, the older function can still save the rules alone, with changed profiles kept as
    // drafts, unless a rule depends on a profile the backend has not got. An error other than a
    // missing function ends the save without a second attempt.
    void inboundSave_data() {
        QTest::addColumn<QString>("switches");  // router / legacy missing, refused
        QTest::addColumn<QString>("edit");      // none, label (a profile changed), newProfile (a rule names it)
        QTest::addColumn<QString>("notice");
        QTest::addColumn<int>("legacyCalls");
        QTest::addColumn<QString>("profileError");
        QTest::addColumn<QString>("ruleError");
        QTest::addColumn<bool>("routerAvailable");
        // Two wordings of the same trouble: this one is the client's own text for a missing
        // function, the next is the server's error. The rows show which of them ends up in which
        // error line.
        const QString router = QStringLiteral("La fonction owner_save_whatsapp_inbound_router_v1 est indisponible sur ce backend.");
        const QString missing = QStringLiteral("Could not find the function public.owner_save_whatsapp_inbound_router_v1 in the schema cache");
        QTest::newRow("router") << "" << "label" << "Profils et règles WhatsApp enregistrés." << 0 << "" << "" << true;
        QTest::newRow("no router, profiles unchanged")
            << "router" << "none" << "Règles WhatsApp enregistrées en mode de compatibilité." << 1 << "" << "" << false;
        QTest::newRow("no router, a profile changed")
            << "router" << "label" << "Règles WhatsApp enregistrées. Les profils restent en brouillon sur ce backend." << 1
            << router + " Les profils de réponse restent en brouillon." << "" << false;
        // No older call is made here: it takes the rules without the profiles, and would store a
        // rule that points to a profile the backend does not know.
        QTest::newRow("no router, a rule names a new profile")
            << "router" << "newProfile" << "Ce backend ne peut pas enregistrer les nouveaux profils liés aux règles." << 0 << router
            << missing << false;
        // The older function counts as called once although it fails, because requests are counted
        // and not successes. The notice shows the server's text, while the rule error shows the
        // client's wording.
        QTest::newRow("neither function")
            << "router,legacy" << "none"
            << "Impossible d’enregistrer les règles : Could not find the function public.owner_save_whatsapp_inbound_rules_v1 in the schema cache"
            << 1 << "" << "La fonction owner_save_whatsapp_inbound_rules_v1 est indisponible sur ce backend." << false;
        const QString badId = QStringLiteral("invalid input syntax for type uuid: \"r-1\"");
        // The server rejects the whole request, so the same text lands in both error lines. The
        // router still counts as available: it answered, even if with an error.
        QTest::newRow("an id that is no uuid") << "" << "badId" << "Impossible d’enregistrer les profils et règles : " + badId << 0
                                               << badId << badId << true;
        QTest::newRow("refused, naming the function: no fallback")
            << "refused" << "none"
            << "Impossible d’enregistrer les profils et règles : permission denied for function owner_save_whatsapp_inbound_router_v1"
            << 0 << "permission denied for function owner_save_whatsapp_inbound_router_v1"
            << "permission denied for function owner_save_whatsapp_inbound_router_v1" << true;
    }
    // The router save and its compatibility path, by what the backend offers and what changed.
    void inboundSave() {
        QFETCH(QString, switches);
        QFETCH(QString, edit);
        QFETCH(QString, notice);
        QFETCH(int, legacyCalls);
        QFETCH(QString, profileError);
        QFETCH(QString, ruleError);
        QFETCH(bool, routerAvailable);
        OwnerFixture fx;
        TrayWindow window;
        fx.loadControls();
        ChatUiAiFeedbackController &c = fx.controller;
        // The switches are set after the load, so every row starts from the same seeded drafts.
        // They are matched by substring, which lets "router,legacy" set two of them.
        if (switches.contains(QLatin1String("router"))) fx.setSwitch(sw::kRouterMissing);
        if (switches.contains(QLatin1String("legacy"))) fx.setSwitch(sw::kLegacyMissing);
        if (switches.contains(QLatin1String("refused"))) fx.setSwitch(sw::kSaveRefused);
        // Drafts are edited as a copy that is put back by position. This one changes the trigger
        // from "Merci" to "Merci beaucoup", which later tells whether the rules were stored.
        OwnerWhatsAppInboundRule rule = c.whatsappInboundRuleDrafts[1];
        rule.triggerValue = QStringLiteral("Merci beaucoup");
        Owner::updateWhatsAppInboundRuleAt(c, 1, rule);
        if (edit == QLatin1String("label")) {
            OwnerWhatsAppInboundResponseProfile profile = c.whatsappInboundProfileDrafts[0];
            profile.label = QStringLiteral("Séquence du pays");
            Owner::updateWhatsAppInboundResponseProfileAt(c, 0, profile);
        } else if (edit == QLatin1String("badId")) {
            // The same copy is changed further, so that putting it back a second time keeps the
            // new trigger value as well.
            rule.id = QStringLiteral("r-1");
            Owner::updateWhatsAppInboundRuleAt(c, 1, rule);
        } else if (edit == QLatin1String("newProfile")) {
            Owner::addWhatsAppInboundResponseProfile(c);
            // The rule takes its code from the profile just added, which exists only as a draft.
            // This is the link that rules out saving the rules alone.
            rule.responseProfileCode = c.whatsappInboundProfileDrafts.last().code;
            Owner::updateWhatsAppInboundRuleAt(c, 1, rule);
        }
        // A copy is taken after the edits and before the save, because a failed save must leave
        // the drafts as the owner left them and not as the server last sent them.
        const OwnerInboundProfiles draftsBefore = c.whatsappInboundProfileDrafts;
        fx.run(Owner::saveWhatsAppInboundRouter(c, window.content, {}, {}));
        QCOMPARE(window.snack(), notice);
        QCOMPARE(fx.ownerCalls("owner_save_whatsapp_inbound_rules_v1"), legacyCalls);
        QCOMPARE(shown(c.whatsappInboundProfileError), profileError);
        QCOMPARE(shown(c.whatsappInboundRuleError), ruleError);
        QCOMPARE(c.whatsappInboundRouterAvailable, routerAvailable);
        QVERIFY(!c.whatsappInboundSaving);
        // Success is read off the notice. The two compatibility notices begin with "Règles
        // WhatsApp enregistrées" and the full save with "Profils", while the failures begin with
        // "Impossible" or "Ce backend".
        const bool rulesSaved = notice.startsWith(QStringLiteral("Règles WhatsApp enregistrées")) || notice.startsWith(QLatin1String("Profils"));
        const Json stored = fx.table("whatsapp_inbound_rules");
        QCOMPARE(rows_text(stored, 1, "trigger_value"), rulesSaved ? QStringLiteral("Merci beaucoup") : QStringLiteral("Merci"));
        // Only the row with a changed profile and no router gets here: its notice speaks of drafts
        // and the older function was called once.
        if (legacyCalls == 1 && notice.contains(QLatin1String("brouillon"))) {
            // The profiles stay drafts, the backend's unchanged.
            QCOMPARE(c.whatsappInboundProfileDrafts[0].label, QStringLiteral("Séquence du pays"));
            QCOMPARE(rows_text(fx.table("whatsapp_inbound_response_profiles"), 0, "label"), QStringLiteral("Séquentiel par pays"));
        }
        if (!rulesSaved) QCOMPARE(serializeOwnerProfileDrafts(c.whatsappInboundProfileDrafts), serializeOwnerProfileDrafts(draftsBefore));
        // The request's lists, the written maps in order.
        const Json sent = fx.lastParams("owner_save_whatsapp_inbound_router_v1");
        // This holds in every row, because the router function is asked first even where it turns
        // out to be missing or refuses.
        QCOMPARE(int(sent["p_rules"].size()), 2);
        // The label is there for display and is derived from the profile, so it must not travel
        // with the rule.
        QVERIFY(!sent["p_rules"][1].contains("response_profile_label"));
    }

    // A save's answer after the page went drops everything, and the page's state is untouched.
    void saveOutlivingItsController() {
        OwnerFixture fx;
        // The controller lives on the heap so that the test can destroy it during a save; the
        // fixture's own one lasts until the test ends. It therefore needs its own backend and
        // owner test before the load.
        auto controller = std::make_unique<ChatUiAiFeedbackController>();
        controller->setBackend(fx.client);
        controller->setOwnerTest([]() { return true; });
        fx.run(Owner::loadOwnerGlobalControls(*controller, {}, {}, true));
        QVERIFY(controller->ownerControls);
        // The save is started without waiting for its end, unlike the other tests, which run it to
        // completion. That leaves it pending when the controller is destroyed on the next line.
        auto running = fx.start(TrayFixture::ended(Owner::saveWhatsAppInboundRouter(*controller, nullptr, {}, {})));
        controller.reset();
        // The operation has to reach its end without the controller. Touching the destroyed object
        // while handling the answer is the failure this wait would bring out.
        QVERIFY(spinUntilOutbox([&] { return running->done; }));
        QVERIFY(!running->error);
    }

private:
    // A missing key gives an empty text, but the index is not checked and must lie within the
    // array. Being a plain private function and not a private slot, it is not run as a test.
    static QString rows_text(const Json &rows, int index, const char *key) {
        return QString::fromStdString(rows[std::size_t(index)].value(key, std::string()));
    }
};

// Both classes carry Q_OBJECT inside a .cpp file, so the generated moc source is included at the
// end, where the two definitions are complete.
KAVELIN_TEST(OwnerRecordsTest)
KAVELIN_TEST(OwnerControlsTest)
#include "owner_controls_test.moc"
