#pragma once

#include <QString>

namespace kavelin::message {

// The storage client of web-chat visitors. This build never configures it: signing in always
// fails, so visitor media resolve to no URL.
class ChatStorageClient final {
public:
    // The composition root's client.
    static ChatStorageClient &instance();
    ChatStorageClient() = default;
    bool isConfigured() const { return false; }
    // Throws std::logic_error("ChatStorageClient not configured. Call configure(...) during bootstrap.").
    void ensureSignedIn() const;

    static QString notConfiguredMessage();
};

} // namespace kavelin::message
