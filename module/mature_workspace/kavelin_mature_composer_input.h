#pragma once

#include "message/chat/widgets/input/chat_input_bar_config.h"

#include <QWidget>
#include <functional>

class ChatInputBar;
class KavelinMatureComposerState;

// What the composer adds around the shared input bar: media actions (absent ones stay off),
// the quick-reply search of the workspace and the services the bar runs on.
struct KavelinMatureComposerInputExtras {
    bool supportsMedia = true;
    std::function<void()> pickImages;
    std::function<void()> pickFiles;
    std::function<void()> openEmoji;
    std::function<void(bool showFeedback)> paste;
    ChatInputBarConfig::QuickReplySearch searchQuickReplies;
    std::function<void()> jumpToLatest;
    bool desktopActions = true; // the window is at least 720 px wide
    // Services of the bar; absent: the process-wide ones.
    supabase::SupabaseClient *backend = nullptr;
    Clock *clock = nullptr;
    std::function<QString()> stableActorKey;
    std::function<std::optional<QString>()> signedInUserId;
};

// The shared chat input bar set up for the workspace inbox: the composer's text, its gate on
// every gesture, its send, its hint ("Écrire une réponse Kavelin", or "Réponse indisponible
// pour ce workspace" when the agent may not compose here).
class KavelinMatureComposerInput final : public QWidget {
    Q_OBJECT
public:
    static inline const QString kHint = QStringLiteral("Écrire une réponse Kavelin");
    static inline const QString kDisabledHint = QStringLiteral("Réponse indisponible pour ce workspace");
    static inline const QString kUnsupportedMedia = QStringLiteral("Les médias ne sont pas disponibles pour ce canal.");

    KavelinMatureComposerInput(KavelinMatureComposerState &state, KavelinMatureComposerInputExtras extras,
                               QWidget *parent = nullptr);

    // The bar's settings for the state's current inputs.
    static ChatInputBarConfig configFor(KavelinMatureComposerState &state, const KavelinMatureComposerInputExtras &extras);

    ChatInputBar *bar() const { return _bar; }
    // The state's inputs or attachments changed: the bar takes its new settings.
    void refresh();

private:
    KavelinMatureComposerState &_state;
    KavelinMatureComposerInputExtras _extras;
    ChatInputBar *_bar = nullptr;
};
