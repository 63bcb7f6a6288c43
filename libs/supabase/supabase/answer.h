#pragma once

#include "runtime/json/json_document.h"

#include <memory>

namespace supabase {

// An answer of the backend read in place into a document. The document is shared, so that the
// answer passes through the completions and time-outs that copy what they carry; `value` views
// what the reader asked for (the row of a single read, the whole body otherwise) and stays valid
// while any copy lives.
struct Answer {
    std::shared_ptr<const json::Document> document;
    json::View value;

    Answer() = default;
    explicit Answer(json::Document read)
        : document(std::make_shared<const json::Document>(std::move(read))), value(document->root()) {}
    Answer(std::shared_ptr<const json::Document> read, json::View at) : document(std::move(read)), value(at) {}
};

} // namespace supabase
