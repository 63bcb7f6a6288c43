#pragma once

#include "runtime/json/json.h"
#include "runtime/time/instant.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>

// The seeded workspaces after a month of work: agents, labels, a few hundred conversations over
// WhatsApp, Messenger and web chat, their messages of every kind and the media files they point
// to. Built from a fixed random seed and dated relative to `now`, so every run looks the same
// and recent.
namespace standin::seed_workspace {

struct Accounts {
    QString agentUserId;
    QString agentEmail;
    QString shiftClosedUserId; // an agent whose shift is closed
    QString shiftClosedEmail;
};

struct MediaObject {
    QString bucket;
    QString path;
    QByteArray bytes;
    QByteArray contentType;
};

struct Model {
    Json workspaces = Json::array();
    Json agents = Json::array();
    Json labels = Json::array();
    Json conversations = Json::array();
    Json messages = Json::array();
    QList<MediaObject> media;
};

inline constexpr const char *kMediaBucket = "chat_media";
inline constexpr const char *kBoutiqueDouala = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001";
inline constexpr const char *kServiceClientYaounde = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002";

// The model at `now`, without the accounts' user ids (they are new on every server). Built
// once per time and shared: tests seed many servers at the same fake time.
std::shared_ptr<const Model> sharedModel(Instant now);
// The model's agent rows with the accounts' user ids and e-mails put in.
Json agentsWith(const Model &model, const Accounts &accounts);
// A copy of the shared model with the accounts put in.
Model build(Instant now, const Accounts &accounts);

// What a customer writes out of the blue, for the live simulation (deterministic in `pick`).
QString customerText(quint32 pick);

} // namespace standin::seed_workspace
