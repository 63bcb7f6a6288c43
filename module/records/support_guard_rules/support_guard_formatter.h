#pragma once

#include "runtime/json/json_document.h"
#include "runtime/time/instant.h"

#include <QString>
#include <QTimeZone>
#include <exception>
#include <optional>
#include <string>

namespace kavelin::message {

// A support guard found in an error text: its code and the conversation that blocks the action.
struct SupportGuardInfo {
    QString code;
    std::optional<QString> blockerConversationId;
    bool operator==(const SupportGuardInfo &) const = default;
};

// A support guard carried through the outbox: its code, the conversation that blocks the action
// and that conversation's label once known. Its text is "CODE" or "CODE:blocker".
class SupportGuardException final : public std::exception {
public:
    SupportGuardException(QString code, std::optional<QString> blockerConversationId = std::nullopt,
                          std::optional<QString> blockerLabel = std::nullopt);
    const QString &code() const { return _code; }
    const std::optional<QString> &blockerConversationId() const { return _blockerConversationId; }
    const std::optional<QString> &blockerLabel() const { return _blockerLabel; }
    QString text() const;
    const char *what() const noexcept override { return _what.c_str(); }
    SupportGuardException copyWith(std::optional<QString> blockerLabel) const;

private:
    QString _code;
    std::optional<QString> _blockerConversationId;
    std::optional<QString> _blockerLabel;
    std::string _what;
};

// The blocking conversation as its label needs it (a row of the support inbox view).
struct SupportBlockerSummary {
    QString conversationId; // empty when the row names none
    std::optional<QString> displayName;
    std::optional<Instant> lastMessageAt;
    std::optional<Instant> lastActivityAt;
    std::optional<QString> lastText;

    static SupportBlockerSummary fromMap(json::View row);
    bool operator==(const SupportBlockerSummary &) const = default;
};

// Recognises the backend's support guard codes in error texts and gives each its French message.
// Pure; never throws.
class SupportGuardFormatter final {
public:
    static bool isGuardCode(const QString &text);
    // The first guard code (in the table's order) the upper-cased text contains, with the
    // blocking id that follows "CODE:"; none for an empty text or no code.
    static std::optional<SupportGuardInfo> parseGuardInfo(const QString &text);
    static std::optional<QString> parseGuardCode(const QString &text);
    // The French message of a code; an unknown code comes back upper-cased.
    static QString guardUserMessage(const QString &code, const std::optional<QString> &blockerConversationId = {},
                                    const std::optional<QString> &blockerLabel = {});
    static QString normalizeLastError(const std::optional<QString> &blockerConversationId, const QString &code);
    // The blocking conversation in French: its last text, else when its last message was
    // ("Hier à 09:05", "Avant-hier à …", the weekday, or the date past six days) followed by
    // its name, in the given zone (the machine's by default).
    static std::optional<QString> formatBlockerLabel(const SupportBlockerSummary &summary, Instant now,
                                                     const QTimeZone &zone = QTimeZone::systemTimeZone());

private:
    SupportGuardFormatter() = delete;
};

} // namespace kavelin::message
