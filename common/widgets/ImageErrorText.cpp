/*
 * Maps the reader's error code to a Russian text, and falls back to the reader's own message for
 * an unknown error.
 */
#include "ImageErrorText.h"

#include "FileErrorText.h"

#include <QIODevice>
#include <QImageReader>

QString imageErrorText(const QImageReader &reader)
{
    switch (reader.error()) {
    case QImageReader::FileNotFoundError:
        return QStringLiteral("нет такого файла");
    case QImageReader::DeviceError:
        // The device knows the actual cause, such as denied access; a reader without one gets a
        // general text.
        return reader.device() ? fileErrorText(reader.device()->errorString())
                               : QStringLiteral("файл не читается");
    case QImageReader::UnsupportedFormatError:
        return QStringLiteral("это не изображение или изображение в неизвестном формате");
    case QImageReader::InvalidDataError:
        return QStringLiteral("изображение повреждено");
    case QImageReader::UnknownError:
        break;
    }
    // Also keeps the result from being empty when the reader has no message.
    return reader.errorString().isEmpty() ? QStringLiteral("изображение не прочитано") : reader.errorString();
}
