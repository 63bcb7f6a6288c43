#pragma once

#include "access_records/kavelin_access_context.h"

#include <QWidget>

namespace kavelin::shell {

using namespace kavelin::access;

// "Accès aux contacts" (`/settings/privacy/confidential-clients`): how contacts once classed
// confidential are handled now, in the module page frame of the current access context. It has
// no controls.
class KavelinConfidentialPolicyPage final : public QWidget {
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("Accès aux contacts");
    static inline const QString kSubtitle = QStringLiteral("Les contacts du workspace suivent les mêmes règles d’accès.");
    static inline const QString kPolicy = QStringLiteral(
        "Les contacts précédemment classés confidentiels sont accessibles selon les permissions habituelles du "
        "workspace. Les règles de réponse WhatsApp et la liste noire restent applicables.");

    explicit KavelinConfidentialPolicyPage(KavelinAccessContext accessContext, QWidget *parent = nullptr);
};

} // namespace kavelin::shell
