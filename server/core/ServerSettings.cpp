#include "ServerSettings.h"

#include "AppPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

// A port 1-65535; with zeroMeansOff also 0, which keeps that listener closed. Anything else is logged and
// replaced by the default.
quint16 readPort(const QSettings &settings, const char *key, quint16 fallback, bool zeroMeansOff = false)
{
    const QString text = settings.value(QLatin1String(key), QString::number(fallback)).toString();
    bool ok = false;
    const int port = text.trimmed().toInt(&ok);
    if (ok && port >= (zeroMeansOff ? 0 : 1) && port <= 65535)
        return quint16(port);
    qCritical("[ServerSettings] Недопустимый порт \"%s\" в %s, используется %u", qUtf8Printable(text), key,
              unsigned(fallback));
    return fallback;
}

// A whole number from min to max; anything else is logged and replaced by the default.
int readWithin(const QSettings &settings, const char *key, int min, int max, int fallback)
{
    const int value = settings.value(QLatin1String(key), fallback).toInt();
    if (value >= min && value <= max)
        return value;
    qCritical("[ServerSettings] Недопустимое значение %d в %s, используется %d", value, key, fallback);
    return fallback;
}

quint8 lowByte(const QSettings &settings, const char *key, quint8 fallback)
{
    return quint8(settings.value(QLatin1String(key), int(fallback)).toInt() & 0xFF);
}

// Why the settings file gives the server nothing, or empty: every key lives in the group "Options".
QString unreadableBecause(const QSettings &file)
{
    switch (file.status()) {
    case QSettings::AccessError:
        return QStringLiteral("нет доступа к файлу");
    case QSettings::FormatError:
        return QStringLiteral("это не файл INI");
    case QSettings::NoError:
        break;
    }
    if (!file.childGroups().contains(QStringLiteral("Options")))
        return QStringLiteral("в нём нет группы [Options]");
    return QString();
}

} // namespace

QString ServerSettings::filePath()
{
    return AppPaths::dataPath(QStringLiteral("Base/config.ini"));
}

ServerSettings ServerSettings::read(const QString &path)
{
    ServerSettings s;
    // No file is a fresh installation: the defaults, without a word.
    if (!QFileInfo::exists(path))
        return s;
    const QSettings file(path, QSettings::IniFormat);
    const QString unread = unreadableBecause(file);
    if (!unread.isEmpty()) {
        // The file stays as it is: the configurator may still read what is left in it.
        qCritical("[ServerSettings] Файл настроек %s не прочитан (%s), используются значения по умолчанию",
                  qUtf8Printable(QDir::toNativeSeparators(path)), qUtf8Printable(unread));
        return s;
    }
    s.onlyShInPart = file.value(QStringLiteral("Options/onlyShInPart"), true).toBool();
    s.nonResponse = quint8(readWithin(file, "Options/nonResponse", 1, 255, defaultNonResponse));
    s.hysteresisADC = lowByte(file, "Options/hysteresisADC", defaultHysteresisADC);
    s.pkuSKUD = lowByte(file, "Options/pkuSKUD", defaultPkuSKUD);
    s.serverPortPKU = readPort(file, "Options/serverPortPKU", defaultServerPortPKU);
    s.serverPort = readPort(file, "Options/serverPort", defaultServerPort);
    s.webPort = readPort(file, "Options/webPort", defaultWebPort, true);
    s.webTls = file.value(QStringLiteral("Options/webTls"), false).toBool();
    s.webIdentifySeconds = readWithin(file, "Options/webIdentifySeconds", 1, maxWebIdentifySeconds,
                                      defaultWebIdentifySeconds);
    return s;
}
