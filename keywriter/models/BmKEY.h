#pragma once

#include "ControllerTableModel.h"
#include "KeyFiles.h"
#include "KeyHolderFile.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class DataKeys;

// The key table: one row per key code the program knows (the holders' file, and every key a
// controller held when read or shall hold), five columns of the holder and the key, then one column
// per controller with the level the key is to have there.
//
//   0 "Таб.№"  1 "Ф.И.О."  2 department, position or note (noteMode)  3 "Ключ"  4 "Группа доступа"
//   5 + i      the level in controller controllerAddresses[i], headed by its description
//
// The holder data live here, with the key list's files (load, save); what each controller holds and
// shall hold lives in its key store (DataKeys), read and changed through the window's map of stores.
// A controller cell is red when the key's period has ended on either side or the key is blocked in the
// controller, yellow when the two sides differ; a 16-digit code with a wrong checksum is red. Edits are
// checked: a refused one is reported as an information message and changes nothing.
//
// The holders' file is shared with the server and the configurator, so a line whose code the program
// cannot use (not keyCodeWellFormed, "../x" say) keeps its row and is written back, but it names no
// photograph and reaches no controller: its level and group edits are refused.
//
// The public maps are the key list's data, which the key list operations read and write directly; after
// changing the rows' sources they call rebuildRows (inside a reset) or update(). Main thread only.
class BmKEY : public ControllerTableModel
{
    Q_OBJECT
public:
    enum Column
    {
        PersonnelColumn,
        NameColumn,
        NoteColumn,
        KeyColumn,
        GroupColumn,
        FirstControllerColumn
    };
    enum NoteMode : quint8
    {
        NoNote,
        DepartmentNote,
        PositionNote,
        FreeNote
    };

    static const QString duplicatePersonnelText;
    static const QString badChecksumText;
    static const QString badCodeText;
    static const QString duplicateKeyText;

    // What the sorting proxy compares of a row, kept with the rows: the personnel number (rows of one
    // number, or of none, go by key code).
    struct RowOrder
    {
        QString personnelNumber;
    };

    explicit BmKEY(QObject *parent = nullptr);

    // The key list from its files, as one reset: every controller's program key file, the holders
    // (KeyHolderFile) and the key groups ("groups.bin"); then each key's group is applied in every
    // controller (signalChange(0xFF) after the reset when that changed a program). The files are read,
    // and the groups applied to each store, on worker threads while the caller waits. A file that is
    // there but cannot be read is reported and leaves its data empty; it is then not written over by
    // save until a load reads it.
    void load();
    // Writes the holders' file, every controller's program key file and the key groups (each failure
    // reported with saveErrorText, the other files still written), then deletes the photographs of the
    // keys removed since the last load. False when any file was not written: no photograph is deleted.
    // The files are written at once on worker threads, the stores' included.
    bool save();
    // Writes the key groups file alone (the SQL source changes memberships without the user's save);
    // false (logged) when it was not written, or when it could not be read at the last load.
    bool saveGroups();
    // Removes the keys with everything the list keeps of them (holder texts, group, the programs of
    // every controller), so that a code added again starts blank. Their photographs go at the next save;
    // a load brings the keys back with them. A reset.
    void removeKeys(const QSet<QByteArray> &codes);
    // The photograph of the code; empty for a code the program cannot use.
    static QString photoFile(const QByteArray &code);
    // The photographs to delete at the next save.
    const QSet<QByteArray> &photosToDelete() const { return removedPhotos; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The rows anew from the holders and the stores, codes in keyCodeLess order. Callers that change
    // the row set wrap it in a reset (update) or a layout change.
    void rebuildRows();
    void setNoteMode(quint8 mode);
    quint8 noteMode() const { return note; }

    // The code of a row; empty outside the rows.
    QByteArray codeAt(int row) const;
    // The row of the code, -1 for none: a search of the rows, which are in keyCodeLess order.
    int rowOf(const QByteArray &code) const;
    // The row's sort keys; a row outside the rows gives empty ones.
    RowOrder rowOrder(int row) const { return rowOrders.value(row); }
    // The group names the controllers define, sorted: what the group column offers.
    QStringList definedGroups() const;

    // The key list's data, by key code text. Whoever changes personnelNumbers other than through
    // setData calls rebuildRows (or update) afterwards, so that the sort follows.
    QList<QByteArray> keyRows;
    QMap<QByteArray, QString> holderNames;
    QMap<QByteArray, QString> notes;
    QMap<QByteArray, QString> departments;
    QMap<QByteArray, QString> positions;
    QMap<QByteArray, QString> keyGroups;
    QMap<QByteArray, QString> personnelNumbers;
    // Ten typed hex digits are completed to a full code.
    bool autoComplete = true;

public slots:
    // A model reset: rows, controller titles and the column count anew. (update2 refreshes what the
    // cells show: names, level titles, the note mode, the stores.)
    void update() override;

signals:
    void signalRenameKey(const QByteArray &oldCode, const QByteArray &newCode);
    // An edit changed the tables; the edited column (a controller column cut to 8 bits).
    void signalChange(uchar column);

private:
    // The holders' maps as one (shared copies).
    KeyHolders holderTexts() const;
    QString cellText(const QByteArray &code, int column, bool edit) const;
    QVariant background(const QByteArray &code, int column) const;
    bool setPersonnelNumber(const QByteArray &code, const QString &text);
    bool setNote(const QByteArray &code, const QString &text);
    bool renameKey(const QByteArray &code, const QString &text);
    bool setGroup(const QByteArray &code, const QString &text);
    bool setLevel(const QByteArray &code, int column, const QVariant &value);
    QMap<QByteArray, QString> *noteMap();
    const QMap<QByteArray, QString> *noteTexts() const;
    // Runs the change inside a layout change that keeps the persistent indexes on their keys (a
    // renamed key followed by its new code).
    void relayout(const std::function<void()> &change, const QByteArray &renamedFrom = {},
                  const QByteArray &renamedTo = {});
    void rowChanged(int row);

    int rowTotal = 0;
    quint8 note = NoNote;
    // The files that could not be read at the last load: saving them would lose what they hold.
    bool holdersUnread = false;
    bool groupsUnread = false;
    // The holders' file as last read or written (its bytes null when a read one was not as a save
    // writes it), and the holders those bytes hold: shared copies, so that unchanged maps compare at once.
    QByteArray holdersImage;
    KeyHolders holdersWritten;
    // The group file as last read or written, and the memberships its content holds.
    KeyFileImage groupsImage;
    QMap<QByteArray, QString> groupsWritten;
    QSet<QByteArray> removedPhotos;
    QList<RowOrder> rowOrders;
};
