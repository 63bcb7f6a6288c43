#pragma once

#include "inbox_screen/kavelin_composer_attachments.h"
#include "inbox_screen/kavelin_mature_composer_actions.h"
#include "inbox_screen/kavelin_mature_quick_action_rail.h"
#include "composer/chat_input_bar_config.h"
#include "country_sequence/country_automation_service.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QVBoxLayout;

namespace kavelin::message {
class ChatComposerMobileActions;
class ChatComposerViewport;
class ChatInputBar;
}

namespace kavelin::workspace_actions {
class KavelinWorkspaceActionsService;
}

namespace kavelin::mature_workspace {

using namespace kavelin::message;

class KavelinMatureComposerState;
class KavelinMatureCountryActions;
class KavelinMatureQuickActionButton;
class KavelinMatureQuickActionTools;

// What the composer adds around the shared input bar: media actions (absent ones stay off),
// the quick-reply search of the workspace and the services the bar runs on.
struct KavelinMatureComposerInputExtras {
    bool supportsMedia = true;
    std::function<void()> pickImages;
    std::function<void()> pickFiles;
    std::function<void()> openEmoji;
    std::function<void(bool showFeedback)> paste;
    // Where picked, pasted and dropped files come from; absent ones: the application's dialogs
    // and clipboard (the composer fills the pickers and paste above from them).
    KavelinComposerAttachmentSources attachmentSources;
    // None: the quick replies of the composer's own workspace, through `actions`.
    ChatInputBarConfig::QuickReplySearch searchQuickReplies;
    // The workspace actions; none: over the bar's backend client.
    std::shared_ptr<workspace_actions::KavelinWorkspaceActionsService> actions;
    std::function<void()> jumpToLatest;
    bool desktopActions = true; // the window is at least 720 px wide
    // Services of the bar; absent: the process-wide ones.
    supabase::SupabaseClient *backend = nullptr;
    Clock *clock = nullptr;
    std::function<QString()> stableActorKey;
    std::function<std::optional<QString>()> signedInUserId;
    // The workspace's quick actions beside the input and what they reach.
    KavelinMatureComposerActionsServices quickActions;
    // The Queue Payment service the bar asks after a sent payment block (the revision of the
    // conversation's labels, the selection); none: no label is asked for.
    std::function<int()> queuePaymentRevision;
    std::function<Task<std::optional<QString>>(std::function<bool()> isCurrent)> queuePaymentSelected;
};

// The shared chat input bar set up for the workspace inbox: the composer's text, its gate on
// every gesture, its send, its hint ("Écrire une réponse Kavelin", or "Réponse indisponible
// pour ce workspace" when the agent may not compose here), the "+" options as a compact popup,
// and the workspace's quick actions in the bar's tool row: a rail on windows of 600 px and
// more; below, the narrow tool menu (an apps button opening the actions in a sheet) with the
// jump to the latest message. Inside a chat panel, the text field's lines follow the height of
// the panel's conversation area.
class KavelinMatureComposerInput final : public QWidget {
    Q_OBJECT
public:
    static inline const QString kHint = QStringLiteral("Écrire une réponse Kavelin");
    static inline const QString kDisabledHint = QStringLiteral("Réponse indisponible pour ce workspace");
    static inline const QString kUnsupportedMedia = QStringLiteral("Les médias ne sont pas disponibles pour ce canal.");

    KavelinMatureComposerInput(KavelinMatureComposerState &state, KavelinMatureComposerInputExtras extras,
                               QWidget *parent = nullptr);

    // The bar's settings for the state's current inputs (and the quick actions' handlers and
    // Ombrevo switch, when given).
    static ChatInputBarConfig configFor(KavelinMatureComposerState &state, const KavelinMatureComposerInputExtras &extras,
                                        KavelinMatureComposerActions *actions = nullptr);

    ChatInputBar *bar() const { return _bar; }
    KavelinMatureComposerActions *actions() const { return _actions; }
    // The quick actions' rail of the tool row on wide windows; none once the bar is gone.
    KavelinMatureQuickActionTools *quickActionTools() const;
    // The narrow layout's tool menu around the bar; none on wide windows.
    ChatComposerMobileActions *mobileActions() const { return _mobile; }
    bool isNarrow() const { return _narrow; }
    // The state's inputs or attachments changed: the bar takes its new settings.
    void refresh();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    KavelinMatureComposerActionsInputs actionsInputs();
    void quickActionsChanged();
    void syncLayoutMode();
    void installToolScope();
    void installViewport();
    // The narrow menu's entries follow the list and the privacy mode; the buttons of an open
    // sheet follow the running action.
    void syncMobileActions(bool force = false);
    std::function<void()> jumpToLatest() const;
    // The country tools the bar's picker runs on (kavelin_mature_composer_country.cpp): the
    // conversation's countries and the chosen country's sequence.
    ChatInputBarConfig withCountryFlow(ChatInputBarConfig config);
    std::shared_ptr<KavelinMatureCountryActions> countryActions();

    KavelinMatureComposerState &_state;
    KavelinMatureComposerInputExtras _extras;
    QVBoxLayout *_layout = nullptr;
    ChatInputBar *_bar = nullptr;
    KavelinMatureComposerActions *_actions = nullptr;
    KavelinQuickActionRun _run;
    KavelinQuickActionLongPress _longPress;
    QPointer<KavelinMatureQuickActionTools> _tools;
    ChatComposerMobileActions *_mobile = nullptr;
    QPointer<ChatComposerViewport> _viewport;
    QList<KavelinWorkspaceQuickAction> _mobileListed;
    bool _mobileMasked = false;
    bool _masked = false;
    QList<QPointer<KavelinMatureQuickActionButton>> _sheetButtons;
    bool _narrow = false;
    std::shared_ptr<KavelinMatureCountryActions> _country;
};

} // namespace kavelin::mature_workspace
