#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

class QDataStream;

// The configuration record of one console: how the server reaches it, its devices with their loops,
// exits, relays, readers and notification channels, partitions and groups, access levels, event
// transmission, control binding and the custom-event and control scenarios. The stream order of the
// fields is the console file's format and the console bridge's wire format at once, so it never changes.
//
// Object keys are (device address << 8) | element number. Partitions and partition groups share one
// number space (1-9999). The codes inside (device, loop and exit types, relay programs, rights bytes,
// scenario types, state codes) are the consoles' own and are stored as the configurator gives them.
class VadazData
{
public:
    // Streamed fields, in stream order.
    quint8 addrRS = 0;                                    // address of the console on its serial line
    quint8 typeConnect = 0;                               // connection type 0-7
    qint32 baudRate = 0;                                  // serial line speed
    QString portRS;                                       // serial port name
    QString namePKU;                                      // description shown to users
    quint16 versionPKU = 0;                               // firmware version * 100, 0 while not set
    QMap<quint8, quint8> typeShCount;                     // device type -> loops per device
    QMap<quint8, quint8> typeRlCount;                     // device type -> relays per device
    QMap<quint8, quint8> typeBase;                        // device type -> built-in type it behaves as
    QMap<quint8, QString> typeName;                       // device type -> name of a configured type
    QMap<quint16, QString> partName;                      // partition -> name
    QMap<quint16, QString> gpartName;                     // partition group -> name
    QMap<quint16, QList<quint16>> gpartParts;             // partition group -> its partitions
    QMap<quint8, QString> levelName;                      // access level -> name
    QMap<quint8, QMap<quint16, quint8>> levelPartRights;  // level -> (partition -> rights byte)
    QMap<quint8, QMap<quint16, quint8>> levelGPartRights; // level -> (partition group -> rights byte)
    QMap<quint8, quint8> devType;                         // device address -> device type
    QMap<quint8, quint8> devCustomEvents;                 // device address -> custom-event scenario
    QMap<quint8, quint8> devControl;                      // device address -> control scenario
    QMap<quint8, quint16> devVersion;                     // device address -> firmware version * 100
    QMap<quint8, quint16> devPart;                        // device address -> partition of the device
    QMap<quint8, quint16> devCid;                         // device address -> Contact ID zone
    QMap<quint8, QString> devDescr;                       // device address -> description
    QMap<quint8, QList<quint8>> devRd;                    // device address -> keyboard (0) and readers (1, 2)
    QMap<quint16, quint8> rdCustomEvents;                 // keyboard or reader -> custom-event scenario
    QMap<quint16, quint8> extraMap1;                      // carried through unchanged
    QMap<quint16, quint8> extraMap2;                      // carried through unchanged
    QMap<quint16, QString> rdDescr;                       // keyboard or reader -> description
    QMap<quint8, QList<quint8>> devSh;                    // device address -> loop numbers, as configured
    QMap<quint16, quint8> shType;                         // loop -> loop type
    QMap<quint16, quint8> shCustomEvents;                 // loop -> custom-event scenario
    QMap<quint16, quint8> shControl;                      // loop -> control scenario
    QMap<quint16, quint16> shPart;                        // loop -> partition
    QMap<quint16, quint16> shCid;                         // loop -> Contact ID zone
    QMap<quint16, QString> shDescr;                       // loop -> description
    QMap<quint16, quint8> shDelay;                        // loop -> delay of the time-zone section
    QMap<quint8, QList<quint8>> devEx;                    // device address -> exit numbers
    QMap<quint16, quint16> exPart;                        // exit -> partition
    QMap<quint16, quint16> exCustomEvents;                // exit -> custom-event scenario
    QMap<quint16, quint16> exCid;                         // exit -> Contact ID zone
    QMap<quint8, QList<quint8>> devRl;                    // device address -> relay numbers
    QMap<quint16, quint8> rlScenario;                     // relay -> scenario number of the relay line
    QMap<quint16, quint8> rlProgram;                      // relay -> relay program
    QMap<quint16, quint16> rlDelay;                       // relay -> switch-on delay, eighths of a second
    QMap<quint16, quint16> rlTime;                        // relay -> control time, eighths of a second
    QMap<quint16, QString> rlDescr;                       // relay, exit or actuator -> description
    QMap<quint16, QList<quint16>> rlParts;                // relay -> partitions it is bound to
    quint16 eventMaskPKU = 0;                             // event groups of the console line
    quint16 eventMaskPrinter = 0;                         // event groups of the printer line
    QList<quint16> printerParts;                          // partitions of the printer line
    QList<quint16> printerGParts;                         // partition groups of the printer line
    QMap<quint8, quint16> devEventMask;                   // device address -> event groups of its line
    QMap<quint8, QList<quint16>> devEventParts;           // device address -> partitions of its line
    QMap<quint8, QList<quint16>> devEventGParts;          // device address -> partition groups of its line
    QMap<quint8, QList<quint16>> devControlParts;  // device address (0: console) -> controllable partitions
    QMap<quint8, QList<quint16>> devControlGParts; // device address (0: console) -> controllable groups
    QMap<quint8, quint16> customEventBase;         // scenario entry -> (scenario << 8) | base event code
    QMap<quint8, QString> customEventText;         // scenario entry -> description
    QMap<quint8, quint8> customEventAttr;          // scenario entry -> format bits 0-1, group - 1 from bit 2
    QMap<quint8, quint16> customEventSound;        // scenario entry -> sound << 8 | alarm level
    QMap<quint8, QString> controlName;             // control scenario -> description
    QMap<quint8, quint8> controlType;              // control scenario -> scenario type
    QMap<quint8, quint16> controlInit;             // control scenario -> initial control program
    QMap<quint8, QList<quint8>> controlSteps;      // control scenario -> step indexes, in file order
    QMap<quint16, QString> stepName;               // step -> text of its step field
    QMap<quint16, quint8> stepProgram;             // step -> program or message number
    QMap<quint16, quint8> stepBlink;               // step -> blink mask
    QMap<quint16, quint16> stepDelay;              // step -> switch-on delay, eighths of a second
    QMap<quint16, quint16> stepTime;               // step -> control time, eighths of a second
    QMap<quint16, QList<quint8>> stepAllowStates;  // step -> state codes of its permitting condition
    QMap<quint16, QList<quint16>> stepAllowParts;  // step -> partitions of its permitting condition
    QMap<quint16, QList<quint8>> stepDenyStates;   // step -> state codes of its forbidding condition
    QMap<quint16, QList<quint16>> stepDenyParts;   // step -> partitions of its forbidding condition
    QMap<quint16, quint8> rdControl;               // keyboard or reader -> control scenario
    QString addressEth;                            // network address of the console or its converter
    qint32 portEth = 0;                            // network port
    QByteArray pwdPKU;                             // SHA-1 digest of the console password, or empty
    QMap<quint16, quint16> rdPart;                 // keyboard or reader -> partition
    QMap<quint16, quint16> rdCid;                  // keyboard or reader -> Contact ID zone
    QMap<quint16, quint8> exType;                  // exit -> exit type
    QMap<quint8, QList<quint8>> devActuator;       // device address -> actuator numbers
    QMap<quint8, quint8> levelStyle;               // access level -> control style
    QMap<quint8, quint8> devRd1;                   // device address -> binding of its first reader
    QMap<quint8, quint8> devRd2;                   // device address -> binding of its second reader
    QMap<quint8, QList<quint8>> devChannel;        // device address -> notification channel numbers
    QMap<quint16, quint16> channelPart;            // notification channel -> partition
    QMap<quint16, QString> channelDescr;           // notification channel -> description

    // Derived after every reading: for one partition (or group), everything assigned to it, in
    // ascending order of the source keys.
    QMap<quint16, QList<quint16>> partGParts; // partition -> the groups that list it
    QMap<quint16, QList<quint16>> partSh;     // partition -> its loops
    QMap<quint16, QList<quint16>> partEx;     // partition -> its exits
    QMap<quint16, QList<quint16>> partRl;     // partition -> the relays bound to it
    QMap<quint16, QList<quint16>> partRd;     // partition -> its keyboards and readers
    QMap<quint16, QList<quint8>> partDev;     // partition -> device addresses assigned to it

    // Not streamed: the console file this record was loaded from.
    int loadedSize = 0;   // its size in bytes, 0 when loading failed
    qint64 fileStamp = 0; // its stamp, milliseconds since the Unix epoch

    // Empties every streamed field and the derived maps; loadedSize and fileStamp stay.
    void clear();
    // Rebuilds the derived maps from the streamed fields.
    void rebuildIndexes();

    static constexpr int streamedFieldCount = 87;
};

// The 87 streamed fields in stream order; nothing else.
QDataStream &operator<<(QDataStream &stream, const VadazData &record);
// Clears the record, reads the 87 fields and rebuilds the derived maps. A stream that ends early
// leaves the remaining fields empty and the stream's status not Ok.
QDataStream &operator>>(QDataStream &stream, VadazData &record);

// The console file of a console: "<data folder>/Base/PKUnnn.bin" (nnn at least three digits).
QString pkuFileName(quint8 console);

// The console files of "<data folder>/Base" as every program takes them: the names matching
// "PKU[0-2][0-9][0-9].bin" (case ignored), in name order (case ignored).
QStringList consoleFileNames();
// The console number a console file's name gives: the three digits after "PKU", 1-255. Nothing for 000
// and 256 and above (their low byte would alias another console) or for a name that does not parse.
std::optional<quint8> consoleFileNumber(const QString &fileName);

// Loads a console file ("Base/PKUnnn.bin"). A file that does not load, does not carry a payload of the
// current format, or holds a truncated or damaged record is refused: false, the record's fields and
// fileStamp as they were, and for a damaged record loadedSize 0.
bool loadVadazData(VadazData &record, const QString &fileName);
// Writes the record as a console file with the given stamp (0: now); false when the file was not
// written (the old file then stays whole).
bool saveVadazData(const VadazData &record, const QString &fileName, qint64 stamp);
