/*
 * Holds the shared ids and small builders from which chat panel tests make messages, pages and id
 * lists. Built messages belong to one workspace and one conversation, and their times count in
 * minutes from a fixed base, so messages from separate calls order by their minute.
 */
#pragma once

#include "support/test_values.h"
#include "runtime/json/json.h"
#include "runtime/time/instant.h"
#include "workspace_inbox/kavelin_workspace_message.h"
#include "workspace_inbox/kavelin_workspace_message_page.h"

#include <QTest>

using namespace kavelin::workspace_inbox;

inline constexpr const char *kChatWorkspace = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001";
inline constexpr const char *kChatOtherWorkspace = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002";
inline constexpr const char *kChatConversation = "4c1d9f0e-2a7b-4e8c-9d3f-0a1b2c3d4e5f";

inline Json chatJson(const QByteArray &text) { return testJson(text); }

inline Instant chatAt(const char *iso) { return testInstant(iso); }

// A visible text message of the test workspace's conversation, created at minute `minute`.
inline KavelinWorkspaceMessage chatMessage(const QString &id, int minute, const QString &text = QStringLiteral("Bonjour")) {
    KavelinWorkspaceMessage message;
    message.id = id;
    message.workspaceId = QString::fromLatin1(kChatWorkspace);
    message.conversationId = QString::fromLatin1(kChatConversation);
    message.setText(text);
    message.createdAt = Instant::fromMicros(1'767'225'600'000'000LL + qint64(minute) * 60'000'000LL);
    message.confidentialProjection.workspaceId = QString::fromLatin1(kChatWorkspace);
    return message;
}

// The cursor for the next older page comes from the first message, so the list has to be passed
// oldest first. For minutes 3, 4 and 5 with hasMore it points at minute 3; with an empty list
// hasMore is kept but no cursor is filled in.
inline KavelinWorkspaceMessagePage chatPage(QList<KavelinWorkspaceMessage> messages, bool hasMore = false) {
    KavelinWorkspaceMessagePage page;
    page.messages = std::move(messages);
    page.hasMore = hasMore;
    if (hasMore && !page.messages.isEmpty()) {
        page.nextBeforeCreatedAt = page.messages.first().createdAt;
        page.nextBeforeId = page.messages.first().id;
    }
    return page;
}

inline QStringList chatIds(const QList<KavelinWorkspaceMessage> &messages) {
    QStringList ids;
    for (const auto &message : messages) ids << message.id;
    return ids;
}
