#include "runtime/json/json_text_store.h"

#include <cstdint>
#include <cstring>

namespace json {

TextStore::TextStore() = default;
TextStore::~TextStore() = default;

void TextStore::takeBlock() {
    auto [header, data] = QTypedArrayData<char16_t>::allocate(kBlockUnits);
    Q_CHECK_PTR(header);
    _block = QString(QString::DataPointer(header, data, 0));
    _free = data;
    _left = kBlockUnits;
    ++_blocksTaken;
}

QString TextStore::text(std::string_view utf8) {
    // A long text is made whole by QString::fromUtf8 itself (a mark dropped here first would let
    // it drop a second one).
    if (qsizetype(utf8.size()) >= kOwnBlockFrom) return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    // QString::fromUtf8 drops a byte-order mark that begins the text, and keeps any other.
    if (utf8.starts_with("\xEF\xBB\xBF")) utf8.remove_prefix(3);
    const qsizetype bytes = qsizetype(utf8.size());
    if (bytes == 0) return QString::fromUtf8("", 0);
    // A text takes at most one unit per byte, and its NUL.
    if (bytes + 1 > _left) takeBlock();

    char16_t *const begin = _free;
    const auto *in = reinterpret_cast<const unsigned char *>(utf8.data());
    qsizetype done = 0;
    // ASCII is widened as it is, eight bytes at a time while no byte has its high bit.
    for (; done + 8 <= bytes; done += 8) {
        std::uint64_t word;
        std::memcpy(&word, in + done, sizeof word);
        if (word & 0x8080808080808080ULL) break;
        for (int i = 0; i < 8; ++i) begin[done + i] = char16_t(in[done + i]);
    }
    for (; done < bytes && in[done] < 0x80; ++done) begin[done] = char16_t(in[done]);
    qsizetype units = done;
    if (done < bytes) {
        // The rest from its first byte of a sequence on, as QString::fromUtf8 decodes it.
        QChar *const out = reinterpret_cast<QChar *>(begin + done);
        units += _decoder.appendToBuffer(out, QByteArrayView(utf8.data() + done, bytes - done)) - out;
    }
    begin[units] = u'\0';
    _free += units + 1;
    _left -= units + 1;

    QTypedArrayData<char16_t> *const header = _block.data_ptr().d_ptr();
    header->ref();
    return QString(QString::DataPointer(header, begin, units));
}

} // namespace json
