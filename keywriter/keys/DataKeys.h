#pragma once

#include "KeyFiles.h"

#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace SkdMessage {
struct DeviceKeyList;
}

// The key store of one В3000-2 controller:
// - the device side: the key records the controller held when last read (or programmed), in its
//   record order, with the text of each code and an index of each text's first record;
// - the program side: the keys the controller shall hold, as maps by code text (level, type byte,
//   period), and the same keys laid out in record order for writing (buildSlotOrder);
// - the access groups as this controller sees them (level, type byte, period per group name).
//
// It decides whether the controller needs writing (compare), builds the table of changed records that
// a write sends (deviceKeyTable), and keeps the three per-controller files (KeyFiles.h).
//
// Type byte: key type 0x00 main, 0x03 master, 0x04 opening, 0x05 closing; 0x20 marks a blocked key; a
// record of type 0x80 is empty (not a key the controller holds). A key has a validity period when its
// start date is valid; two keys have the same period when neither has one, or when both starts and
// both ends are equal.
//
// Main thread only, but for the key list, which has each store read, take its program and apply the
// groups, or save its program, on a worker thread of its own while the main thread waits. No parent:
// the owner (ControllerKeyStores) deletes it.
class DataKeys : public QObject
{
    Q_OBJECT
public:
    static constexpr quint8 typeBlocked = 0x20;
    static constexpr quint8 typeEmptyRecord = 0x80;
    // Key type indexes 0 to keyTypeCount - 1 name a key type.
    static constexpr int keyTypeCount = 4;

    // The type byte of a key type index (0 main, 1 master, 2 opening, 3 closing; others main).
    static quint8 typeByte(quint8 typeIndex, bool blocked);
    // The type index of a type byte's key type (its blocked mark aside); -1 for a type without one.
    static int typeIndex(quint8 typeByte);
    static bool samePeriod(const QDate &start1, const QDate &end1, const QDate &start2, const QDate &end2);
    // The controller keeps a year as year - 2000 in one byte, 0xFF meaning "no period": a period can
    // only run within 01.01.2000 - 31.12.2254.
    static bool isStorablePeriod(const QDate &start, const QDate &end);

    // The day the expiry tests compare with; the host's date unless a test fixes it.
    static QDate today();
    static void setTodaySource(std::function<QDate()> source);

    explicit DataKeys(quint8 address);

    quint8 address() const { return controller; }
    // The controller was given another address: its files are named by the new one from now on
    // (ControllerKeyStores::move moves them).
    void moveTo(quint8 address) { controller = address; }
    bool deviceLoaded() const { return loaded; }
    bool needsWrite() const { return writeNeeded; }

    // Device side, record order.
    const QList<QByteArray> &deviceKeys() const { return device.keys; }
    const QList<QByteArray> &deviceActiveKeys() const { return device.activeKeys; }
    const QList<QByteArray> &deviceCodes() const { return device.codes; }
    const QList<quint8> &deviceTypes() const { return device.types; }
    const QList<quint8> &deviceLevels() const { return device.levels; }
    const QList<QDate> &deviceStarts() const { return device.starts; }
    const QList<QDate> &deviceEnds() const { return device.ends; }
    // The first record holding the text; -1 when none.
    int deviceRecordOf(const QByteArray &text) const { return device.firstRecord.value(text, -1); }

    // One key the controller shall hold.
    struct ProgramKey
    {
        quint8 level = 0;
        quint8 type = 0;
        QDate start;
        QDate end;
        QByteArray code; // the 8-byte form of its text
    };

    // The program's records in record order.
    struct ProgramSide
    {
        QList<QByteArray> codes;
        QList<quint8> types;
        QList<quint8> levels;
        QList<QDate> starts;
        QList<QDate> ends;
    };
    // A program key file as readProgramFile read it.
    struct ProgramFile
    {
        KeyFileLoad state = KeyFileLoad::Missing;
        ProgramSide program;
        QMap<QByteArray, ProgramKey> keys;
        // The code text of each record, in record order.
        QList<QByteArray> texts;
        // Each record holds another key, with its full byte form, in keyCodeLess order of the texts.
        bool inCodeOrder = false;
        // Each record holds another key with its full byte form (in any order).
        bool fullAndSingle = false;
        // The file's content is exactly what the records encode to.
        bool canonical = false;
        KeyFileImage image;
    };

    // Program side in record order, as the last buildSlotOrder or loadProgram left it.
    const QList<QByteArray> &progCodes() const { return program.codes; }
    const QList<quint8> &progTypes() const { return program.types; }
    const QList<quint8> &progLevels() const { return program.levels; }
    const QList<QDate> &progStarts() const { return program.starts; }
    const QList<QDate> &progEnds() const { return program.ends; }
    // The first position of the text in the program lists; -1 when none. A scan of the lists.
    int programRecordOf(const QByteArray &text) const;

    // What the controller shall hold, by code text.
    const QMap<QByteArray, ProgramKey> &programKeys() const { return keys; }
    // The key's data; nullptr when the program does not hold it.
    const ProgramKey *programKey(const QByteArray &text) const;
    // One field of every key, by code text: copies made on each call, for a look at the whole program
    // (tests, reports), not for lookups.
    QMap<QByteArray, quint8> keyLevels() const;
    QMap<QByteArray, quint8> keyTypes() const;
    QMap<QByteArray, QDate> keyStarts() const;
    QMap<QByteArray, QDate> keyEnds() const;

    // The access groups on this controller, by name; a group is defined here when groupLevels has it.
    const QMap<QString, quint8> &groupLevels() const { return groups.levels; }
    const QMap<QString, quint8> &groupTypes() const { return groups.types; }
    const QMap<QString, QDate> &groupStarts() const { return groups.starts; }
    const QMap<QString, QDate> &groupEnds() const { return groups.ends; }

    // Replaces the device side with a DeviceKeyList. A list that does not decode whole changes nothing
    // and gives false.
    bool loadDevice(const QByteArray &list);
    // loadDevice, then the device key file holds the list as it came. A list that does not decode is
    // refused (logged, nothing stored); a file that cannot be written is logged with saveErrorText and
    // gives false, the device side in memory being updated.
    bool saveDevice(const QByteArray &list);
    // Reads the device key file into the device side. A missing file leaves it unread; a file that
    // does not inflate or decode is logged with loadErrorText and leaves it unread too (false).
    bool loadDeviceFile();
    // Forgets what the controller holds, in memory and in the device key file: after a write that
    // failed part-way nobody knows, and only a new read may tell. False (logged) when the file stays.
    bool forgetDevice();

    // Reads the program key file into the program lists and key maps, then compare. A missing file
    // changes nothing; a damaged one is logged with loadErrorText, changes nothing and gives false.
    // loadProgram is takeProgramFile(readProgramFile(address())).
    bool loadProgram();
    // The program key file of the address, read, inflated and decoded; touches no store, so files
    // of several controllers may be read at once on worker threads.
    static ProgramFile readProgramFile(quint8 address);
    // What loadProgram does with the file read; the store given the old program in exchange, so that
    // whoever holds the file frees it. Main thread, or one worker per store while the main thread waits.
    bool takeProgramFile(ProgramFile &file);
    // buildSlotOrder (unless neither side changed since the program was laid out, or read in the order
    // it would lay out), then writes the program key file; false (logged) when it cannot be written.
    bool saveProgram();
    // Reads the group file into the group maps, under the same rules as loadProgram.
    bool loadGroups();
    // Writes the group file; false (logged) when it cannot be written.
    bool saveGroups();

    // The program lists as a DeviceKeyList.
    QByteArray programList() const;
    // buildSlotOrder, then the DeviceKeyTable of the records that differ from the device side.
    QByteArray deviceKeyTable();
    // Lays the wanted keys into record positions: a key the controller holds keeps its record where
    // possible, the records of removed keys are reused, and new keys go behind in keyCodeLess order.
    void buildSlotOrder();
    // Sets needsWrite.
    void compare();
    // The keys the controller holds (as last read) that the program does not: a write deletes them.
    int keysOnlyInDevice() const;
    // The key's data differ between the two sides (or it is on one side only).
    bool differs(const QByteArray &text) const;

    void clearKeys();
    void removeKey(const QByteArray &text);
    // The program takes only codes that come back unchanged from their byte form (keyCodeWellFormed):
    // the operations that add or change a key refuse any other, changing nothing (false).
    // The key's level; a key not in the program is added as by addKey.
    bool setLevel(const QByteArray &text, quint8 level);
    // Files the key's level, type byte and period under another code (a code a map lacks gives 0 or
    // an invalid date there); nothing happens when the program does not hold `from`.
    void renameKey(const QByteArray &from, const QByteArray &to);
    // Level as given, main key, not blocked, no period.
    bool addKey(const QByteArray &text, quint8 level);
    // Stores the key; a period needs two valid dates, otherwise the key gets none. A period the
    // controller cannot store (see isStorablePeriod) is refused: false and nothing changes.
    bool setKey(const QByteArray &text, quint8 level, quint8 typeIndex, bool blocked, bool period,
                const QDate &start, const QDate &end);
    // Stores the group's values as given; a period the controller cannot store is refused (false).
    bool setGroup(const QString &name, quint8 level, quint8 type, const QDate &start, const QDate &end);
    void removeGroup(const QString &name);
    // The group's level, its type byte and period kept; a group without parameters here gets them
    // with type byte 0 and no period.
    void setGroupLevel(const QString &name, quint8 level);
    // Files the group's parameters under another name; nothing happens when `from` has none here.
    void renameGroup(const QString &from, const QString &to);
    // Gives the key the group's data on this controller, or removes it when the group has no access
    // here; true when something changed.
    bool applyGroup(const QByteArray &text, const QString &name);
    // applyGroup for every key of the map (code text -> group name) in one pass; true when something
    // changed. It is applyGroups(Memberships::of(memberships)).
    bool applyGroups(const QMap<QByteArray, QString> &memberships);
    // The memberships laid out once for the passes of many stores: the codes in the map's order, each
    // with the index of its group among the names (each name once); a code of an empty name is left out.
    struct Memberships
    {
        QList<QByteArray> codes;
        QList<int> groups;
        QStringList names;

        static Memberships of(const QMap<QByteArray, QString> &memberships);
    };
    bool applyGroups(const Memberships &memberships);

    bool isBlockedInDevice(const QByteArray &text) const;
    // The period of the key's first device record has ended (a start without a valid end counts as
    // ended); the end day itself is still valid.
    bool isDeviceExpired(const QByteArray &text) const;
    bool isProgramExpired(const QByteArray &text) const;

private:
    template <typename Key> struct DataMaps
    {
        QMap<Key, quint8> levels;
        QMap<Key, quint8> types;
        QMap<Key, QDate> starts;
        QMap<Key, QDate> ends;

        void remove(const Key &key);
        void set(const Key &key, quint8 level, quint8 type, const QDate &start, const QDate &end);
    };

    struct DeviceSide
    {
        QList<QByteArray> keys;
        QList<QByteArray> activeKeys;
        QList<QByteArray> codes;
        QList<quint8> types;
        QList<quint8> levels;
        QList<QDate> starts;
        QList<QDate> ends;
        QHash<QByteArray, int> firstRecord;
        QSet<QByteArray> active;
    };

    // Stores the key's data; a new key's byte form is made when the program is next laid out.
    void setProgramKey(const QByteArray &text, quint8 level, quint8 type, const QDate &start,
                       const QDate &end);
    template <typename Field> QMap<QByteArray, Field> keyField(Field ProgramKey::*field) const;

    quint8 controller;
    bool loaded = false;
    bool writeNeeded = false;
    DeviceSide device;
    ProgramSide program;
    QMap<QByteArray, ProgramKey> keys;
    DataMaps<QString> groups;
    // The program key file as last read or written.
    KeyFileImage programImage;
    // The program lists are what buildSlotOrder would make of the keys and the device side now (set
    // by it and by a file read in that order; any change to either side clears it).
    bool laidOut = false;
    // The program lists are those that programImage's content holds.
    bool listWritten = false;
};
