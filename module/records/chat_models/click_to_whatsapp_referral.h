#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace kavelin::message {

class Message;

// The referral of a customer who reached the business through a Facebook or Instagram ad that
// opens a WhatsApp chat. Every field is trimmed text, absent when empty; links are offered only
// when they are http(s) web links with a host.
struct ClickToWhatsAppReferral {
    std::optional<QString> sourceUrl;
    std::optional<QString> sourceType;
    std::optional<QString> headline;
    std::optional<QString> body;
    std::optional<QString> mediaType;
    std::optional<QString> imageUrl;
    std::optional<QString> videoUrl;
    std::optional<QString> thumbnailUrl;
    std::optional<QString> welcomeMessage;

    // From "ctwa_referral", else "wa" -> "referral"; nothing when there is nothing to show.
    static std::optional<ClickToWhatsAppReferral> fromMessage(const Message &message);

    bool hasDisplayContent() const;
    std::optional<QUrl> sourceUri() const;
    std::optional<QString> previewUrl() const;
    QString sourceLabel() const;
    bool isVideo() const;

    bool operator==(const ClickToWhatsAppReferral &) const = default;
};

} // namespace kavelin::message
