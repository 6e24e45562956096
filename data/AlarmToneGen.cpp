// Writes the client's default alarm sound: a WAV file (PCM, 16 bit, mono, 44.1 kHz) of two short tones,
// high then low, each faded in and out so that it starts and ends without a click.
//   torv_alarmtone <file.wav>

#include <QCoreApplication>
#include <QDataStream>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr int sampleRate = 44100;
constexpr double toneSeconds = 0.25;
constexpr double gapSeconds = 0.05;
constexpr double fadeSeconds = 0.01;
// 60 % of the 16-bit maximum, about 19660, so a rounded sample always fits qint16.
constexpr double amplitude = 0.6 * 32767;

void appendTone(QList<qint16> &samples, double frequency)
{
    // 0.25 s at 44100 Hz gives 11025 samples, and the fade takes 441 of them.
    const int count = int(toneSeconds * sampleRate);
    const int fade = int(fadeSeconds * sampleRate);
    for (int i = 0; i < count; ++i) {
        // The smallest of the three wins: sample 0 gives 0, sample 220 about 0.5, samples from 441
        // on give 1, and the last, 11024, is 0 again.
        const double edge = std::min({1.0, double(i) / fade, double(count - 1 - i) / fade});
        samples.append(qint16(std::lround(amplitude * edge * std::sin(2 * M_PI * frequency * i / sampleRate))));
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: torv_alarmtone <file.wav>\n");
        return 2;
    }
    QList<qint16> samples;
    appendTone(samples, 880);
    samples.append(QList<qint16>(int(gapSeconds * sampleRate), 0));
    appendTone(samples, 660);

    // Two tones and a 2205-sample gap make 24255 samples, so 48510 bytes.
    const quint32 dataBytes = quint32(samples.size()) * 2;
    QByteArray wav;
    QDataStream out(&wav, QIODevice::WriteOnly);
    // WAV numbers are little-endian, while QDataStream writes big-endian by default.
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    // The size of all that follows this field: the 44-byte header less its first 8 bytes, plus the
    // samples.
    out << quint32(36 + dataBytes);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << quint32(sampleRate) << quint32(sampleRate * 2)
        << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << dataBytes;
    for (const qint16 sample : samples)
        out << sample;

    // QSaveFile replaces the target only on commit, so a failed write leaves an earlier file
    // intact.
    QSaveFile file(args.at(1));
    if (!file.open(QIODevice::WriteOnly) || file.write(wav) != wav.size() || !file.commit()) {
        std::fprintf(stderr, "torv_alarmtone: cannot write %s\n", qUtf8Printable(args.at(1)));
        return 1;
    }
    return 0;
}
