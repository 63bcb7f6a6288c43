#pragma once

#include "runtime/async/task.h"
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "runtime/time/instant.h"

#include <QSet>
#include <QString>
#include <functional>
#include <optional>

namespace kavelin::notifications {

inline constexpr const char *kNotificationProduct = "kavelin_workspace";
inline constexpr const char *kNotificationFamily = "kavelin_message";

// Who wrote to whom, as the notification names the contact (raw; the rules read it).
struct KavelinNotificationContactHeader {
    std::optional<QString> channel;
    std::optional<QString> phone;
    std::optional<QString> name;

    static std::optional<QString> normalizeChannel(const std::optional<QString> &value);
    std::optional<QString> canonicalPhone() const;
    std::optional<QString> contactName() const;
    QString title() const;
    // The channel image a system notification may carry: "ic_notification_whatsapp",
    // "ic_notification_messenger" or none.
    std::optional<QString> channelIcon() const;
};

// A notification row checked and read: safe ids, the channel, the preview and contact (none of
// them when the row is confidential) and its time.
struct KavelinNotificationEvent {
    QString eventId;
    QString workspaceId;
    QString conversationId;
    std::optional<QString> channel;
    std::optional<QString> senderUserId;
    std::optional<QString> recipientUserId;
    std::optional<QString> product;
    std::optional<QString> preview;
    std::optional<QString> contactPhone;
    std::optional<QString> contactName;
    bool confidential = false;
    Instant createdAt;

    // None unless `map` is an object of the message family with three safe ids. `now` is the time
    // taken when the row has no readable `created_at`.
    static std::optional<KavelinNotificationEvent> tryParse(json::View map, Instant now);
    QString title(bool allowPreview) const;
    QString body(bool allowPreview) const;
    KavelinNotificationContactHeader contactHeader() const { return {channel, contactPhone, contactName}; }
    // The conversation's route ("/messages?workspace_id=…&conversation_id=…[&channel=…]").
    QString route() const;
};

inline constexpr const char *kDefaultNotificationTitle = "Nouveau message Kavelin";
inline constexpr const char *kDefaultNotificationBody = "Ouvrez Kavelin pour consulter la conversation.";

// A text of at most 128 characters of [A-Za-z0-9_-]; none otherwise.
std::optional<QString> safeNotificationId(const std::optional<QString> &text);

namespace KavelinNotificationRoute {
QString conversation(const std::optional<QString> &channel, const QString &conversationId, const QString &workspaceId);
// The conversation route the text names, rebuilt from its checked ids; none for anything else.
std::optional<QString> sanitize(const QString &text);
} // namespace KavelinNotificationRoute

// The signed-in user and the allowed workspaces, counted in generations: every bind and revoke
// makes the older generations stale, and each step checks its own before it acts.
class KavelinNotificationSessionScope final {
public:
    explicit KavelinNotificationSessionScope(std::function<std::optional<QString>()> currentUser);

    quint64 bind(const std::optional<QString> &userId, const QSet<QString> &workspaceIds);
    quint64 revoke() { return bind(std::nullopt, {}); }
    bool isCurrent(quint64 generation) const;
    bool allows(const KavelinNotificationEvent &event, quint64 generation) const;
    // The loader's answer when it names the same row and is still allowed; none otherwise.
    Task<std::optional<KavelinNotificationEvent>> resolve(
        KavelinNotificationEvent event, std::function<Task<std::optional<KavelinNotificationEvent>>()> loader);

    quint64 generation() const { return _generation; }
    const std::optional<QString> &userId() const { return _userId; }
    const QSet<QString> &workspaceIds() const { return _workspaceIds; }

private:
    std::function<std::optional<QString>()> _currentUser;
    std::optional<QString> _userId;
    QSet<QString> _workspaceIds;
    quint64 _generation = 0;
};

} // namespace kavelin::notifications
