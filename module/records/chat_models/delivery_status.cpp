#include "chat_models/delivery_status.h"

#include "chat_values/json_values.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kavelin::message {

namespace {

struct DeliveryStatusWord {
    DeliveryStatus status;
    QLatin1String text;
};

// Wire texts, in the enum's order.
constexpr std::array<DeliveryStatusWord, 6> kDeliveryStatusWords{{
    {DeliveryStatus::queued, QLatin1String("queued")},
    {DeliveryStatus::sending, QLatin1String("sending")},
    {DeliveryStatus::sent, QLatin1String("sent")},
    {DeliveryStatus::delivered, QLatin1String("delivered")},
    {DeliveryStatus::read, QLatin1String("read")},
    {DeliveryStatus::failed, QLatin1String("failed")},
}};

// The words as the wire spells them, lower case, and what each reads as.
constexpr std::array<std::pair<std::string_view, DeliveryStatus>, 8> kReadWords{{
    {"queued", DeliveryStatus::queued},
    {"sending", DeliveryStatus::sending},
    {"sent", DeliveryStatus::sent},
    {"delivered", DeliveryStatus::delivered},
    {"read", DeliveryStatus::read},
    {"failed", DeliveryStatus::failed},
    {"submitted", DeliveryStatus::sent},
    {"accepted", DeliveryStatus::sent},
}};

constexpr std::size_t kLongestWord = 9;

bool isAsciiBlank(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// The word of an ASCII text: blanks around dropped, lower-cased into `word`; false when the
// text holds anything beyond ASCII (then the Unicode rules of trimming and case apply).
template<typename Char>
bool asciiWord(const Char *text, std::size_t size, char (&word)[kLongestWord + 1], std::size_t &length) {
    std::size_t begin = 0, end = size;
    for (std::size_t i = 0; i < size; ++i)
        if (std::make_unsigned_t<Char>(text[i]) >= 0x80) return false;
    while (begin < end && isAsciiBlank(char16_t(std::make_unsigned_t<Char>(text[begin])))) ++begin;
    while (end > begin && isAsciiBlank(char16_t(std::make_unsigned_t<Char>(text[end - 1])))) --end;
    length = end - begin;
    if (length > kLongestWord) {
        length = kLongestWord + 1; // matches no word
        return true;
    }
    for (std::size_t i = 0; i < length; ++i) {
        const char c = char(text[begin + i]);
        word[i] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    return true;
}

std::optional<DeliveryStatus> statusOfWord(const char *word, std::size_t length) {
    if (length > kLongestWord) return std::nullopt;
    // Only the words of the text's length are compared.
    for (const auto &[spelling, status] : kReadWords)
        if (spelling.size() == length && std::memcmp(spelling.data(), word, length) == 0) return status;
    return std::nullopt;
}

std::optional<DeliveryStatus> readUnicodeDeliveryStatus(QStringView text) {
    const QStringView word = text.trimmed();
    for (const auto &entry : kDeliveryStatusWords)
        if (word.compare(entry.text, Qt::CaseInsensitive) == 0) return entry.status;
    if (word.compare(QLatin1String("submitted"), Qt::CaseInsensitive) == 0
        || word.compare(QLatin1String("accepted"), Qt::CaseInsensitive) == 0)
        return DeliveryStatus::sent;
    return std::nullopt;
}

} // namespace

std::optional<DeliveryStatus> readDeliveryStatus(QStringView text) {
    char word[kLongestWord + 1];
    std::size_t length = 0;
    if (asciiWord(text.utf16(), std::size_t(text.size()), word, length)) return statusOfWord(word, length);
    return readUnicodeDeliveryStatus(text);
}

std::optional<DeliveryStatus> readDeliveryStatus(const Json &value) { return readDeliveryStatusOf(value); }

std::optional<DeliveryStatus> readDeliveryStatusOf(json::View value) {
    // Only a text can spell a status: flags and numbers never read as one.
    if (!value.isString()) return std::nullopt;
    const std::string_view text = value.text();
    char word[kLongestWord + 1];
    std::size_t length = 0;
    if (asciiWord(text.data(), text.size(), word, length)) return statusOfWord(word, length);
    return readUnicodeDeliveryStatus(json_values::text(value));
}

QString deliveryStatusText(DeliveryStatus status) {
    for (const auto &entry : kDeliveryStatusWords)
        if (entry.status == status) return QString(entry.text);
    return QStringLiteral("queued");
}

} // namespace kavelin::message
