#pragma once

#include "SpeechEngine.h"

#include <QStringList>

// A speech engine without a speech service: say() records the text and starts speaking (unless mute
// is set, when the engine stays ready as one that never answers); finish() ends the utterance and
// setState() moves the engine to any state.
class FakeSpeechEngine : public SpeechEngine
{
    Q_OBJECT
public:
    explicit FakeSpeechEngine(QObject *parent = nullptr) : SpeechEngine(parent) {}

    QTextToSpeech::State state() const override { return engineState; }
    QString errorText() const override { return QStringLiteral("no speech service"); }
    void say(const QString &text) override
    {
        said.append(text);
        if (!mute)
            setState(QTextToSpeech::Speaking);
    }
    void stop() override
    {
        ++stops;
        if (engineState == QTextToSpeech::Speaking)
            setState(QTextToSpeech::Ready);
    }
    QList<QLocale> availableLocales() const override { return locales; }
    void setLocale(const QLocale &value) override { locale = value; }
    QStringList voiceNames() const override { return {QStringLiteral("Anna")}; }
    void setVoice(int index) override { voice = index; }

    void finish() { setState(QTextToSpeech::Ready); }
    void setState(QTextToSpeech::State state)
    {
        engineState = state;
        emit stateChanged(state);
    }

    QStringList said;
    int stops = 0;
    bool mute = false;
    QTextToSpeech::State engineState = QTextToSpeech::Ready;
    QList<QLocale> locales{QLocale(QLocale::Russian, QLocale::Russia)};
    QLocale locale;
    int voice = -1;
};
