#include "TextToSpeech.h"

TextToSpeech::TextToSpeech(QObject *parent) : QObject(parent)
{
    startGuard.setSingleShot(true);
    startGuard.setInterval(startTimeoutMs);
    connect(&startGuard, &QTimer::timeout, this, [this] {
        if (speech && speech->state() == QTextToSpeech::Ready) {
            uttering = false;
            sayNext();
        }
    });
}

TextToSpeech::~TextToSpeech() = default;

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
    startGuard.stop();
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
    startGuard.stop();
    if (speech)
        speech->stop();
}

void TextToSpeech::stateChanged(QTextToSpeech::State state)
{
    switch (state) {
    case QTextToSpeech::Error:
        queue.clear();
        uttering = false;
        startGuard.stop();
        reportError();
        break;
    case QTextToSpeech::Ready:
        startGuard.stop();
        errorReported = false;
        uttering = false;
        sayNext();
        break;
    default:
        // Speaking or paused: the text handed over has begun.
        startGuard.stop();
        errorReported = false;
        break;
    }
}

void TextToSpeech::sayNext()
{
    if (!speech || uttering || queue.isEmpty())
        return;
    overflowReported = false;
    uttering = true;
    startGuard.start();
    // The engine may change its state inside say(): the text is taken and the flag set before.
    speech->say(queue.takeFirst());
}

void TextToSpeech::reportError()
{
    if (errorReported)
        return;
    errorReported = true;
    qInfo("Speech: the engine failed (%s); texts are dropped until it recovers",
          qUtf8Printable(speech ? speech->errorText() : QString()));
}
