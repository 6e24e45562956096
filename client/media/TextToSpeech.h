#pragma once

#include "SpeechEngine.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

// The speech queue in front of the speech engine: texts asked for while the engine speaks wait and are
// said one after another, each as an utterance of its own, in the order they came; the queue holds at
// most 32 texts (later ones are dropped). An engine in its error state keeps nothing. Without an engine
// (speech switched off) texts are dropped silently.
//
// An engine that never answers cannot hold up the queue: a text it has not begun to say 5 s after it
// was handed over counts as said, and one it is still saying long after any voice would have finished
// (10 s and 0.2 s a character) is stopped. Speech services without a working audio output do both.
//
// Lives in the GUI thread.
class TextToSpeech : public QObject
{
    Q_OBJECT
public:
    static constexpr int maxWaiting = 32;
    static constexpr int startTimeoutMs = 5000;
    static constexpr int speakBaseMs = 10000;
    static constexpr int speakPerCharacterMs = 200;

    explicit TextToSpeech(QObject *parent = nullptr);
    ~TextToSpeech() override;

    // Takes the engine (it becomes a child of this object) in place of the one before, which goes later.
    void setEngine(SpeechEngine *engine);
    // Deletes the engine later (a text being spoken is cut off) and forgets the waiting texts.
    void removeEngine();
    SpeechEngine *engine() const { return speech.data(); }
    // How long the engine may take to begin a text and to say it; tests shorten them.
    void setTimeouts(int startMs, int speakMs, int perCharacterMs);
    QStringList waiting() const { return queue; }

public slots:
    void say(const QString &text);
    // Forgets the waiting texts and stops speaking at once.
    void stop();

private slots:
    void stateChanged(QTextToSpeech::State state);

private:
    void sayNext();
    void reportError();
    void guardTimedOut();

    QPointer<SpeechEngine> speech;
    QStringList queue;
    bool uttering = false;       // a text was handed to the engine and has not ended
    bool errorReported = false;  // one log line per spell of the error state
    bool overflowReported = false;
    bool stuckReported = false;
    int currentLength = 0;       // characters of the text being said
    int startMs = startTimeoutMs;
    int speakMs = speakBaseMs;
    int perCharacterMs = speakPerCharacterMs;
    QTimer guard;                // until the text begins, then until it must have ended
};
