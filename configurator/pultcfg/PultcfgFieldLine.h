#pragma once

#include "PultcfgOutText.h"

#include <QList>
#include <QString>

// One line of labelled values as the PultCfg writer lays it out: a written field followed by another
// written field takes its separator and its column (filled with blanks on the right, never cut); the
// last written field is its value alone, without separator or fill.
class PultcfgFieldLine
{
public:
    // A field: head (leading blanks and the label), then lead + value, then tail when followed.
    void add(bool written, const QString &head, const QString &value, int width = 0,
             QLatin1String tail = QLatin1String(","), QLatin1String lead = QLatin1String(" "))
    {
        if (written)
            fields.append({head, lead + value, tail, width});
    }
    // A quoted text (a description): always the line's last field.
    void addQuoted(bool written, const QString &head, const QString &quoted)
    {
        if (written)
            fields.append({head, quoted, QLatin1String(), 0});
    }
    bool isEmpty() const { return fields.isEmpty(); }

    void writeTo(PultcfgOutText &out) const
    {
        for (int i = 0; i < fields.size(); ++i) {
            const Field &f = fields.at(i);
            out += f.head;
            out += f.value;
            if (i + 1 == fields.size())
                break;
            out += f.tail;
            out.fill(out.size() - f.value.size() - f.tail.size(), f.width);
        }
    }

private:
    struct Field
    {
        QString head;
        QString value;
        QLatin1String tail;
        int width;
    };
    QList<Field> fields;
};
