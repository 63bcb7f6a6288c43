/*
 * Chooses the name shown for a support contact and finds the customer's phone and raw WhatsApp
 * name in loose row data. resolveEffectiveSupportDisplayName tries its candidates in order; each
 * goes through the gate of supportCandidateVisibleName, which refuses placeholders, phones and
 * misplaced member names, and then through finishName, which deals with the contact-age label.
 * cleanText is the shared entry step, so blank and "null" texts count as absent. The gate, the
 * placeholder rule and the finishing step keep per-thread answer tables, so their results must
 * depend on nothing outside their keys.
 */
#include "chat_values/support_visible_identity.h"

#include "inbox_rules/kavelin_display_name_rules.h"
#include "inbox_rules/kavelin_name_tokens.h"
#include "chat_values/phone_country_rules.h"
#include "chat_values/json_values.h"
#include "runtime/text/blank_runs.h"
#include "runtime/text/text.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QVarLengthArray>
#include <algorithm>

namespace kavelin::message {

namespace visible_identity_detail {

// "null" in any case, the size checked before the comparison.
bool isNullWord(const QString &value) {
    return value.size() == 4 && value.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0;
}

// A deep copy: what a memo keeps outlives the page its texts were read from, and must not keep
// that page's text blocks alive.
QString ownText(const QString &text) {
    // Building from characters and a length allocates a new block, where an ordinary QString copy
    // would share the old one by reference count.
    return text.isEmpty() ? text : QString(text.constData(), text.size());
}

std::optional<QString> ownText(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    return ownText(*text);
}

// A result that is present is trimmed and not empty; the callers rely on both without checking
// again.
std::optional<QString> cleanText(const std::optional<QString> &value) {
    if (!value) return std::nullopt;
    QString trimmed = value->trimmed();
    if (trimmed.isEmpty() || isNullWord(trimmed)) return std::nullopt;
    return trimmed;
}


QString collapsed(const QString &value) {
    return text::collapsePatternBlanks(value);
}

QString withoutSpaces(const QString &value) {
    QString result;
    for (const QChar c : value)
        if (!c.isSpace()) result.append(c);
    return result;
}

// Unlike normalizeSupportInboxChannel, this trims, ignores case and maps "visitor" too, but leaves
// "member" and "support" as they are.
QString normalizeChannel(const QString &channel) {
    const QString value = channel.trimmed().toLower();
    if (value == QLatin1String("visitor") || value == QLatin1String("visitors")) return QStringLiteral("webvisitor");
    return value;
}

bool isAsciiDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isSyntheticWhatsappName(const QString &name) {
    // Matches "12Jan24 3M" and "Awa 12Jan24 3M": an optional name, two digits, three letters, two
    // digits, a blank, then a number with its unit.
    static const QRegularExpression synthetic =
        text::asciiRegex(QStringLiteral("^(?:.+\\s)?\\d{2}[A-Za-z]{3}\\d{2}\\s\\d+[DdWwMmYy]$"));
    // The name must end with an age unit after a digit (trailing blanks aside): most names
    // fail here without the pattern.
    qsizetype end = name.size();
    while (end > 0 && name[end - 1].isSpace()) --end;
    // The size check comes first because both name[end - 2] and name[end - 1] are read after it.
    if (end < 2 || !isAsciiDigit(name[end - 2]) || !QStringView(u"DdWwMmYy").contains(name[end - 1])) return false;
    // The pattern takes exactly one blank between the date and the age, hence it runs on the
    // collapsed form.
    const QString value = collapsed(name);
    return !value.isEmpty() && synthetic.match(value).hasMatch();
}

bool looksLikeStructuredMemberDisplay(const QString &name) {
    const QString value = name.trimmed();
    // A synthetic name holds a date-like and an age-like part, the very pair that would otherwise
    // count as a member display below.
    if (value.isEmpty() || isSyntheticWhatsappName(value)) return false;
    const bool country = name_tokens::hasFramedCountryCode(value);
    const bool hasBracket = name_tokens::hasBracketedText(value);
    const bool code = name_tokens::startsWithStructuredCode(value);
    const bool date = name_tokens::hasDateToken(value);
    const bool age = name_tokens::hasAgeToken(value);
    // A framed country code is enough alone. The other signs count in pairs: a code with a
    // bracket, date or age, a bracket with a date or age, or a date with an age.
    return country || (code && (hasBracket || date || age)) || (hasBracket && (date || age)) || (date && age);
}

// The spaces go first so that a number typed in groups, such as "6 99 00 11 22", is judged as one
// run.
bool looksLikePhone(const QString &value) {
    return name_tokens::isPhoneLike(withoutSpaces(value));
}

// "-XX-" or "-XXX-" of ASCII letters once every space is taken out.
bool isCountryArtefact(const QString &value) {
    QChar kept[6];
    qsizetype count = 0;
    for (const QChar c : value) {
        if (c.isSpace()) continue;
        // "-XXX-" is the longest form, five characters, so a sixth one ends the search before it
        // is stored.
        if (count == 5) return false;
        kept[count++] = c;
    }
    // Four characters are the least, as in "-CM-"; "-C-" has three and is refused. "- C M -" is
    // kept as "-CM-" and matches.
    if (count < 4 || kept[0] != QLatin1Char('-') || kept[count - 1] != QLatin1Char('-')) return false;
    for (qsizetype i = 1; i < count - 1; ++i) {
        const char16_t c = kept[i].unicode();
        if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'))) return false;
    }
    return true;
}

bool isPatternBlank(QChar c) {
    // \s of a pattern without Unicode properties
    return c == QLatin1Char(' ') || (c >= QLatin1Char('\t') && c <= QLatin1Char('\r'));
}

// Where `\s+<label>$` (case ignored) starts in `value`, -1 when it does not match, worked out
// without the pattern; nothing when a compared character is not ASCII (the pattern's Unicode case
// rules then decide). `value` and `label` are trimmed.
std::optional<qsizetype> asciiAgeSuffixStart(const QString &value, const QString &label) {
    const qsizetype length = label.size();
    for (const QChar c : label)
        if (c.unicode() >= 0x80) return std::nullopt;
    // At least one blank must stand before the label, so a value no longer than the label cannot
    // match.
    if (value.size() <= length) return qsizetype(-1);
    // For "Awa Diop 3M" (11 characters) and the label "3m", at is 9. The tail matches without
    // regard to case, the blank moves start to 8, and the caller keeps "Awa Diop".
    const qsizetype at = value.size() - length;
    // Outside ASCII the pattern's case rules reach further than the small lower() below; the
    // Kelvin sign matches "k", for example.
    for (qsizetype i = at; i < value.size(); ++i)
        if (value[i].unicode() >= 0x80) return std::nullopt;
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; };
    for (qsizetype i = 0; i < length; ++i)
        if (lower(value[at + i].unicode()) != lower(label[i].unicode())) return qsizetype(-1);
    qsizetype start = at;
    while (start > 0 && isPatternBlank(value[start - 1])) --start;
    // Without a blank before it the label is part of a word: "Diop3M" is left whole.
    return start == at ? qsizetype(-1) : start;
}

// The finished form of a name that passed the gate (the contact-age step).
QString finishName(const QString &name, const std::optional<QString> &contactAgeLabel, bool stripContactAgeLabel) {
    const auto clean = cleanText(name);
    if (!clean) return name;
    // In this mode the age label is not looked at; the name just has its blanks collapsed.
    if (!stripContactAgeLabel) {
        const QString value = collapsed(*clean);
        return value.isEmpty() ? *clean : value;
    }
    QString value = cleanKavelinDisplayName(*clean).trimmed();
    if (const auto label = cleanText(contactAgeLabel)) {
        // This tests whether the ASCII route could decide at all, not whether the label was found:
        // -1 is also an answer, and then the value stays as it is.
        if (const auto start = asciiAgeSuffixStart(value, *label)) {
            if (*start >= 0) value = value.left(*start).trimmed();
            // If the cleaning left nothing, the trimmed input is returned, so a name with visible
            // text does not finish empty.
            return value.isEmpty() ? *clean : value;
        }
        // The same few labels come on every row: each pattern is compiled once per thread.
        thread_local QHash<QString, QRegularExpression> suffixes;
        auto found = suffixes.constFind(*label);
        if (found == suffixes.constEnd()) {
            // Labels are free text, so the table is bounded: at 64 patterns it is emptied, and
            // found is set again by the insert that follows.
            if (suffixes.size() >= 64) suffixes.clear();
            // The label is escaped because characters such as "." or "(" would otherwise act as
            // pattern syntax.
            found = suffixes.insert(*label, QRegularExpression(QStringLiteral("\\s+%1$").arg(QRegularExpression::escape(*label)),
                                                               QRegularExpression::CaseInsensitiveOption));
        }
        // The match begins at the blanks before the label, so cutting at its start removes both.
        const auto match = found->match(value);
        if (match.hasMatch()) value = value.left(match.capturedStart()).trimmed();
    }
    return value.isEmpty() ? *clean : value;
}

// finishName is a pure function too, and as costly (the country and age rules): one page asks it
// the same name some four times (the hydration's candidate, both sides of its comparison, the
// record). Answers kept per thread, the table emptied once it holds 4,096 of them.
struct FinishQuestion {
    QString name;
    // Empty both for an absent label and for an empty one; bit 1 of flags tells the two apart.
    QString label;
    quint8 flags = 0; // 1: a label, 2: strip it
    bool operator==(const FinishQuestion &) const = default;
};

// QHash finds this function through the namespace of its key type, so the two must stay together.
// It has to cover no field that operator== ignores, or equal keys could hash apart.
size_t qHash(const FinishQuestion &question, size_t seed = 0) {
    return qHashMulti(seed, question.name, question.label, question.flags);
}

QString finishNameRemembered(const QString &name, const std::optional<QString> &contactAgeLabel, bool stripContactAgeLabel) {
    thread_local QHash<FinishQuestion, QString> answers;
    // The question used for the look-up shares the caller's texts, so a hit costs no deep copy;
    // copies are made just for what is stored.
    FinishQuestion question{name, contactAgeLabel.value_or(QString()),
                            quint8((contactAgeLabel ? 1 : 0) | (stripContactAgeLabel ? 2 : 0))};
    if (const auto found = answers.constFind(question); found != answers.constEnd()) return *found;
    QString answer = finishName(name, contactAgeLabel, stripContactAgeLabel);
    if (answers.size() >= 4096) answers.clear();
    answers.insert(FinishQuestion{ownText(question.name), ownText(question.label), question.flags}, ownText(answer));
    return answer;
}

// Comparison form of a phone: normalised, with one "00" international prefix dropped.
QString phoneKeyOfText(const std::optional<QString> &text) {
    const auto clean = cleanText(text);
    if (!clean) return {};
    QString phone = normalizePhone(*clean);
    // "00237699001122" is normalised to "+00237699001122" and becomes "+237699001122" here, so
    // both ways of writing the number compare equal.
    if (phone.startsWith(QLatin1String("+00"))) phone = QStringLiteral("+") + phone.mid(3);
    return phone;
}

// The same key taken from a JSON value; firstCustomerPhone uses it for the excluded values and the
// candidates alike, so the two sides stay comparable.
QString phoneKey(json::View value) {
    const auto clean = cleanText(json_values::text(value));
    if (!clean) return {};
    QString phone = normalizePhone(*clean);
    if (phone.startsWith(QLatin1String("+00"))) phone = QStringLiteral("+") + phone.mid(3);
    return phone;
}

} // namespace visible_identity_detail

QString supportVisibleFallbackName(const QString &channel, bool supportConversation) {
    // The web visitor label is decided before the flag is read, so it also applies outside support
    // conversations.
    if (visible_identity_detail::normalizeChannel(channel) == QLatin1String("webvisitor")) return QStringLiteral("Visiteur");
    return supportConversation ? QStringLiteral("Contact support") : QStringLiteral("Contact");
}

namespace visible_identity_detail {

// The most answers a memo of these rules keeps per thread.
constexpr qsizetype kMemoLimit = 4096;

// The placeholder rule of a clean name, for a WhatsApp support conversation or not.
bool isPlaceholder(const QString &clean, bool whatsapp);

// The placeholder rule is a pure function of the clean name and one flag, and as costly as a
// gate (its lists and patterns): a row's own name is asked about on every read of its page.
// Answers kept per thread, the table emptied once it holds kMemoLimit of them.
struct PlaceholderQuestion {
    QString name;
    // Channel and conversation flag are reduced to this one value before the question is asked, so
    // all other channels share one entry per name.
    bool whatsapp = false;
    bool operator==(const PlaceholderQuestion &) const = default;
};

size_t qHash(const PlaceholderQuestion &question, size_t seed = 0) {
    return qHashMulti(seed, question.name, question.whatsapp);
}

} // namespace visible_identity_detail

bool isInvalidPlaceholderName(const std::optional<QString> &name, const QString &channel, bool supportConversation) {
    namespace d = visible_identity_detail;
    const auto clean = d::cleanText(name);
    // A missing name is invalid as well, so a caller need not test for absence first.
    if (!clean) return true;
    const bool whatsapp = supportConversation && d::normalizeChannel(channel) == QLatin1String("whatsapp");
    thread_local QHash<d::PlaceholderQuestion, bool> answers;
    // The key is the trimmed name: "Awa" and " Awa " share an answer.
    d::PlaceholderQuestion question{*clean, whatsapp};
    if (const auto found = answers.constFind(question); found != answers.constEnd()) return *found;
    const bool answer = d::isPlaceholder(*clean, whatsapp);
    if (answers.size() >= d::kMemoLimit) answers.clear();
    answers.insert(d::PlaceholderQuestion{d::ownText(question.name), whatsapp}, answer);
    return answer;
}

bool visible_identity_detail::isPlaceholder(const QString &cleanName, bool whatsapp) {
    namespace d = visible_identity_detail;
    const std::optional<QString> clean = cleanName;
    // The general display rule comes first and applies to every channel; what follows adds the
    // support-specific cases.
    if (isInvalidKavelinDisplayPlaceholder(*clean)) return true;
    // Only question marks (the text is trimmed, so never empty here).
    if (std::all_of(clean->cbegin(), clean->cend(), [](QChar c) { return c == QLatin1Char('?'); })) return true;
    // The longest placeholder of both lists has 15 characters; lower case never shortens.
    if (clean->size() <= 15) {
        static const QStringList contactPlaceholders{
            QStringLiteral("support contact"), QStringLiteral("contact support"), QStringLiteral("nouveau contact"),
            QStringLiteral("new contact"),     QStringLiteral("unknown contact"), QStringLiteral("contact inconnu"),
            QStringLiteral("unknown"),         QStringLiteral("inconnu"),         QStringLiteral("support-contact")};
        // These words are refused for WhatsApp support conversations alone; for other channels
        // this list is not consulted.
        static const QStringList whatsappGeneric{
            QStringLiteral("visiteur"), QStringLiteral("visitor"),      QStringLiteral("whatsapp"),
            QStringLiteral("support"),  QStringLiteral("support team"), QStringLiteral("team support"),
            QStringLiteral("kavelin"),  QStringLiteral("support-team"), QStringLiteral("norvane"),
            QStringLiteral("membres"),  QStringLiteral("members")};
        const QString lowered = clean->toLower();
        // Equality compares the sizes first.
        const auto listed = [&lowered](const QStringList &words) {
            return std::any_of(words.cbegin(), words.cend(), [&lowered](const QString &word) { return word == lowered; });
        };
        if (listed(contactPlaceholders) || (whatsapp && listed(whatsappGeneric))) return true;
    }
    if (d::isCountryArtefact(*clean)) return true;
    // A date-and-age name such as "12Jan24 3M" is a placeholder on WhatsApp, while other channels
    // let it through this rule.
    return whatsapp && d::isSyntheticWhatsappName(*clean);
}

bool looksLikeStructuredSupportMemberDisplay(const std::optional<QString> &name) {
    const auto clean = visible_identity_detail::cleanText(name);
    return clean && visible_identity_detail::looksLikeStructuredMemberDisplay(*clean);
}

namespace visible_identity_detail {

// The gate below is a pure function of its inputs, and reading one support row asks it about
// the same few names some fifty times (the current and incoming identities, their names,
// tiers and scores), each answer costing several pattern matches: the answers are kept per
// thread, the table emptied once it holds kMemoLimit of them.
struct CandidateQuestion {
    QString name;
    // Kept as the caller wrote it, so "WhatsApp" and "whatsapp" take two entries that hold the
    // same answer.
    QString channel;
    // 1: support conversation, 2: structured member names allowed, 4: contact-age label stripped.
    // A new input to the gate needs its own bit or field here, or answers for different questions
    // would mix.
    quint8 flags = 0;
    bool operator==(const CandidateQuestion &) const = default;
};

size_t qHash(const CandidateQuestion &question, size_t seed = 0) {
    return qHashMulti(seed, question.name, question.channel, question.flags);
}

// This and the next function are defined further down by qualified name, outside the namespace
// block, which C++ allows only after a declaration inside it.
QString firstCustomerPhone(const json::View *candidates, qsizetype count, const QList<Json> &excluded);

std::optional<QString> gateCandidateName(const QString &clean, const QString &channel, bool supportConversation,
                                         bool allowStructuredMemberDisplay, bool stripContactAgeLabel);

} // namespace visible_identity_detail

std::optional<QString> supportCandidateVisibleName(const std::optional<QString> &name, const QString &channel,
                                                   bool supportConversation, bool allowStructuredMemberDisplay,
                                                   bool stripContactAgeLabel) {
    namespace d = visible_identity_detail;
    const auto clean = d::cleanText(name);
    if (!clean) return std::nullopt;
    // The stored value is itself optional, so a refusal is remembered too and a bad name does not
    // run the gate again.
    thread_local QHash<d::CandidateQuestion, std::optional<QString>> answers;
    d::CandidateQuestion question{*clean, channel,
                                  quint8((supportConversation ? 1 : 0) | (allowStructuredMemberDisplay ? 2 : 0) |
                                         (stripContactAgeLabel ? 4 : 0))};
    if (const auto found = answers.constFind(question); found != answers.constEnd()) return *found;
    std::optional<QString> answer =
        d::gateCandidateName(*clean, channel, supportConversation, allowStructuredMemberDisplay, stripContactAgeLabel);
    if (answers.size() >= d::kMemoLimit) answers.clear();
    answers.insert(d::CandidateQuestion{d::ownText(question.name), d::ownText(question.channel), question.flags},
                   d::ownText(answer));
    return answer;
}

// The name is cleaned first and judged afterwards, so each refusal below looks at the text that
// would be shown and not at the raw input.
std::optional<QString> visible_identity_detail::gateCandidateName(const QString &cleanName, const QString &channel,
                                                                  bool supportConversation,
                                                                  bool allowStructuredMemberDisplay,
                                                                  bool stripContactAgeLabel) {
    namespace d = visible_identity_detail;
    const std::optional<QString> clean = cleanName;
    std::optional<QString> result = stripContactAgeLabel ? cleanKavelinDisplayName(*clean) : d::collapsed(*clean);
    // The canonical member form is applied just when both flags are set, and it may leave no name
    // at all, which the next check catches.
    if (allowStructuredMemberDisplay && stripContactAgeLabel) result = canonicalKavelinMemberName(*result);
    if (!result || result->isEmpty()) return std::nullopt;
    // Cleaning can uncover a placeholder that the raw text hid, so this runs on the result.
    if (isInvalidPlaceholderName(result, channel, supportConversation)) return std::nullopt;
    if (allowStructuredMemberDisplay && isInvoiceOnlyDisplayName(*result)) return std::nullopt;
    // A member-style name in a slot not open to members is refused, but in support conversations
    // alone; elsewhere it may pass.
    if (!allowStructuredMemberDisplay && supportConversation && d::looksLikeStructuredMemberDisplay(*result))
        return std::nullopt;
    // A number is no name here; the resolver brings in the phone itself at a later step.
    if (d::looksLikePhone(*result)) return std::nullopt;
    return result;
}

std::optional<QString> normalizeSupportProfileKind(const std::optional<QString> &profileKind) {
    auto clean = visible_identity_detail::cleanText(profileKind);
    if (!clean) return std::nullopt;
    const QString lowered = clean->toLower();
    // Two spellings of the same kind are joined here, so callers compare with "unknown_whatsapp"
    // alone. Other kinds come back lower-cased.
    return lowered == QLatin1String("whatsapp_profile") ? QStringLiteral("unknown_whatsapp") : lowered;
}

bool isResolvedSupportMemberProfile(bool isMemberResolved, const std::optional<QString> &profileKind) {
    // An absent kind does not equal "member", so it leaves the decision to the flag.
    return normalizeSupportProfileKind(profileKind) == QStringLiteral("member") || isMemberResolved;
}

// Takes the first candidate that passes, from member names through WhatsApp names to the phone,
// the fallback label and a fixed word. The last step always has text, so the result is not empty.
QString resolveEffectiveSupportDisplayName(const QString &channel, const QString &fallbackLabel, bool supportConversation,
                                           const QString &phone, const SupportDisplayNameCandidates &c) {
    namespace d = visible_identity_detail;
    QString visiblePhone;
    // normalizePhone serves as a test here; the phone is later shown as it was written, not in its
    // "+digits" form.
    if (!normalizePhone(phone).isEmpty()) visiblePhone = phone;
    else if (c.phoneNorm && !normalizePhone(*c.phoneNorm).isEmpty()) visiblePhone = *c.phoneNorm;

    const bool member = isResolvedSupportMemberProfile(c.isMemberResolved, c.profileKind);
    // Passes a candidate through the gate and then the finishing step. The second argument says
    // whether a structured member name may stand in this slot.
    const auto take = [&](const std::optional<QString> &name, bool allowStructured) -> std::optional<QString> {
        const auto passed =
            supportCandidateVisibleName(name, channel, supportConversation, allowStructured, c.stripContactAgeLabel);
        if (!passed) return std::nullopt;
        return d::finishNameRemembered(*passed, c.contactAgeLabel, c.stripContactAgeLabel);
    };

    // Tried even when the profile is not resolved as a member: a member name that passes the gate
    // is enough.
    if (auto name = take(c.memberDisplayName, true)) return *name;
    if (member) {
        if (auto name = take(c.computedDisplayName, true)) return *name;
    }
    if (auto name = take(c.unknownContactDisplayName, false)) return *name;
    // For a contact not resolved as a member, the computed name counts only with this profile kind
    // or an age label, and then without structured forms.
    if (normalizeSupportProfileKind(c.profileKind) == QStringLiteral("unknown_whatsapp") || d::cleanText(c.contactAgeLabel)) {
        if (auto name = take(c.computedDisplayName, false)) return *name;
    }
    if (auto name = take(c.rawWhatsappDisplayName, false)) return *name;
    // The fallback name may have the structured member form just when the profile is a resolved
    // member.
    if (auto name = take(c.fallbackDisplayName, member)) return *name;
    if (!visiblePhone.isEmpty()) return visiblePhone;
    // The label is checked for placeholders alone and is returned trimmed, without the finishing
    // step.
    if (const auto label = d::cleanText(fallbackLabel); label && !isInvalidPlaceholderName(label, channel, supportConversation))
        return *label;
    return supportVisibleFallbackName(channel, supportConversation);
}

bool hasCredibleSupportMemberDisplayName(const std::optional<QString> &name) {
    // Asks as for a WhatsApp support conversation, so the longer placeholder list and the
    // synthetic-name rule apply whatever the real channel is.
    return supportCandidateVisibleName(name, QStringLiteral("whatsapp"), true, true).has_value();
}

bool hasSupportResolvedMemberIdentity(const QString &channel, bool isMemberResolved,
                                      const std::optional<QString> &memberDisplayName,
                                      const std::optional<QString> &profileKind, const std::optional<QString> &memberId) {
    // One sign of membership is enough. The name is asked last, as it is the one test that may run
    // the gate.
    if (visible_identity_detail::normalizeChannel(channel) == QLatin1String("members")) return true;
    if (normalizeSupportProfileKind(profileKind) == QStringLiteral("member") || isMemberResolved) return true;
    if (visible_identity_detail::cleanText(memberId)) return true;
    return hasCredibleSupportMemberDisplayName(memberDisplayName);
}

std::optional<QString> firstSupportIdentityText(const QList<Json> &values) {
    for (const Json &value : values) {
        if (value.is_null()) continue;
        // Blank and "null" texts are passed over like null values: null, " ", "Awa" gives "Awa".
        if (auto clean = visible_identity_detail::cleanText(json_values::text(value))) return clean;
    }
    return std::nullopt;
}

std::optional<QString> supportIdentityTextOrNull(const std::optional<QString> &value) {
    return visible_identity_detail::cleanText(value);
}

std::optional<Json> decodeSupportIdentityMap(json::View value) {
    // A map is copied out as it is; a string goes on to be read as the text of a map, and any
    // other kind gives nothing.
    if (value.isObject()) return value.toJson();
    if (!value.isString()) return std::nullopt;
    // Blank and "null" strings are settled here and do not reach the parsing step.
    const auto text = visible_identity_detail::cleanText(json::string(value));
    if (!text) return std::nullopt;
    return json_values::objectOrObjectText(value);
}

namespace visible_identity_detail {

using MapMember = std::function<json::View(std::string_view)>;

std::optional<QString> rawWhatsappDisplayName(const MapMember &row, const MapMember *metadata, const MapMember *profileMetadata);

MapMember membersOf(json::View map) {
    // The view is captured by value, so the returned function does not depend on the parameter,
    // which ends with this call.
    return [map](std::string_view key) { return map.member(key); };
}

} // namespace visible_identity_detail

std::optional<QString> extractSupportRawWhatsappDisplayName(const Json &row, const Json &metadata,
                                                            const Json &profileMetadata) {
    return extractSupportRawWhatsappDisplayName(json::View(row), json::View(metadata), json::View(profileMetadata));
}

std::optional<QString> extractSupportRawWhatsappDisplayName(json::View row, json::View metadata, json::View profileMetadata) {
    namespace d = visible_identity_detail;
    // A value that is no map holds no member: its look-ups are skipped.
    const d::MapMember metadataMembers = d::membersOf(metadata), profileMembers = d::membersOf(profileMetadata);
    return d::rawWhatsappDisplayName(d::membersOf(row), metadata.isObject() ? &metadataMembers : nullptr,
                                     profileMetadata.isObject() ? &profileMembers : nullptr);
}

std::optional<QString> extractSupportRawWhatsappDisplayName(const std::function<json::View(std::string_view)> &row,
                                                            const std::function<json::View(std::string_view)> &metadata) {
    // The metadata pointer refers to the caller's function and is used during this call alone;
    // there is no profile map on this route.
    return visible_identity_detail::rawWhatsappDisplayName(row, &metadata, nullptr);
}

std::optional<QString> visible_identity_detail::rawWhatsappDisplayName(const MapMember &row, const MapMember *metadata,
                                                                       const MapMember *profileMetadata) {
    // The first non-blank text, read where it stands (no copy of the values).
    const auto first = [](const MapMember *map, std::initializer_list<std::string_view> keys) -> std::optional<QString> {
        // A null map stands for a source that is not there and gives no name, so the search moves
        // to the next source.
        if (!map) return std::nullopt;
        for (const std::string_view key : keys) {
            const json::View value = (*map)(key);
            if (value.isNull()) continue;
            if (auto clean = visible_identity_detail::cleanText(json_values::text(value))) return clean;
        }
        return std::nullopt;
    };
    // The row comes before both metadata maps. Its key list has no plain "name" or "full_name";
    // those are read from the metadata alone.
    if (auto name = first(&row, {"raw_whatsapp_display_name", "raw_display_name", "raw_name", "wa_display_name",
                                "whatsapp_display_name", "customer_display_name", "contact_display_name",
                                "requester_display_name"}))
        return name;
    // The keys that speak of a display name come before the general "profile_name", "name" and
    // "full_name", so a general one counts just when the others are blank.
    if (auto name = first(metadata, {"raw_whatsapp_display_name", "raw_display_name", "last_whatsapp_display_name",
                                     "wa_display_name", "whatsapp_display_name", "rawWhatsappDisplayName",
                                     "lastWhatsappDisplayName", "customer_display_name", "contact_display_name",
                                     "requester_display_name", "profile_name", "name", "full_name"}))
        return name;
    return first(profileMetadata, {"raw_whatsapp_display_name", "raw_display_name", "last_whatsapp_display_name",
                                   "wa_display_name", "whatsapp_display_name", "rawWhatsappDisplayName",
                                   "lastWhatsappDisplayName", "profile_name", "name", "full_name"});
}

QString firstNormalizedSupportCustomerPhone(const QList<Json> &candidates, const QList<Json> &excluded) {
    // The views stand in for copies of the candidates, and up to 16 of them need no heap memory.
    QVarLengthArray<json::View, 16> views;
    for (const Json &candidate : candidates) views.append(json::View(candidate));
    return visible_identity_detail::firstCustomerPhone(views.constData(), views.size(), excluded);
}

QString firstNormalizedSupportCustomerPhone(std::initializer_list<const Json *> candidates, const QList<Json> &excluded) {
    QVarLengthArray<json::View, 16> views;
    // Each pointer is dereferenced without a test, so the caller must not pass a null one; an
    // absent value is given as a JSON null.
    for (const Json *candidate : candidates) views.append(json::View(*candidate));
    return visible_identity_detail::firstCustomerPhone(views.constData(), views.size(), excluded);
}

QString firstNormalizedSupportCustomerPhone(std::initializer_list<json::View> candidates, const QList<Json> &excluded) {
    return visible_identity_detail::firstCustomerPhone(candidates.begin(), qsizetype(candidates.size()), excluded);
}

QString visible_identity_detail::firstCustomerPhone(const json::View *candidates, qsizetype count,
                                                    const QList<Json> &excluded) {
    // Excluded numbers are held in comparison form: excluding "+237699001122" also drops a
    // candidate written "00237699001122".
    QSet<QString> excludedKeys;
    for (const Json &value : excluded) {
        const QString key = visible_identity_detail::phoneKey(value);
        if (!key.isEmpty()) excludedKeys.insert(key);
    }
    for (qsizetype i = 0; i < count; ++i) {
        const json::View candidate = candidates[i];
        const auto clean = visible_identity_detail::cleanText(candidate.isNull() ? QString() : json_values::text(candidate));
        if (!clean) continue;
        const QString phone = normalizePhone(*clean);
        if (phone.isEmpty() || excludedKeys.contains(visible_identity_detail::phoneKey(candidate))) continue;
        // The normalised phone is returned, not its key: "00237699001122" comes back as
        // "+00237699001122".
        return phone;
    }
    return {};
}

bool supportPhoneMatchesSenderDisplayNumber(const std::optional<QString> &phone,
                                            const std::optional<QString> &senderDisplayNumber) {
    if (!phone || !senderDisplayNumber) return false;
    const QString a = visible_identity_detail::phoneKeyOfText(phone);
    // Two texts without a phone would have equal empty keys, so an empty key ends the comparison
    // as no match.
    if (a.isEmpty()) return false;
    // Masked numbers stay as written in their key, so they match just when both texts carry the
    // same mask and spacing.
    const QString b = visible_identity_detail::phoneKeyOfText(senderDisplayNumber);
    return !a.isEmpty() && a == b;
}

} // namespace kavelin::message
