#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace kavelin::access {

// The road of a signed-in user who belongs to no workspace of this product: the product's
// page on the maker's product portal.
namespace ProductDiscovery {

// The backend says, in a context it answered for this product, that the user has no workspace at all.
bool missingWorkspace(bool productMatches, const QString &reasonCode, const std::optional<QString> &selectedWorkspaceId,
                      bool noWorkspace);

// The product's page for a language ("fr" unless "fr" or "en"). `baseQuery` is the query of
// the process's own address (none on the desktop), whose `lang` and `currency` win.
QUrl uri(const QString &languageCode, const QString &baseQuery = {});
// The page of `product` on the portal; an unknown product throws std::invalid_argument naming `product`.
QUrl uriFor(const QString &product, const QString &languageCode, const QString &baseQuery = {});

// The portal origin of this build.
QString portalOrigin();

} // namespace ProductDiscovery

} // namespace kavelin::access
