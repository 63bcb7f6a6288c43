#pragma once

#include <functional>

class QWidget;

namespace kavelin::privacy {

class KavelinPrivacyMaskingController;

// Runs `apply(enabled)` now and on every change of the privacy mode, for as long as `owner` lives.
namespace PrivacyMaskingBuilder {
void watch(QWidget *owner, std::function<void(bool masked)> apply, KavelinPrivacyMaskingController *controller = nullptr);
} // namespace PrivacyMaskingBuilder

} // namespace kavelin::privacy
