#pragma once

#include "PultcfgOutText.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class QIODevice;
class pultcfg;

// Builds the PultCfg text of one console's records in memory: the title, then the thirteen sections in
// the order the consoles' program writes them, columns filled with blanks, CR LF line ends. Every
// header, line-kind word and label comes from the vocabulary the reader uses.
//
// A text is written between double quotes and unescaped, so the two sequences the reader cannot take
// back are changed on the way out: a line break becomes a blank, and a double quote followed (blanks
// aside) by a comma becomes an apostrophe. Characters Windows-1251 cannot hold become "?" when the text
// is encoded. Every changed text is listed.
class PultcfgWriter
{
public:
    explicit PultcfgWriter(const pultcfg &record);

    // The whole text, encoded in Windows-1251: the bytes of the file.
    QByteArray bytes();
    // The same bytes written to the device a piece at a time, so a large text is never held whole;
    // false when a write fails.
    bool write(QIODevice &device);

    // The texts changed on the way out, each as "original" -> "written", in the order written.
    const QStringList &escapedTexts() const { return escaped; }
    // The texts that hold characters outside Windows-1251.
    const QStringList &unencodableTexts() const { return unencodable; }

    // A text as it goes out (quotes excluded), the changes recorded.
    QString outText(const QString &text);

private:
    void build(qsizetype reserve);
    void writeVersion();
    void writeDeviceTypes();
    void writeConsole();
    void writeDevices();
    struct DeviceLabels;
    void writeDevice(quint8 address, const DeviceLabels &labels);
    void writeLevels();
    void writePasswords();
    void writePartitions();
    void writeGroups();
    void writeZoneDelays();
    void writeEventTransmission();
    void writeControlBinding();
    void writeRenameScenarios();
    void writeControlScenarios();
    struct ConditionLabels
    {
        PultcfgOutText::Piece allowing, forbidding, partitions, group;
    };
    struct StepConditions; // the condition maps, walked in step order
    void writeConditions(quint16 step, bool allows, const ConditionLabels &labels, StepConditions &conditions,
                         QHash<quint8, PultcfgOutText::Piece> &stateNames);

    void header(quint8 section, bool emptyLineAfter = true);
    void endLine() { out += QLatin1String("\r\n"); }
    // A value left-aligned in a column of the width, filled with blanks; a longer one whole.
    void padded(const QString &value, int width);
    // Fills with blanks what was written since the position to the width.
    void fill(qsizetype from, int width);
    // Appends a number in decimal, a time in eighths of a second as its text, a text in double quotes
    // after a blank.
    void appendNumber(uint n);
    void appendEighths(quint16 v);
    void appendQuoted(const QString &text);
    // A description field: the label, a blank and the text in double quotes.
    QString quoted(const QString &text);

    const pultcfg &r;
    PultcfgOutText out;
    QStringList escaped;
    QStringList unencodable;
};
