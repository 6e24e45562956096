#pragma once

#include <QList>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTextToSpeech>

// A text-to-speech engine as the speech queue and the speech settings use it: what they need of
// QTextToSpeech, so that tests can speak without a speech service. QtSpeechEngine is the real one.
class SpeechEngine : public QObject
{
    Q_OBJECT
public:
    explicit SpeechEngine(QObject *parent = nullptr);
    ~SpeechEngine() override;

    virtual QTextToSpeech::State state() const = 0;
    // Why the engine is in its error state.
    virtual QString errorText() const = 0;
    virtual void say(const QString &text) = 0;
    // Stops speaking at once.
    virtual void stop() = 0;

    virtual QList<QLocale> availableLocales() const = 0;
    virtual void setLocale(const QLocale &locale) = 0;
    // The names of the voices of the current locale.
    virtual QStringList voiceNames() const = 0;
    // Voice i of that list; nothing for an index outside it.
    virtual void setVoice(int index) = 0;

signals:
    void stateChanged(QTextToSpeech::State state);
};
