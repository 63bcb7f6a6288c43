#pragma once

#include <QString>

namespace kavelin::message {

class ChatResolvedMedia;

// The French texts of a media fallback card.
class ChatMediaFallbacks final {
public:
    static QString previewSubtitle(const ChatResolvedMedia &media);
    static QString title(const ChatResolvedMedia &media, const QString &fallback = QStringLiteral("Fichier"));

private:
    ChatMediaFallbacks() = delete;
};

} // namespace kavelin::message
