#pragma once

#include "PultcfgVocabulary.h"

#include <QByteArray>
#include <QIODevice>
#include <QLatin1String>
#include <QString>
#include <QStringView>

#include <cstring>
#include <utility>

// The PultCfg text as the writer builds it: each piece is encoded in Windows-1251 as it is appended,
// so the text is held once, as the bytes the file gets; with a device, the bytes go to it a chunk at a
// time and only the last chunk is held. Its size is counted in the UTF-16 units appended, the measure
// the columns are filled by (a character beyond 16 bits fills two, though it goes out as one "?").
class PultcfgOutText
{
public:
    // The bytes held before they go to the device: small enough to stay in the cache.
    static constexpr qsizetype chunkSize = 128 * 1024;

    // A fixed text encoded once, appended as its bytes.
    struct Piece
    {
        QByteArray bytes;
        qsizetype units = 0;
    };
    static Piece piece(QStringView text)
    {
        Piece p{QByteArray(text.size(), Qt::Uninitialized), text.size()};
        p.bytes.truncate(encodeWindows1251(text, p.bytes.data()) - p.bytes.constData());
        return p;
    }

    void setDevice(QIODevice *to)
    {
        device = to;
        writeFailed = false;
    }
    // Writes the bytes held to the device; false when this or an earlier write failed.
    bool flush()
    {
        if (device && used > 0) {
            writeFailed = writeFailed || device->write(encoded.constData(), used) != used;
            used = 0;
        }
        return !writeFailed;
    }

    void reserve(qsizetype bytes) { room(bytes); }
    void clear()
    {
        used = 0;
        units = 0;
    }
    qsizetype size() const { return units; }
    // The bytes written, taken out: the text is empty afterwards.
    QByteArray take()
    {
        encoded.truncate(used);
        clear();
        return std::exchange(encoded, QByteArray());
    }

    PultcfgOutText &operator+=(QStringView text)
    {
        char *const at = room(text.size()); // a byte a unit at most
        used = encodeWindows1251(text, at) - encoded.constData();
        units += text.size();
        return *this;
    }
    PultcfgOutText &operator+=(const QString &text) { return *this += QStringView(text); }
    PultcfgOutText &operator+=(const Piece &p)
    {
        std::memcpy(room(p.bytes.size()), p.bytes.constData(), size_t(p.bytes.size()));
        used += p.bytes.size();
        units += p.units;
        return *this;
    }
    PultcfgOutText &operator+=(QLatin1String text)
    {
        for (const char c : text) {
            if (uchar(c) >= 0x80) // only ASCII is the same in both code pages
                return *this += QString(text);
        }
        std::memcpy(room(text.size()), text.data(), size_t(text.size()));
        used += text.size();
        units += text.size();
        return *this;
    }
    PultcfgOutText &operator+=(QChar c)
    {
        if (c.unicode() >= 0x80)
            return *this += QStringView(&c, 1);
        *room(1) = char(c.unicode());
        ++used;
        ++units;
        return *this;
    }
    void append(QStringView text) { *this += text; }

    // Blanks up to the width, counted from the position.
    void fill(qsizetype from, int width)
    {
        const qsizetype blanks = width - (units - from);
        if (blanks > 0) {
            std::memset(room(blanks), ' ', size_t(blanks));
            used += blanks;
            units += blanks;
        }
    }
    // A number in decimal.
    void appendNumber(uint n)
    {
        char digits[10];
        int first = 10;
        do {
            digits[--first] = char('0' + n % 10);
            n /= 10;
        } while (n != 0);
        std::memcpy(room(10), digits + first, size_t(10 - first));
        used += 10 - first;
        units += 10 - first;
    }

private:
    // Where the next bytes go, with room for at least n of them.
    char *room(qsizetype n)
    {
        if (encoded.size() - used < n && device)
            flush();
        if (encoded.size() - used < n)
            encoded.resize(qMax(used + n, encoded.size() * 2)); // the new bytes are left as they are
        return encoded.data() + used;
    }

    QByteArray encoded; // the bytes from used on are room, not text
    qsizetype used = 0;
    qsizetype units = 0;
    QIODevice *device = nullptr;
    bool writeFailed = false;
};
