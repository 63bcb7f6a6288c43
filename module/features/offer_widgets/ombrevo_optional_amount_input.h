#pragma once

#include "runtime/clock/clock.h"

#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QHBoxLayout;

namespace kavelin::ombrevo {

// A field for an amount that may be left empty (empty: no manual amount), with a reset chip and
// one chip per known price. Typed text is committed 750 ms after the last keystroke or on
// Enter; an amount that is not strictly positive is never passed on. Rebuilt in place by its
// owner; typed text survives that.
class OmbrevoOptionalAmountInput final : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kCommitMicros = 750'000;
    static inline const QString kInvalid = QStringLiteral("Saisissez un montant strictement positif.");

    struct Config {
        QString label;
        QString supportText;
        std::optional<double> value;
        QList<double> presets;
        bool presetsEnabled = true;
        std::function<void(std::optional<double>)> onChanged;
        std::function<void(bool)> onPendingChanged;
    };

    OmbrevoOptionalAmountInput(Config config, Clock &clock, QWidget *parent = nullptr);
    void setConfig(Config config);

    bool editing() const { return _editing; }
    const std::optional<QString> &errorText() const { return _error; }
    QLineEdit *field() const { return _field; }
    // "Réinitialiser" first, then one chip per distinct positive preset.
    QList<QPushButton *> chips() const { return _chips; }
    void submit();

    // Empty for none; a number in plain form, unrounded.
    static QString format(const std::optional<double> &value);
    // Empty (after trimming), or an arithmetic result that is finite and above 0.
    static bool valid(const QString &text);

private:
    void textEdited();
    void select(std::optional<double> amount);
    void rebuildChips();
    void refresh();

    Clock &_clock;
    Config _config;
    Timer _commit;
    bool _editing = false;
    std::optional<QString> _error;
    QLineEdit *_field = nullptr;
    QLabel *_support = nullptr;
    QLabel *_errorLabel = nullptr;
    QHBoxLayout *_chipRow = nullptr;
    QList<QPushButton *> _chips;
    QList<double> _shownPresets;
};

} // namespace kavelin::ombrevo
