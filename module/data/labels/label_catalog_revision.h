#pragma once

#include <QObject>
#include <QString>

namespace kavelin::message {

// One label change this client saved and the backend confirmed.
struct LabelCatalogMutation {
    QString actor;
    QString workspace;
    bool operator==(const LabelCatalogMutation &) const = default;
};

// The two signals about the label catalog: the visual revision that label views redraw on
// (`changed`), and the confirmed label changes of this client (`mutated`, delivered to every
// listener before `committed` returns).
class LabelCatalogRevision final : public QObject {
    Q_OBJECT
public:
    // The notifier of the composition root in charge.
    static LabelCatalogRevision &visual();
    // Adds 1 to the revision and answers the previous value.
    static quint64 installed();
    // Reports a confirmed change to every listener of `mutated`.
    static void committed(const QString &actor, const QString &workspace);

    quint64 value() const { return _value; }

signals:
    void changed(quint64 value);
    void mutated(const kavelin::message::LabelCatalogMutation &mutation);

private:
    LabelCatalogRevision() = default;
    quint64 _value = 0;
};

} // namespace kavelin::message
