/*
 * Picks the text that names a contact and builds the tooltip behind it. A member identity that
 * yields a name returns early; the rest choose between the cleaned name, the cleaned contact title
 * and a fixed text, and then collect the tooltip parts in order.
 */
#include "message/shared/kavelin_display_name_presentation.h"

#include "message/chat/utils/values/interim_member_name_rules.h"

#include <QStringList>

namespace kavelin::message {

namespace display_name_presentation {

bool usable(const QString &name) {
    return !name.trimmed().isEmpty() && !interim::isInvalidKavelinDisplayPlaceholder(name);
}

} // namespace display_name_presentation

KavelinPresentedName presentKavelinDisplayName(const KavelinDisplayNameInputs &inputs) {
    using display_name_presentation::usable;
    if (inputs.isMemberIdentity) {
        const auto canonical = interim::cleanCanonicalMemberName(inputs.memberTitle);
        QString name = canonical.value_or(QString());
        // The cleaned name is the last resort here and skips the placeholder check; when it is
        // blank too, control falls through to the contact path and the result reports
        // isMemberIdentity false.
        if (name.isEmpty()) name = usable(inputs.memberTitle) ? inputs.memberTitle.trimmed() : inputs.cleanedName.trimmed();
        if (!name.isEmpty()) return {name, name, true, QStringLiteral("member")};
    }
    const QString cleanedContact = interim::cleanKavelinDisplayName(inputs.contactTitle);
    QString text;
    QString source;
    QString further;
    if (usable(inputs.cleanedName)) {
        text = inputs.cleanedName.trimmed();
        source = QStringLiteral("name");
        if (usable(cleanedContact) && cleanedContact != text) further = cleanedContact;
    } else if (usable(cleanedContact)) {
        text = cleanedContact;
        source = QStringLiteral("contact");
    } else {
        text = QStringLiteral("Contact support");
        source = QStringLiteral("fallback");
    }
    QStringList parts;
    const QString raw = inputs.contactTitle.trimmed().isEmpty() ? inputs.cleanedName.trimmed() : inputs.contactTitle.trimmed();
    if (!raw.isEmpty()) parts << raw;
    // The fallback text stays out of the tooltip, and a text equal to the raw name is not
    // repeated: a blank title with the name "Lea" adds "Lea" once.
    if (source != QLatin1String("fallback") && text != raw) parts << text;
    if (!further.isEmpty() && !parts.contains(further)) parts << further;
    if (inputs.countryIso.trimmed().size() == 2) parts << QStringLiteral("Pays : ") + inputs.countryIso.trimmed().toUpper();
    if (!inputs.contactAgeLabel.trimmed().isEmpty())
        parts << QStringLiteral("Age conversation : ") + inputs.contactAgeLabel.trimmed();
    return {text, parts.join(QStringLiteral(" | ")), false, source};
}

} // namespace kavelin::message
