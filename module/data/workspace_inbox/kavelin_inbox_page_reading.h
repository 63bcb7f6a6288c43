#pragma once

#include "runtime/json/json_document.h"
#include "runtime/json/json_text_store.h"
#include "workspace_inbox/kavelin_conversation_label.h"
#include "workspace_inbox/kavelin_workspace_connection.h"

#include <QList>
#include <array>
#include <cstddef>

namespace kavelin::workspace_inbox {

// What the rows of one page share while they are read: the store their texts are made in, and
// the connections and label lists read so far (a page runs on a handful of numbers, and its
// rows carry a handful of label sets). A value is shared only with a row that holds the same
// members, written alike.
class KavelinInboxPageReading {
public:
    json::TextStore texts;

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

} // namespace kavelin::workspace_inbox
