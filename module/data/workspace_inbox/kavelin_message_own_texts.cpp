/*
 * Packs a set of optional texts as UTF-8 into one reference-counted block, with a slot per field
 * giving offset and size. Copying an object copies the slots and takes a reference, not the bytes.
 * Stored bytes are not edited in place: set gathers the texts and has a Writer's fill lay them out
 * again. A Writer may also put the texts of several objects into one block, which then lives until
 * the Writer and those objects have let go of it.
 */
#include "workspace_inbox/kavelin_message_own_texts.h"

#include "workspace_inbox/kavelin_workspace_model_parsers.h"

#include <QAnyStringView>
#include <QByteArray>
#include <QUtf8StringView>
#include <QStringDecoder>
#include <atomic>
#include <cstring>
#include <new>

namespace kavelin::workspace_inbox {

// Bytes written once, then only read; freed with its last reference.
struct KavelinMessageOwnTexts::Block {
    std::atomic<std::uint32_t> references;
    std::uint32_t used;
    std::uint32_t capacity;

    // The text bytes follow the header in the same allocation.
    char *bytes() { return reinterpret_cast<char *>(this + 1); }
    const char *bytes() const { return reinterpret_cast<const char *>(this + 1); }

    // The new block starts with one reference, which belongs to the caller.
    static Block *make(std::uint32_t capacity) {
        void *memory = ::operator new(sizeof(Block) + capacity);
        return new (memory) Block{{1}, 0, capacity};
    }
    static void take(Block *block) {
        // Relaxed order is enough, because whoever takes a reference already reaches the block
        // through an existing one.
        if (block) block->references.fetch_add(1, std::memory_order_relaxed);
    }
    static void give(Block *block) {
        // The acquire-release order makes other threads' finished use of the block visible to the
        // thread that frees it.
        if (block && block->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            block->~Block();
            ::operator delete(block);
        }
    }
};

namespace {

// The text of bytes written from a QString: a byte-order mark that begins them is kept, as the
// QString held it (QString::fromUtf8 would drop it).
QString decoded(std::string_view bytes) {
    if (!bytes.starts_with("\xEF\xBB\xBF")) return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
}

} // namespace

KavelinMessageOwnTexts::KavelinMessageOwnTexts(const KavelinMessageOwnTexts &other) noexcept : _block(other._block) {
    Block::take(_block);
    std::memcpy(_slots, other._slots, sizeof _slots);
}

KavelinMessageOwnTexts::KavelinMessageOwnTexts(KavelinMessageOwnTexts &&other) noexcept : _block(other._block) {
    std::memcpy(_slots, other._slots, sizeof _slots);
    other._block = nullptr;
    // The slots must be cleared along with the pointer, or they would still describe bytes in a
    // block the source no longer has.
    for (Slot &slot : other._slots) slot = {};
}

KavelinMessageOwnTexts &KavelinMessageOwnTexts::operator=(const KavelinMessageOwnTexts &other) noexcept {
    if (this == &other) return *this;
    Block::take(other._block);
    release();
    _block = other._block;
    std::memcpy(_slots, other._slots, sizeof _slots);
    return *this;
}

KavelinMessageOwnTexts &KavelinMessageOwnTexts::operator=(KavelinMessageOwnTexts &&other) noexcept {
    if (this == &other) return *this;
    release();
    _block = other._block;
    std::memcpy(_slots, other._slots, sizeof _slots);
    other._block = nullptr;
    for (Slot &slot : other._slots) slot = {};
    return *this;
}

KavelinMessageOwnTexts::~KavelinMessageOwnTexts() {
    Block::give(_block);
}

// Leaves the slots as they are, so a caller must overwrite them before the object is read again.
void KavelinMessageOwnTexts::release() noexcept {
    Block::give(_block);
    _block = nullptr;
}

// Absent and empty texts both come back as a view with null data, so callers that must tell them
// apart ask has first.
std::string_view KavelinMessageOwnTexts::bytes(Field field) const {
    const Slot &slot = _slots[field];
    if (slot.size == kNone || slot.size == 0) return {};
    return {_block->bytes() + slot.at, slot.size};
}

std::optional<QString> KavelinMessageOwnTexts::get(Field field) const {
    if (!has(field)) return std::nullopt;
    return decoded(bytes(field));
}

// Compares across the two encodings without building a QString. An absent text equals nothing, not
// even an empty one.
bool KavelinMessageOwnTexts::equals(Field field, QStringView other) const {
    if (!has(field)) return false;
    const std::string_view own = bytes(field);
    return QAnyStringView::equal(QUtf8StringView(own.data(), qsizetype(own.size())), other);
}

// Changing one field rewrites all the present ones into new storage, since other objects may share
// the current block.
void KavelinMessageOwnTexts::set(Field field, const std::optional<QString> &value) {
    if (!value && !has(field)) return;
    std::array<QByteArray, kFields> kept;
    std::array<std::string_view, kFields> texts;
    for (int f = 0; f < kFields; ++f) {
        if (f == field) {
            if (!value) continue;
            kept[f] = value->toUtf8();
        } else {
            if (!has(Field(f))) continue;
            const std::string_view own = bytes(Field(f));
            // A copy is needed because fill releases the object's old block before it copies the
            // new texts.
            kept[f] = QByteArray(own.data(), qsizetype(own.size()));
        }
        texts[f] = std::string_view(kept[f].constData(), std::size_t(kept[f].size()));
    }
    Writer writer;
    writer.fill(*this, texts);
}

bool KavelinMessageOwnTexts::operator==(const KavelinMessageOwnTexts &other) const {
    for (int f = 0; f < kFields; ++f) {
        if (has(Field(f)) != other.has(Field(f))) return false;
        // Same block, offset and size means the same text, which spares the byte comparison for
        // copies of one object.
        const bool sameBytes = _block == other._block && _slots[f].at == other._slots[f].at
                               && _slots[f].size == other._slots[f].size;
        if (!sameBytes && bytes(Field(f)) != other.bytes(Field(f))) return false;
    }
    return true;
}

KavelinMessageOwnTexts::Writer::~Writer() {
    Block::give(_block);
}

// A text with null data is stored as absent, an empty one with non-null data as present. With 10
// bytes used, the texts "Ana", empty and absent give the slots {10, 3}, {0, 0} and a default one,
// and used becomes 13. The texts must not point into the target's own block.
void KavelinMessageOwnTexts::Writer::fill(KavelinMessageOwnTexts &into,
                                          const std::array<std::string_view, kFields> &texts) {
    std::size_t total = 0;
    for (const std::string_view text : texts) total += text.size();
    Block *block = nullptr;
    if (total == 0) {
        // Only empty texts, or none: no block is needed.
    } else if (shared && total <= kBlockBytes / 4) {
        // As a shared total is at most a quarter of kBlockBytes, a block dropped here for lack of
        // room has less than a quarter left unused.
        if (!_block || _block->capacity - _block->used < total) {
            Block::give(_block);
            _block = Block::make(kBlockBytes);
        }
        block = _block;
        // This reference is the target's; the Writer keeps its own for the next fill.
        Block::take(block);
    } else {
        block = Block::make(std::uint32_t(total));
    }
    into.release();
    into._block = block;
    for (int f = 0; f < kFields; ++f) {
        const std::string_view text = texts[f];
        if (!text.data()) {
            into._slots[f] = {};
            continue;
        }
        if (text.empty()) {
            into._slots[f] = {0, 0};
            continue;
        }
        // Bytes are appended past those in use, so objects already pointing into a shared block
        // keep their texts unchanged.
        std::memcpy(block->bytes() + block->used, text.data(), text.size());
        into._slots[f] = {block->used, std::uint32_t(text.size())};
        block->used += std::uint32_t(text.size());
    }
}

// The view points into spill and holds until spill is next changed, so texts gathered for one fill
// each need their own. A value without text gives null data, which fill stores as absent.
std::string_view KavelinMessageOwnTexts::madeUtf8(json::View value, QByteArray &spill) {
    const std::optional<QString> text = kavelinNullableText(value);
    if (!text) return {};
    spill = text->toUtf8();
    return std::string_view(spill.constData(), std::size_t(spill.size())); // never of null data
}

} // namespace kavelin::workspace_inbox
