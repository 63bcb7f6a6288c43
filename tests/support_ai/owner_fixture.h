#pragma once

#include "support_ai_fixture.h"

#include "plugin_api/memory/memory_preferences_store.h"
#include "standin/rpc/quick_reply_rpcs.h"

// The tray fixture's agent as the workspace's owner, with preferences in memory and the
// workspace's quick replies served.
struct OwnerFixture : TrayFixture {
    using Owner = ChatUiAiFeedbackOwnerControlsExtension;
    std::shared_ptr<MemoryPreferencesStore> preferences = std::make_shared<MemoryPreferencesStore>();
    bool owner = true;

    explicit OwnerFixture(bool ownerOnServer = true) {
        if (ownerOnServer)
            server->updateRows(QStringLiteral("agents"), [](const Json &) { return true; }, Json{{"role", "owner"}},
                               QStringLiteral("chat"));
        server->setTable(QStringLiteral("quick_replies"),
                         standin::seededQuickReplies(QString::fromLatin1(SendFixture::workspace), QStringLiteral("2026-01-01T00:00:00Z")),
                         QStringLiteral("chat"));
        standin::installQuickReplyRpcs(*server);
        // The lambda reads the member at each call, so a test can set owner to false midway and
        // the controller's next question gets the new answer.
        controller.setOwnerTest([this]() { return owner; });
        controller.setPreferences([this]() -> std::shared_ptr<PreferencesStore> { return preferences; });
        controller.setClock(&clock);
    }
    void setSwitch(const char *name, const QVariant &value = true) { server->setProperty(name, value); }
    void loadControls(bool force = true) { run(Owner::loadOwnerGlobalControls(controller, {}, {}, force)); }
    int ownerCalls(const char *function) const { return rpcCalls(QString::fromLatin1(function)); }
    Json lastParams(const char *function) const {
        // Needs at least one recorded request to the function, as last() has no value on an empty
        // list.
        return server->requestsTo(QStringLiteral("/rest/v1/rpc/") + QString::fromLatin1(function)).last().json().value_or(Json());
    }
    Json table(const char *name) const { return server->tableRows(QString::fromLatin1(name)); }
};
