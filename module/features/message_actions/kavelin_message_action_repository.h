#pragma once

#include "message_actions/kavelin_message_action_backend.h"

#include <QSet>
#include <QString>
#include <optional>

namespace kavelin::message_actions {

// The agent's marks in one conversation.
struct KavelinMessageMarks {
    QSet<QString> starredIds;
    QSet<QString> pinnedIds;
};

// The marks and reactions of messages, in schema "chat"; a reaction on WhatsApp also goes to the
// customer through `wa-send`. No state.
class KavelinMessageActionRepository final {
public:
    explicit KavelinMessageActionRepository(KavelinMessageActionBackend backend) : _backend(backend) {}

    Task<KavelinMessageMarks> listMarks(QString conversationId, QString workspaceId) const;
    // The new pinned (starred) state. Fails with "KAVELIN_MESSAGE_TOGGLE_UNREADABLE" on an
    // answer it cannot read: an unreadable answer never unmarks.
    Task<bool> togglePin(QString conversationId, QString messageId, QString workspaceId) const;
    // Starring belongs to the user: no conversation is sent.
    Task<bool> toggleStar(QString messageId, QString workspaceId) const;
    // Fails when the answer's `ok` is false or, on WhatsApp, when `wa-send` refused it
    // ("KAVELIN_WHATSAPP_REACTION_FAILED").
    Task<void> react(QString channel, QString conversationId, QString emoji, QString messageId, QString workspaceId) const;

    // Each item of a list as trimmed text (numbers too), blanks dropped; nothing else gives none.
    static QSet<QString> stringSet(json::View value);
    // A boolean as it is; an object, or a list of one object: its member `key` is true, unless
    // its `ok` is false. Anything else: none.
    static std::optional<bool> boolResult(json::View answer, const char *key);

private:
    KavelinMessageActionBackend _backend;
};

} // namespace kavelin::message_actions
