#pragma once

#include "offers/ombrevo_insert_action.h"
#include "runtime/async/task.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

namespace kavelin::ombrevo {

class OmbrevoController;

// One send of an offer text from a sheet or panel (`host`).
struct OmbrevoOfferSend {
    QPointer<QObject> host;
    QPointer<OmbrevoController> controller;
    std::function<Task<bool>(QString text)> send;
    QString text;
    std::optional<OmbrevoFeedbackScope> feedback; // the composer's notice routes, if it gave some
    QString refused;    // the preview error of a refusal that raised no notice
    QString failed;     // the preview error of a send that failed
    QString failureLog; // the debug log's words before a failure's text
    std::function<void()> onAccepted;
};

// Sends the text, the controller busy meanwhile. Then, while the host lives and the controller is
// not disposed, its preview error says how it went: cleared when accepted (and `onAccepted` run),
// the refusal's last notice or `refused` when refused, `failed` when it failed. True when accepted.
Task<bool> sendOmbrevoOfferText(OmbrevoOfferSend request);

} // namespace kavelin::ombrevo
