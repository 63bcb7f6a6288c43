#include "privacy/kavelin_tutorial_sensitive.h"

#include "privacy/kavelin_tutorial_edit_field.h"
#include "privacy/privacy_masking_builder.h"

#include <QLabel>
#include <QStackedLayout>

namespace kavelin::privacy {

KavelinTutorialSensitive::KavelinTutorialSensitive(QWidget *child, const QString &label, QWidget *replacement,
                                                   QWidget *parent, KavelinPrivacyMaskingController *controller)
    : QWidget(parent), _child(child), _stand(replacement ? replacement : new QLabel(label)) {
    auto *layout = new QStackedLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_child);
    layout->addWidget(_stand);
    _stand->setAccessibleName(label);
    // A masking edit field stays in place in both modes: it masks what it shows itself and the
    // agent can go on typing into it.
    const bool masksItself = qobject_cast<KavelinTutorialEditField *>(_child) != nullptr;
    PrivacyMaskingBuilder::watch(this, [this, layout, masksItself](bool masked) {
        _masking = masked;
        // A tooltip of the hidden element would show its text: it goes with it.
        layout->setCurrentWidget(masked && !masksItself ? _stand : _child);
    }, controller);
}

} // namespace kavelin::privacy
