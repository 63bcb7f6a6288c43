/*
 * Turns a recorded voice note into the JSON map that is stored, and back. Writing always uses
 * Base64 text, while reading also takes the older list of numbers, and bytesFromList handles both
 * for fromMap. Reading checks each type before converting it and gives nothing for the whole draft
 * if one field is wrong.
 */
#include "voice_playback/voice_draft.h"

namespace kavelin::message {

// Matches by substring in lower case, so parameters do no harm: "Audio/WebM;codecs=opus" gives
// "webm". A type that matches none of the tests, including an empty one, becomes "ogg".
QString VoiceDraft::extension() const {
    const QString mime = _mime.toLower();
    if (mime.contains(QLatin1String("webm"))) return QStringLiteral("webm");
    if (mime.contains(QLatin1String("mp4")) || mime.contains(QLatin1String("m4a"))) return QStringLiteral("m4a");
    if (mime.contains(QLatin1String("mpeg"))) return QStringLiteral("mp3");
    return QStringLiteral("ogg");
}

// VoiceDraftStore::idFromName reads the id back out of this name, so the "voice_" prefix and the
// dot after the id must stay in step with its pattern.
QString VoiceDraft::fileName() const { return QStringLiteral("voice_") + _id + QLatin1Char('.') + extension(); }

// Only the stage changes; the copy keeps the old updated time.
VoiceDraft VoiceDraft::withStage(const QString &stage) const {
    VoiceDraft out = *this;
    out._stage = stage;
    return out;
}

Json VoiceDraft::toMap() const {
    Json out = Json::object();
    out["id"] = _id.toStdString();
    // Base64 text: a list of numbers took some 3.6 characters a byte, so a long note made a
    // value too large to read back, and ten times slower to write and read.
    out["bytes"] = _bytes.toBase64().toStdString();
    out["mime"] = _mime.toStdString();
    out["duration"] = _duration;
    out["updated"] = _updated;
    out["stage"] = _stage.toStdString();
    // Marks a draft stored whole in one entry. VoiceDraftStore::read refuses other values, and
    // latest replaces the bytes when the count is above 0.
    out["parts"] = 0;
    return out;
}

std::optional<QByteArray> VoiceDraft::bytesFromList(const Json &list) {
    if (list.is_string()) {
        const QByteArray::FromBase64Result decoded =
            QByteArray::fromBase64Encoding(QByteArray::fromStdString(list.get_ref<const std::string &>()),
                                           QByteArray::AbortOnBase64DecodingErrors);
        // The abort option makes one illegal character fail the whole text instead of being
        // skipped, which would give altered audio.
        if (!decoded) return std::nullopt;
        return decoded.decoded;
    }
    // Drafts written by earlier versions: a list of numbers.
    if (!list.is_array()) return std::nullopt;
    QByteArray out;
    out.reserve(qsizetype(list.size()));
    for (const Json &value : list) {
        if (!json::isInteger(value)) return std::nullopt;
        const qint64 byte = value.get<qint64>();
        // Checked before the narrowing below, which would otherwise wrap: 256 would become 0.
        if (byte < 0 || byte > 255) return std::nullopt;
        out.append(char(quint8(byte)));
    }
    return out;
}

std::optional<VoiceDraft> VoiceDraft::fromMap(const Json &map) {
    if (!map.is_object()) return std::nullopt;
    const Json &id = json::member(map, "id");
    const Json &mime = json::member(map, "mime");
    const Json &duration = json::member(map, "duration");
    const Json &updated = json::member(map, "updated");
    // Looked up with find so that a missing stage, which is allowed, can be told from one of the
    // wrong type, which is refused.
    const auto stageIt = map.find("stage");
    if (!id.is_string() || !mime.is_string() || !json::isInteger(duration) || !json::isInteger(updated)) return std::nullopt;
    if (stageIt != map.end() && !stageIt->is_string()) return std::nullopt;
    const std::optional<QByteArray> bytes = bytesFromList(json::member(map, "bytes"));
    if (!bytes) return std::nullopt;
    return VoiceDraft(json::string(id), json::string(mime),
                      stageIt == map.end() ? QStringLiteral("ready") : json::string(*stageIt), *bytes,
                      duration.get<qint64>(), updated.get<qint64>());
}

} // namespace kavelin::message
