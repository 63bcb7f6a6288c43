#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>

namespace kavelin::utils {

// Names arrive with honorifics, reference codes and bracketed tags; these rules take them off
// before a name is shown or turned into initials. A null QString stands for "none".
QString stripTitlePrefix(const QString &text, bool stripDorvikRef = true);
QString sanitizeDisplayName(const QString &text, bool stripDorvikRef = true);

// One or two upper-case characters; "QZ" when nothing gives a letter or digit.
QString avatarInitials(const QString &name, const QString &firstName = QString(), const QString &lastName = QString(),
                       const QString &fallback = QString());

// A member's canonical identity text with its status markers normalised: "✅" active,
// "⛔" suspended, "⌛" support expired (placed after the country segment).
QString presentContactStatusIdentity(const QString &identity);
QString presentContactStatusIdentity(const QString &identity, const QDateTime &now);

QString stripContactIdentityMarkers(const QString &text);
bool looksLikeCanonicalContactMemberIdentity(const QString &text);

std::optional<QDate> contactInvoiceDateFromIdentity(const QString &text, const QDateTime &now);
QDate contactSupportEndAt(const QDate &invoice);
bool isContactSupportExpired(const QDateTime &now, const QDate &invoice);

} // namespace kavelin::utils
