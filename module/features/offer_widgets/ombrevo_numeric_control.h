#pragma once

#include "runtime/clock/clock.h"

#include <QFrame>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QToolButton;
class QHBoxLayout;

namespace kavelin::ombrevo {

// A caption, a field that takes arithmetic, step buttons and an optional clear button. What is
// typed is committed 750 ms after the last keystroke (or on Enter), checked against the bounds,
// then handed on or refused with the range message. The owner rebuilds it with `setConfig`;
// typed text survives that.
class OmbrevoNumericControl final : public QFrame {
    Q_OBJECT
public:
    static constexpr qint64 kCommitMicros = 750'000;

    struct Config {
        QString label;
        QString name;
        double value = 0;
        double min = 0;
        std::optional<double> max;
        QString icon;
        bool integerOnly = false;
        QWidget *trailing = nullptr; // taken over at the first configuration
        std::function<void(double)> onChanged;
        std::function<void(bool)> onPendingChanged;
        std::function<void(std::optional<QString>)> onError;
        std::function<void()> onPrevious, onNext, onLargePrevious, onLargeNext, onClear;
    };

    OmbrevoNumericControl(Config config, Clock &clock, QWidget *parent = nullptr);
    void setConfig(Config config);

    bool editing() const { return _editing; }
    const std::optional<QString> &errorText() const { return _error; }
    QLineEdit *field() const { return _field; }
    // The step buttons, large down, down, up, large up (a large one none when not configured).
    QList<QToolButton *> stepButtons() const;
    void submit();

    // A whole value without decimals or grouping, any other its shortest plain decimal form.
    static QString format(double value);
    // The refusal text for the bounds ("Valeur de 0 à 75", "Valeur supérieure ou égale à 0").
    static QString rangeText(double min, const std::optional<double> &max);

private:
    void textEdited();
    void clear();
    void rewrite(const QString &text);
    void refresh();

    Clock &_clock;
    Config _config;
    Timer _commit;
    bool _editing = false;
    std::optional<QString> _error;
    QLabel *_caption = nullptr;
    QLineEdit *_field = nullptr;
    QLabel *_errorLabel = nullptr;
    QToolButton *_clear = nullptr;
    QToolButton *_largeDown = nullptr, *_down = nullptr, *_up = nullptr, *_largeUp = nullptr;
    QHBoxLayout *_header = nullptr;
};

} // namespace kavelin::ombrevo
