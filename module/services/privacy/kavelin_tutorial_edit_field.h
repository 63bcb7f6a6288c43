#pragma once

#include "privacy/tutorial_edit_mapping.h"

#include <QLineEdit>
#include <functional>
#include <optional>

namespace kavelin::privacy {

class KavelinPrivacyMaskingController;

// A text field over a real text that, while the privacy mode is on, shows the masked text;
// what the agent types is shown in clear until the next refresh and always lands in the real
// text. Validators judge the real text, never the asterisks.
class KavelinTutorialEditField final : public QLineEdit {
    Q_OBJECT
public:
    explicit KavelinTutorialEditField(QWidget *parent = nullptr, KavelinPrivacyMaskingController *controller = nullptr);

    QString realText() const { return _real; }
    // Sets the real text from elsewhere (refreshes what is shown).
    void setRealText(const QString &text);
    void setValidator(std::function<std::optional<QString>(const QString &)> validator) { _validator = std::move(validator); }
    std::optional<QString> validate() const { return _validator ? _validator(_real) : std::nullopt; }

signals:
    void realTextChanged(const QString &text);

private:
    void refresh();
    void changed(const QString &newShown);
    void rememberSelection();

    QString _real;
    QString _shown;
    bool _masked = false;
    bool _applying = false;
    tutorial_edit_mapping::Selection _selection;
    std::function<std::optional<QString>(const QString &)> _validator;
};

} // namespace kavelin::privacy
