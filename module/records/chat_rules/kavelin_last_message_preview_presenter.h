#pragma once

#include <QString>
#include <optional>

namespace kavelin::message {

// The one-line French preview of a support conversation's last message in the list: a caption
// or text where it means something, else a label of the kind in the right direction ("reçu"
// from the customer, "envoyé" by the business). Never empty.
class KavelinLastMessagePreviewPresenter final {
public:
    KavelinLastMessagePreviewPresenter() = delete;

    static QString present(bool fromCustomer, const std::optional<QString> &lastText,
                           const std::optional<QString> &lastType);
};

} // namespace kavelin::message
