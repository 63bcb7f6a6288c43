#pragma once

#include <QObject>

namespace kavelin::ui {

// The app-wide text scale read at every font-size computation (Qt has no per-subtree scaler);
// the composition root owns it.
class TextScale final : public QObject {
    Q_OBJECT
public:
    static TextScale &instance();
    double factor() const { return _factor; }
    void setFactor(double factor);
    double scaled(double pixels) const { return pixels * _factor; }

signals:
    void changed(double factor);

private:
    double _factor = 1.0;
};

} // namespace kavelin::ui
