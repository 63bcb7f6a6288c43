#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include <QtGlobal>
#include <string_view>

namespace kavelin::message {

// One support-inbox row read where it stands (a document's value or an ordered one, which must
// outlive this), each member found by its key: the reader of rows as they are stored, beside
// the page's reads that sort a row's members into slots in one pass.
class SupportInboxRow {
public:
    SupportInboxRow() = default;
    explicit SupportInboxRow(json::View base) : _base(base) {}

    // The row's member; absent when it has none.
    json::View member(std::string_view key) const { return _base.member(key); }
    bool contains(std::string_view key) const { return member(key).exists(); }
    bool isObject() const { return _base.isObject(); }
    json::View base() const { return _base; }

    // FNV-1a of a key (the keys are short and chosen by this program).
    static quint32 hashOf(std::string_view key) {
        quint32 hash = 2166136261u;
        for (const char c : key) hash = (hash ^ quint8(c)) * 16777619u;
        return hash;
    }

private:
    json::View _base;
};

} // namespace kavelin::message
