#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include <QString>
#include <functional>
#include <optional>
#include <string_view>

namespace kavelin::message {

// The business's own sender identity on a support-inbox row: which profile, number and
// WhatsApp account the conversation runs on. Read from the row, then its conversation metadata,
// then that metadata's sender-identity map; never fails.
class InboxSenderIdentity final {
public:
    static InboxSenderIdentity fromMap(const Json &row, const QString &channel);
    // The same of a row whose members are found through `row` (absent when missing).
    static InboxSenderIdentity fromMembers(const std::function<json::View(std::string_view)> &row, const QString &channel);
    // The identity a reader worked out itself under the same rules (each text clean).
    static InboxSenderIdentity fromFields(std::optional<QString> profileCode, std::optional<QString> displayNumber,
                                          std::optional<QString> displayName, std::optional<QString> phoneNumberId,
                                          std::optional<QString> wabaId, bool bareWhatsappRow);
    // Whether one value of the row's "sender identity enriched" mark says so: the flag true, a
    // number other than 0, or the text "true", "1" or "yes" (trimmed, any letter case).
    static bool isEnrichedMark(json::View value);

    // Upper-cased; "QZ" followed by digits reads as "WA" with the same digits. Without a code,
    // "WA" for a WhatsApp row that carries no sender field and is not marked enriched.
    std::optional<QString> effectiveProfileCode(const QString &channel) const;
    const std::optional<QString> &effectiveDisplayNumber() const { return _displayNumber; }
    const std::optional<QString> &effectiveDisplayName() const { return _displayName; }
    const std::optional<QString> &effectivePhoneNumberId() const { return _phoneNumberId; }
    const std::optional<QString> &effectiveWabaId() const { return _wabaId; }
    // The code as the row spelt it, trimmed, before any normalisation.
    const std::optional<QString> &profileCode() const { return _profileCode; }
    bool isGenericWhatsapp() const { return _bareWhatsappRow; }

    bool operator==(const InboxSenderIdentity &) const = default;

private:
    std::optional<QString> _profileCode;
    std::optional<QString> _displayNumber;
    std::optional<QString> _displayName;
    std::optional<QString> _phoneNumberId;
    std::optional<QString> _wabaId;
    bool _bareWhatsappRow = false; // WhatsApp, no sender field, not enriched
};

} // namespace kavelin::message
