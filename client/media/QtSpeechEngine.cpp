/*
 * Forwards the speech interface to one QTextToSpeech held by value and passes its state changes on
 * as the interface's own signal. Voices are addressed by their position in the list for the
 * current locale, so a locale is set before its voices are listed or chosen.
 */
#include "QtSpeechEngine.h"

#include <QVoice>

QtSpeechEngine::QtSpeechEngine(QObject *parent) : SpeechEngine(parent)
{
    connect(&engine, &QTextToSpeech::stateChanged, this, &SpeechEngine::stateChanged);
}

QtSpeechEngine::~QtSpeechEngine() = default;

QTextToSpeech::State QtSpeechEngine::state() const
{
    return engine.state();
}

QString QtSpeechEngine::errorText() const
{
    return engine.errorString();
}

void QtSpeechEngine::say(const QString &text)
{
    engine.say(text);
}

void QtSpeechEngine::stop()
{
    engine.stop();
}

QList<QLocale> QtSpeechEngine::availableLocales() const
{
    return engine.availableLocales();
}

void QtSpeechEngine::setLocale(const QLocale &locale)
{
    engine.setLocale(locale);
}

QStringList QtSpeechEngine::voiceNames() const
{
    QStringList names;
    for (const QVoice &voice : engine.availableVoices())
        names.append(voice.name());
    return names;
}

void QtSpeechEngine::setVoice(int index)
{
    // Fetched anew, so the index is checked against the present locale's voices: with three, 3 or
    // -1 changes nothing.
    const QList<QVoice> voices = engine.availableVoices();
    if (index >= 0 && index < voices.size())
        engine.setVoice(voices.at(index));
}
