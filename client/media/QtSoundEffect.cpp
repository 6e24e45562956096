#include "QtSoundEffect.h"

#include <QFile>
#include <QtEndian>

#include <limits>

QtSoundEffect::QtSoundEffect(QObject *parent) : SoundEffect(parent)
{
    makeEffect();
}

QtSoundEffect::~QtSoundEffect()
{
    // Stopping as it goes, the effect would still report to this half-destroyed one.
    effect->disconnect(this);
}

void QtSoundEffect::makeEffect()
{
    auto *fresh = new QSoundEffect(this);
    connect(fresh, &QSoundEffect::playingChanged, this, &SoundEffect::playingChanged);
    connect(fresh, &QSoundEffect::statusChanged, this, &SoundEffect::statusChanged);
    fresh->setLoopCount(loops);
    if (!source.isEmpty())
        fresh->setSource(source);
    // The one replaced goes only now, so that its sound stays in the sample cache for the new one.
    if (effect) {
        effect->disconnect(this);
        delete effect;
    }
    effect = fresh;
}

void QtSoundEffect::setSource(const QUrl &url)
{
    source = url;
    length = url.isLocalFile() ? wavLengthMs(url.toLocalFile()) : 0;
    effect->setSource(url);
}

void QtSoundEffect::setLoopCount(int count)
{
    loops = count;
    effect->setLoopCount(count);
}

bool QtSoundEffect::isPlaying() const
{
    return effect->isPlaying();
}

QSoundEffect::Status QtSoundEffect::status() const
{
    return effect->status();
}

void QtSoundEffect::play()
{
    if (played && !effect->isPlaying())
        makeEffect();
    played = true;
    effect->play();
}

void QtSoundEffect::stop()
{
    effect->stop();
}

int QtSoundEffect::wavLengthMs(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray riff = file.read(12);
    if (riff.size() != 12 || !riff.startsWith("RIFF") || riff.mid(8, 4) != "WAVE")
        return 0;
    quint32 byteRate = 0;
    // Chunks follow one another, each padded to an even size; a few dozen at most before the samples.
    for (int chunk = 0; chunk < 64; ++chunk) {
        const QByteArray head = file.read(8);
        if (head.size() != 8)
            return 0;
        const qint64 size = qFromLittleEndian<quint32>(head.constData() + 4);
        const qint64 body = file.pos();
        if (head.startsWith("fmt ")) {
            const QByteArray format = file.read(16);
            if (format.size() != 16)
                return 0;
            byteRate = qFromLittleEndian<quint32>(format.constData() + 8);
        } else if (head.startsWith("data")) {
            if (byteRate == 0)
                return 0;
            // A data chunk whose size was never written runs to the end of the file.
            const qint64 bytes = qMin(size, file.size() - body);
            return int(qMin<qint64>(bytes * 1000 / byteRate, std::numeric_limits<int>::max()));
        }
        if (!file.seek(body + size + (size & 1)))
            return 0;
    }
    return 0;
}
