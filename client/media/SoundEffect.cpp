/*
 * Gives the abstract sound effect its constructor and destructor; playback is left to subclasses.
 */
#include "SoundEffect.h"

SoundEffect::SoundEffect(QObject *parent) : QObject(parent) {}

SoundEffect::~SoundEffect() = default;
