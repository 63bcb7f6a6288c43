// What a large inbox holds in memory: 10,000 conversations (the list window's records and the
// conversation list's tiles, built and drawn) and 50,000 messages (25 conversations of 2,000 in
// the chat panels' message windows and the in-memory page cache, one of them open in the
// timeline). Prints the resident size and the heap in use beside the goal, and each part's heap.
// Run it alone (--benchmark_filter=memory) so that nothing else is counted.
#include "bench_support.h"
#include "inbox_screen/kavelin_mature_message_list.h"
#include "inbox_screen/kavelin_mature_message_window.h"
#include "bubbles/chat_bubble_delegate.h"
#include "conversation_list/message_list.h"
#include "conversation_list/conversation_tile_delegate.h"
#include "conversation_list/conversation_tile_list_view.h"
#include "conversation_list/conversation_tile_model.h"
#include "runtime/clock/fake_clock.h"
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "workspace_inbox/kavelin_confidential_inbox_rows.h"
#include "workspace_inbox/kavelin_workspace_message_page_cache.h"

#include <QFile>
#include <QImage>
#include <QScrollBar>
#include <benchmark/benchmark.h>
#include <memory>
#include <optional>
#include <thread>

using namespace kavelin::mature_workspace;
using namespace kavelin::message;
using namespace kavelin::theme;
using namespace kavelin::workspace_inbox;

namespace memorybench {

const QString kWorkspace = QStringLiteral("7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001");
constexpr int kConversations = 10'000;
constexpr int kOpenConversations = 25;
constexpr int kMessagesEach = 2'000;
// 200 MB: 200 × 10^6 bytes, the stricter of the two readings.
constexpr double kGoalMB = 200;
constexpr double kGoalMiB = kGoalMB * 1e6 / (1024.0 * 1024.0);

double residentMiB() { return benchsupport::statusMiB("VmRSS:"); }

double heapMiB() { return benchsupport::heapInUse() / (1024.0 * 1024.0); }

// A field of /proc/self/smaps_rollup (the resident pages split by kind), in MiB.
double rollupMiB(const char *field) {
    QFile rollup(QStringLiteral("/proc/self/smaps_rollup"));
    if (!rollup.open(QIODevice::ReadOnly)) return 0;
    const QByteArray name = QByteArray(field) + ':';
    for (const QByteArray &line : rollup.readAll().split('\n'))
        if (line.startsWith(name)) return line.mid(name.size()).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// Free bytes the allocator keeps inside its arenas (resident where they were touched).
double heapFreeMiB() { return double(mallinfo2().fordblks) / (1024.0 * 1024.0); }

// The list window's bytes as the backend sends them: half flat rows, half nested ones with
// their contact and connection, labels, assignments and previews of varied lengths.
QByteArray windowBytes(int rows) {
    Json list = Json::array();
    for (int i = 0; i < rows; ++i) {
        Json row{{"id", QStringLiteral("c0a80001-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'))},
                 {"workspace_id", kWorkspace},
                 {"channel", i % 3 ? "whatsapp" : "messenger"},
                 {"status", "open"},
                 {"display_name", QStringLiteral("Client %1 de la boutique").arg(i)},
                 {"phone", QStringLiteral("+2376%1").arg(70000000 + i)},
                 {"external_contact_id", QStringLiteral("ext-%1").arg(i)},
                 {"last_message_preview", QStringLiteral("Bonjour, ma commande %1 est-elle partie ? ").repeated(1 + i % 3).arg(i)},
                 {"last_message_at", "2026-01-10T09:15:00.123456Z"},
                 {"updated_at", "2026-01-10T09:16:00Z"},
                 {"unread_count", i % 4},
                 {"labels", Json::array({Json{{"label_id", "l1"}, {"name", "Urgent"}, {"color", "#D64545"}}})},
                 {"sender_display_name", "Boutique Douala"},
                 {"sender_display_number", "+237 699 00 00 00"},
                 {"assigned_profile_id", i % 2 ? Json("p1") : Json()},
                 {"assigned_display_name", i % 2 ? Json("Carine Mballa") : Json()},
                 {"metadata", Json{{"whatsapp_profile_name", "Jean"}, {"computed_display_name", "Jean M."}}},
                 {"last_message_id", "m9"},
                 {"last_delivery_message_id", "m9"},
                 {"last_delivery_status", "read"}};
        if (i % 2)
            list.push_back(Json{{"conversation", row},
                                {"contact", Json{{"id", QStringLiteral("k%1").arg(i)}, {"phone_e164", row["phone"]}, {"display_name", "Jean"}}},
                                {"connection", Json{{"id", "wa-1"}, {"label", "WhatsApp 1"}, {"code", "WA1"}}}});
        else
            list.push_back(row);
    }
    return json::dump(Json{{"rows", list}});
}

// The tile of a list row, with what the list panel fills from it.
ConversationTileRow tileOf(const KavelinWorkspaceInboxItem &item) {
    ConversationTile t;
    const auto &c = item.conversation;
    t.conversationId = c->id;
    t.channel = c->channel;
    t.title = item.title();
    t.contactTitle = item.contact ? item.contact->displayName.value_or(QString()) : QString();
    t.phone = item.contact ? item.contact->phone.value_or(QString()) : QString();
    t.pageName = c->senderDisplayName.value_or(QString());
    t.previewText = c->lastMessagePreview.value_or(QString());
    t.lastMessageType = c->lastMessageType.value_or(QStringLiteral("text"));
    t.lastMessageTime = c->lastMessageAt;
    t.unreadCount = c->unreadCount;
    t.countryIso = item.contact ? item.contact->countryIso.value_or(QString()) : QString();
    t.status = c->status;
    t.unassigned = !c->assignedProfileId;
    if (c->assignedDisplayName) t.agentLabel = t.assignedDisplayName = *c->assignedDisplayName;
    for (const auto &label : c->labels) t.labels << LabelChipData{label.id.value_or(QString()), label.name, label.color.value_or(QString()), {}};
    ConversationTileRow row;
    row.tile = std::move(t);
    return row;
}

KavelinWorkspaceMessagePage pageOf(int count, const QString &conversation) {
    static const QStringList texts{
        QStringLiteral("Bonjour, ma commande est-elle partie ?"),
        QStringLiteral("Oui, elle a été expédiée ce matin, voici le suivi : https://exemple.fr/suivi/4521"),
        QStringLiteral("Merci beaucoup 🙏"),
        QStringLiteral("Pouvez-vous me confirmer l'adresse de livraison ? Je ne suis pas sûr d'avoir donné la bonne, "
                       "j'ai déménagé le mois dernier et l'ancienne est peut-être encore enregistrée."),
        QStringLiteral("Bien sûr, c'est noté. Le livreur vous appellera avant de passer."),
    };
    const auto projection = KavelinConfidentialClientProjection::fromPayload(Json{{"workspace_id", kWorkspace}}, kWorkspace);
    KavelinWorkspaceMessagePage page;
    page.messages.reserve(count);
    for (int i = 0; i < count; ++i) {
        KavelinWorkspaceMessage m;
        m.id = QStringLiteral("6f1c0a52-1111-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
        m.workspaceId = kWorkspace;
        m.conversationId = conversation;
        m.direction = i % 2 ? QStringLiteral("outbound") : QStringLiteral("inbound");
        // Made from its UTF-8 as the reader makes a row's text: an append's spare room would
        // count some 60 bytes a message that no read message holds.
        m.setText(QString::fromUtf8((texts[i % texts.size()] + QStringLiteral(" (%1)").arg(i)).toUtf8()));
        m.status = QStringLiteral("read");
        if (i % 2) m.senderDisplayName = QStringLiteral("Awa Ndiaye");
        m.createdAt = Instant::fromMicros(1'767'000'000'000'000 + qint64(i) * 60'000'000);
        m.confidentialProjection = projection;
        if (i % 10 == 0) {
            KavelinWorkspaceMediaDescriptor media;
            media.bucket = QStringLiteral("chat-media");
            media.storagePath = QStringLiteral("%1/%2/photo.jpg").arg(conversation, m.id);
            media.mimeType = QStringLiteral("image/jpeg");
            media.fileName = QStringLiteral("photo.jpg");
            media.size = 120'000;
            m.media.append(media);
        }
        page.messages.append(std::move(m));
    }
    return page;
}

} // namespace memorybench

static void memoryLargeInbox(benchmark::State &state) {
    using namespace memorybench;
    if (!benchsupport::application()) {
        state.SkipWithError("needs a widget application");
        return;
    }
    for (auto _ : state) {
        const double heapStart = heapMiB();
        const double rssStart = residentMiB();
        const double anonStart = rollupMiB("Anonymous");

        // The list window: the records read from the backend's answer, as the list reader reads
        // it: a document read in place. A large answer is decoded off the UI thread, on a worker
        // that ends once idle, taking its reading buffers with it (a thread keeps them for the
        // next text): here a thread that ends after the decoding.
        QList<KavelinWorkspaceInboxItem> items;
        double windowByteCount = 0;
        {
            const QByteArray bytes = windowBytes(kConversations);
            windowByteCount = double(bytes.size());
            json::DocumentResult answer;
            std::thread worker([&] { answer = json::readDocument(bytes); });
            worker.join();
            items = parseKavelinConfidentialInboxItems(answer.document->root(), kWorkspace, true);
        }
        const double afterWindow = heapMiB();

        // The conversation list over it, drawn, and scrolled through a few screens.
        QWidget window;
        KavelinThemeController controller;
        KavelinThemeScope::install(&window, &controller);
        FakeClock clock{*Instant::parseIso8601(QStringLiteral("2026-01-10T10:00:00Z"))};
        ConversationTileListModel model;
        auto *view = new ConversationTileListView(&window, &clock);
        view->setTileModel(&model);
        view->setGeometry(0, 0, 480, 900);
        window.resize(480, 900);
        window.show();
        {
            QList<ConversationTileRow> rows;
            rows.reserve(items.size());
            for (const auto &item : items) rows << tileOf(item);
            model.setRows(std::move(rows));
        }
        // Drawn into the window's own backing store, as the program draws: no picture of the
        // bench's own is counted.
        for (int screen = 0; screen < 8; ++screen) {
            view->verticalScrollBar()->setValue(screen * 900);
            for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
            view->viewport()->repaint();
        }
        const double afterTiles = heapMiB();

        // The message windows: 25 conversations of 2,000 messages, each in its chat panel's
        // window and in the page cache.
        KavelinWorkspaceMessagePageCache pages;
        std::vector<std::unique_ptr<KavelinMatureMessageWindow>> windows;
        for (int c = 0; c < kOpenConversations; ++c) {
            const QString conversation = items[c].conversation->id;
            KavelinWorkspaceMessagePage page = pageOf(kMessagesEach, conversation);
            auto messageWindow = std::make_unique<KavelinMatureMessageWindow>();
            messageWindow->acceptLatest(messageWindow->beginLatestRequest(), page);
            pages.remember(kWorkspace + QLatin1Char('|') + conversation, std::move(page));
            windows.push_back(std::move(messageWindow));
        }
        const double afterMessages = heapMiB();

        // One of them open in the timeline, drawn at the bottom and a few screens up.
        KavelinMatureMessageList timeline;
        timeline.setAttribute(Qt::WA_DontShowOnScreen);
        timeline.resize(520, 900);
        timeline.show();
        timeline.setMessages(windows.front()->messages(), items[0].conversation->id, false, false);
        for (int i = 0; i < 8; ++i) QCoreApplication::processEvents();
        QScrollBar *bar = timeline.scrollBar();
        for (int screen = 0; screen < 8; ++screen) {
            bar->setValue(bar->maximum() - screen * 900);
            for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
        }
        const double afterTimeline = heapMiB();

        state.counters["list_window_MiB"] = afterWindow - heapStart;
        state.counters["window_bytes_MiB"] = windowByteCount / (1024.0 * 1024.0);
        state.counters["tiles_MiB"] = afterTiles - afterWindow;
        state.counters["message_windows_MiB"] = afterMessages - afterTiles;
        state.counters["timeline_MiB"] = afterTimeline - afterMessages;
        state.counters["tile_pictures_MiB"] = view->tileDelegate()->cachedImageKiB() / 1024.0;
        state.counters["bubble_pictures_MiB"] = timeline.view()->bubbleDelegate()->cachedImageKiB() / 1024.0;
        // What one record of each kind is before its texts and lists.
        state.counters["sizeof_inbox_item"] = double(sizeof(KavelinWorkspaceInboxItem) + sizeof(KavelinWorkspaceConversationFields));
        state.counters["sizeof_message"] = double(sizeof(KavelinWorkspaceMessage));
        state.counters["sizeof_tile_row"] = double(sizeof(ConversationTileRow));
        state.counters["heap_MiB"] = heapMiB();
        state.counters["rss_MiB"] = residentMiB();
        state.counters["rss_added_MiB"] = residentMiB() - rssStart;
        state.counters["goal_MiB"] = kGoalMiB;
        state.counters["goal_MB"] = kGoalMB;
        state.counters["rss_MB"] = residentMiB() * 1024.0 * 1024.0 / 1e6;
        state.counters["rss_anon_MiB"] = rollupMiB("Anonymous");
        state.counters["rss_file_MiB"] = rollupMiB("Rss") - rollupMiB("Anonymous");
        state.counters["heap_free_MiB"] = heapFreeMiB();
        state.counters["rss_anon_start_MiB"] = anonStart;
        state.counters["heap_start_MiB"] = heapStart;
        state.counters["rss_start_MiB"] = rssStart;
        benchmark::DoNotOptimize(items.size());
    }
}
BENCHMARK(memoryLargeInbox)->Unit(benchmark::kMillisecond)->Iterations(1);
