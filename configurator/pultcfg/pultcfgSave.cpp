// The export: the text encoded as it is built and written a chunk at a time through a temporary file; and
// the check that every PultCfg name reads back to its own code.

#include "pultcfg.h"

#include "PultcfgVocabulary.h"
#include "PultcfgWriter.h"
#include "WholeFile.h"

#include <QBuffer>

bool pultcfg::saveText(const QString &fileName)
{
    saveWritten = false;
    saveChanges.clear();
    saveReplaced = 0;
    saveFailure.clear();
    if (!windows1251()) {
        saveFailure = QStringLiteral("нет кодировки Windows-1251");
        qCritical("[pultcfg::saveText] Файл не сохранён (%s): %s", qUtf8Printable(saveFailure),
                  qUtf8Printable(fileName));
        return false;
    }
    PultcfgWriter writer(*this);
    // Made as any file the user saves is: the user's umask, or the mode the file already had.
    if (WholeFile::write(
            fileName, [&writer](QIODevice &out) { return writer.write(out); }, &saveFailure) !=
        WholeFile::Outcome::Saved) {
        qCritical("[pultcfg::saveText] Файл не сохранён (%s): %s", qUtf8Printable(saveFailure),
                  qUtf8Printable(fileName));
        return false;
    }
    saveWritten = true;

    for (const QString &text : writer.escapedTexts()) {
        qInfo("[pultcfg::saveText] Текст записан изменённым, чтобы читаться обратно: %s: %s",
              qUtf8Printable(text), qUtf8Printable(fileName));
    }
    // The file is whole and reads back: a replaced character is worth a line, not an error.
    for (const QString &text : writer.unencodableTexts()) {
        qInfo("[pultcfg::saveText] Символы вне Windows-1251 записаны как \"?\": %s: %s", qUtf8Printable(text),
              qUtf8Printable(fileName));
    }
    saveChanges = writer.escapedTexts() + writer.unencodableTexts();
    saveReplaced = int(writer.unencodableTexts().size());
    return true;
}

namespace {

// The record read back from its own text, as a file would give it.
bool readBack(const pultcfg &written, pultcfg &read)
{
    QByteArray bytes = PultcfgWriter(written).bytes();
    QBuffer buffer(&bytes);
    return buffer.open(QIODevice::ReadOnly) && read.importText(buffer, QStringLiteral("Data/Eventsp.bin"));
}

} // namespace

QStringList pultcfg::namesNotReadBack()
{
    QStringList unreadable;
    // Each event name as the base event of a renaming scenario's event.
    for (auto it = pultcfgEventNames().cbegin(); it != pultcfgEventNames().cend(); ++it) {
        if (it.key() == 0)
            continue;
        pultcfg written;
        written.versionPKU = 1;
        written.customEventAttr.insert(0, 0);
        written.customEventBase.insert(0, it.key());
        pultcfg read;
        if (!readBack(written, read) || (read.customEventBase.value(0) & 0xFF) != it.key())
            unreadable.append(QStringLiteral("событие %1 \"%2\"").arg(it.key()).arg(it.value()));
    }
    // Each state name in the condition of a control scenario's step.
    for (auto it = pultcfgStateNames().cbegin(); it != pultcfgStateNames().cend(); ++it) {
        if (it.key() == 0)
            continue;
        pultcfg written;
        written.versionPKU = 1;
        written.controlType.insert(0, 1);
        written.controlSteps.insert(0, {0});
        written.stepAllowStates.insert(0, {it.key()});
        pultcfg read;
        if (!readBack(written, read) || read.stepAllowStates.value(0) != QList<quint8>{it.key()})
            unreadable.append(QStringLiteral("состояние %1 \"%2\"").arg(it.key()).arg(it.value()));
    }
    return unreadable;
}
