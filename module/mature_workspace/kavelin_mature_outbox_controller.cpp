/*
 * Constructs the outbox from its inputs, using the shared clock when they bring none.
 */
#include "mature_workspace/kavelin_mature_outbox_controller.h"

// Reads the clock from _inputs, as the parameter has already been moved from.
KavelinMatureOutboxController::KavelinMatureOutboxController(Inputs inputs, QObject *parent)
    : QObject(parent), _inputs(std::move(inputs)), _clock(_inputs.clock ? _inputs.clock : &Clock::shared()) {}

KavelinMatureOutboxController::~KavelinMatureOutboxController() = default;

KavelinMatureOutboxController::KavelinMatureOutboxController(QObject *parent)
    : KavelinMatureOutboxController(Inputs{}, parent) {}
