/*
 * Turns the text of a scenario file into a SimScenario in two passes. readSections first cuts the
 * text into sections of key and value entries with their line numbers, without judging what they
 * mean. Builder then goes through the sections kind by kind, converts values with the small to...
 * functions above it, and gathers consoles in a map that is copied to the scenario at the end. The
 * first error stops the work and is reported through Context with name and line. The caller's
 * scenario is replaced only after everything has succeeded.
 */
#include "SimScenario.h"

#include <QFile>
#include <QHostAddress>
#include <QMap>
#include <QRegularExpression>

#include <algorithm>

namespace {

// One "key = value" line. The key is stored in lower case, while the value keeps its case, so each
// reader of a value decides whether case matters.
struct Entry
{
    QString key;
    QString value;
    int line = 0;
};

// The kind is in lower case. The rest of the header stays as text in arg, since its meaning
// depends on the kind: an address of one to three numbers, or the free name of an event.
struct Section
{
    QString kind;
    QString arg;
    int line = 0;
    QList<Entry> entries;
};

// Where an error is reported: "name:line: text".
struct Context
{
    QString name;
    QString *error = nullptr;

    // The result is false in every case, so a caller can return it directly or put it after "||".
    // The error pointer may be null, and the text is then dropped.
    bool fail(int line, const QString &text) const
    {
        if (error)
            *error = QStringLiteral("%1:%2: %3").arg(name).arg(line).arg(text);
        return false;
    }
};

QString stripComment(const QString &line)
{
    const QString trimmed = line.trimmed();
    if (trimmed.startsWith(QLatin1Char('#')) || trimmed.startsWith(QLatin1Char(';')))
        return QString();
    // Within a line the comment sign counts only after white space: "a#b" stays whole, "a #b"
    // becomes "a". There is no quoting, so a value cannot hold a blank followed by one of these
    // signs.
    static const QRegularExpression inlineComment(QStringLiteral("\\s[#;].*$"));
    return QString(trimmed).remove(inlineComment).trimmed();
}

// Accepts decimal, or hexadecimal after "0x"; a leading zero does not mean octal, so "010" is 10.
// Callers rely on max to keep their later narrowing casts free of loss. On failure the output is
// left unchanged.
bool toNumber(const QString &text, qint64 max, qint64 *out)
{
    const QString t = text.trimmed();
    bool ok = false;
    qint64 v = 0;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = t.mid(2).toLongLong(&ok, 16);
    else
        v = t.toLongLong(&ok, 10);
    if (!ok || v < 0 || v > max)
        return false;
    *out = v;
    return true;
}

// A run of blanks and commas is one separator, so "1, 2" has two items. "5 - 8" has three, and
// toNumberList then refuses the lone dash; a range must be written without blanks.
QStringList listItems(const QString &text)
{
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    return text.split(separators, Qt::SkipEmptyParts);
}

// "Сирена, Табло «Выход»" -> the names between the commas, trimmed.
QStringList nameList(const QString &text)
{
    // Empty parts are kept, unlike in listItems: "A,,B" gives three names with an empty one in the
    // middle, so later names keep their positions.
    QStringList names = text.split(QLatin1Char(','));
    for (QString &name : names)
        name = name.trimmed();
    return names;
}

// "1 2 5-8" -> 1, 2, 5, 6, 7, 8
bool toNumberList(const QString &text, qint64 max, QList<int> *out)
{
    out->clear();
    for (const QString &item : listItems(text)) {
        const qsizetype dash = item.indexOf(QLatin1Char('-'));
        qint64 first = 0;
        qint64 last = 0;
        if (dash < 0) {
            if (!toNumber(item, max, &first))
                return false;
            last = first;
        } else if (!toNumber(item.left(dash), max, &first) || !toNumber(item.mid(dash + 1), max, &last) ||
                   last < first) {
            return false;
        }
        // Both ends have passed the check against max, which bounds the work: with 255 one item
        // adds at most 256 numbers. Order and duplicates stay as written.
        for (qint64 v = first; v <= last; ++v)
            out->append(int(v));
    }
    return true;
}

// "1-3 255" gives the bytes 01 02 03 FF. An empty text succeeds with an empty array.
bool toBytes(const QString &text, QByteArray *out)
{
    QList<int> values;
    if (!toNumberList(text, 255, &values))
        return false;
    out->clear();
    for (int v : values)
        out->append(char(v));
    return true;
}

bool toDuration(const QString &text, qint64 *ms)
{
    QString t = text.trimmed();
    qint64 scale = 1000;
    // "ms" has to be tested first because it also ends in "s". A bare number means seconds:
    // "250ms" gives 250, "5" and "5s" give 5000, "2m" gives 120000.
    if (t.endsWith(QLatin1String("ms"))) {
        scale = 1;
        t.chop(2);
    } else if (t.endsWith(QLatin1Char('s'))) {
        t.chop(1);
    } else if (t.endsWith(QLatin1Char('m'))) {
        scale = 60000;
        t.chop(1);
    }
    qint64 v = 0;
    // The bound keeps the product within qint64 even for minutes: at most 1000000000 * 60000.
    if (!toNumber(t, 1000000000, &v))
        return false;
    *ms = v * scale;
    return true;
}

bool toFlag(const QString &text, bool *out)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("yes") || t == QLatin1String("true") || t == QLatin1String("on") ||
        t == QLatin1String("1"))
        *out = true;
    else if (t == QLatin1String("no") || t == QLatin1String("false") || t == QLatin1String("off") ||
             t == QLatin1String("0"))
        *out = false;
    else
        return false;
    return true;
}

bool toDate(const QString &text, QDate *out)
{
    *out = QDate::fromString(text.trimmed(), QStringLiteral("yyyy-MM-dd"));
    return out->isValid();
}

bool toDateTime(const QString &text, QDateTime *out)
{
    QString t = text.trimmed();
    // Both the form with "T" and the form with a blank between date and time thus fit the one
    // pattern below.
    t.replace(QLatin1Char('T'), QLatin1Char(' '));
    *out = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    return out->isValid();
}

bool toHex(const QString &text, int maxBytes, QByteArray *out)
{
    const QString t = text.trimmed();
    static const QRegularExpression hex(QStringLiteral("^([0-9A-Fa-f]{2})+$"));
    // The pattern is needed because fromHex skips characters that are not hexadecimal instead of
    // failing. It also demands whole pairs, so "0A1" is refused; half the text length is the byte
    // count.
    if (!hex.match(t).hasMatch() || t.size() / 2 > maxBytes)
        return false;
    *out = QByteArray::fromHex(t.toLatin1());
    return true;
}

// "1.2.3" -> 1, 2, 3 (exactly `count` numbers of 0-255)
bool toAddress(const QString &text, int count, QList<int> *out)
{
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    // After success the list holds exactly count numbers, so callers index it without a further
    // check. An empty text splits into one empty part, which toNumber refuses.
    if (parts.size() != count)
        return false;
    out->clear();
    for (const QString &p : parts) {
        qint64 v = 0;
        if (!toNumber(p, 255, &v))
            return false;
        out->append(int(v));
    }
    return true;
}

// "state 24, event 24"
bool toWords(const QString &text, const QStringList &words, QMap<QString, QString> *out)
{
    out->clear();
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString p = part.trimmed();
        // The word ends at the first blank and the rest is its value: "level 3" gives "level" and
        // "3". A word alone gets a null string, which the caller has to judge. If a word is
        // repeated, the last one counts.
        const qsizetype blank = p.indexOf(QLatin1Char(' '));
        const QString word = blank < 0 ? p : p.left(blank);
        // The comparison is exact, and values are not put in lower case beforehand, so "Level 3"
        // is refused.
        if (!words.contains(word))
            return false;
        out->insert(word, blank < 0 ? QString() : p.mid(blank + 1).trimmed());
    }
    return true;
}

bool readSections(const QByteArray &text, const Context &ctx, QList<Section> *sections)
{
    const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    // "[zone 1.2.3]" gives the kind "zone" and the argument "1.2.3". The argument may be empty;
    // whether that is allowed is decided later by the kind.
    static const QRegularExpression header(QStringLiteral("^\\[\\s*([A-Za-z-]+)\\s*([^\\]]*)\\]$"));
    for (int i = 0; i < lines.size(); ++i) {
        const int lineNo = i + 1;
        // Trimming also removes the carriage return of files with Windows line ends.
        const QString line = stripComment(lines.at(i));
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const QRegularExpressionMatch m = header.match(line);
            if (!m.hasMatch())
                return ctx.fail(lineNo, QStringLiteral("malformed section header"));
            sections->append({m.captured(1).toLower(), m.captured(2).trimmed(), lineNo, {}});
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Position 0 would mean an empty key. Only the first "=" separates, so a value may contain
        // further ones.
        if (eq <= 0)
            return ctx.fail(lineNo, QStringLiteral("expected \"key = value\""));
        if (sections->isEmpty())
            return ctx.fail(lineNo, QStringLiteral("a key before the first section"));
        sections->last().entries.append(
            {line.left(eq).trimmed().toLower(), line.mid(eq + 1).trimmed(), lineNo});
    }
    return true;
}

// Builds a scenario from the sections. The section methods read the address in the header and pass
// each line to an entry method. All of them return false only after the error has been reported,
// so callers just hand the false on.
class Builder
{
public:
    Builder(const Context &c, SimScenario *s) : ctx(c), scenario(s) {}

    bool run(const QList<Section> &sections);

private:
    bool linkEntry(const Entry &e);
    bool consoleEntry(SimConsoleSetup &c, const Entry &e);
    bool deviceSection(const Section &s);
    bool controllerSection(const Section &s);
    static void finishKeys(SimDevice &d, const QMap<int, SimKey> &keys, int keyCount);
    bool keyEntry(SimDevice &d, const Entry &e, QMap<int, SimKey> *keys);
    bool zoneEntry(SimZone &zone, const Entry &e);
    bool partitionSection(const Section &s);
    bool actionEntry(SimConsoleSetup &c, const Entry &e);
    bool eventEntry(SimScheduledEvent &scheduled, const Entry &e, bool *hasCode, bool *hasTarget);
    bool eventSection(const Section &s);

    bool unknownKey(const Entry &e) const
    {
        return ctx.fail(e.line, QStringLiteral("unknown key \"%1\"").arg(e.key));
    }
    bool badValue(const Entry &e) const
    {
        return ctx.fail(e.line, QStringLiteral("bad value \"%1\" for \"%2\"").arg(e.value, e.key));
    }
    // Reads a number of 0..max into the field.
    template <typename T> bool set(const Entry &e, qint64 max, T *field) const
    {
        // max must fit the field's type, because the cast below would silently cut a larger
        // number. A failure is reported here, so callers add no second report.
        qint64 v = 0;
        if (!toNumber(e.value, max, &v))
            return badValue(e);
        *field = T(v);
        return true;
    }
    // The numbers of a "[kind a.b.c]" header.
    bool header(const Section &s, int count, QList<int> *numbers, const char *example) const
    {
        return toAddress(s.arg, count, numbers) ||
               ctx.fail(
                   s.line,
                   QStringLiteral("a %1 section needs its address: %2").arg(s.kind, QLatin1String(example)));
    }
    SimConsoleSetup &consoleAt(int address);
    SimDevice *deviceAt(int console, int address);

    Context ctx;
    SimScenario *scenario;
    // Keyed by address and therefore sorted. Until run() copies it to the scenario, this map is
    // where the consoles live, and consoleAt and deviceAt hand out access to its contents.
    QMap<int, SimConsoleSetup> consoles;
};

SimConsoleSetup &Builder::consoleAt(int address)
{
    // A console comes into being at its first mention, so a device, a partition name or an action
    // can stand in a file that has no section for the console itself.
    auto it = consoles.find(address);
    if (it == consoles.end()) {
        SimConsoleSetup setup;
        setup.address = quint8(address);
        it = consoles.insert(address, setup);
    }
    return it.value();
}

// Unlike consoleAt, this creates nothing: a missing console or device gives null. The pointer
// leads into the stored map, so changes made through it are kept.
SimDevice *Builder::deviceAt(int console, int address)
{
    auto c = consoles.find(console);
    if (c == consoles.end())
        return nullptr;
    auto d = c->devices.find(quint8(address));
    return d == c->devices.end() ? nullptr : &d.value();
}

bool Builder::run(const QList<Section> &sections)
{
    // Sections may come in any order; objects are built before what refers to them.
    const QStringList order = {QStringLiteral("link"),      QStringLiteral("console"),
                               QStringLiteral("device"),    QStringLiteral("zone"),
                               QStringLiteral("partition"), QStringLiteral("actions"),
                               QStringLiteral("event"),     QStringLiteral("controller")};
    // Kinds are checked beforehand because the loops below pick sections by known kinds and would
    // pass over a misspelt one without a word.
    for (const Section &s : sections) {
        if (!order.contains(s.kind))
            return ctx.fail(s.line, QStringLiteral("unknown section \"%1\"").arg(s.kind));
    }
    // One pass over the file per kind, so "[zone 1.2.3]" may stand above "[device 1.2]". Sections
    // of the same kind are handled in file order, which matters where a later one overrides an
    // earlier one.
    for (const QString &kind : order) {
        for (const Section &s : sections) {
            if (s.kind != kind)
                continue;
            QList<int> a;
            bool ok = true;
            if (kind == QLatin1String("link")) {
                // Once ok is false, "&&" skips the remaining entries, which keeps the first error
                // from being overwritten by a later one.
                for (const Entry &e : s.entries)
                    ok = ok && linkEntry(e);
            } else if (kind == QLatin1String("console")) {
                ok = header(s, 1, &a, "[console 1]");
                // Done apart from the entries, so that an empty "[console 1]" still creates the
                // console.
                if (ok)
                    consoleAt(a.at(0));
                // The address is read only while ok holds; after a bad header the list may be
                // empty and at(0) would be out of range.
                for (const Entry &e : s.entries)
                    ok = ok && consoleEntry(consoleAt(a.at(0)), e);
            } else if (kind == QLatin1String("device")) {
                ok = deviceSection(s);
            } else if (kind == QLatin1String("zone")) {
                ok = header(s, 3, &a, "[zone 1.2.3]");
                SimDevice *d = ok ? deviceAt(a.at(0), a.at(1)) : nullptr;
                if (ok && !d)
                    return ctx.fail(
                        s.line, QStringLiteral("device %1.%2 is not described").arg(a.at(0)).arg(a.at(1)));
                // The index operator creates the zone at its first entry, so a zone need not be in
                // the device's "zones" list. The device pointer is used only while ok holds and is
                // then not null.
                for (const Entry &e : s.entries)
                    ok = ok && zoneEntry(d->zones[quint8(a.at(2))], e);
            } else if (kind == QLatin1String("partition")) {
                ok = partitionSection(s);
            } else if (kind == QLatin1String("actions")) {
                ok = header(s, 1, &a, "[actions 1]");
                for (const Entry &e : s.entries)
                    ok = ok && actionEntry(consoleAt(a.at(0)), e);
            } else if (kind == QLatin1String("event")) {
                ok = eventSection(s);
            } else {
                ok = controllerSection(s);
            }
            if (!ok)
                return false;
        }
    }
    // The list comes out in ascending order of address, whatever the order in the file.
    scenario->consoles = consoles.values();
    if (scenario->consoles.isEmpty() && scenario->controllers.isEmpty())
        return ctx.fail(1, QStringLiteral("no console or controller is described"));
    return true;
}

bool Builder::linkEntry(const Entry &e)
{
    SimLinkSetup &link = scenario->link;
    if (e.key == QLatin1String("transport")) {
        static const QMap<QString, SimLinkSetup::Transport> names = {
            {QStringLiteral("pty"), SimLinkSetup::Pty},
            {QStringLiteral("udp"), SimLinkSetup::Udp},
            {QStringLiteral("udp-plain"), SimLinkSetup::UdpPlain},
            {QStringLiteral("tcp-server"), SimLinkSetup::TcpServer},
            {QStringLiteral("tcp-client"), SimLinkSetup::TcpClient}};
        if (!names.contains(e.value.toLower()))
            return badValue(e);
        link.transport = names.value(e.value.toLower());
        return true;
    }
    if (e.key == QLatin1String("address") || e.key == QLatin1String("peer")) {
        // Only literal addresses pass, as QHostAddress does not look up host names.
        if (QHostAddress(e.value).isNull())
            return badValue(e);
        (e.key == QLatin1String("address") ? link.address : link.peer) = e.value;
        return true;
    }
    if (e.key == QLatin1String("path")) {
        link.linkPath = e.value;
        return true;
    }
    if (e.key == QLatin1String("port"))
        return set(e, 65535, &link.port);
    if (e.key == QLatin1String("answer-delay"))
        return set(e, 60000, &link.answerDelayMs);
    // set() admits 0, so a zero rate needs its own refusal. If set() fails it has already
    // reported, and "&&" skips the second half.
    if (e.key == QLatin1String("baud"))
        return set(e, 4000000, &link.baud) && (link.baud > 0 || badValue(e));
    if (e.key == QLatin1String("reconnect"))
        return set(e, 600000, &link.reconnectMs) && (link.reconnectMs > 0 || badValue(e));
    if (e.key == QLatin1String("paced"))
        return toFlag(e.value, &link.paced) || badValue(e);
    return unknownKey(e);
}

bool Builder::consoleEntry(SimConsoleSetup &c, const Entry &e)
{
    if (e.key == QLatin1String("model"))
        return set(e, 255, &c.model);
    if (e.key == QLatin1String("version"))
        return set(e, 65535, &c.version);
    if (e.key == QLatin1String("clock")) {
        if (e.value.toLower() == QLatin1String("host")) {
            // An invalid date and time stands for the host's clock. A failed toDateTime also
            // leaves an invalid one, but then the whole load fails.
            c.clock = QDateTime();
            return true;
        }
        return toDateTime(e.value, &c.clock) || badValue(e);
    }
    if (e.key == QLatin1String("name")) {
        c.name = e.value;
        return true;
    }
    return unknownKey(e);
}

bool Builder::deviceSection(const Section &s)
{
    QList<int> a;
    if (!header(s, 2, &a, "[device 1.2]"))
        return false;
    SimConsoleSetup &c = consoleAt(a.at(0));
    // Starts from what is already stored, so a second section for the same device adds to the
    // first. The changes are made on a copy that is put back at the end.
    SimDevice d = c.devices.value(quint8(a.at(1)));
    d.address = quint8(a.at(1));
    // States are held back until all entries are read, because "zone-state" may stand before or
    // after "zones". The same goes for exits, relays and readers.
    QByteArray zoneState;
    quint8 exitState = 0, relayState = 0, readerState = 0;
    // -1 means that no count was given; 0 is a valid count and must stay distinct from it.
    int keyCount = -1;
    QMap<int, SimKey> keys;
    static const QStringList listKeys = {QStringLiteral("zones"), QStringLiteral("exits"),
                                         QStringLiteral("relays"), QStringLiteral("readers")};
    QMap<QString, QList<int>> lists;
    for (const Entry &e : s.entries) {
        const QString &k = e.key;
        bool ok = true;
        if (k == QLatin1String("type")) {
            ok = set(e, 255, &d.type);
        } else if (k == QLatin1String("version")) {
            ok = set(e, 65535, &d.version);
        } else if (k == QLatin1String("present")) {
            ok = toFlag(e.value, &d.present) || badValue(e);
        } else if (k == QLatin1String("second-map")) {
            ok = toFlag(e.value, &d.inSecondMap) || badValue(e);
        } else if (k == QLatin1String("tamper")) {
            ok = set(e, 255, &d.tamper);
        } else if (k == QLatin1String("power")) {
            ok = set(e, 255, &d.power);
        } else if (k == QLatin1String("adc")) {
            ok = set(e, 255, &d.ownAdc);
        } else if (listKeys.contains(k)) {
            // The index operator makes the list on first use. A repeated key replaces the earlier
            // numbers, since toNumberList clears its output.
            ok = toNumberList(e.value, 255, &lists[k]) || badValue(e);
        } else if (k == QLatin1String("zone-state")) {
            ok = toBytes(e.value, &zoneState) || badValue(e);
        } else if (k == QLatin1String("exit-state")) {
            ok = set(e, 255, &exitState);
        } else if (k == QLatin1String("relay-state")) {
            ok = set(e, 255, &relayState);
        } else if (k == QLatin1String("reader-state")) {
            ok = set(e, 255, &readerState);
        } else if (k == QLatin1String("key-capacity")) {
            ok = set(e, 65535, &d.keyCapacity);
            d.keyStore = true;
        } else if (k == QLatin1String("key-count")) {
            ok = set(e, 65535, &keyCount);
        } else if (k.startsWith(QLatin1String("key "))) {
            // The record number is part of the key itself, as in "key 12", so this is matched by
            // its beginning.
            ok = keyEntry(d, e, &keys);
        } else if (k == QLatin1String("name")) {
            d.name = e.value;
        } else if (k == QLatin1String("type-name")) {
            d.typeName = e.value;
        } else if (k == QLatin1String("exit-names")) {
            d.exitNames = nameList(e.value);
        } else if (k == QLatin1String("relay-names")) {
            d.relayNames = nameList(e.value);
        } else if (k == QLatin1String("reader-names")) {
            d.readerNames = nameList(e.value);
        } else {
            return unknownKey(e);
        }
        if (!ok)
            return false;
    }
    // The listed zones share one state, and [zone] sections, which run later, can still change
    // single ones. With "zones = 1-3" and "zone-state = 24", zones 1, 2 and 3 each get the one
    // byte 24.
    for (int z : lists.value(QStringLiteral("zones")))
        d.zones[quint8(z)].states = zoneState;
    for (int x : lists.value(QStringLiteral("exits")))
        d.exits.insert(quint8(x), exitState);
    for (int r : lists.value(QStringLiteral("relays")))
        d.relays.insert(quint8(r), relayState);
    for (int r : lists.value(QStringLiteral("readers")))
        d.readers.insert(quint8(r), readerState);
    // Has to wait for the end of the entries, since the type, the count and the records may come
    // in any order.
    finishKeys(d, keys, keyCount);
    c.devices.insert(d.address, d);
    return true;
}

// The key memory from "key N" entries; the count is the number of records unless given.
void Builder::finishKeys(SimDevice &d, const QMap<int, SimKey> &keys, int keyCount)
{
    if (d.type == 16)
        d.keyStore = true;
    if (!keys.isEmpty()) {
        // Records are numbered from 1 and stored from index 0. "key 3" alone makes a list of
        // three, the first two being default records, and the count becomes 3 unless "key-count"
        // says otherwise.
        d.keys.resize(keys.lastKey());
        for (auto it = keys.cbegin(); it != keys.cend(); ++it)
            d.keys[it.key() - 1] = it.value();
    }
    // The cast loses nothing: "key-count" and record numbers are both limited to 65535 when read.
    d.keyCount = quint16(keyCount >= 0 ? keyCount : int(d.keys.size()));
}

// "[controller A]": an access controller on the controller bus, address 1-127.
bool Builder::controllerSection(const Section &s)
{
    QList<int> a;
    if (!header(s, 1, &a, "[controller 5]"))
        return false;
    if (a.at(0) < 1 || a.at(0) > 127)
        return ctx.fail(s.line, QStringLiteral("a controller address is 1-127"));
    SimDevice d;
    d.address = quint8(a.at(0));
    // Only a starting value; a "type" entry may replace it.
    d.type = 16;
    int keyCount = -1;
    QMap<int, SimKey> keys;
    for (const Entry &e : s.entries) {
        const QString &k = e.key;
        bool ok = true;
        if (k == QLatin1String("type"))
            ok = set(e, 255, &d.type);
        else if (k == QLatin1String("version"))
            ok = set(e, 65535, &d.version);
        else if (k == QLatin1String("present"))
            ok = toFlag(e.value, &d.present) || badValue(e);
        else if (k == QLatin1String("key-capacity"))
            ok = set(e, 65535, &d.keyCapacity);
        else if (k == QLatin1String("key-count"))
            ok = set(e, 65535, &keyCount);
        else if (k.startsWith(QLatin1String("key ")))
            ok = keyEntry(d, e, &keys);
        else
            return unknownKey(e);
        if (!ok)
            return false;
    }
    // A controller has a key memory whatever its type, while for a device it depends on the type
    // or on key entries.
    d.keyStore = true;
    finishKeys(d, keys, keyCount);
    // Controllers are kept in a list, so unlike repeated device sections a second description is
    // not merged but refused.
    for (const SimDevice &other : std::as_const(scenario->controllers)) {
        if (other.address == d.address)
            return ctx.fail(s.line, QStringLiteral("controller %1 is described twice").arg(d.address));
    }
    scenario->controllers.append(d);
    return true;
}

// "key N = code[, level L][, type T][, from DATE][, to DATE]"
bool Builder::keyEntry(SimDevice &d, const Entry &e, QMap<int, SimKey> *keys)
{
    qint64 n = 0;
    // mid(4) drops "key ", so "key 12" leaves "12". Number 0 is refused because finishKeys stores
    // record N at index N - 1.
    if (!toNumber(e.key.mid(4), 65535, &n) || n == 0)
        return unknownKey(e);
    const QStringList parts = e.value.split(QLatin1Char(','));
    SimKey key;
    QMap<QString, QString> words;
    // The first part has to be the code, of 1 to 8 bytes. The others are joined again for toWords
    // and may come in any order: "0A1B, type 2, level 3" is valid.
    if (!toHex(parts.value(0), 8, &key.code) || !toWords(parts.mid(1).join(QLatin1Char(',')),
                                                         {QStringLiteral("level"), QStringLiteral("type"),
                                                          QStringLiteral("from"), QStringLiteral("to")},
                                                         &words))
        return badValue(e);
    qint64 level = 0, type = 0;
    // The default applies only if the word is missing. "level" without a number is present with a
    // null string, which toNumber refuses.
    const QString levelText = words.value(QStringLiteral("level"), QStringLiteral("0"));
    const QString typeText = words.value(QStringLiteral("type"), QStringLiteral("0"));
    if (!toNumber(levelText, 255, &level) || !toNumber(typeText, 255, &type) ||
        (words.contains(QStringLiteral("from")) &&
         !toDate(words.value(QStringLiteral("from")), &key.start)) ||
        (words.contains(QStringLiteral("to")) && !toDate(words.value(QStringLiteral("to")), &key.end)))
        return badValue(e);
    key.level = quint8(level);
    key.type = quint8(type);
    // A repeated record number within the section replaces the earlier record.
    keys->insert(int(n), key);
    d.keyStore = true;
    return true;
}

bool Builder::zoneEntry(SimZone &zone, const Entry &e)
{
    if (e.key == QLatin1String("state"))
        return toBytes(e.value, &zone.states) || badValue(e);
    if (e.key == QLatin1String("adc"))
        return set(e, 255, &zone.adc);
    if (e.key == QLatin1String("counter"))
        return set(e, 0xFFFFFFFFFFFFLL, &zone.counter);
    if (e.key == QLatin1String("interval"))
        return set(e, 0xFFFFFFFFLL, &zone.interval);
    if (e.key == QLatin1String("dust"))
        return set(e, 255, &zone.dust);
    if (e.key == QLatin1String("name")) {
        zone.name = e.value;
        return true;
    }
    return unknownKey(e);
}

bool Builder::partitionSection(const Section &s)
{
    QList<int> a;
    if (!header(s, 2, &a, "[partition 1.1]"))
        return false;
    for (const Entry &e : s.entries) {
        if (e.key == QLatin1String("name")) {
            // A name needs no device; it creates the console if necessary. The zones below, in
            // contrast, must already exist.
            consoleAt(a.at(0)).partitionNames.insert(quint16(a.at(1)), e.value);
            continue;
        }
        if (e.key != QLatin1String("zones"))
            return unknownKey(e);
        for (const QString &item : listItems(e.value)) {
            // "D.Z" or "D.Z-Z2"
            const qsizetype dot = item.indexOf(QLatin1Char('.'));
            qint64 device = 0;
            QList<int> numbers;
            // "2.5-7" means zones 5, 6 and 7 of device 2. Each item needs its own device number,
            // so in "2.5, 6" the second item is refused.
            if (dot <= 0 || !toNumber(item.left(dot), 255, &device) ||
                !toNumberList(item.mid(dot + 1), 255, &numbers))
                return badValue(e);
            SimDevice *d = deviceAt(a.at(0), int(device));
            for (int z : numbers) {
                // A missing device is tested here and not before the loop, so that the message can
                // name the zone. Device and zone sections have been handled by now, wherever they
                // stand in the file.
                if (!d || !d->zones.contains(quint8(z)))
                    return ctx.fail(e.line, QStringLiteral("zone %1.%2 is not described").arg(device).arg(z));
                // A zone holds one partition, so the last section that names it wins.
                d->zones[quint8(z)].partition = quint16(a.at(1));
            }
        }
    }
    return true;
}

// "zone 2 = state 24, event 24"
bool Builder::actionEntry(SimConsoleSetup &c, const Entry &e)
{
    const QStringList words = e.key.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    qint64 action = 0;
    // The key must be exactly two words, a table name and an action number, as in "zone 2".
    if (words.size() != 2 || !toNumber(words.at(1), 255, &action))
        return unknownKey(e);
    QMap<quint8, SimReaction> *table = nullptr;
    if (words.at(0) == QLatin1String("zone"))
        table = &c.zoneActions;
    else if (words.at(0) == QLatin1String("relay"))
        table = &c.relayActions;
    else if (words.at(0) == QLatin1String("reader"))
        table = &c.readerActions;
    else
        return unknownKey(e);
    QMap<QString, QString> parts;
    if (!toWords(e.value, {QStringLiteral("state"), QStringLiteral("event")}, &parts))
        return badValue(e);
    SimReaction reaction;
    for (auto it = parts.cbegin(); it != parts.cend(); ++it) {
        qint64 v = 0;
        // A word without a number has an empty value and is refused here. A word left out keeps
        // the default of SimReaction.
        if (!toNumber(it.value(), 255, &v))
            return badValue(e);
        (it.key() == QLatin1String("state") ? reaction.state : reaction.event) = int(v);
    }
    // A later line for the same action replaces the whole reaction and is not merged with the
    // earlier one.
    table->insert(quint8(action), reaction);
    return true;
}

// Reads one line of an event. The two flags tell eventSection what was written explicitly, which
// it could not see from the field values, as a given code of 0 may look like none.
bool Builder::eventEntry(SimScheduledEvent &scheduled, const Entry &e, bool *hasCode, bool *hasTarget)
{
    SimEvent &ev = scheduled.event;
    const QString &k = e.key;
    if (k == QLatin1String("at") || k == QLatin1String("every"))
        return toDuration(e.value, k == QLatin1String("at") ? &scheduled.atMs : &scheduled.everyMs) ||
               badValue(e);
    if (k == QLatin1String("console")) {
        if (!set(e, 255, &ev.console))
            return false;
        // Events are handled after the kinds that can create consoles, so a console missing here
        // is missing from the whole scenario.
        return consoles.contains(ev.console) ||
               ctx.fail(e.line, QStringLiteral("console %1 is not described").arg(ev.console));
    }
    if (k == QLatin1String("device"))
        return set(e, 255, &ev.device);
    if (k == QLatin1String("unit"))
        return set(e, 255, &ev.unit);
    if (k == QLatin1String("code")) {
        *hasCode = true;
        return set(e, 255, &ev.code);
    }
    if (k == QLatin1String("kind"))
        return set(e, 255, &ev.kind) && (ev.kind == 2 || ev.kind == 4 || badValue(e));
    // Only a length of 10 to 255 can be given, because an event payload has at least ten bytes.
    // Zero is refused too: eventLength takes it to mean that no length was given.
    if (k == QLatin1String("length"))
        return set(e, 255, &ev.length) && (ev.length >= 10 || badValue(e));
    if (k == QLatin1String("other1") || k == QLatin1String("part"))
        return set(e, 65535, &ev.other1);
    if (k == QLatin1String("other2"))
        return set(e, 65535, &ev.other2);
    if (k == QLatin1String("state"))
        return set(e, 255, &ev.state);
    if (k == QLatin1String("key"))
        return toHex(e.value, 8, &ev.key) || badValue(e);
    if (k == QLatin1String("time"))
        return toDateTime(e.value, &ev.time) || badValue(e);
    if (k == QLatin1String("unknown")) {
        const QString t = e.value.toLower();
        // Both flags are set anew on each line, so a second "unknown" replaces the first; "both"
        // is the way to mark date and time together.
        ev.unknownDate = t == QLatin1String("date") || t == QLatin1String("both");
        ev.unknownTime = t == QLatin1String("time") || t == QLatin1String("both");
        return ev.unknownDate || ev.unknownTime || badValue(e);
    }
    if (k == QLatin1String("target")) {
        static const QMap<QString, SimEvent::Target> names = {{QStringLiteral("zone"), SimEvent::Zone},
                                                              {QStringLiteral("exit"), SimEvent::Exit},
                                                              {QStringLiteral("relay"), SimEvent::Relay},
                                                              {QStringLiteral("reader"), SimEvent::Reader}};
        if (!names.contains(e.value.toLower()))
            return badValue(e);
        ev.target = names.value(e.value.toLower());
        *hasTarget = true;
        return true;
    }
    return unknownKey(e);
}

bool Builder::eventSection(const Section &s)
{
    SimScheduledEvent scheduled;
    scheduled.name = s.arg;
    if (consoles.isEmpty())
        return ctx.fail(s.line, QStringLiteral("an event needs a console to come from"));
    // The map is sorted, so an event without a "console" entry comes from the console with the
    // lowest address. Set before the entries are read, so that they can override it.
    scheduled.event.console = quint8(consoles.firstKey());
    bool hasCode = false;
    bool hasTarget = false;
    for (const Entry &e : s.entries) {
        if (!eventEntry(scheduled, e, &hasCode, &hasTarget))
            return false;
    }
    if (!hasCode)
        return ctx.fail(s.line, QStringLiteral("an event needs its code"));
    // A state together with a unit other than 0 is taken to concern a zone unless the section
    // names a target. This waits until all entries are read, since "target" may come last.
    if (!hasTarget && scheduled.event.state >= 0 && scheduled.event.unit != 0)
        scheduled.event.target = SimEvent::Zone;
    scenario->events.append(scheduled);
    return true;
}

} // namespace

bool SimScenario::load(const QString &path, SimScenario *scenario, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    // A scenario is a few kilobytes; anything far larger is not one.
    constexpr qint64 maxScenarioBytes = 4 * 1024 * 1024;
    // Checked before readAll() so that a wrongly chosen large file is not drawn into memory.
    if (file.size() > maxScenarioBytes) {
        if (error)
            *error = QStringLiteral("%1: larger than %2 bytes").arg(path).arg(maxScenarioBytes);
        return false;
    }
    // The path serves as the name in error messages, giving "path:line: text".
    return parse(file.readAll(), path, scenario, error);
}

bool SimScenario::parse(const QByteArray &text, const QString &name, SimScenario *scenario, QString *error)
{
    const Context ctx{name, error};
    QList<Section> sections;
    if (!readSections(text, ctx, &sections))
        return false;
    // Work goes into a local scenario, so a failure halfway leaves the caller's object as it was.
    SimScenario built;
    if (!Builder(ctx, &built).run(sections))
        return false;
    *scenario = built;
    return true;
}
