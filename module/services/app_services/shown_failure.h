#pragma once

#include <QString>

#include <exception>

namespace kavelin::services {

// A failure as a sentence the agent can read: a clear French text per kind of failure (a
// time-out, a server out of reach, an answer cut short, too large or unreadable), the backend's
// own message cleaned by the error sanitiser where it sent one, else `fallback`. An exception's
// own text (what()) never reaches the screen through it: it is written for the log.
QString shownFailureText(const std::exception_ptr &failure, const QString &fallback = QStringLiteral("Une erreur est survenue. Réessayez."));

} // namespace kavelin::services
