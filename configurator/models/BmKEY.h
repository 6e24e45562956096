#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

namespace TorvSetup {

// The key list of the key page: one row per access key, the holder's name ("Ф.И.О.") and the key code
// ("Ключ"), both edited in place. The model edits the window's map of key holders (code -> name), in
// the map's order; the window resets it (update) whenever it changes the map itself.
//
// A typed code becomes the name of the key's photograph, so it must be 1 to 16 hexadecimal digits; it
// is kept in lower case, and a code that differs from another key's only in case is refused as that
// key (the two would share one photograph and one key on the server). Codes read from the key file
// that break the rule keep their rows.
class BmKEY : public QAbstractTableModel
{
    Q_OBJECT
public:
    using KeyMap = QMap<QByteArray, QString>;

    explicit BmKEY(QObject *parent = nullptr);
    ~BmKEY() override;

    // The map the model shows and edits (the window's; null for none), with a reset.
    void setKeys(KeyMap *map);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Column 0 renames the holder; column 1 re-codes the key, which moves its row to the new code's
    // place and announces signalRenameKey. False, with nothing changed, for a code that is not a key
    // code or is another key's (announced with its reason by signalCodeRefused), for the row's own code
    // and for every role but Qt::EditRole.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The first row whose key code contains the text, else the first whose holder's name does (case
    // ignored), in column 0; invalid when neither does.
    QModelIndex findKey(const QString &text) const;
    // The code of a row; empty beyond the rows.
    QByteArray keyAt(int row) const;
    // Removes a key of the map (with a reset), marks the list changed and announces signalRemoveKey;
    // false when the map has no such key.
    bool removeKey(const QByteArray &key);

    // The list was edited through the model or keys were removed since the key file was last written.
    bool isChanged() const { return changed; }
    void setChanged(bool edited) { changed = edited; }

    // Why a typed code was refused, for the user: the rule of a key code, or the key that has it.
    static const QString badCodeText;
    static QString takenCodeText(const QByteArray &code);

signals:
    void signalRemoveKey(const QByteArray &key);
    void signalRenameKey(const QByteArray &oldKey, const QByteArray &newKey);
    // A typed code was refused; reason is badCodeText or takenCodeText.
    void signalCodeRefused(const QString &reason);

public slots:
    // The map changed outside the model: rows from scratch.
    void update();

private:
    // Reads the map's codes into the row list; inside a reset or a move.
    void takeRows();
    bool recode(int row, const QString &text);

    int rows = 0;
    int columns = 2;
    bool changed = false;
    KeyMap *keys = nullptr;
    // The map's codes in row order, so that a view reads a row without walking the map.
    QList<QByteArray> codes;
};

} // namespace TorvSetup
