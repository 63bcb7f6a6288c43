/*
 * Builds a list item from a row's conversation, contact and connection maps, and derives from it
 * the name a screen shows. The conversation is parsed first, because its confidentiality decides
 * whether the contact is masked and the hints are skipped. Afterwards resolvedIdentity() gathers
 * the candidate names from the parsed fields and leaves the choice to the resolver. title() starts
 * from that name and adds status marks when it belongs to a member.
 */
#include "workspace_inbox/kavelin_workspace_inbox_item.h"

#include "runtime/clock/clock.h"
#include "text_rules/display_name_rules.h"
#include "workspace_inbox/kavelin_workspace_model_parsers.h"

namespace kavelin::workspace_inbox {

using namespace kavelin::utils;

KavelinWorkspaceInboxItem KavelinWorkspaceInboxItem::fromMap(json::View row, const std::optional<QString> &workspaceId,
                                                             KavelinInboxPageReading *page) {
    // Both views are named locals because fromParts() takes pointers to them or to a map built on
    // them. A missing or non-object value becomes a null pointer, which means no contact or no
    // connection rather than an empty one.
    const json::View contactValue = json::member(row, "contact");
    const json::View connectionValue = json::member(row, "connection");
    const KavelinMapView contact(contactValue);
    const KavelinMemberIndex conversation(kavelinAsMap(json::member(row, "conversation")));
    return fromParts(conversation, contactValue.isObject() ? &contact : nullptr,
                     connectionValue.isObject() ? &connectionValue : nullptr, workspaceId, page);
}

KavelinWorkspaceInboxItem KavelinWorkspaceInboxItem::fromParts(json::View conversationRow, const KavelinMapView *contactRow,
                                                               const json::View *connectionRow,
                                                               const std::optional<QString> &workspaceId) {
    const KavelinMemberIndex index(conversationRow);
    return fromParts(index, contactRow, connectionRow, workspaceId);
}

KavelinWorkspaceInboxItem KavelinWorkspaceInboxItem::fromParts(const KavelinMemberIndex &conversationIndex,
                                                               const KavelinMapView *contactRow,
                                                               const json::View *connectionRow,
                                                               const std::optional<QString> &workspaceId,
                                                               KavelinInboxPageReading *page) {
    // The page is optional. Without it the text store is null and the connection is built for this
    // row alone instead of coming from the page.
    json::TextStore *const texts = page ? &page->texts : nullptr;
    const KavelinMapView conversationRow(conversationIndex);
    KavelinWorkspaceInboxItem item;
    item.conversation = KavelinWorkspaceConversation::fromIndexedRow(conversationIndex, workspaceId, page);
    // Taken from the parsed conversation, not from the raw row, so masking here and in
    // resolvedIdentity() follows the same test.
    const bool masked = item.conversation.isConfidential();
    if (contactRow) {
        KavelinWorkspaceContact contact = KavelinWorkspaceContact::fromMap(*contactRow, texts);
        if (masked) {
            // Starts from a blank contact and copies in only what may be shown. A field added to
            // the contact later therefore stays out of confidential items until it is copied here
            // on purpose.
            KavelinWorkspaceContact hidden;
            hidden.id = contact.id;
            hidden.provider = contact.provider;
            hidden.phone = masks::maskedNumber;
            hidden.displayName = masks::confidentialClient;
            contact = hidden;
        }
        item.contact = std::move(contact);
    }
    if (connectionRow)
        item.connection = page ? page->connection(*connectionRow) : KavelinWorkspaceConnection::fromMap(*connectionRow);
    // Hints hold names, so a confidential item keeps the default ones. Without a contact a map
    // made from null JSON stands in, and the conversation row can still supply hints.
    if (!masked)
        item.identityHints = KavelinContactIdentityHints::fromPayloadMaps(
            contactRow ? *contactRow : KavelinMapView(kavelinAsMap(Json())), conversationRow, texts);
    return item;
}

// Only the conversation is replaced; the other parts are carried over without being parsed again.
// resolvedIdentity() tests the new conversation, so the shown name follows its confidentiality.
KavelinWorkspaceInboxItem KavelinWorkspaceInboxItem::copyWith(const KavelinWorkspaceConversation &otherConversation) const {
    KavelinWorkspaceInboxItem copy = *this;
    copy.conversation = otherConversation;
    return copy;
}

namespace {

// The first text not blank once trimmed (the synchronized name, else the conversation's title).
const std::optional<QString> *firstNonBlank(std::initializer_list<const std::optional<QString> *> texts) {
    // Trimming serves the test only: the result points to the caller's own optional, with its text
    // untouched. Given "  " and then "Boutique", it is the address of the second; if both are
    // blank or absent, it is null.
    for (const std::optional<QString> *text : texts)
        if (*text && !QStringView(**text).trimmed().isEmpty()) return text;
    return nullptr;
}

} // namespace

KavelinResolvedContactIdentity KavelinWorkspaceInboxItem::resolvedIdentity() const {
    // Returned before any candidate is gathered, so no hint, contact or title of a confidential
    // item reaches the resolver.
    if (conversation.isConfidential())
        return {masks::confidentialClient, masks::maskedNumber,
                KavelinContactIdentitySource::conversationFallback};
    const KavelinWorkspaceConversationFields &fields = conversation.fields();
    // The input is filled with pointers into this item and its conversation, not with copies. It
    // must not outlive this call, and a temporary text must never be added to it.
    KavelinContactIdentityInput input;
    input.channel = &fields.channel;
    input.computedDisplayName = &identityHints.computedDisplayName;
    // Absent names are skipped, so the list holds no null pointer. The connection's label is not
    // optional and is appended directly.
    const auto present = [&input](const std::optional<QString> &name) {
        if (name) input.businessSenderNames.append(&*name);
    };
    if (connection) {
        present(connection->code);
        input.businessSenderNames.append(&connection->label);
        present(connection->displayName);
    }
    present(fields.senderDisplayName);
    if (contact) {
        input.contactDisplayName = &contact->displayName;
        input.contactPhone = &contact->phone;
    }
    input.memberDisplayName = &identityHints.memberDisplayName;
    input.memberResolved = identityHints.memberResolved;
    input.synchronizedDisplayName = firstNonBlank({&identityHints.synchronizedDisplayName, &fields.title});
    input.whatsappProfileName = &identityHints.whatsappProfileName;
    input.preferredDisplayName = &identityHints.preferredDisplayName;
    return resolveKavelinContactIdentity(input);
}

bool KavelinWorkspaceInboxItem::isMemberIdentity() const {
    // The flag settles the question without resolving a name. Otherwise the resolved name is
    // tested, which for a confidential item is the masked text.
    if (identityHints.memberResolved) return true;
    return looksLikeCanonicalContactMemberIdentity(resolvedIdentity().displayName);
}

namespace {

// The name shown for `item`; the clock is read only for a member's status marks.
template<typename Now>
QString titleOf(const KavelinWorkspaceInboxItem &item, Now now) {
    // The identity is resolved once: isMemberIdentity() would resolve it again.
    const QString name = item.resolvedIdentity().displayName;
    // This is the test of isMemberIdentity() applied to the name already at hand; the two must
    // change together. The time is made local below because the calendar day can differ: 23:30 UTC
    // is already the next day at UTC+1.
    const bool member = item.identityHints.memberResolved || looksLikeCanonicalContactMemberIdentity(name);
    // The support period ends on a local calendar day.
    return member ? presentContactStatusIdentity(name, now().toDateTime().toLocalTime()) : name;
}

} // namespace

QString KavelinWorkspaceInboxItem::title() const {
    return titleOf(*this, [] { return Clock::shared().now(); });
}

QString KavelinWorkspaceInboxItem::title(const Instant &now) const {
    // Capturing by reference is enough, as titleOf() calls the function before it returns.
    return titleOf(*this, [&now] { return now; });
}

} // namespace kavelin::workspace_inbox
