/*
 * Extracts the ad or post that led a customer into the chat and offers it for display. fromMessage
 * picks one referral map, copies its fields as text and discards the result when nothing can be
 * shown. Links are stored as received and checked each time an accessor is called, so code that
 * opens or loads one should use sourceUri or previewUrl rather than the raw fields.
 */
#include "chat_models/click_to_whatsapp_referral.h"

#include "chat_models/message.h"
#include "chat_values/json_values.h"

namespace kavelin::message {

namespace {

// Scalars as trimmed text; maps and lists are no text to show.
std::optional<QString> text(const Json &value) {
    if (value.is_null() || value.is_object() || value.is_array()) return std::nullopt;
    const QString trimmed = json_values::text(value).trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

std::optional<QUrl> safeHttpUri(const std::optional<QString> &value) {
    if (!value) return std::nullopt;
    const QString trimmed = value->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    // Strict mode refuses malformed text that the tolerant mode would repair.
    const QUrl url(trimmed, QUrl::StrictMode);
    // The host test drops forms such as "mailto:", which are valid but name no server.
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) return std::nullopt;
    return url;
}

} // namespace

std::optional<ClickToWhatsAppReferral> ClickToWhatsAppReferral::fromMessage(const Message &message) {
    const Json &metadata = message.metadata();
    const Json *referral = &json::member(metadata, "ctwa_referral");
    // Tried only when "ctwa_referral" is no map; an empty map there is final and gives no
    // referral.
    if (!referral->is_object()) referral = &json::member(json::member(metadata, "wa"), "referral");
    if (!referral->is_object()) return std::nullopt;

    const auto field = [&](std::string_view key) { return text(json::member(*referral, key)); };
    ClickToWhatsAppReferral result{
        .sourceUrl = field("source_url"),
        .sourceType = field("source_type"),
        .headline = field("headline"),
        .body = field("body"),
        .mediaType = field("media_type"),
        .imageUrl = field("image_url"),
        .videoUrl = field("video_url"),
        .thumbnailUrl = field("thumbnail_url"),
        .welcomeMessage = field("welcome_message"),
    };
    if (!result.hasDisplayContent()) return std::nullopt;
    return result;
}

bool ClickToWhatsAppReferral::hasDisplayContent() const {
    // A type, a media type or a video link alone is not enough to show a card, nor is a source
    // link that fails the check.
    return sourceUri() || previewUrl() || headline || body || welcomeMessage;
}

std::optional<QUrl> ClickToWhatsAppReferral::sourceUri() const {
    return safeHttpUri(sourceUrl);
}

std::optional<QString> ClickToWhatsAppReferral::previewUrl() const {
    // An unusable thumbnail does not block the image. The stored text is returned, not the parsed
    // URL.
    if (safeHttpUri(thumbnailUrl)) return thumbnailUrl;
    if (safeHttpUri(imageUrl)) return imageUrl;
    return std::nullopt;
}

QString ClickToWhatsAppReferral::sourceLabel() const {
    // Any type containing "post", in whatever case, counts as a publication; a missing type is
    // labelled as an ad.
    if (sourceType && sourceType->toLower().contains(QLatin1String("post")))
        return QStringLiteral("Publication Facebook / Instagram");
    return QStringLiteral("Publicité Facebook / Instagram");
}

bool ClickToWhatsAppReferral::isVideo() const {
    // A usable video link is enough, even when the media type says "image".
    return (mediaType && mediaType->toLower() == QLatin1String("video")) || safeHttpUri(videoUrl).has_value();
}

} // namespace kavelin::message
