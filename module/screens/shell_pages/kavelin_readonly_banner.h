#pragma once

#include <QWidget>

namespace kavelin::message {
class KavelinDismissibleNotice;
}

namespace kavelin::shell {

using namespace kavelin::message;

// The closable notice above a module page saying its inherited functions are for
// consultation only. Closed, it stays closed on that page until the page is left or the
// signed-in user changes.
class KavelinReadonlyBanner final : public QWidget {
    Q_OBJECT
public:
    explicit KavelinReadonlyBanner(QWidget *parent = nullptr);
    KavelinDismissibleNotice *notice() const { return _notice; }

    static QString text();

protected:
    void showEvent(QShowEvent *event) override;

private:
    KavelinDismissibleNotice *_notice;
};

} // namespace kavelin::shell
