#pragma once

#include "runtime/async/task.h"

#include <QString>
#include <functional>
#include <optional>

namespace kavelin::message {

// A payment-methods block: a line of optional decoration (spaces, "*", "_", "~", "$", money
// emoji) then "moyen(s) de paiement" in any case, more decoration or ":", a line break and, further
// on, some text.
bool containsQueuePaymentBlock(const QString &text);

// Runs `select` when `text` holds a payment-methods block and `isCurrent` holds; when it fails or
// answers an error text while still current, `onFailure` gets the notice and a retry that runs
// the same confirmation again.
Task<void> confirmQueuePaymentForText(std::function<bool()> isCurrent,
                                      std::function<Task<std::optional<QString>>()> select,
                                      std::function<void(QString message, std::function<void()> retry)> onFailure,
                                      QString text);

} // namespace kavelin::message
