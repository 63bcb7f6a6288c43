/*
 * Loads and saves the owner's global controls and WhatsApp inbound lists through backend
 * functions, and keeps the section's stored visibility. A network operation asks the owner test,
 * marks the controller busy, awaits `callOwner`, takes the controller again from its handle, then
 * puts in either the answer or the error text. A global answer replaces the saved controls, the
 * working copy and the drafts together, while an inbound answer replaces the lists and leaves
 * unsaved global edits in place. After a global load or an inbound save, the conversation's robot
 * status is read again before the busy flag falls. The remaining methods are synchronous edits
 * that wait in the controller for a later save.
 */
#include "chat_page/chat_ui_ai_feedback_controller.h"

#include "plugin_api/preferences_store.h"
#include "supabase/query_builder.h"
#include "supabase/supabase_client.h"

#include <QUrl>
#include <algorithm>
#include <stdexcept>

namespace kavelin::message {

namespace ai_owner_detail {

using Controller = ChatUiAiFeedbackController;
using Ext = ChatUiAiFeedbackOwnerControlsExtension;
namespace support = ai_feedback_support;

// Holds the normalised visibility. It wins over `kCollapsedKey`, which is read only when this key
// is absent and is removed once this one has been written.
const QString kVisibilityKey = QStringLiteral("kavelin_owner_controls_visibility_v2");
const QString kCollapsedKey = QStringLiteral("kavelin_owner_controls_collapsed_v1");
// Takes profiles and rules together; `kLegacy` takes the rules alone and is called only when the
// backend reports the router missing.
const QString kRouter = QStringLiteral("owner_save_whatsapp_inbound_router_v1");
const QString kLegacy = QStringLiteral("owner_save_whatsapp_inbound_rules_v1");

QString describe(std::exception_ptr failure) { return support::describeFailure(failure); }

// Gives an owner call 20,000,000 microseconds, that is 20 seconds, before it counts as failed.
supabase::RpcOptions ownerOptions() {
    supabase::RpcOptions options;
    options.timeoutMicros = Controller::kCallTimeoutMicros;
    return options;
}

// The answer of a load or save, read, with the catalogue it brings (or the fallback's).
struct OwnerAnswer {
    OwnerGlobalControls controls;
    // Kept beside `controls` because the fallback may fill it when the answer has no catalogue.
    // The working copy receives this one; the saved controls keep the catalogue exactly as
    // answered.
    OwnerQuickReplyCatalog catalog;
    // True only when both list keys were in the answer, so an empty list sent by the server can be
    // told from a list it did not send.
    bool sourceLoaded = false;
    // The number of pending jobs the save cancelled; 0 when the answer holds no integer for it.
    qint64 cancelled = 0;
};

// The reply is taken by value, so the coroutine's frame keeps the data that `answer` is taken
// from.
Task<OwnerAnswer> readAnswer(supabase::SupabaseClient *backend, supabase::Answer reply) {
    // Not an object: read as an empty one.
    const json::View answer = reply.value.isObject() ? reply.value : json::View();
    OwnerAnswer read;
    read.controls = OwnerGlobalControls::fromMap(answer);
    read.catalog = read.controls.whatsappQuickReplyCatalog;
    read.sourceLoaded = answer.contains("whatsapp_inbound_response_profiles") && answer.contains("whatsapp_inbound_rules");
    read.cancelled = owner_records::integerOf(answer.member("pending_country_yes_cancelled")).value_or(0);
    // The second request is made only when the key itself is absent. An answer that carries an
    // empty catalogue is taken at its word and the catalogue stays empty.
    if (read.catalog.isEmpty() && !answer.contains("whatsapp_quick_reply_catalog"))
        read.catalog = co_await Ext::loadOwnerWhatsAppQuickReplyCatalogFallback(backend);
    co_return read;
}

// An owner call's answer, read, or the failure that stopped it.
struct OwnerCall {
    OwnerAnswer answer;
    // Null means that `answer` is filled. When it is set, `answer` still has its default values
    // and must not be applied.
    std::exception_ptr failure;
};

// Turns an exception into a value. C++ forbids `co_await` inside a catch handler, so callers that
// must await after a failure, as the router save does, need to handle it in ordinary code.
Task<OwnerCall> callOwner(supabase::SupabaseClient *backend, QString function, Json params) {
    OwnerCall call;
    try {
        // Thrown inside the try, so a missing client reaches the caller by the same path as a
        // failed call and is shown in the same way.
        if (!backend) throw std::runtime_error("backend client unavailable");
        supabase::Answer reply = co_await backend->rpcAnswer(function, params, ownerOptions());
        // Reading is covered by the try as well: an answer that cannot be read counts as a failed
        // call, and nothing of it is applied.
        call.answer = co_await readAnswer(backend, std::move(reply));
    } catch (...) {
        call.failure = std::current_exception();
    }
    co_return call;
}

OwnerGlobalControls::Changes withCatalog(const OwnerQuickReplyCatalog &catalog) {
    OwnerGlobalControls::Changes changes;
    changes.whatsappQuickReplyCatalog = catalog;
    return changes;
}

// Returned by value, so the caller's copy does not move with later edits; empty when the
// controller has no controls to edit.
std::optional<OwnerGlobalControls> workingCopy(const Controller &c) {
    const OwnerGlobalControls *controls = c.workingControls();
    return controls ? std::optional<OwnerGlobalControls>(*controls) : std::nullopt;
}

// The conversation whose robot status follows an owner change.
QString statusConversation(const Controller &c) {
    // The status on hold wins over the last suggestions load. With a status for A and a last load
    // for B the result is A; with no status it is B; with neither it is an empty string.
    if (c.countryYesStatus && !c.countryYesStatus->conversationId.isEmpty()) return c.countryYesStatus->conversationId;
    return c.loadedConversationId.value_or(QString());
}

// An inbound save's answer put in: the owner's unsaved global edits survive.
void applyInboundAnswer(Controller &c, const OwnerAnswer &answer) {
    // Taken before `ownerControls` is replaced, so the merge starts from what the owner had. If
    // autopilot was switched on but not saved, it stays on while both lists come from the answer.
    // Without a working copy, the answer is its own base.
    const OwnerGlobalControls previous = workingCopy(c).value_or(answer.controls);
    OwnerGlobalControls::Changes changes = withCatalog(answer.catalog);
    changes.whatsappInboundResponseProfiles = answer.controls.whatsappInboundResponseProfiles;
    changes.whatsappInboundRules = answer.controls.whatsappInboundRules;
    c.ownerControls = answer.controls;
    c.ownerControlsEdit = previous.copyWith(changes);
    c.whatsappInboundSourceLoaded = answer.sourceLoaded;
    // Both counts describe the lists the server answered with, not the drafts, which may grow or
    // shrink before the next save.
    c.whatsappInboundProfileCount = answer.controls.whatsappInboundResponseProfiles.size();
    c.whatsappInboundRuleCount = answer.controls.whatsappInboundRules.size();
    // Only the rule drafts are replaced here. The profile drafts are left to the callers, because
    // a save of the rules alone may have to keep them.
    c.whatsappInboundRuleDrafts = answer.controls.whatsappInboundRules;
    c.whatsappInboundQuickReplyCatalog = answer.catalog;
    // Raised whenever an answer replaces drafts, here and in `applyGlobalAnswer`, so an older
    // number marks drafts that have since been replaced.
    ++c.whatsappInboundDraftsGeneration;
}

// A load's or a global save's answer put in: the saved controls become the working copy, the
// worker address and every inbound draft.
void applyGlobalAnswer(Controller &c, const OwnerAnswer &answer) {
    c.ownerControls = answer.controls;
    c.ownerControlsEdit = answer.controls.copyWith(withCatalog(answer.catalog));
    // The address is edited as text of its own, apart from the working copy, and
    // `saveOwnerGlobalControls` reads it from here.
    c.workerUrlEdit = answer.controls.countryYesWorkerUrl;
    c.whatsappInboundProfileDrafts = answer.controls.whatsappInboundResponseProfiles;
    c.whatsappInboundRuleDrafts = answer.controls.whatsappInboundRules;
    c.whatsappInboundQuickReplyCatalog = answer.catalog;
    c.whatsappInboundProfileError.reset();
    c.whatsappInboundRuleError.reset();
    ++c.whatsappInboundDraftsGeneration;
}

// Keeps the order of the drafts. No drafts give an empty array rather than null, so the backend
// still receives a list.
Json savedMaps(const OwnerInboundRules &rules) {
    Json list = Json::array();
    for (const OwnerWhatsAppInboundRule &rule : rules) list.push_back(rule.toSaveMap());
    return list;
}

Json savedMaps(const OwnerInboundProfiles &profiles) {
    Json list = Json::array();
    for (const OwnerWhatsAppInboundResponseProfile &profile : profiles) list.push_back(profile.toSaveMap());
    return list;
}

QString unavailable(const QString &function) {
    return QStringLiteral("La fonction ") + function + QStringLiteral(" est indisponible sur ce backend.");
}

// The rules alone, on a backend without the router; true when saved.
Task<bool> saveRulesLegacy(Controller &controller, support::NoticeTarget target, Controller::IsShown isMounted,
                           bool keepProfileDrafts, Controller::Rebuild setState, QString successMessage) {
    // Asked again because the router call was awaited just before, and the test may now answer
    // differently.
    if (!controller.showOwnerControls()) co_return false;
    const std::shared_ptr<Controller::Handle> handle = controller.handle();
    Json params = Json::object();
    params["p_rules"] = savedMaps(controller.whatsappInboundRuleDrafts);
    const OwnerCall call = co_await callOwner(controller.backend(), kLegacy, params);
    const std::exception_ptr failure = call.failure;
    const OwnerAnswer &answer = call.answer;
    Controller *c = handle->controller;
    if (!c || !c->isActive(isMounted)) co_return false;
    if (failure) {
        const bool missing = support::isMissingRpcFunctionError(failure);
        const QString text = support::describeFailure(failure);
        c->safeSetState(setState, [c, missing, &text]() {
            // Remembered so that the next save that finds the router missing stops at its notice
            // instead of calling this function again. A successful load or router save sets it
            // back to true.
            if (missing) c->whatsappInboundLegacyRulesAvailable = false;
            c->whatsappInboundRuleError = missing ? unavailable(kLegacy) : text;
        }, isMounted);
        target.show(QStringLiteral("Impossible d’enregistrer les règles : ") + text);
        co_return false;
    }
    c->safeSetState(setState, [c, &answer, keepProfileDrafts]() {
        applyInboundAnswer(*c, answer);
        c->whatsappInboundLegacyRulesAvailable = true;
        c->whatsappInboundRuleError.reset();
        // This function does not send profiles. Changed profile drafts therefore stay, together
        // with the notice the caller put on them; unchanged ones can take the answer's list
        // without losing an edit.
        if (!keepProfileDrafts) {
            c->whatsappInboundProfileDrafts = answer.controls.whatsappInboundResponseProfiles;
            c->whatsappInboundProfileError.reset();
        }
    }, isMounted);
    // Forced, because a status already held without error would otherwise not be read again after
    // the rules have changed.
    co_await Ext::loadCountryYesConversationStatus(*c, statusConversation(*c), isMounted, setState, true);
    // The status load is another suspension, so the controller has to be taken from the handle
    // once more before the notice.
    c = handle->controller;
    if (!c || !c->isActive(isMounted)) co_return false;
    target.show(successMessage);
    co_return true;
}

} // namespace ai_owner_detail

namespace aod = ai_owner_detail;

Task<void> ChatUiAiFeedbackOwnerControlsExtension::loadOwnerGlobalControls(Controller &controller, Controller::IsShown isShown,
                                                                           Controller::Rebuild rebuild, bool forceRefresh) {
    if (!controller.showOwnerControls()) co_return;
    if (!forceRefresh && controller.ownerControls && !controller.ownerControlsLoading && !controller.ownerControlsError) co_return;
    // Held by value: the page, and its controller, may go while the answer is on its way.
    const std::shared_ptr<Controller::Handle> handle = controller.handle();
    controller.safeSetState(rebuild, [&controller]() {
        controller.ownerControlsLoading = true;
        controller.ownerControlsError.reset();
    }, isShown);
    const aod::OwnerCall call = co_await aod::callOwner(controller.backend(), QStringLiteral("owner_global_controls_v1"), Json::object());
    const std::exception_ptr failure = call.failure;
    const aod::OwnerAnswer &answer = call.answer;
    // The controller may have been destroyed during the await. From here on `controller` may
    // dangle, and only the pointer taken from the handle is used.
    Controller *c = handle->controller;
    // Tests only for disposal; whether the page is still shown is left to `safeSetState`, which
    // receives `isShown`.
    if (!c || !c->isActive()) co_return;
    if (failure) {
        const QString text = aod::describe(failure);
        c->safeSetState(rebuild, [c, &text]() {
            c->ownerControlsError = text;
            c->ownerControlsLoading = false;
        }, isShown);
        co_return;
    }
    c->safeSetState(rebuild, [c, &answer]() {
        aod::applyGlobalAnswer(*c, answer);
        // Set here and not in `applyGlobalAnswer`, so a global save leaves the source flag and the
        // counts as the last load or inbound save put them.
        c->whatsappInboundSourceLoaded = answer.sourceLoaded;
        // A load does not show which save functions exist, so both are presumed present until a
        // save finds one missing.
        c->whatsappInboundRouterAvailable = true;
        c->whatsappInboundLegacyRulesAvailable = true;
        c->whatsappInboundProfileCount = answer.controls.whatsappInboundResponseProfiles.size();
        c->whatsappInboundRuleCount = answer.controls.whatsappInboundRules.size();
    }, isShown);
    const QString conversation = aod::statusConversation(*c);
    // Awaited before the loading flag is cleared, so the section counts as loading until the
    // status is in too. With no known conversation the step is skipped.
    if (!conversation.isEmpty()) co_await loadCountryYesConversationStatus(*c, conversation, isShown, rebuild, true);
    c = handle->controller;
    if (c) c->safeSetState(rebuild, [c]() { c->ownerControlsLoading = false; }, isShown);
}

bool ChatUiAiFeedbackOwnerControlsExtension::isAcceptedWorkerUrl(const QString &url) {
    const QString trimmed = url.trimmed();
    if (trimmed.isEmpty()) return true;
    // Strict mode rejects a malformed address instead of repairing it. The scheme must then be
    // https and the host must not be empty, so a bare host name fails the scheme test and a scheme
    // with only a path fails the host test.
    const QUrl parsed(trimmed, QUrl::StrictMode);
    return parsed.isValid() && parsed.scheme() == QLatin1String("https") && !parsed.host().isEmpty();
}

Task<void> ChatUiAiFeedbackOwnerControlsExtension::saveOwnerGlobalControls(Controller &controller, bool cancelPendingCountryYes,
                                                                           QWidget *context, Controller::IsShown isShown,
                                                                           Controller::Rebuild rebuild) {
    // Without controls to edit there is nothing to save, and the method ends silently, as it does
    // for anyone but the owner.
    const std::optional<OwnerGlobalControls> copy = aod::workingCopy(controller);
    if (!controller.showOwnerControls() || !copy) co_return;
    // Taken before the first await, while `context` can still be used; later notices go through
    // the target and never touch the widget again. An inactive page gives a target without a
    // messenger.
    const aod::support::NoticeTarget target =
        controller.isActive(isShown) ? aod::support::NoticeTarget::of(context) : aod::support::NoticeTarget{};
    const QString url = controller.workerUrlEdit.trimmed();
    // Only a secure address (or none) reaches the backend.
    if (!isAcceptedWorkerUrl(url)) {
        // Refused before the saving flag is raised, so there is no call to wait for and no flag to
        // lower.
        const QString text = QStringLiteral("L’URL du worker doit commencer par https://.");
        controller.safeSetState(rebuild, [&controller, &text]() { controller.ownerControlsError = text; }, isShown);
        target.show(QStringLiteral("Enregistrement impossible : ") + text);
        co_return;
    }
    const std::shared_ptr<Controller::Handle> handle = controller.handle();
    controller.safeSetState(rebuild, [&controller]() {
        controller.ownerControlsSaving = true;
        controller.ownerControlsError.reset();
    }, isShown);
    Json params = Json::object();
    params["p_country_yes_enabled"] = copy->countryYesEnabled;
    // A one-time order given with this save, not a setting, which is why it comes from the
    // argument and not from the working copy.
    params["p_cancel_pending_country_yes"] = cancelPendingCountryYes;
    params["p_support_ai_provider_mode"] = copy->supportAiProviderMode.toStdString();
    params["p_support_ai_suggestion_enabled"] = copy->supportAiSuggestionEnabled;
    params["p_support_ai_autopilot_enabled"] = copy->supportAiAutopilotEnabled;
    params["p_support_ai_autopilot_delay_seconds"] = copy->autopilotDelaySeconds;
    params["p_country_yes_worker_url"] = url.toStdString();
    const aod::OwnerCall call = co_await aod::callOwner(controller.backend(), QStringLiteral("owner_set_global_controls_v1"), params);
    const std::exception_ptr failure = call.failure;
    const aod::OwnerAnswer &answer = call.answer;
    Controller *c = handle->controller;
    if (!c || !c->isActive()) co_return;
    if (failure) {
        const QString text = aod::describe(failure);
        c->safeSetState(rebuild, [c, &text]() {
            c->ownerControlsError = text;
            c->ownerControlsSaving = false;
        }, isShown);
        target.show(QStringLiteral("Enregistrement impossible : ") + text);
        co_return;
    }
    c->safeSetState(rebuild, [c, &answer]() {
        aod::applyGlobalAnswer(*c, answer);
        // Judged on what the server answered, not on what was sent. A disabled provider gives its
        // reason first, even when suggestions are off too; suggestions off alone give the second
        // reason. With both on, the list and the notice are left untouched.
        if (answer.controls.isDisabledMode() || !answer.controls.supportAiSuggestionEnabled) {
            c->suggestions.clear();
            c->error.reset();
            c->disabledNotice = Controller::disabledMessage(answer.controls.isDisabledMode() ? QStringLiteral("PROVIDER_DISABLED")
                                                                                             : QStringLiteral("SUGGESTIONS_DISABLED"));
        }
        c->ownerControlsSaving = false;
    }, isShown);
    // The redraw runs the page's own code, so disposal is tested again before the notice.
    if (!c->isActive()) co_return;
    // With 3 cancelled jobs the notice ends in "Jobs OUI annulés : 3."; with 0 it only says that
    // the controls were saved.
    target.show(answer.cancelled < 1 ? QStringLiteral("Contrôles globaux enregistrés.")
                                     : QStringLiteral("Contrôles globaux enregistrés. Jobs OUI annulés : ") +
                                           QString::number(answer.cancelled) + QStringLiteral("."));
}

// Like the three setters after it, fills one field of a change set and hands it to the working
// copy. The backend learns of it only through `saveOwnerGlobalControls`.
void ChatUiAiFeedbackOwnerControlsExtension::setCountryYesEnabled(Controller &controller, bool value) {
    OwnerGlobalControls::Changes changes;
    changes.countryYesEnabled = value;
    controller.editWorkingCopy(changes);
}

void ChatUiAiFeedbackOwnerControlsExtension::setSupportAiAutopilotEnabled(Controller &controller, bool value) {
    OwnerGlobalControls::Changes changes;
    changes.supportAiAutopilotEnabled = value;
    controller.editWorkingCopy(changes);
}

void ChatUiAiFeedbackOwnerControlsExtension::setSupportAiSuggestionEnabled(Controller &controller, bool value) {
    OwnerGlobalControls::Changes changes;
    changes.supportAiSuggestionEnabled = value;
    controller.editWorkingCopy(changes);
}

void ChatUiAiFeedbackOwnerControlsExtension::setSupportAiProviderMode(Controller &controller, const QString &mode) {
    OwnerGlobalControls::Changes changes;
    changes.supportAiProviderMode = mode;
    controller.editWorkingCopy(changes);
}

void ChatUiAiFeedbackOwnerControlsExtension::hydrateOwnerControlsUiPrefs(Controller &controller, Controller::IsShown isShown,
                                                                         Controller::Rebuild rebuild) {
    if (!controller.showOwnerControls() || controller.ownerControlsPrefsHydrated) return;
    QString state = OwnerControlsVisibilityState::collapsed;
    if (const std::shared_ptr<PreferencesStore> store = controller.preferences()) {
        // A stored state wins. Otherwise the older flag opens the section only when it is
        // explicitly false; true, absent, or no store at all leaves it collapsed.
        if (const std::optional<QString> stored = store->getString(aod::kVisibilityKey))
            state = OwnerControlsVisibilityState::normalize(stored);
        else if (store->getBool(aod::kCollapsedKey) == std::optional<bool>(false))
            state = OwnerControlsVisibilityState::expanded;
    }
    // State and flag are set in one change: if the page is not shown both are dropped, and a later
    // call reads the store again.
    controller.safeSetState(rebuild, [&controller, &state]() {
        controller.ownerControlsVisibility = state;
        controller.ownerControlsPrefsHydrated = true;
    }, isShown);
}

void ChatUiAiFeedbackOwnerControlsExtension::setOwnerControlsVisibilityState(Controller &controller, const QString &given,
                                                                             Controller::IsShown isShown, Controller::Rebuild rebuild) {
    if (!controller.showOwnerControls()) return;
    const QString state = OwnerControlsVisibilityState::normalize(given);
    // Also marks the preferences as read, so a later hydration cannot put the stored state over
    // the owner's choice.
    const auto change = [&controller, &state]() {
        controller.ownerControlsVisibility = state;
        controller.ownerControlsPrefsHydrated = true;
    };
    // The choice is kept even when no redraw is possible; in that case the controller is changed
    // directly.
    if (controller.isActive(isShown))
        controller.safeSetState(rebuild, change, isShown);
    else
        change();
    // The older flag is removed only once the new key is written, so after a failed write the next
    // hydration can still use it.
    if (const std::shared_ptr<PreferencesStore> store = controller.preferences()) {
        // Failures of the store are not the owner's concern.
        if (store->setString(aod::kVisibilityKey, state)) store->remove(aod::kCollapsedKey);
    }
}

QString ChatUiAiFeedbackOwnerControlsExtension::defaultWhatsAppQuickReplyShortcut(const Controller &controller) {
    return controller.defaultWhatsAppQuickReplyShortcut();
}

// The draft edits from here to the removals hand their work to the controller and make no call of
// their own; `saveWhatsAppInboundRouter` sends the resulting lists.
void ChatUiAiFeedbackOwnerControlsExtension::addWhatsAppInboundRule(Controller &controller) {
    // The time comes from the controller's clock, so `setClock` also governs how new drafts are
    // named.
    controller.addWhatsAppInboundRule(controller.nowMillis());
}

void ChatUiAiFeedbackOwnerControlsExtension::addWhatsAppInboundResponseProfile(Controller &controller) {
    controller.addWhatsAppInboundResponseProfile(controller.nowMillis());
}

void ChatUiAiFeedbackOwnerControlsExtension::updateWhatsAppInboundRuleAt(Controller &controller, int index,
                                                                         const OwnerWhatsAppInboundRule &rule) {
    controller.updateWhatsAppInboundRuleAt(index, rule);
}

void ChatUiAiFeedbackOwnerControlsExtension::updateWhatsAppInboundResponseProfileAt(Controller &controller, int index,
                                                                                    const OwnerWhatsAppInboundResponseProfile &profile) {
    controller.updateWhatsAppInboundResponseProfileAt(index, profile);
}

void ChatUiAiFeedbackOwnerControlsExtension::removeWhatsAppInboundRuleAt(Controller &controller, int index) {
    controller.removeWhatsAppInboundRuleAt(index);
}

void ChatUiAiFeedbackOwnerControlsExtension::removeWhatsAppInboundResponseProfileAt(Controller &controller, int index) {
    controller.removeWhatsAppInboundResponseProfileAt(index);
}

// Tries the router first. Only when that function is missing does it consider saving the rules
// alone, which needs each rule to name a saved profile and the older function not to be known as
// missing. In the other failure cases the drafts stay and the reason is shown.
Task<void> ChatUiAiFeedbackOwnerControlsExtension::saveWhatsAppInboundRouter(Controller &controller, QWidget *context,
                                                                             Controller::IsShown isMounted, Controller::Rebuild setState) {
    if (!controller.showOwnerControls()) co_return;
    const aod::support::NoticeTarget target =
        controller.isActive(isMounted) ? aod::support::NoticeTarget::of(context) : aod::support::NoticeTarget{};
    // What the server was last known to hold. With no controls loaded it is empty, so no rule's
    // profile counts as saved.
    const OwnerInboundProfiles saved = controller.ownerControls ? controller.ownerControls->whatsappInboundResponseProfiles
                                                                : OwnerInboundProfiles{};
    const bool profilesChanged =
        serializeOwnerProfileDrafts(controller.whatsappInboundProfileDrafts) != serializeOwnerProfileDrafts(saved);
    // With saved codes a and b, rules naming a and b keep this true, and one rule naming c makes
    // it false: saving the rules alone would leave that rule pointing at a profile the server does
    // not have. No rules at all also give true.
    bool rulesUseSavedProfiles = true;
    for (const OwnerWhatsAppInboundRule &rule : controller.whatsappInboundRuleDrafts) {
        const bool known = std::any_of(saved.begin(), saved.end(), [&rule](const OwnerWhatsAppInboundResponseProfile &profile) {
            return profile.code == rule.responseProfileCode;
        });
        if (!known) rulesUseSavedProfiles = false;
    }
    const std::shared_ptr<Controller::Handle> handle = controller.handle();
    controller.safeSetState(setState, [&controller]() {
        controller.whatsappInboundSaving = true;
        controller.whatsappInboundProfileError.reset();
        controller.whatsappInboundRuleError.reset();
    }, isMounted);
    Json params = Json::object();
    params["p_profiles"] = aod::savedMaps(controller.whatsappInboundProfileDrafts);
    params["p_rules"] = aod::savedMaps(controller.whatsappInboundRuleDrafts);
    const aod::OwnerCall call = co_await aod::callOwner(controller.backend(), aod::kRouter, params);
    const std::exception_ptr failure = call.failure;
    const aod::OwnerAnswer &answer = call.answer;
    Controller *c = handle->controller;
    if (!c || !c->isActive(isMounted)) co_return;
    // Captures the handle and not the controller, so it may run after further awaits; once the
    // controller is destroyed it does nothing.
    const auto endSaving = [handle, isMounted, setState]() {
        Controller *c = handle->controller;
        if (c) c->safeSetState(setState, [c]() { c->whatsappInboundSaving = false; }, isMounted);
    };
    if (!failure) {
        c->safeSetState(setState, [c, &answer]() {
            aod::applyInboundAnswer(*c, answer);
            c->whatsappInboundRouterAvailable = true;
            c->whatsappInboundLegacyRulesAvailable = true;
            // The router stored the profiles too, so unlike the save of the rules alone this one
            // can always replace the profile drafts.
            c->whatsappInboundProfileDrafts = answer.controls.whatsappInboundResponseProfiles;
            c->whatsappInboundProfileError.reset();
            c->whatsappInboundRuleError.reset();
        }, isMounted);
        co_await loadCountryYesConversationStatus(*c, aod::statusConversation(*c), isMounted, setState, true);
        c = handle->controller;
        if (c && c->isActive(isMounted)) target.show(QStringLiteral("Profils et règles WhatsApp enregistrés."));
        // Comes after the status load, so the section counts as saving until the new status is in.
        endSaving();
        co_return;
    }
    const QString text = aod::describe(failure);
    const QString shownFailure = QStringLiteral("Impossible d’enregistrer les profils et règles : ") + text;
    // A timeout or a rejected value does not show that the router is missing, so such a failure is
    // reported on both lists and no other function is tried.
    if (!aod::support::isMissingRpcFunctionError(failure)) {
        c->safeSetState(setState, [c, &text]() {
            c->whatsappInboundProfileError = text;
            c->whatsappInboundRuleError = text;
        }, isMounted);
        target.show(shownFailure);
    } else if (!rulesUseSavedProfiles) {
        // Nothing is saved here: the profile side names the missing router, and the rule side
        // carries the backend's own text.
        c->safeSetState(setState, [c, &text]() {
            c->whatsappInboundRouterAvailable = false;
            c->whatsappInboundProfileError = aod::unavailable(aod::kRouter);
            c->whatsappInboundRuleError = text;
        }, isMounted);
        target.show(QStringLiteral("Ce backend ne peut pas enregistrer les nouveaux profils liés aux règles."));
    } else if (!c->whatsappInboundLegacyRulesAvailable) {
        c->safeSetState(setState, [c]() {
            c->whatsappInboundRouterAvailable = false;
            c->whatsappInboundProfileError = aod::unavailable(aod::kRouter);
        }, isMounted);
        target.show(shownFailure);
    } else {
        c->safeSetState(setState, [c, profilesChanged]() {
            c->whatsappInboundRouterAvailable = false;
            // Unchanged profiles lose nothing by not being sent, so only changed ones get the
            // message that they remain drafts.
            if (profilesChanged)
                c->whatsappInboundProfileError =
                    aod::unavailable(aod::kRouter) + QStringLiteral(" Les profils de réponse restent en brouillon.");
        }, isMounted);
        const QString success = profilesChanged ? QStringLiteral("Règles WhatsApp enregistrées. Les profils restent en brouillon sur ce backend.")
                                                : QStringLiteral("Règles WhatsApp enregistrées en mode de compatibilité.");
        // Changed profiles are passed on as drafts to keep. The call shows its own notice on
        // success and on failure, so its result is not needed here.
        co_await aod::saveRulesLegacy(*c, target, isMounted, profilesChanged, setState, success);
    }
    endSaving();
}

Task<OwnerQuickReplyCatalog> ChatUiAiFeedbackOwnerControlsExtension::loadOwnerWhatsAppQuickReplyCatalogFallback(
    supabase::SupabaseClient *backend) {
    // No client gives the same empty catalogue as a failed query, so callers have one case to
    // handle.
    if (!backend) co_return OwnerQuickReplyCatalog{};
    try {
        auto query = backend->from(QStringLiteral("quick_replies_with_media_v1"));
        query.select(QStringLiteral("id, channel, shortcut, content, body, media_url, media_type, media"))
            .order(QStringLiteral("shortcut"), false, false)
            .timeout(Controller::kCallTimeoutMicros);
        const supabase::QueryAnswer result = co_await query.executeAnswer();
        co_return ownerQuickReplyCatalogFromRows(owner_records::coerceMapList(result.rows.value));
    } catch (...) {
        // Swallowed on purpose: this runs while an owner answer is being read, and an exception
        // would make `callOwner` report a completed load or save as failed for want of a
        // catalogue.
        co_return OwnerQuickReplyCatalog{};
    }
}

} // namespace kavelin::message
