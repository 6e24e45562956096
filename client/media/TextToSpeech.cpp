#include "TextToSpeech.h"

TextToSpeech::TextToSpeech(QObject *parent) : QObject(parent)
{
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, this, &TextToSpeech::guardTimedOut);
}

TextToSpeech::~TextToSpeech() = default;

void TextToSpeech::setTimeouts(int start, int speak, int perCharacter)
{
    startMs = start;
    speakMs = speak;
    perCharacterMs = perCharacter;
}

void TextToSpeech::setEngine(SpeechEngine *engine)
{
    if (engine == speech)
        return;
    removeEngine();
    if (!engine)
        return;
    speech = engine;
    engine->setParent(this);
    connect(engine, &SpeechEngine::stateChanged, this, &TextToSpeech::stateChanged);
    errorReported = false;
}

void TextToSpeech::removeEngine()
{
    queue.clear();
    uttering = false;
    guard.stop();
    if (!speech)
        return;
    disconnect(speech, nullptr, this, nullptr);
    speech->deleteLater();
    speech = nullptr;
}

void TextToSpeech::say(const QString &text)
{
    // The engine would say nothing, and no state change would end the utterance.
    if (!speech || text.trimmed().isEmpty())
        return;
    if (speech->state() == QTextToSpeech::Error) {
        reportError();
        return;
    }
    if (queue.size() >= maxWaiting) {
        if (!overflowReported)
            qInfo("Speech: %d texts wait; later texts are dropped", int(maxWaiting));
        overflowReported = true;
        return;
    }
    queue.append(text);
    if (!uttering && speech->state() == QTextToSpeech::Ready)
        sayNext();
}

void TextToSpeech::stop()
{
    queue.clear();
    uttering = false;
    guard.stop();
    if (speech)
        speech->stop();
}

void TextToSpeech::stateChanged(QTextToSpeech::State state)
{
    switch (state) {
    case QTextToSpeech::Error:
        queue.clear();
        uttering = false;
        guard.stop();
        reportError();
        break;
    case QTextToSpeech::Ready:
        guard.stop();
        errorReported = false;
        // A text that ended by itself (not stopped by the guard) shows the engine works again.
        if (uttering)
            stuckReported = false;
        uttering = false;
        sayNext();
        break;
    default:
        // Speaking or paused: the text handed over has begun; now it has its time to end.
        errorReported = false;
        if (uttering && state == QTextToSpeech::Speaking)
            guard.start(speakMs + currentLength * perCharacterMs);
        break;
    }
}

void TextToSpeech::sayNext()
{
    if (!speech || uttering || queue.isEmpty())
        return;
    overflowReported = false;
    const QString text = queue.takeFirst();
    currentLength = int(text.size());
    uttering = true;
    guard.start(startMs);
    // The engine may change its state inside say(): the text is taken and the flag set before.
    speech->say(text);
}

void TextToSpeech::guardTimedOut()
{
    if (!speech || !uttering)
        return;
    uttering = false;
    if (speech->state() == QTextToSpeech::Speaking) {
        if (!stuckReported)
            qInfo("Speech: the engine does not finish its text; it is stopped and the next text said");
        stuckReported = true;
        speech->stop();
    }
    sayNext();
}

void TextToSpeech::reportError()
{
    if (errorReported)
        return;
    errorReported = true;
    qInfo("Speech: the engine failed (%s); texts are dropped until it recovers",
          qUtf8Printable(speech ? speech->errorText() : QString()));
}
