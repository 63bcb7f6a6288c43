#pragma once

#include "runtime/json/json_document.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kavelin::workspace_inbox {

// The longer texts a message holds on its own (its body, its text, its external and client ids,
// the member who wrote it), kept as UTF-8 in an immutable block and made into QStrings only when
// asked. A page's messages share the blocks the page was read into; a message set by hand holds a
// block of its own. A block is never written once a message refers to it, so a message made on a
// worker is read on any thread as it is; a change gives the message a block of its own.
class KavelinMessageOwnTexts {
public:
    enum Field : std::uint8_t { body, text, externalMessageId, clientMessageId, senderMemberId, kFields };
    struct Block;

    KavelinMessageOwnTexts() = default;
    KavelinMessageOwnTexts(const KavelinMessageOwnTexts &other) noexcept;
    KavelinMessageOwnTexts(KavelinMessageOwnTexts &&other) noexcept;
    KavelinMessageOwnTexts &operator=(const KavelinMessageOwnTexts &other) noexcept;
    KavelinMessageOwnTexts &operator=(KavelinMessageOwnTexts &&other) noexcept;
    ~KavelinMessageOwnTexts();

    bool has(Field field) const { return _slots[field].size != kNone; }
    // The text's UTF-8 bytes, exactly those of get(); empty when there is none.
    std::string_view bytes(Field field) const;
    // The text, made on each call.
    std::optional<QString> get(Field field) const;
    // Whether the text is there and is `other` (compared without making it).
    bool equals(Field field, QStringView other) const;
    // Sets one text: the others are copied with it into a block of the message's own.
    void set(Field field, const std::optional<QString> &value);

    // Whether both keep their texts in the same block (for tests).
    bool sharesBlockWith(const KavelinMessageOwnTexts &other) const { return _block && _block == other._block; }

    // Texts compared, wherever they are kept.
    bool operator==(const KavelinMessageOwnTexts &other) const;

    // Fills messages' texts from UTF-8 bytes, all of one message in one block. For one thread;
    // the blocks it filled stay as they are once it is gone.
    class Writer {
    public:
        Writer() = default;
        Writer(const Writer &) = delete;
        Writer &operator=(const Writer &) = delete;
        ~Writer();
        // `texts[field]`: the text's bytes (valid UTF-8); none when their data is null.
        void fill(KavelinMessageOwnTexts &into, const std::array<std::string_view, kFields> &texts);

        // The messages of a page of many share blocks of kBlockBytes; else each message takes a
        // block of its own size (a few messages would keep a large block each).
        bool shared = false;

    private:
        Block *_block = nullptr; // the writer's reference to its current shared block
    };
    static constexpr std::uint32_t kBlockBytes = 16 * 1024;

    // The UTF-8 bytes of the text kavelinNullableText reads from `value`: the value's own bytes
    // when it needs no trimming (`spill` untouched), else the text made and written into `spill`;
    // bytes of null data when there is none. Inlined: a page reads it for every text it keeps.
    [[gnu::always_inline]] static std::string_view nullableUtf8(json::View value, QByteArray &spill) {
        if (value.isString()) {
            // As the lenient reader: a text that begins and ends with visible ASCII is taken as it is.
            const std::string_view bytes = value.text();
            const auto visibleAscii = [](char c) { return std::uint8_t(c) > 0x20 && std::uint8_t(c) < 0x80; };
            if (!bytes.empty() && visibleAscii(bytes.front()) && visibleAscii(bytes.back())) return bytes;
        } else if (value.isNull()) {
            return {};
        }
        return madeUtf8(value, spill);
    }

private:
    // nullableUtf8 of a value that needs its text made.
    static std::string_view madeUtf8(json::View value, QByteArray &spill);
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    struct Slot {
        std::uint32_t at = 0;
        std::uint32_t size = kNone;
    };
    void release() noexcept;

    Block *_block = nullptr;
    Slot _slots[kFields];
};

} // namespace kavelin::workspace_inbox
