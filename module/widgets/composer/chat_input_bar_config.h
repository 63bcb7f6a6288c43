#pragma once

#include "pricing/galbern_country.h"
#include "offers/ombrevo_offer_tools.h"
#include "chat_models/pending_attachment.h"
#include "country_sequence/country_automation_service.h"
#include "composer/composer_text_controller.h"
#include "runtime/async/task.h"
#include "runtime/json/json.h"

#include <QList>
#include <QMargins>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class QWidget;
namespace supabase {
class SupabaseClient;
}

namespace kavelin::message {

class QuickRepliesCacheStore;

// A notice the composer asks its host to show.
struct ComposerNotice {
    QString message;
    std::optional<QString> actionLabel;
    std::function<void()> onAction;
    std::optional<qint64> durationMs;
};

// The options a "+" press offers, as the presenter lays them out.
struct ComposerOptionItem {
    QString key;
    QString title;
    QString subtitle;
    QString icon; // "automation", "gallery", "attachment"
    std::function<void()> run;
};

// Everything a host configures a chat input bar with. The bar holds no business logic: every
// action that touches the conversation is one of these callbacks.
struct ChatInputBarConfig {
    using Guard = std::function<Task<bool>()>;
    using TextGuard = std::function<Task<bool>(ComposerTextValue previous, ComposerTextValue next)>;
    using Send = std::function<Task<bool>(QString text, QString type, QList<Json> media)>;
    using QuickReplySearch = std::function<Task<QList<Json>>(QString query, std::optional<QString> channel)>;
    using DispatchQuickReply = std::function<Task<bool>(QString shortcut)>;
    using OptionsPresenter =
        std::function<Task<void>(QWidget *context, QWidget *anchor, QList<ComposerOptionItem> items)>;

    // Identity and text.
    QString conversationId;
    QString channel;
    QPointer<ComposerTextController> controller;
    QString hintText;
    std::optional<QString> countryIsoHint;
    std::optional<QString> phone;
    std::optional<QString> phoneNormalized;
    QString workspaceId; // scopes the quick-reply cache

    // Guards: anything but true cancels the action.
    TextGuard beforeTextChange;
    Guard beforeFocus;
    Guard beforeVoiceNote;
    Guard beforeAutomationGesture;
    Guard beforeQuickReplyInsert; // optional

    // Actions.
    Send onSend;
    std::function<void(bool showFeedback)> onPaste;
    std::function<void()> onEmoji;             // optional: the emoji button is disabled without it
    std::function<void()> onPickGallery;
    std::function<void()> onAttachFile;
    std::function<void()> onOpenChatAutomation; // optional
    std::function<Task<void>()> onOpenVoiceRecorder; // optional
    // Present: the voice button opens the recorder inside the composer, built by this factory
    // (the recorder calls `close(sent)` when it closes).
    std::function<QWidget *(std::function<void(bool sent)> close)> onSendInlineVoice;
    std::function<void(QString attachmentId)> onRemovePendingAttachment;
    std::function<void(ComposerNotice)> onNotice;
    QuickReplySearch searchQuickReplies; // optional: the backend is searched without it
    std::function<void()> onScrollToLatest;
    OptionsPresenter optionsPresenter; // optional: the bottom sheet without it

    // The country picker's two host actions: the conversation's countries (with the detected
    // code), and the chosen country's sequence. Absent: the picker has nothing to show and a
    // chosen country runs nothing.
    std::function<Task<CountryAutomationSuggestions>()> loadCountrySuggestions;
    std::function<Task<CountryAutomationOutcome>(galbern::GalbernCountry country)> runCountryAutomation;
    // The Queue Payment service, which labels a conversation whose customer received the payment
    // methods: the revision of the conversation's labels now, and the selection itself (an error
    // text when it failed, given the caller's still-current test). Absent: a sent payment block
    // asks for no label.
    std::function<int()> queuePaymentRevision;
    std::function<Task<std::optional<QString>>(std::function<bool()> isCurrent)> queuePaymentSelected;
    // The quick-reply shortcut equal to the business's public web host name.
    QString webQuickReplyShortcut;

    // Attachments.
    QList<PendingAttachment> pendingAttachments;
    bool attachmentsSending = false;
    std::optional<QString> attachmentsStatusText;
    bool showAttachmentsTray = false;

    // Permissions.
    bool sendEnabled = true;
    bool ombrevoEnabled = false;
    bool kavelinAccessGranted = false;
    bool markQuickReplyUsed = false;
    std::function<bool()> isOwner; // asked when access is not vouched for; absent: not the owner

    // Hook registrations: each receives one composer action the host may call at any time.
    std::function<void(std::function<void()>)> registerOpenPaymentCountries;
    std::function<void(DispatchQuickReply)> registerDispatchQuickReply;
    std::function<void(std::function<void()>)> registerOpenCountrySequence;
    // Offer actions, handed over only when Kavelin access and `ombrevoEnabled` hold.
    std::function<void(std::function<void(QPointF origin)>)> registerOpenOmbrevoQuick;
    std::function<void(std::function<void()>)> registerOpenOmbrevo;
    std::function<void(std::function<void()>)> registerOpenPaymentOptions;
    // The offer product the offer actions open (its sheet, its quick plans); absent: they open
    // nothing.
    std::shared_ptr<ombrevo::OmbrevoOfferTools> ombrevoTools;

    // Layout.
    double minHeight = 0;
    double spacing = 3;
    double inputRadius = 28;
    std::optional<QMargins> padding;
    std::optional<int> suggestionsMaxHeight;
    bool useScrollToLatest = false;
    bool mouseOnlyGestures = false;

    // Services; absent: the process-wide ones.
    supabase::SupabaseClient *backend = nullptr;
    Clock *clock = nullptr;
    std::function<QString()> stableActorKey;
    std::function<std::optional<QString>()> signedInUserId;
    std::shared_ptr<QuickRepliesCacheStore> quickReplyCacheStore;
};

} // namespace kavelin::message
