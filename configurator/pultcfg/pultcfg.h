#pragma once

#include "VadazData.h"
#include "VadazPaswd.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

class QIODevice;

// One console's configuration on its way from or to a PultCfg text file: the console record and the
// password record, exactly as a console object holds them, plus the reader's state. Built fresh for one
// import or one export.
//
// The import reads the file three times, each time taking the sections whose references are complete
// by then (device types, partitions and groups; then levels, passwords and scenarios; then the console,
// its devices and what refers to them). A line or value that breaks a rule is skipped silently; only a
// file that is no PultCfg text at all is refused, and a file cut short or lacking sections is reported
// (incompleteReport).
class pultcfg : public virtual VadazData, public virtual VadazPaswd
{
public:
    pultcfg();

    // Reads the file into this (new) object. False, with the reason in the log and the object as new,
    // when the file does not open, is UTF-16 text (with a byte-order mark, or without one: NUL bytes
    // all on one side of the 16-bit units of its first line), holds a NUL byte or a line over
    // maxLineBytes, or has no "[Версия пульта V3000]" section with a version above 0 (a file in UTF-8
    // holding Cyrillic text is refused as one in the wrong encoding, one cut before its version was
    // read as one cut short).
    // A file that ends early imports the sections it holds. When its last line has no line end (an
    // export ends every line with CR LF, so the file was most likely cut inside that line), that line
    // is not read and cutReport() says so; when every line ends but sections an export always writes
    // are missing (a file cut at a line end, or put together by hand), missingReport() says so. The
    // caller decides whether what was read is taken.
    bool importText(const QString &fileName);
    // The same on an open device (read from its start); name only names it in the log.
    bool importText(QIODevice &device, const QString &name);
    // Why the last import refused its file, as a sentence for the user; empty after one that read it.
    const QString &refusalReason() const { return importRefusal; }
    // Why the file imported last looks cut short, as sentences for the user (the unfinished line, its
    // section, the sections the file lacks); empty when its last line ended whole.
    const QString &cutReport() const { return importCut; }
    // Which sections the file imported last lacks although an export writes every one of them, as
    // sentences for the user; empty when it holds them all or when its last line was cut (cutReport
    // names them then).
    const QString &missingReport() const { return importMissing; }
    // Whichever of the two the last import gave; empty for a whole file.
    const QString &incompleteReport() const { return importCut.isEmpty() ? importMissing : importCut; }

    // Writes both records as PultCfg text in Windows-1251 through a temporary file that replaces the
    // file only once every byte is written; a new file gets the mode a plain write would give it (0666
    // less the umask), an existing one keeps its own. False when the file is not written (an old file
    // then stays whole). Texts the reader could not take back as they are (line breaks, a double quote
    // before a comma) go out changed and are logged; characters outside Windows-1251 go out as "?" and
    // are logged too, the file being written all the same. A file not written is logged as a critical
    // message, with its reason in saveError() too.
    // changedTexts() names every changed text, replacedTexts() counts those with a "?"; the records are
    // not changed.
    bool saveText(const QString &fileName);
    bool lastSaveWritten() const { return saveWritten; }
    const QString &saveError() const { return saveFailure; }
    const QStringList &changedTexts() const { return saveChanges; }
    int replacedTexts() const { return saveReplaced; }

    // The event and state names of "Data/Eventsp.bin" that do not read back to their own code through a
    // written and read file (a comma or a run of blanks in a state name, a name two codes share, ...),
    // each with its code. Code 0 is no name there and is left out.
    static QStringList namesNotReadBack();

    // Stores what one decoded, simplified line of the section carries.
    void parseLine(const QString &text, quint8 section);

    // Empties both records and the reading state: the object is as new.
    void reset();

    // "2.05" for 205: hundredths after a point, two digits.
    static QString versionText(quint16 v);
    // "5.500" for 44 eighths of a second: the thousandths of the fraction, "0" for none.
    static QString eighthsText(quint16 v);
    // The names of the set event-class bits, in list order, joined by ", ".
    static QString eventClassesText(quint16 mask);

    static constexpr qint64 maxLineBytes = 64 * 1024;
    // Limits of the record the reader keeps to.
    static constexpr quint16 maxPartNumber = 9999;    // partitions and groups share 1-9999
    static constexpr quint8 maxRenameScenario = 30;   // renaming scenarios 0-30
    static constexpr quint8 maxControlScenario = 254; // control scenarios 0-254
    static constexpr quint8 noDevice = 128;           // device addresses are 1-127

private:
    enum Which
    {
        Partition,
        Group
    };

    using Values = QList<QString>; // x0-x9, the values by field position

    void dispatch(quint8 section, quint8 kind, const Values &x);
    void resolveBaseTypes();

    // Device types, partitions, groups, levels and passwords.
    void readVersion(const QString &text);
    void readDeviceType(const QString &number, const QString &zones, const QString &relays,
                        const QString &base, const QString &name);
    void readPart(Which which, const QString &number, const QString &description);
    void readGroupPart(const QString &group, const QString &partition);
    void readLevel(const QString &number, const QString &description, const QString &style);
    void readLevelRights(Which which, const QString &level, const QString &number, quint8 rights);
    void readPassword(const QString &number, bool isPassword, const QString &code, const QString &holder,
                      const QString &level, const QString &duress);

    // The console and its devices.
    void readDevice(const QString &address, const QString &type, const QString &controlScenario,
                    const QString &version, const QString &binding1, const QString &binding2,
                    const QString &description);
    void readOwnState(const QString &scenario, const QString &contactIdZone, const QString &partition,
                      const QString &description);
    void readReader(const QString &number, const QString &scenario, const QString &contactIdZone,
                    const QString &partition, const QString &description, const QString &controlScenario);
    void readZone(const QString &number, const QString &partition, const QString &type,
                  const QString &scenario, const QString &contactIdZone, const QString &controlScenario,
                  const QString &description);
    void readOutput(const QString &number, const QString &partition, const QString &type,
                    const QString &scenario, const QString &contactIdZone, const QString &description);
    void readActuator(const QString &number, const QString &partition, const QString &scenario,
                      const QString &contactIdZone, const QString &description);
    void readRelay(const QString &controlScenario, const QString &program, const QString &delay,
                   const QString &controlTime, const QString &description);
    void readRelayPart(const QString &partition);
    void readChannel(const QString &number, const QString &partition, const QString &description);

    // Zone delays, event transmission, control binding and scenarios.
    void readZoneDelay(const QString &address, const QString &zone, const QString &delay);
    void readEventAddress(const QString &address, quint16 classes);
    void readEventPart(Which which, const QString &number);
    void readControlBinding(Which which, const QString &address, const QString &number);
    void readRenameEvent(const QString &scenario, const QString &event, const QString &description,
                         quint8 base, quint8 group, quint8 format, quint8 sound, quint8 alarm);
    void readControlScenario(const QString &number, const QString &typeName, const QString &description,
                             quint8 program, quint8 mask);
    void readStep(const QString &text, const QString &program, const QString &messageNumber,
                  const QString &blinkMask, const QString &delay, const QString &controlTime);
    void readStepStates(const QList<quint8> &codes);
    void readStepParts(QList<quint16> numbers);

    // Existence checks against what this import has stored so far.
    bool partitionExists(quint16 p) const;
    bool groupExists(quint16 g) const;
    bool renameScenarioExists(quint16 s) const;
    bool controlScenarioExists(quint16 c) const;
    // The number of a text when it names a partition, renaming scenario or control scenario stored so
    // far; none otherwise.
    std::optional<quint16> partitionOf(const QString &text) const;
    std::optional<quint8> renameScenarioOf(const QString &text) const;
    std::optional<quint8> controlScenarioOf(const QString &text) const;
    // A new element of the current device (not the console): its number is appended to the device's
    // list and its key returned; none when the device or number is refused or listed already.
    std::optional<quint16> newElement(QMap<quint8, QList<quint8>> &lists, const QString &number, quint8 max);

    // The reading state; it carries over between passes and sections.
    quint8 currentDevice = 255;    // 0 in "[Пульт]", the last accepted device, 255 after a refused one
    QString currentRelay;          // number text of the last relay line
    bool relayAccepted = false;    // whether that relay line was taken (its partitions follow it)
    QString currentGroup;          // number text of the last group line of "[Группы разделов]"
    QString currentLevel;          // number text of the last level line
    QString currentRenameScenario; // number text of the last "Сценарий:" line
    QString currentBindingAddress; // address text of the last "Пульт:" or "Адрес:" of the binding
    quint8 conditionAllows = 1; // 1 after "Разрешающее условие", 0 after "Запрещающее условие"
    quint8 currentControlScenario = 255; // the last accepted control scenario, 255 none
    quint8 stepCount = 0;                // steps read for it
    bool stepAccepted = false;           // whether the last step line was taken (its conditions follow it)
    quint8 currentEventAddress = 0; // the last accepted address entry of "[Передача событий]"
    quint8 eventTarget = 0;         // 0 console, 1 printer, 2 address, 3 a refused address
    QMap<quint8, QString> baseTypeNames; // device type -> its base type's name, resolved after pass 1

    // Refuses the file being imported: the object as new, the reason logged and kept; false.
    bool refuse(const QString &name, const QString &reason);
    QString importRefusal;
    // Notes the file's last line, read without a line end, as a cut one unless it holds nothing;
    // section is the section it is in, sectionsFound the headers read before it (bit i: section i).
    void noteUnfinishedLine(const QByteArray &raw, qint64 lineNumber, quint8 section, quint16 sectionsFound);
    QString importCut;
    qint64 cutLine = 0;            // the line importCut names
    bool cutBeforeVersion = false; // that line is in the title, the version header or the version section
    // Notes the sections an export writes that a file whose lines all end lacks (bit i: section i found).
    void noteMissingSections(quint16 sectionsFound);
    QString importMissing;

    // What the last saveText did.
    bool saveWritten = false;
    QString saveFailure;
    QStringList saveChanges;
    int saveReplaced = 0;
};
