/*
 * Builds the console state, passing the parent on to QObject.
 */
#include "VadazState.h"

namespace TorvSetup {

VadazState::VadazState(QObject *parent) : QObject(parent) {}

VadazState::~VadazState() = default;

} // namespace TorvSetup
