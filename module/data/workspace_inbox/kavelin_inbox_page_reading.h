#pragma once

#include "runtime/json/json_document.h"
#include "runtime/json/json_text_store.h"
#include "workspace_inbox/kavelin_conversation_label.h"
#include "workspace_inbox/kavelin_workspace_connection.h"

#include <QList>
#include <array>
#include <cstddef>
#include <memory>
#include <mutex>

namespace kavelin::workspace_inbox {

class KavelinKeptInboxPage;

// What the rows of one page share while they are read: the store their texts are made in, and
// the connections and label lists read so far (a page runs on a handful of numbers, and its
// rows carry a handful of label sets). A value is shared only with a row that holds the same
// members, written alike.
class KavelinInboxPageReading {
public:
    json::TextStore texts;
    // The kept answer the page's records read on first use, when they do.
    KavelinKeptInboxPage *kept = nullptr;

    // The connection `row` describes.
    KavelinSharedConnection connection(json::View row);
    // The labels `value` lists, as kavelinConversationLabels reads them.
    QList<KavelinConversationLabel> labels(json::View value);

private:
    template<typename Value>
    struct Read {
        json::View from;
        Value value;
        bool held = false;
    };
    std::array<Read<KavelinSharedConnection>, 4> _connections;
    std::array<Read<QList<KavelinConversationLabel>>, 4> _labels;
    std::size_t _nextConnection = 0, _nextLabels = 0;
};

// A page's answer kept by the records read from it, which read their rows' other fields there
// on first use (each lets it go once read). A document is read by one thread at a time: the
// records of a page, asked on any thread, take turns under `lock`.
class KavelinKeptInboxPage final : public std::enable_shared_from_this<KavelinKeptInboxPage> {
public:
    explicit KavelinKeptInboxPage(json::Document answer) : document(std::move(answer)) { reading.kept = this; }
    KavelinKeptInboxPage(const KavelinKeptInboxPage &) = delete;
    KavelinKeptInboxPage &operator=(const KavelinKeptInboxPage &) = delete;

    const json::Document document;
    KavelinInboxPageReading reading;
    std::mutex lock;
};

} // namespace kavelin::workspace_inbox
