#pragma once

#include "../outbox_send/send_attempt_fixture.h"

#include "country_sequence/country_automation_service.h"
#include "standin/rpc/commerce_rpcs.h"

using namespace kavelin::message;
using kavelin::galbern::GalbernCountry;

// The send fixture's workspace with the country tools: the seeded countries and their manifests,
// the three tools among its quick actions, the bucket of the sequence assets.
struct CountryFixture : SendAttemptFixture {
    explicit CountryFixture(standin::SendRpcsOptions options = {}) : SendAttemptFixture(std::move(options)) {
        const QString chat = QStringLiteral("chat");
        Json actions = Json::array();
        int n = 0;
        for (const char *code : {"country_sequence", "payment_options", "ombrevo"})
            actions.push_back(Json{{"id", QStringLiteral("qa-%1").arg(++n).toStdString()},
                                   {"workspace_id", SendFixture::workspace},
                                   {"code", code},
                                   {"is_active", true}});
        server->setTable(QStringLiteral("quick_actions"), actions, chat);
        standin::installCommerceRpcs(*server);
        standin::commerce_seed::seedWorkspace(*server, QString::fromLatin1(SendFixture::workspace));
    }

    static GalbernCountry country(const char *iso, const char *name) {
        return GalbernCountry::fromMap(Json{{"code_iso2", iso}, {"name", name}});
    }
    // Edits the stand-in's manifest of a country for the fixture's workspace.
    void editManifest(const QString &iso, const std::function<void(Json &)> &edit) {
        Json rows = server->tableRows(QStringLiteral("commerce_sequence_manifests"));
        for (Json &row : rows)
            if (row.value("country_iso2", Json("")) == Json(iso.toStdString()) &&
                row.value("workspace_id", Json("")) == Json(SendFixture::workspace))
                edit(row["manifest"]);
        server->setTable(QStringLiteral("commerce_sequence_manifests"), rows);
    }
    void editCountry(const QString &iso, const std::function<void(Json &)> &edit) {
        Json rows = server->tableRows(QStringLiteral("commerce_countries"));
        for (Json &row : rows)
            if (row.value("code_iso2", Json("")) == Json(iso.toStdString()) &&
                row.value("workspace_id", Json("")) == Json(SendFixture::workspace))
                edit(row);
        server->setTable(QStringLiteral("commerce_countries"), rows);
    }
    // Runs a task to its end on loopback I/O alone: the cases here never wait on the clock.
    template<typename T>
    T value(Task<T> task) {
        auto running = start(std::move(task));
        spinUntilOutbox([&]() { return running->done; });
        if (!running->done) throw std::runtime_error("the task did not end");
        if (running->error) std::rethrow_exception(running->error);
        return std::move(*running->value);
    }
    std::shared_ptr<CountryAutomationService> service_(const char *conversation = SendFixture::whatsapp) {
        return value(CountryAutomationService::create(QString::fromLatin1(conversation), client));
    }
};

// The text of what a task threw ("Bad state: …" for a refusal), empty when it did not throw.
inline QString thrownText(const std::function<void()> &run) {
    try {
        run();
    } catch (const CountryStateError &e) {
        return QString::fromUtf8(e.what());
    } catch (const CountryAutomationException &e) {
        return e.message();
    } catch (const supabase::PostgrestException &e) {
        return e.code + QLatin1Char(' ') + e.message;
    } catch (const std::exception &e) {
        return QStringLiteral("other: ") + QString::fromUtf8(e.what());
    }
    return {};
}
