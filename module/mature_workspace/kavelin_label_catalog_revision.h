#pragma once

#include <QObject>

namespace kavelin::mature_workspace {

// The visual revision of the label catalog: label views listen to `changed` and redraw.
class LabelCatalogRevision final : public QObject {
    Q_OBJECT
public:
    // The notifier of the composition root in charge.
    static LabelCatalogRevision &visual();
    // Adds 1 to the revision and answers the previous value.
    static quint64 installed();

    quint64 value() const { return _value; }

signals:
    void changed(quint64 value);

private:
    LabelCatalogRevision() = default;
    quint64 _value = 0;
};

} // namespace kavelin::mature_workspace
