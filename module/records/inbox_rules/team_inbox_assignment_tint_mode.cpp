/*
 * Turns the tint mode into its stored key and back, steps it through its cycle and supplies the
 * French texts shown for it. The cycle and the action labels depend on each other: a label
 * describes the mode that the cycle reaches from the given one, so a new order has to be made in
 * both. Each switch returns for all three modes, and the value after it serves only a number
 * outside the enum.
 */
#include "inbox_rules/team_inbox_assignment_tint_mode.h"

namespace kavelin::message {

QString teamInboxAssignmentTintModeName(TeamInboxAssignmentTintMode mode) {
    switch (mode) {
    case TeamInboxAssignmentTintMode::off: return QStringLiteral("off");
    case TeamInboxAssignmentTintMode::solo: return QStringLiteral("solo");
    case TeamInboxAssignmentTintMode::all: return QStringLiteral("all");
    }
    return QStringLiteral("all");
}

TeamInboxAssignmentTintMode teamInboxAssignmentTintModeFromKey(const std::optional<QString> &key) {
    // An absent key becomes empty text, which matches none of the tests and so takes the default.
    const QString k = key.value_or(QString()).trimmed().toLower();
    if (k == QLatin1String("solo")) return TeamInboxAssignmentTintMode::solo;
    if (k == QLatin1String("off") || k == QLatin1String("default") || k == QLatin1String("defaut"))
        return TeamInboxAssignmentTintMode::off;
    // "all" and "tous" need no test of their own, as they end here with the unknown keys.
    return TeamInboxAssignmentTintMode::all;
}

TeamInboxAssignmentTintMode nextTeamInboxAssignmentTintMode(TeamInboxAssignmentTintMode mode) {
    switch (mode) {
    case TeamInboxAssignmentTintMode::off: return TeamInboxAssignmentTintMode::all;
    case TeamInboxAssignmentTintMode::all: return TeamInboxAssignmentTintMode::solo;
    case TeamInboxAssignmentTintMode::solo: return TeamInboxAssignmentTintMode::off;
    }
    return TeamInboxAssignmentTintMode::all;
}

QString teamInboxAssignmentTintModeNextActionLabel(TeamInboxAssignmentTintMode mode) {
    switch (mode) {
    case TeamInboxAssignmentTintMode::off: return QStringLiteral("Activer les couleurs sur toutes les conversations");
    case TeamInboxAssignmentTintMode::all: return QStringLiteral("Colorer uniquement la conversation sélectionnée");
    case TeamInboxAssignmentTintMode::solo: return QStringLiteral("Désactiver toutes les couleurs d’agent");
    }
    return {};
}

QString teamInboxAssignmentTintModeStateText(TeamInboxAssignmentTintMode mode) {
    switch (mode) {
    case TeamInboxAssignmentTintMode::off: return QStringLiteral("Aucune couleur d’agent");
    case TeamInboxAssignmentTintMode::solo: return QStringLiteral("Couleur sur la conversation sélectionnée");
    case TeamInboxAssignmentTintMode::all: return QStringLiteral("Couleurs sur toutes les conversations");
    }
    return {};
}

} // namespace kavelin::message
