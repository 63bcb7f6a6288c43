/*
 * Both ways in first record the conversation, the user and the actor key, then build from them one
 * `current` test that is repeated after awaits and handed to the conversation actions. The sheet
 * path gives its callbacks to the sheet and waits until it closes; the quick path runs burst,
 * authorisation, text preparation and sending in that order, and stops at the first step that
 * yields nothing or finds the composer elsewhere. `_state.ombrevoQuickBusy` is held from the draft
 * check to the end of the quick path.
 */
#include "composer/composer_controller.h"

#include "popups/kavelin_popups.h"
#include "runtime/diagnostics/debug_log.h"

#include <QVBoxLayout>
#include <algorithm>

namespace kavelin::message {

// The offer tools of the composer: the full offer sheet in a bottom sheet, and the quick offer
// (plan pills at the pointer, then the plan's ready text sent at once). Both pass the "ombrevo"
// commerce tool first and talk back through the bridge; every await is followed by the test
// that the composer still speaks for the same conversation, person and access.

namespace composer_ombrevo {

const QString kQuickDraft = QStringLiteral("Un brouillon est présent. Ouvrez Ombrevo pour personnaliser l’offre.");
const QString kQuickUnavailable = QStringLiteral("Offre rapide indisponible. Ouvrez Ombrevo pour vérifier le pays et les tarifs.");

} // namespace composer_ombrevo

// The returned test holds copies and a guarded pointer, so it can be called after the composer is
// gone: `self` is checked first and the rest is then skipped. `conversation` must already be
// trimmed, because it is compared with the trimmed id of the bar: "c1" still matches " c1 ", but
// not "c2". Without a user id the test fails from the start.
std::function<bool()> ComposerController::stillOnOmbrevoConversation(QString conversation, std::optional<QString> userId,
                                                                  QString cacheKey) {
    QPointer<ComposerController> self = this;
    return [self, conversation, userId, cacheKey]() {
        return self && self->mounted() && userId.has_value() && self->support().hasKavelinAccess() &&
               self->bar().ombrevoEnabled && self->bar().conversationId.trimmed() == conversation &&
               self->support().signedInUserId() == userId && self->support().stableActorKey() == cacheKey;
    };
}

void ComposerController::openOmbrevoFromRegisteredHook() {
    if (_support.canUseOmbrevo()) openOmbrevoComposer();
}

void ComposerController::openOmbrevoQuickFromRegisteredHook(QPointF origin) { openOmbrevoQuick(origin); }

Task<void> ComposerController::openOmbrevoComposer() {
    dismissCountrySuggestions(true, false);
    const QString conversation = bar().conversationId.trimmed();
    // Without owner access the offer hook opens nothing at all, not even the country picker.
    if (!_support.hasKavelinAccess()) co_return;
    if (!bar().ombrevoEnabled || conversation.isEmpty()) {
        co_await openCountrySuggestionsManually();
        co_return;
    }
    QPointer<ComposerController> self = this;
    const std::optional<QString> userId = _support.signedInUserId();
    const QString cacheKey = _support.stableActorKey();
    // The snapshot is taken before the first await, so later checks compare against the moment the
    // offer was asked for, not against whatever the bar shows by then.
    const std::function<bool()> current = stillOnOmbrevoConversation(conversation, userId, cacheKey);
    Task<std::optional<KavelinCommerceContext>> requiring = requireCommercialTool(QStringLiteral("ombrevo"));
    const std::optional<KavelinCommerceContext> context = co_await std::move(requiring);
    if (!context || !current()) co_return;
    const std::shared_ptr<ombrevo::OmbrevoOfferTools> tools = bar().ombrevoTools;
    QWidget *view = _support.viewContext();
    if (!tools || !view) co_return;
    // The three callbacks below share this one object, which lives as long as a copy of the inputs
    // holds it.
    const std::shared_ptr<ombrevo::OmbrevoConversationActions> actions =
        ombrevoConversationActions(cacheKey, conversation, current, userId);
    ombrevo::OmbrevoSheetInputs inputs;
    inputs.conversationId = conversation;
    inputs.country = {context->detectedIso2, bar().phone, bar().phoneNormalized};
    inputs.insert = [actions](QString text) { actions->insertAuthorizedText(text); };
    inputs.insertGuard = [actions]() { return actions->authorizeInsertion(); };
    inputs.send = [actions](QString text) { return actions->sendText(std::move(text)); };
    inputs.feedback = _support.ombrevoFeedback();
    inputs.sendingAllowed = true;
    inputs.closeAfterSend = true;
    const QSize screen = view->window()->size();
    KavelinSheetOptions options;
    options.isScrollControlled = true;
    options.useSafeArea = true;
    options.showDragHandle = false;
    options.backgroundColor = QColor(Qt::transparent);
    options.constraints = QSize(screen.width(), screen.height());
    const KavelinPopupBuilder builder = [tools, inputs, screen](QWidget *) -> QWidget * {
        auto *box = new QWidget;
        box->setObjectName(QStringLiteral("composer_ombrevo_sheet_box"));
        // The inner minimum keeps the lower bound from passing the upper one, which std::clamp
        // does not permit. A window 800 high gives the bounds 300 and 800 and a box of 800; one
        // 200 high gives 200 for both bounds and for the box.
        box->setFixedHeight(std::clamp(screen.height(), std::min(300, screen.height()), screen.height()));
        auto *column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(tools->buildComposerSheet(inputs));
        return box;
    };
    Task<QVariant> showing = showKavelinModalBottomSheet(view, builder, options);
    co_await std::move(showing);
    // The composer may have been destroyed while the sheet was open, so the pointer is tested
    // before a member is touched.
    if (self) _support.refocusInput();
}

Task<void> ComposerController::openOmbrevoQuick(QPointF origin) {
    namespace d = composer_ombrevo;
    if (!_support.hasKavelinAccess() || !bar().ombrevoEnabled || _state.ombrevoQuickBusy) co_return;
    QPointer<ComposerController> self = this;
    const QString conversation = bar().conversationId.trimmed();
    const std::optional<QString> userId = _support.signedInUserId();
    const QString cacheKey = _support.stableActorKey();
    const std::function<bool()> current = stillOnOmbrevoConversation(conversation, userId, cacheKey);
    // This already fails for an unmounted composer or a missing user, so the commerce tool is not
    // asked for in vain.
    if (!current()) co_return;
    Task<std::optional<KavelinCommerceContext>> requiring = requireCommercialTool(QStringLiteral("ombrevo"));
    const std::optional<KavelinCommerceContext> context = co_await std::move(requiring);
    if (!context || !current()) co_return;
    const std::shared_ptr<ombrevo::OmbrevoOfferTools> tools = bar().ombrevoTools;
    if (!tools) co_return;
    // Set only after the last early return: from here each path, exceptions included, runs down to
    // the reset at the end. A co_return added in between would leave the quick offer blocked.
    _state.ombrevoQuickBusy = true;
    try {
        if (!isComposerIdleForQuickReplyDispatch() || _state.sendLocked) {
            _support.showNotice(d::kQuickDraft);
        } else {
            if (QWidget *input = _support.inputBox()) input->clearFocus();
            dismissCountrySuggestions(true, false);
            QWidget *view = _support.viewContext();
            std::optional<ombrevo::OmbrevoTrancheMode> plan;
            if (view) {
                Task<std::optional<ombrevo::OmbrevoTrancheMode>> bursting = tools->showQuickBurst(view, origin);
                plan = co_await std::move(bursting);
            }
            // The plan stays empty when there is no view or the burst yields no choice; then
            // nothing is sent and no notice appears.
            if (plan && current()) {
                const std::shared_ptr<ombrevo::OmbrevoConversationActions> actions =
                    ombrevoConversationActions(cacheKey, conversation, current, userId);
                // Authorisation comes before the text is prepared, so a refusal costs no
                // preparation. The test after each await drops the offer if the conversation
                // changes meanwhile, even once the text is ready.
                const bool authorised = co_await actions->authorizeInsertion();
                if (authorised && current()) {
                    const ombrevo::OmbrevoConversationCountry country{context->detectedIso2, bar().phone, bar().phoneNormalized};
                    Task<QString> preparing = tools->prepareQuickOffer(conversation, *plan, country);
                    const QString text = co_await std::move(preparing);
                    if (current()) co_await actions->sendText(text);
                }
            }
        }
    } catch (const std::exception &e) {
        // The log line uses no member, so it is written even when the composer is gone. The limit
        // of 300 characters applies to the exception text, not to the prefix.
        debuglog::writeLine(QStringLiteral("[ChatInputBar] quick offer failed: ") + QString::fromUtf8(e.what()).left(300));
        if (current()) self->support().showNotice(d::kQuickUnavailable);
    } catch (...) {
        if (current()) self->support().showNotice(d::kQuickUnavailable);
    }
    // Only the object's existence is tested here, not `current`: the flag must also be cleared
    // after a switch to another conversation.
    if (self) _state.ombrevoQuickBusy = false;
}

} // namespace kavelin::message
