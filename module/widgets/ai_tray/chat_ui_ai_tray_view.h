#pragma once

#include "country_sequence/country_automation_records.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace kavelin::message {

// What the AI tray shows, read from its controller at each build: the last suggestions answer
// and the conversation's robot status.
struct ChatUiAiTrayView {
    QString conversationId; // the conversation on screen
    QStringList suggestions;
    bool loading = false;
    std::optional<QString> error;
    std::optional<QString> disabledNotice;
    std::optional<QString> replyMemberId;
    std::optional<QString> loadedConversationId;
    std::optional<CountryYesConversationStatus> countryYesStatus;
    bool countryYesStatusLoading = false;
    std::optional<QString> countryYesStatusError;
};

} // namespace kavelin::message
