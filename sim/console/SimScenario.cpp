#include "SimScenario.h"

#include <QFile>
#include <QHostAddress>
#include <QMap>
#include <QRegularExpression>

#include <algorithm>

namespace {

struct Entry
{
    QString key;
    QString value;
    int line = 0;
};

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
    static const QRegularExpression inlineComment(QStringLiteral("\\s[#;].*$"));
    return QString(trimmed).remove(inlineComment).trimmed();
}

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

QStringList listItems(const QString &text)
{
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    return text.split(separators, Qt::SkipEmptyParts);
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
        for (qint64 v = first; v <= last; ++v)
            out->append(int(v));
    }
    return true;
}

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
    t.replace(QLatin1Char('T'), QLatin1Char(' '));
    *out = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    return out->isValid();
}

bool toHex(const QString &text, int maxBytes, QByteArray *out)
{
    const QString t = text.trimmed();
    static const QRegularExpression hex(QStringLiteral("^([0-9A-Fa-f]{2})+$"));
    if (!hex.match(t).hasMatch() || t.size() / 2 > maxBytes)
        return false;
    *out = QByteArray::fromHex(t.toLatin1());
    return true;
}

// "1.2.3" -> 1, 2, 3 (exactly `count` numbers of 0-255)
bool toAddress(const QString &text, int count, QList<int> *out)
{
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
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
        const qsizetype blank = p.indexOf(QLatin1Char(' '));
        const QString word = blank < 0 ? p : p.left(blank);
        if (!words.contains(word))
            return false;
        out->insert(word, blank < 0 ? QString() : p.mid(blank + 1).trimmed());
    }
    return true;
}

bool readSections(const QByteArray &text, const Context &ctx, QList<Section> *sections)
{
    const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    static const QRegularExpression header(QStringLiteral("^\\[\\s*([A-Za-z-]+)\\s*([^\\]]*)\\]$"));
    for (int i = 0; i < lines.size(); ++i) {
        const int lineNo = i + 1;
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
        if (eq <= 0)
            return ctx.fail(lineNo, QStringLiteral("expected \"key = value\""));
        if (sections->isEmpty())
            return ctx.fail(lineNo, QStringLiteral("a key before the first section"));
        sections->last().entries.append(
            {line.left(eq).trimmed().toLower(), line.mid(eq + 1).trimmed(), lineNo});
    }
    return true;
}

class Builder
{
public:
    Builder(const Context &c, SimScenario *s) : ctx(c), scenario(s) {}

    bool run(const QList<Section> &sections);

private:
    bool linkSection(const Section &s);
    bool consoleSection(const Section &s);
    bool deviceSection(const Section &s);
    bool zoneSection(const Section &s);
    bool partitionSection(const Section &s);
    bool actionsSection(const Section &s);
    bool eventSection(const Section &s);

    bool unknownKey(const Entry &e) const
    {
        return ctx.fail(e.line, QStringLiteral("unknown key \"%1\"").arg(e.key));
    }
    bool badValue(const Entry &e) const
    {
        return ctx.fail(e.line, QStringLiteral("bad value \"%1\" for \"%2\"").arg(e.value, e.key));
    }
    bool number(const Entry &e, qint64 max, qint64 *out) const
    {
        return toNumber(e.value, max, out) || badValue(e);
    }
    SimConsoleSetup &consoleAt(int address);
    SimDevice *deviceAt(int console, int address);

    Context ctx;
    SimScenario *scenario;
    QMap<int, SimConsoleSetup> consoles;
};

SimConsoleSetup &Builder::consoleAt(int address)
{
    auto it = consoles.find(address);
    if (it == consoles.end()) {
        SimConsoleSetup setup;
        setup.address = quint8(address);
        it = consoles.insert(address, setup);
    }
    return it.value();
}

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
    const QStringList order = {QStringLiteral("link"), QStringLiteral("console"),   QStringLiteral("device"),
                               QStringLiteral("zone"), QStringLiteral("partition"), QStringLiteral("actions"),
                               QStringLiteral("event")};
    for (const Section &s : sections) {
        if (!order.contains(s.kind))
            return ctx.fail(s.line, QStringLiteral("unknown section \"%1\"").arg(s.kind));
    }
    for (const QString &kind : order) {
        for (const Section &s : sections) {
            if (s.kind != kind)
                continue;
            bool ok = false;
            if (kind == QLatin1String("link"))
                ok = linkSection(s);
            else if (kind == QLatin1String("console"))
                ok = consoleSection(s);
            else if (kind == QLatin1String("device"))
                ok = deviceSection(s);
            else if (kind == QLatin1String("zone"))
                ok = zoneSection(s);
            else if (kind == QLatin1String("partition"))
                ok = partitionSection(s);
            else if (kind == QLatin1String("actions"))
                ok = actionsSection(s);
            else
                ok = eventSection(s);
            if (!ok)
                return false;
        }
    }
    scenario->consoles = consoles.values();
    if (scenario->consoles.isEmpty())
        return ctx.fail(1, QStringLiteral("no console is described"));
    return true;
}

bool Builder::linkSection(const Section &s)
{
    SimLinkSetup &link = scenario->link;
    for (const Entry &e : s.entries) {
        qint64 v = 0;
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
        } else if (e.key == QLatin1String("address") || e.key == QLatin1String("peer")) {
            if (QHostAddress(e.value).isNull())
                return badValue(e);
            (e.key == QLatin1String("address") ? link.address : link.peer) = e.value;
        } else if (e.key == QLatin1String("port")) {
            if (!number(e, 65535, &v))
                return false;
            link.port = quint16(v);
        } else if (e.key == QLatin1String("baud")) {
            if (!number(e, 4000000, &v) || v == 0)
                return badValue(e);
            link.baud = qint32(v);
        } else if (e.key == QLatin1String("path")) {
            link.linkPath = e.value;
        } else if (e.key == QLatin1String("answer-delay")) {
            if (!number(e, 60000, &v))
                return false;
            link.answerDelayMs = int(v);
        } else if (e.key == QLatin1String("reconnect")) {
            if (!number(e, 600000, &v) || v == 0)
                return badValue(e);
            link.reconnectMs = int(v);
        } else {
            return unknownKey(e);
        }
    }
    return true;
}

bool Builder::consoleSection(const Section &s)
{
    QList<int> a;
    if (!toAddress(s.arg, 1, &a))
        return ctx.fail(s.line, QStringLiteral("a console section needs the console address: [console 1]"));
    SimConsoleSetup &c = consoleAt(a.at(0));
    for (const Entry &e : s.entries) {
        qint64 v = 0;
        if (e.key == QLatin1String("model")) {
            if (!number(e, 255, &v))
                return false;
            c.model = quint8(v);
        } else if (e.key == QLatin1String("version")) {
            if (!number(e, 65535, &v))
                return false;
            c.version = quint16(v);
        } else if (e.key == QLatin1String("clock")) {
            if (e.value.toLower() == QLatin1String("host"))
                c.clock = QDateTime();
            else if (!toDateTime(e.value, &c.clock))
                return badValue(e);
        } else {
            return unknownKey(e);
        }
    }
    return true;
}

bool Builder::deviceSection(const Section &s)
{
    QList<int> a;
    if (!toAddress(s.arg, 2, &a))
        return ctx.fail(s.line, QStringLiteral("a device section needs console and device: [device 1.2]"));
    SimConsoleSetup &c = consoleAt(a.at(0));
    SimDevice d = c.devices.value(quint8(a.at(1)));
    d.address = quint8(a.at(1));
    QList<int> zones, exits, relays, readers;
    QByteArray zoneState;
    int exitState = 0, relayState = 0, readerState = 0;
    int keyCount = -1;
    QMap<int, SimKey> keys;
    for (const Entry &e : s.entries) {
        qint64 v = 0;
        bool flag = false;
        auto byteValue = [&](quint8 *field) {
            if (!number(e, 255, &v))
                return false;
            *field = quint8(v);
            return true;
        };
        auto stateValue = [&](int *field) {
            if (!number(e, 255, &v))
                return false;
            *field = int(v);
            return true;
        };
        auto numberList = [&](QList<int> *list) { return toNumberList(e.value, 255, list) || badValue(e); };
        bool ok = true;
        if (e.key == QLatin1String("type")) {
            ok = byteValue(&d.type);
        } else if (e.key == QLatin1String("version")) {
            ok = number(e, 65535, &v);
            d.version = quint16(v);
        } else if (e.key == QLatin1String("present") || e.key == QLatin1String("second-map")) {
            if (!toFlag(e.value, &flag))
                return badValue(e);
            (e.key == QLatin1String("present") ? d.present : d.inSecondMap) = flag;
        } else if (e.key == QLatin1String("tamper")) {
            ok = byteValue(&d.tamper);
        } else if (e.key == QLatin1String("power")) {
            ok = byteValue(&d.power);
        } else if (e.key == QLatin1String("adc")) {
            ok = byteValue(&d.ownAdc);
        } else if (e.key == QLatin1String("zones")) {
            ok = numberList(&zones);
        } else if (e.key == QLatin1String("zone-state")) {
            ok = toBytes(e.value, &zoneState) || badValue(e);
        } else if (e.key == QLatin1String("exits")) {
            ok = numberList(&exits);
        } else if (e.key == QLatin1String("exit-state")) {
            ok = stateValue(&exitState);
        } else if (e.key == QLatin1String("relays")) {
            ok = numberList(&relays);
        } else if (e.key == QLatin1String("relay-state")) {
            ok = stateValue(&relayState);
        } else if (e.key == QLatin1String("readers")) {
            ok = numberList(&readers);
        } else if (e.key == QLatin1String("reader-state")) {
            ok = stateValue(&readerState);
        } else if (e.key == QLatin1String("key-capacity")) {
            ok = number(e, 65535, &v);
            d.keyCapacity = quint16(v);
            d.keyStore = true;
        } else if (e.key == QLatin1String("key-count")) {
            ok = number(e, 65535, &v);
            keyCount = int(v);
        } else if (e.key.startsWith(QLatin1String("key "))) {
            qint64 n = 0;
            if (!toNumber(e.key.mid(4), 65535, &n) || n == 0)
                return unknownKey(e);
            const QStringList parts = e.value.split(QLatin1Char(','));
            SimKey key;
            if (!toHex(parts.value(0), 8, &key.code))
                return badValue(e);
            QMap<QString, QString> words;
            if (!toWords(parts.mid(1).join(QLatin1Char(',')),
                         {QStringLiteral("level"), QStringLiteral("type"), QStringLiteral("from"),
                          QStringLiteral("to")},
                         &words))
                return badValue(e);
            qint64 level = 0, type = 0;
            if ((words.contains(QStringLiteral("level")) &&
                 !toNumber(words.value(QStringLiteral("level")), 255, &level)) ||
                (words.contains(QStringLiteral("type")) &&
                 !toNumber(words.value(QStringLiteral("type")), 255, &type)) ||
                (words.contains(QStringLiteral("from")) &&
                 !toDate(words.value(QStringLiteral("from")), &key.start)) ||
                (words.contains(QStringLiteral("to")) &&
                 !toDate(words.value(QStringLiteral("to")), &key.end)))
                return badValue(e);
            key.level = quint8(level);
            key.type = quint8(type);
            keys.insert(int(n), key);
            d.keyStore = true;
        } else {
            return unknownKey(e);
        }
        if (!ok)
            return false;
    }
    for (int z : zones) {
        SimZone zone = d.zones.value(quint8(z));
        zone.states = zoneState;
        d.zones.insert(quint8(z), zone);
    }
    for (int x : exits)
        d.exits.insert(quint8(x), quint8(exitState));
    for (int r : relays)
        d.relays.insert(quint8(r), quint8(relayState));
    for (int r : readers)
        d.readers.insert(quint8(r), quint8(readerState));
    if (d.type == 16)
        d.keyStore = true;
    if (!keys.isEmpty()) {
        const int last = keys.lastKey();
        d.keys.resize(last);
        for (auto it = keys.cbegin(); it != keys.cend(); ++it)
            d.keys[it.key() - 1] = it.value();
    }
    d.keyCount = quint16(keyCount >= 0 ? keyCount : int(d.keys.size()));
    c.devices.insert(d.address, d);
    return true;
}

bool Builder::zoneSection(const Section &s)
{
    QList<int> a;
    if (!toAddress(s.arg, 3, &a))
        return ctx.fail(s.line,
                        QStringLiteral("a zone section needs console, device and zone: [zone 1.2.3]"));
    SimDevice *d = deviceAt(a.at(0), a.at(1));
    if (!d)
        return ctx.fail(s.line, QStringLiteral("device %1.%2 is not described").arg(a.at(0)).arg(a.at(1)));
    SimZone &zone = d->zones[quint8(a.at(2))];
    for (const Entry &e : s.entries) {
        qint64 v = 0;
        bool ok = true;
        if (e.key == QLatin1String("state")) {
            ok = toBytes(e.value, &zone.states) || badValue(e);
        } else if (e.key == QLatin1String("adc")) {
            ok = number(e, 255, &v);
            zone.adc = quint8(v);
        } else if (e.key == QLatin1String("counter")) {
            ok = number(e, 0xFFFFFFFFFFFFLL, &v);
            zone.counter = quint64(v);
        } else if (e.key == QLatin1String("interval")) {
            ok = number(e, 0xFFFFFFFFLL, &v);
            zone.interval = quint32(v);
        } else if (e.key == QLatin1String("dust")) {
            ok = number(e, 255, &v);
            zone.dust = quint8(v);
        } else {
            return unknownKey(e);
        }
        if (!ok)
            return false;
    }
    return true;
}

bool Builder::partitionSection(const Section &s)
{
    QList<int> a;
    if (!toAddress(s.arg, 2, &a) || a.at(1) == 0)
        return ctx.fail(s.line,
                        QStringLiteral("a partition section needs console and partition: [partition 1.1]"));
    for (const Entry &e : s.entries) {
        if (e.key != QLatin1String("zones"))
            return unknownKey(e);
        for (const QString &item : listItems(e.value)) {
            // "D.Z" or "D.Z-Z2"
            const qsizetype dot = item.indexOf(QLatin1Char('.'));
            qint64 device = 0;
            QList<int> numbers;
            if (dot <= 0 || !toNumber(item.left(dot), 255, &device) ||
                !toNumberList(item.mid(dot + 1), 255, &numbers))
                return badValue(e);
            SimDevice *d = deviceAt(a.at(0), int(device));
            for (int z : numbers) {
                if (!d || !d->zones.contains(quint8(z)))
                    return ctx.fail(e.line, QStringLiteral("zone %1.%2 is not described").arg(device).arg(z));
                d->zones[quint8(z)].partition = quint16(a.at(1));
            }
        }
    }
    return true;
}

bool Builder::actionsSection(const Section &s)
{
    QList<int> a;
    if (!toAddress(s.arg, 1, &a))
        return ctx.fail(s.line, QStringLiteral("an actions section needs the console address: [actions 1]"));
    SimConsoleSetup &c = consoleAt(a.at(0));
    for (const Entry &e : s.entries) {
        const QStringList words = e.key.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        qint64 action = 0;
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
        SimReaction reaction;
        qint64 v = 0;
        if (!toWords(e.value, {QStringLiteral("state"), QStringLiteral("event")}, &parts))
            return badValue(e);
        if (parts.contains(QStringLiteral("state"))) {
            if (!toNumber(parts.value(QStringLiteral("state")), 255, &v))
                return badValue(e);
            reaction.state = int(v);
        }
        if (parts.contains(QStringLiteral("event"))) {
            if (!toNumber(parts.value(QStringLiteral("event")), 255, &v))
                return badValue(e);
            reaction.event = int(v);
        }
        table->insert(quint8(action), reaction);
    }
    return true;
}

bool Builder::eventSection(const Section &s)
{
    SimScheduledEvent scheduled;
    scheduled.name = s.arg;
    SimEvent &ev = scheduled.event;
    if (consoles.isEmpty())
        return ctx.fail(s.line, QStringLiteral("an event needs a console to come from"));
    ev.console = quint8(consoles.firstKey());
    bool hasCode = false;
    bool hasTarget = false;
    for (const Entry &e : s.entries) {
        qint64 v = 0;
        bool ok = true;
        if (e.key == QLatin1String("at") || e.key == QLatin1String("every")) {
            ok = toDuration(e.value, e.key == QLatin1String("at") ? &scheduled.atMs : &scheduled.everyMs) ||
                 badValue(e);
        } else if (e.key == QLatin1String("console")) {
            ok = number(e, 255, &v);
            if (ok && !consoles.contains(int(v)))
                return ctx.fail(e.line, QStringLiteral("console %1 is not described").arg(v));
            ev.console = quint8(v);
        } else if (e.key == QLatin1String("device")) {
            ok = number(e, 255, &v);
            ev.device = quint8(v);
        } else if (e.key == QLatin1String("unit")) {
            ok = number(e, 255, &v);
            ev.unit = quint8(v);
        } else if (e.key == QLatin1String("code")) {
            ok = number(e, 255, &v);
            ev.code = quint8(v);
            hasCode = true;
        } else if (e.key == QLatin1String("kind")) {
            ok = number(e, 255, &v) && (v == 2 || v == 4);
            ev.kind = quint8(v);
            if (!ok)
                return badValue(e);
        } else if (e.key == QLatin1String("length")) {
            ok = number(e, 255, &v) && v >= 10;
            ev.length = int(v);
            if (!ok)
                return badValue(e);
        } else if (e.key == QLatin1String("other1") || e.key == QLatin1String("part")) {
            ok = number(e, 65535, &v);
            ev.other1 = int(v);
        } else if (e.key == QLatin1String("other2")) {
            ok = number(e, 65535, &v);
            ev.other2 = int(v);
        } else if (e.key == QLatin1String("key")) {
            ok = toHex(e.value, 8, &ev.key) || badValue(e);
        } else if (e.key == QLatin1String("unknown")) {
            const QString t = e.value.toLower();
            ev.unknownDate = t == QLatin1String("date") || t == QLatin1String("both");
            ev.unknownTime = t == QLatin1String("time") || t == QLatin1String("both");
            if (!ev.unknownDate && !ev.unknownTime)
                return badValue(e);
        } else if (e.key == QLatin1String("target")) {
            static const QMap<QString, SimEvent::Target> names = {
                {QStringLiteral("zone"), SimEvent::Zone},
                {QStringLiteral("exit"), SimEvent::Exit},
                {QStringLiteral("relay"), SimEvent::Relay},
                {QStringLiteral("reader"), SimEvent::Reader}};
            if (!names.contains(e.value.toLower()))
                return badValue(e);
            ev.target = names.value(e.value.toLower());
            hasTarget = true;
        } else if (e.key == QLatin1String("state")) {
            ok = number(e, 255, &v);
            ev.state = int(v);
        } else if (e.key == QLatin1String("time")) {
            ok = toDateTime(e.value, &ev.time) || badValue(e);
        } else {
            return unknownKey(e);
        }
        if (!ok)
            return false;
    }
    if (!hasCode)
        return ctx.fail(s.line, QStringLiteral("an event needs its code"));
    if (!hasTarget && ev.state >= 0 && ev.unit != 0)
        ev.target = SimEvent::Zone;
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
    if (file.size() > maxScenarioBytes) {
        if (error)
            *error = QStringLiteral("%1: larger than %2 bytes").arg(path).arg(maxScenarioBytes);
        return false;
    }
    return parse(file.readAll(), path, scenario, error);
}

bool SimScenario::parse(const QByteArray &text, const QString &name, SimScenario *scenario, QString *error)
{
    const Context ctx{name, error};
    QList<Section> sections;
    if (!readSections(text, ctx, &sections))
        return false;
    SimScenario built;
    if (!Builder(ctx, &built).run(sections))
        return false;
    *scenario = built;
    return true;
}
