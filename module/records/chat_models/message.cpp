#include "chat_models/message.h"

#include "chat_models/message_status.h"

#include <tuple>
#include <type_traits>
#include <utility>

namespace kavelin::message {

namespace {

// Maps are never null in a message; anything that is not an object stands for "none".
Json objectOrEmpty(Json value) {
    return value.is_object() ? std::move(value) : Json::object();
}

template<typename T>
struct IsMessageOptional : std::false_type {};
template<typename T>
struct IsMessageOptional<std::optional<T>> : std::true_type {};

// The copy rule of one field: an emptied optional or a map that is no object is not a value.
template<typename T>
void keepOnCopy(T &next, const T &previous) {
    if constexpr (IsMessageOptional<T>::value) {
        if (!next) next = previous;
    } else if constexpr (std::is_same_v<T, Json>) {
        if (!next.is_object()) next = previous;
    }
}

template<typename Next, typename Previous, std::size_t... I>
void keepTiedOnCopy(const Next &next, const Previous &previous, std::index_sequence<I...>) {
    (keepOnCopy(std::get<I>(next), std::get<I>(previous)), ...);
}

// Every field of `next` against the same field of `previous`. The bindings take the fields by
// position, so a field added to MessageFields and not here does not compile.
void keepEveryFieldOnCopy(MessageFields &next, const MessageFields &previous) {
    auto &[f00, f01, f02, f03, f04, f05, f06, f07, f08, f09, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
           f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36] = next;
    const auto &[p00, p01, p02, p03, p04, p05, p06, p07, p08, p09, p10, p11, p12, p13, p14, p15, p16, p17, p18,
                 p19, p20, p21, p22, p23, p24, p25, p26, p27, p28, p29, p30, p31, p32, p33, p34, p35, p36] = previous;
    keepTiedOnCopy(std::tie(f00, f01, f02, f03, f04, f05, f06, f07, f08, f09, f10, f11, f12, f13, f14, f15,
                            f16, f17, f18, f19, f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31,
                            f32, f33, f34, f35, f36),
                   std::tie(p00, p01, p02, p03, p04, p05, p06, p07, p08, p09, p10, p11, p12, p13, p14, p15,
                            p16, p17, p18, p19, p20, p21, p22, p23, p24, p25, p26, p27, p28, p29, p30, p31,
                            p32, p33, p34, p35, p36),
                   std::make_index_sequence<37>{});
}

bool sameNonEmpty(const std::optional<QString> &a, const std::optional<QString> &b) {
    if (!a || !b) return false;
    const QString left = a->trimmed();
    return !left.isEmpty() && left == b->trimmed();
}

} // namespace

Message::Message(MessageFields fields) {
    fields.interactivePayload = objectOrEmpty(std::move(fields.interactivePayload));
    fields.metadata = objectOrEmpty(std::move(fields.metadata));
    _d = std::make_shared<const Shared>(std::move(fields));
    // Read once, now: every reload ranks every message, and the metadata is never changed.
    deliveryMemo();
}

// Bits 16..18: the effective status; bits 0..15: the metadata's facts, the stored status and
// the message's own facts (withPackedStoredStatus, withPackedMessageFacts).
quint32 Message::workDeliveryMemo() const {
    const MetadataDeliveryFacts metadata = MetadataDeliveryFacts::of(_d->metadata);
    const std::optional<DeliveryStatus> stored = readDeliveryStatus(_d->status);
    const QStringView externalId = _d->externalMessageId ? QStringView(*_d->externalMessageId) : QStringView();
    const DeliveryStatus effective = kavelin::message::effectiveDeliveryStatus(
        {.status = stored,
         .deliveredAt = _d->deliveredAt,
         .readAt = _d->readAt,
         .externalMessageId = externalId,
         .metadata = &_d->metadata},
        metadata);
    const quint16 packed = withPackedMessageFacts(withPackedStoredStatus(metadata.packed(), stored), externalId,
                                                  _d->deliveredAt.has_value(), _d->readAt.has_value());
    const quint32 worked = kDeliveryMemoReady | (quint32(effective) << 16) | packed;
    // Two threads may both work it out; they store the same value.
    _d->deliveryMemo.store(worked, std::memory_order_relaxed);
    return worked;
}

MessageFields Message::applyCopyRules(MessageFields next, const MessageFields &previous) {
    keepEveryFieldOnCopy(next, previous);
    next.interactivePayload = Json::object(); // copies never carry interactive content
    return next;
}

bool Message::isSameMessageAs(const Message &other) const {
    if (!_d->id.isEmpty() && _d->id == other._d->id) return true;
    return sameNonEmpty(_d->clientMessageId, other._d->clientMessageId)
           || sameNonEmpty(_d->externalMessageId, other._d->externalMessageId);
}

} // namespace kavelin::message
