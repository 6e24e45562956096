#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// The sound settings table: one row per event code (ascending) with its number, its name and the
// sound file that plays for it; only the file can be edited, by choosing one of the offered files.
// Code 0 (the loss of a server connection) is yellow, alarm codes (bit 0 of the event flag table) red.
class mSoundList : public QAbstractTableModel
{
    Q_OBJECT
public:
    // names: event code -> name, the rows; files: event code -> sound file; choices: the files offered.
    mSoundList(const QMap<uchar, QString> &names, const QMap<uchar, QString> &files, const QStringList &choices,
               QObject *parent = nullptr);
    ~mSoundList() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Column 2 in the edit role only: the file of the row's code; the view and its proxies are told.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

    // The file of an event code; empty when none is set.
    QString file(uchar code) const { return files.value(code); }
    const QMap<uchar, QString> &soundFiles() const { return files; }
    // Set by every edit; the settings writer saves the files when it is.
    bool isModified() const { return modified; }
    void setModified(bool value) { modified = value; }

private:
    uchar codeOfRow(int row) const;

    int rows = 0;
    int columns = 3;
    QMap<uchar, QString> names;
    QMap<uchar, QString> files;
    QStringList choices;
    QByteArray codes;
    bool modified = false;
};
