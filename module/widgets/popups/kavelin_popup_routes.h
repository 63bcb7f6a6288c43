#pragma once

#include "app_services/current_route_service.h"

#include <optional>

class QWidget;

namespace kavelin::message {

using namespace kavelin::services;

// The popup routes of the popup layer: each open dialog, sheet or picker counts as a popup
// route of the route mirror, so the leases see it open and close.
namespace popup_routes {

ObservedRoute opened(QWidget *frame, const QString &name);
void closed(const ObservedRoute &route);

// The route that shows `widget`: the popup it sits in, else the page that owns it.
std::optional<ObservedRoute> routeOf(const QWidget *widget);
// The route is on top: the newest open popup, or a page with no popup above it.
bool isCurrent(const ObservedRoute &route);
int openCount();

} // namespace popup_routes

} // namespace kavelin::message
