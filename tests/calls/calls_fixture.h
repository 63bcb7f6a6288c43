#pragma once

#include "access/access_fixture.h"

#include "plugin_api/memory/memory_preferences_store.h"
#include "plugin_api/preferences_store.h"
#include "standin/rpc/calling_rpcs.h"

#include <QCoreApplication>

// The access seed (its accounts, two workspaces, the agent an "agent" of Boutique Douala and the
// owner of Service client Yaoundé), ten WhatsApp conversations of Boutique Douala (one per
// permission stage of the calling seed), a Messenger one, one of Yaoundé, and the calling
// function, the agent signed in.
struct CallsBackend : AccessBackend {
    std::shared_ptr<standin::CallingRpcsState> state;

    static QString doualaWhatsapp(int index) {
        return QStringLiteral("c0a80001-0000-4000-8000-0000000001%1").arg(index, 2, 10, QLatin1Char('0'));
    }
    static constexpr const char *yaoundeWhatsapp = "c0a80001-0000-4000-8000-000000000299";
    static constexpr const char *doualaMessenger = "c0a80001-0000-4000-8000-000000000298";

    CallsBackend() {
        root.root->plugins().add<PreferencesStore>(std::make_shared<MemoryPreferencesStore>());
        Json rows = Json::array();
        for (int i = 0; i < 10; ++i)
            rows.push_back(Json{{"id", doualaWhatsapp(i).toStdString()},
                                {"workspace_id", firstWorkspace},
                                {"channel", "whatsapp"},
                                {"contact_name", QStringLiteral("Client %1").arg(i).toStdString()}});
        rows.push_back(Json{{"id", doualaMessenger}, {"workspace_id", firstWorkspace}, {"channel", "messenger"}});
        rows.push_back(Json{{"id", yaoundeWhatsapp}, {"workspace_id", secondWorkspace}, {"channel", "whatsapp"}});
        server.setTable(QStringLiteral("conversations"), rows, QStringLiteral("chat"));
        state = standin::installCallingRpcs(server);
        state->answerMedia = false; // the cases script WhatsApp's answer
        signIn(QStringLiteral("agent@kavelin.test"));
    }

    QString stage(const char *name) const { return standin::callingSeedConversation(server, QString::fromLatin1(name)); }
    int watchCalls() const { return callsTo("kavelin_whatsapp_call_permission_watch_v1"); }
    int functionCalls() const { return int(server.requestsTo(QStringLiteral("/functions/v1/kavelin-whatsapp-calling")).size()); }
    int bindingReads() const { return int(server.requestsTo(QStringLiteral("/rest/v1/conversations")).size()); }
    // The function's requests about one conversation.
    int callsFor(const QString &conversationId) const {
        int count = 0;
        for (const standin::Request &request : server.requestsTo(QStringLiteral("/functions/v1/kavelin-whatsapp-calling")))
            if (json::string(json::member(request.json().value_or(Json()), "conversation_id")) == conversationId) ++count;
        return count;
    }
    // The modes of the function's requests so far, in order.
    QStringList modes() const {
        QStringList sent;
        for (const standin::Request &request : server.requestsTo(QStringLiteral("/functions/v1/kavelin-whatsapp-calling")))
            sent.append(json::string(json::member(request.json().value_or(Json()), "mode")));
        return sent;
    }
};

inline void settleCalls() {
    for (int i = 0; i < 8; ++i) QCoreApplication::processEvents();
}
