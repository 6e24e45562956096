/*
 * Gives the abstract speech engine its constructor and destructor; speaking is left to subclasses.
 */
#include "SpeechEngine.h"

SpeechEngine::SpeechEngine(QObject *parent) : QObject(parent) {}

SpeechEngine::~SpeechEngine() = default;
