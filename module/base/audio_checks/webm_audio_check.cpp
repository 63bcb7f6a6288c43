/*
 * Decides whether WebM bytes hold only Opus or Vorbis audio by walking nested EBML elements,
 * without decoding any media. The entry function checks the header and its document type, then
 * skips to the Segment; from there control passes down through the track list to each track entry.
 * One WebmTrackReader is handed along by reference, so all levels share its budget of element
 * headers. Each walk advances from one element's end to the next, and callers must check that end
 * against the parent before using the data.
 */
#include "audio_checks/webm_audio_check.h"

#include <optional>

namespace kavelin::utils {

namespace {

constexpr quint32 ebmlHeaderId = 0x1A45DFA3;
constexpr quint32 docTypeId = 0x4282;
constexpr quint32 segmentId = 0x18538067;
constexpr quint32 tracksId = 0x1654AE6B;
constexpr quint32 clusterId = 0x1F43B675;
constexpr quint32 trackEntryId = 0xAE;
constexpr quint32 trackTypeId = 0x83;
constexpr quint32 codecIdId = 0x86;
constexpr int elementBudget = 4096;
constexpr qint64 maxCodecIdLength = 32;

struct Element {
    quint32 id = 0;
    qint64 dataStart = 0;
    qint64 end = 0;
    bool unknownSize = false;
};

// Length of a variable-length integer from the first set bit of its first byte.
int vintLength(quint8 first, int maxLength) {
    // The position of the first set bit is the length: 0x42 gives 2 and 0x1A gives 4. Zero means
    // no marker within maxLength.
    for (int length = 1; length <= maxLength; ++length)
        if (first & (0x80 >> (length - 1))) return length;
    return 0;
}

class WebmTrackReader {
public:
    // Keeps a reference to the bytes, so the array must outlive the reader.
    explicit WebmTrackReader(const QByteArray &bytes) : _bytes(bytes), _length(bytes.size()) {}

    qint64 length() const { return _length; }

    std::optional<Element> element(qint64 position, qint64 limit) {
        // Failed reads are charged too, which bounds the work on input made of countless tiny
        // elements.
        if (_budget <= 0) return std::nullopt;
        --_budget;
        limit = std::min(limit, _length);
        if (position < 0 || position >= limit) return std::nullopt;

        const quint8 idFirst = byteAt(position);
        const int idLength = idFirst >= 0x10 ? vintLength(idFirst, 4) : 0;
        if (idLength == 0 || position + idLength >= limit) return std::nullopt; // a size byte must follow
        quint32 id = 0;
        // The length marker stays part of the id, which is how the id constants above are written;
        // the size below drops its marker.
        for (int i = 0; i < idLength; ++i) id = (id << 8) | byteAt(position + i);

        const qint64 sizeAt = position + idLength;
        const quint8 sizeFirst = byteAt(sizeAt);
        const int sizeLength = vintLength(sizeFirst, 8);
        if (sizeLength == 0 || sizeAt + sizeLength > limit) return std::nullopt;
        const quint8 firstValueMask = quint8(0xFF >> sizeLength);
        quint64 value = sizeFirst & firstValueMask;
        // A size with all value bits set, such as 0xFF, means unknown. The end then becomes the
        // limit, and unknownSize lets callers refuse it.
        bool allOnes = (sizeFirst & firstValueMask) == firstValueMask;
        const quint64 cap = quint64(_length) + 1;
        for (int i = 1; i < sizeLength; ++i) {
            const quint8 next = byteAt(sizeAt + i);
            allOnes = allOnes && next == 0xFF;
            value = (value << 8) | next;
            if (value > quint64(_length)) value = cap; // never grows past what 56 bits can hold
        }

        Element result;
        result.id = id;
        result.dataStart = sizeAt + sizeLength;
        result.unknownSize = allOnes;
        // The end may lie past the limit and is left for the caller to check. With a two-byte id
        // at 10 and size byte 0x85, the data starts at 13 and ends at 18.
        result.end = allOnes ? limit : result.dataStart + qint64(std::min(value, cap));
        return result;
    }

    QByteArray text(const Element &element) const {
        return _bytes.mid(element.dataStart, element.end - element.dataStart);
    }
    quint8 byteAt(qint64 position) const { return quint8(_bytes.at(position)); }

private:
    const QByteArray &_bytes;
    qint64 _length;
    int _budget = elementBudget;
};

bool isAudioTrack(WebmTrackReader &reader, const Element &entry) {
    std::optional<quint8> trackType;
    std::optional<QByteArray> codecId;
    for (qint64 position = entry.dataStart; position < entry.end;) {
        const auto child = reader.element(position, entry.end);
        if (!child || child->unknownSize || child->end > entry.end) return false;
        if (child->id == trackTypeId) {
            // A repeated track type, or one that is not a single byte, rejects the entry, so a
            // later value cannot override an earlier one.
            if (trackType || child->end - child->dataStart != 1) return false;
            trackType = reader.byteAt(child->dataStart);
        } else if (child->id == codecIdId) {
            if (codecId || child->end - child->dataStart > maxCodecIdLength) return false;
            codecId = reader.text(*child);
        }
        position = child->end;
    }
    // Both elements must have been present, and the codec name must match exactly, including case.
    return trackType == quint8(2) && codecId && (*codecId == "A_OPUS" || *codecId == "A_VORBIS");
}

bool tracksAreAudio(WebmTrackReader &reader, const Element &tracks) {
    int entries = 0;
    for (qint64 position = tracks.dataStart; position < tracks.end;) {
        const auto child = reader.element(position, tracks.end);
        if (!child || child->unknownSize || child->end > tracks.end) return false;
        if (child->id == trackEntryId) {
            // One unsuitable track rejects the whole file, even when audio tracks came before it.
            if (!isAudioTrack(reader, *child)) return false;
            ++entries;
        }
        position = child->end;
    }
    // A track list without entries does not count as audio.
    return entries > 0;
}

bool segmentHasOnlyAudio(WebmTrackReader &reader, qint64 start, qint64 end) {
    for (qint64 position = start; position < end;) {
        const auto child = reader.element(position, end);
        if (!child || child->unknownSize || child->end > end) return false;
        // The first track list settles the answer. It must lie wholly within the bytes, so a
        // prefix has to reach its end.
        if (child->id == tracksId) return tracksAreAudio(reader, *child);
        if (child->id == clusterId) return false; // the track list must come first
        position = child->end;
    }
    return false;
}

} // namespace

bool hasOnlyWebmAudioTracks(const QByteArray &bytes) {
    WebmTrackReader reader(bytes);
    const qint64 length = reader.length();

    const auto header = reader.element(0, length);
    if (!header || header->id != ebmlHeaderId || header->unknownSize || header->end > length) return false;
    QByteArray docType;
    for (qint64 position = header->dataStart; position < header->end;) {
        const auto child = reader.element(position, header->end);
        if (!child || child->unknownSize || child->end > header->end) return false;
        if (child->id == docTypeId) docType = reader.text(*child);
        position = child->end;
    }
    // A missing document type leaves docType empty and fails here as well.
    if (docType != "webm") return false;

    for (qint64 position = header->end;;) {
        const auto element = reader.element(position, length);
        if (!element) return false;
        if (element->id == segmentId)
            return segmentHasOnlyAudio(reader, element->dataStart, std::min(element->end, length));
        if (element->unknownSize || element->end > length) return false;
        position = element->end;
    }
}

} // namespace kavelin::utils
