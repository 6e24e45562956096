#pragma once

#include "SpeechEngine.h"

#include <QTextToSpeech>

// Speech through Qt TextToSpeech's default engine (on Linux, speech-dispatcher speaking with
// espeak-ng). An engine that cannot reach its service is in the error state from the start.
class QtSpeechEngine : public SpeechEngine
{
    Q_OBJECT
public:
    explicit QtSpeechEngine(QObject *parent = nullptr);
    ~QtSpeechEngine() override;

    QTextToSpeech::State state() const override;
    QString errorText() const override;
    void say(const QString &text) override;
    void stop() override;
    QList<QLocale> availableLocales() const override;
    void setLocale(const QLocale &locale) override;
    QStringList voiceNames() const override;
    void setVoice(int index) override;

private:
    QTextToSpeech engine;
};
