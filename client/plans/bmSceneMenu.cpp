// The plan scene's answer to the operator's mouse: a press marks the unit and opens its command menu
// (information lines and, within the operator's rights, the commands of its kind, or before a login a
// line that says where they come from); with the double-click option a double click sends the unit's
// toggle command.

#include "bmScene.h"

#include "BaseItem.h"
#include "DeviceTexts.h"
#include "Dialogs.h"
#include "DisplayLookups.h"
#include "PKUItem.h"
#include "VadazCPKU.h"
#include "VadazClientA.h"
#include "VadazPKU.h"
#include "VadazStatic.h"

#include <QApplication>
#include <QGraphicsSceneMouseEvent>
#include <QMenu>
#include <QStyle>

#include <memory>

namespace {

// What a menu entry does: its data is command << 8 | code.
enum Command
{
    // Zero, so an information line carries the data 0 and lands in the default branch of
    // chooseEntry.
    Info = 0,
    ZoneCommand = 1,
    PartCommand = 2,
    RelayCommand = 3,
    ReaderCommand = 4,
    AdcRequest = 5
};

// Zone codes and the state codes of disarmed zones and partitions (armed by a double click).
constexpr quint8 disarmCode = 0;
// Zones and partitions share these codes; only the command in the entry's high bits tells
// chooseEntry which of the two to address.
constexpr quint8 armCode = 2;
constexpr quint8 fireTestCode = 9;
constexpr quint8 fireTestEndCode = 10;
// toggleUnit arms a unit in state 109 or 112 and disarms it in every other state.
constexpr quint8 disarmedState = 109;
constexpr quint8 disarmedState2 = 112;
// relayOn and relayOff are codes sent to a relay, while relayOffState is compared with the
// reported switch state; it merely shares the value 2 with relayOff.
constexpr quint8 relayOn = 1;
constexpr quint8 relayOff = 2;
constexpr quint8 relayOffState = 2;

// Zone types for which the fire test entries may be offered. Callers look an unrecorded type up as
// 0, which does not qualify.
bool isFireTestZone(quint8 type)
{
    return type == 2 || type == 6 || type == 7 || type == 10;
}

QIcon standardIcon(QStyle::StandardPixmap pixmap)
{
    return QApplication::style()->standardIcon(pixmap);
}

QIcon helpIcon()
{
    return QIcon(QStringLiteral(":/icons/help.png"));
}

QIcon armIcon()
{
    return QIcon(QStringLiteral(":/icons/shield_green.png"));
}

QIcon disarmIcon()
{
    return QIcon(QStringLiteral(":/icons/shield_blue.png"));
}

const QString loginFirstText =
    QStringLiteral("Оператор не авторизован: команды появятся после входа на вкладке «Авторизация»");

// Builds one unit's menu.
class MenuBuilder
{
public:
    // The builder only fills the menu and takes no ownership of it.
    explicit MenuBuilder(QMenu *target) : menu(target) {}

    // Adds a line that can be chosen and stores in it everything chooseEntry needs, so no table of
    // actions is kept beside the menu.
    void command(const QString &text, const QIcon &icon, Command kind, quint8 code)
    {
        QAction *action = menu->addAction(icon, text);
        // The code is one byte and cannot reach into the command's bits: RelayCommand with
        // relayOff gives 3 << 8 | 2 = 770, which chooseEntry splits back into 3 and 2.
        action->setData(int(kind) << 8 | code);
    }
    // The line stays enabled: choosing it sends no command but makes chooseEntry emit
    // signalChangeInfo for the unit.
    void info(const QString &text, const QIcon &icon)
    {
        // Empty texts are dropped here, so the callers pass a missing title, console line or state
        // without testing it.
        if (text.isEmpty())
            return;
        QAction *action = menu->addAction(icon, text);
        action->setData(int(Info) << 8);
    }
    // In the commands' place while no operator is logged in on the console's server: a line that
    // cannot be chosen, saying where the commands come from.
    void loginFirst()
    {
        QAction *action = menu->addAction(QIcon(QStringLiteral(":/icons/user")), loginFirstText);
        // Being disabled, the line needs no data. An entry without data would be ignored by
        // chooseEntry in any case.
        action->setEnabled(false);
    }
    // Separators may come first or follow one another when a unit has no commands; by default
    // QMenu collapses such runs and hides those at either end.
    void separator() { menu->addSeparator(); }
    // The lines every kind ends with: unit line and title, console line, separator, state lines.
    void tail(const QString &unit, const QString &title, const QString &consoleLine,
              const QStringList &states)
    {
        info(unit, helpIcon());
        info(title, helpIcon());
        info(consoleLine, helpIcon());
        separator();
        for (const QString &state : states)
            info(state, standardIcon(QStyle::SP_MessageBoxInformation));
    }

private:
    // Not owned: unitMenu creates the menu and hands it to its caller.
    QMenu *menu;
};

// No operator is logged in on the console's server, so the menu offers no command yet.
bool awaitsLogin(const VadazPKU &console)
{
    // Without a link the answer is false, so the login line is not shown for a console that has no
    // server connection object.
    return console.link() && console.link()->operatorName().isEmpty();
}

// A console without a link grants no right. Arming and disarming are asked separately, so an
// operator may see one entry without the other.
bool mayArm(const VadazPKU &console, quint16 zone)
{
    return console.link() && console.link()->checkAccess1(console.consoleNumber(), zone);
}

bool mayDisarm(const VadazPKU &console, quint16 zone)
{
    return console.link() && console.link()->checkAccess2(console.consoleNumber(), zone);
}

// The same pattern for doors: the reader's number takes the place of the zone's, and a missing
// link means no.
bool mayControlReader(const VadazPKU &console, quint16 reader)
{
    return console.link() && console.link()->checkAccess4(console.consoleNumber(), reader);
}

// A right to one zone of the partition is enough, although the command is then sent for the
// partition as a whole. An unknown partition has an empty zone list, for which any_of returns
// false.
bool mayArmPart(const VadazPKU &console, quint16 part)
{
    const QList<quint16> zones = console.partSh.value(part);
    return std::any_of(zones.cbegin(), zones.cend(), [&](quint16 z) { return mayArm(console, z); });
}

// Judged zone by zone like mayArmPart but with the disarming right, so a partition can be offered
// just one of its two commands.
bool mayDisarmPart(const VadazPKU &console, quint16 part)
{
    const QList<quint16> zones = console.partSh.value(part);
    return std::any_of(zones.cbegin(), zones.cend(), [&](quint16 z) { return mayDisarm(console, z); });
}

// One zone of a fitting type is enough, whatever the types of the others.
bool hasFireTestZone(const VadazPKU &console, quint16 part)
{
    const QList<quint16> zones = console.partSh.value(part);
    return std::any_of(zones.cbegin(), zones.cend(),
                       [&](quint16 z) { return isFireTestZone(console.shType.value(z, 0)); });
}

// Readers and buttons take commands only on the access controllers.
bool takesReaderCommands(const VadazPKU &console, quint16 reader)
{
    // The high byte of a reader's number is the address of its device: 0x0503 is reader 3 of
    // device 5.
    const quint8 type = deviceTypeAt(console, quint8(reader >> 8));
    return hasReaders(type);
}

// Splits a number into device address and object for display: 258 is 0x0102 and becomes 1/2. The
// format must hold both %1 and %2, since each arg() call fills the lowest marker left.
QString objectNumber(const QString &format, quint16 number)
{
    return format.arg(number >> 8).arg(number & 0xFF);
}

} // namespace

// itemAt returns only the topmost item, so the result is null over empty ground and also where
// something other than a BaseItem lies above a unit.
BaseItem *bmScene::planItemAt(const QPointF &position) const
{
    return dynamic_cast<BaseItem *>(itemAt(position, QTransform()));
}

// The caller owns the returned menu and gets null for a kind outside the range. An unknown console
// still gives a menu, with the unit's number but no commands or states. The variant matters for
// readers only, where a nonzero value means a button.
QMenu *bmScene::unitMenu(quint16 key, quint16 number, int kind, quint8 variant)
{
    if (kind < 0 || kind > Device)
        return nullptr;
    auto *menu = new QMenu;
    MenuBuilder add(menu);
    VadazPKU *console = consoleOf(key);
    // One snapshot serves the whole menu, so its lines do not mix states read at different times.
    // An unknown console gives empty maps.
    const VadazStateMaps live = console ? console->snapshot() : VadazStateMaps();

    QString consoleLine;
    // The console is named only when there are at least two to tell apart; otherwise the line
    // stays empty and info() drops it. The key splits like an object number, 0x0102 giving 1/2.
    if (registry && registry->consoles().size() >= 2) {
        consoleLine = QStringLiteral("Пульт №%1/%2").arg(key >> 8).arg(key & 0xFF);
        if (console)
            consoleLine += QStringLiteral(", %1").arg(console->namePKU);
    }

    switch (kind) {
    case Zone: {
        QString title = objectNumber(QStringLiteral("ШС %1/%2"), number);
        QString unit;
        QStringList states;
        if (console) {
            const quint16 part = partitionOf(*console, PartitionOf::Zone, number);
            unit =
                QStringLiteral("%1 (%2)").arg(console->partDescription(part), console->shDescr.value(number));
            // The partition is put in front of the finished title: zone 258 in partition 3 turns
            // from "ШС 1/2" into "Раздел 3, ШС 1/2".
            title = QStringLiteral("Раздел %1, %2").arg(part).arg(title);
            states << stateText(live.shState, number);
            const bool arm = mayArm(*console, number);
            const bool disarm = mayDisarm(*console, number);
            // The login line needs both conditions: an operator who is logged in but has no right
            // to this zone sees neither commands nor the hint.
            if (!arm && !disarm && awaitsLogin(*console))
                add.loginFirst();
            if (arm)
                add.command(QStringLiteral("Взять"), armIcon(), ZoneCommand, armCode);
            if (disarm) {
                add.command(QStringLiteral("Снять"), disarmIcon(), ZoneCommand, disarmCode);
                // The fire test pair hangs on the disarming right and also needs the scene's
                // fireTestMenu option and a fitting zone type.
                if (fireTestMenu && isFireTestZone(console->shType.value(number, 0))) {
                    add.separator();
                    add.command(QStringLiteral("Пожарное тестирование"), standardIcon(QStyle::SP_MediaVolume),
                                ZoneCommand, fireTestCode);
                    add.command(QStringLiteral("Отмена пожарного тестирования"),
                                standardIcon(QStyle::SP_MediaVolumeMuted), ZoneCommand, fireTestEndCode);
                }
            }
            add.separator();
            // The measurement request depends on no zone right, so it is offered before a login
            // too. Its code is 0 because chooseEntry does not read it.
            add.command(QStringLiteral("Запросить АЦП"), QIcon(QStringLiteral(":/icons/magnifier.png")),
                        AdcRequest, 0);
        }
        add.separator();
        add.tail(unit, title, consoleLine, states);
        break;
    }
    case Relay: {
        QString title = objectNumber(QStringLiteral("Реле %1/%2"), number);
        QString unit;
        QStringList states;
        if (console) {
            const quint16 part = partitionOf(*console, PartitionOf::Output, number);
            unit = console->rlDescr.value(number);
            // Partition 0 means that the relay belongs to none; the title and the unit line then
            // keep the relay's own texts.
            if (part != 0) {
                const QString partName = console->partDescription(part);
                // With both texts the line reads "partition (relay)"; without a relay description
                // the partition's name stands alone, so no empty brackets appear.
                unit = unit.isEmpty() ? partName : QStringLiteral("%1 (%2)").arg(partName, unit);
                title = QStringLiteral("Раздел %1, %2").arg(part).arg(title);
            }
            // The switch line appears only when the console has reported one, while the object
            // state is looked up every time.
            if (live.rlState.contains(number))
                states << relayStateText(live.rlState, number);
            states << stateText(live.exState, number);
            // For relays the console itself decides on the right; the zone checks above are not
            // used.
            if (console->canControlRelay(number)) {
                add.command(QStringLiteral("Включить реле"), standardIcon(QStyle::SP_MediaVolume),
                            RelayCommand, relayOn);
                add.command(QStringLiteral("Выключить реле"), standardIcon(QStyle::SP_MediaVolumeMuted),
                            RelayCommand, relayOff);
            } else if (console->relayTakesCommands(number) && awaitsLogin(*console)) {
                // The hint is limited to relays that take commands at all, so it does not promise
                // entries that a login would not bring.
                add.loginFirst();
            }
        }
        add.separator();
        add.tail(unit, title, consoleLine, states);
        break;
    }
    case Reader: {
        // Buttons and readers share one kind and one number format; the variant picks the wording,
        // the state bit and the last pair of commands.
        const bool button = variant != 0;
        const QString title = objectNumber(
            button ? QStringLiteral("Кнопка %1/%2") : QStringLiteral("Считыватель %1/%2"), number);
        QString unit;
        QStringList states;
        if (console) {
            unit = console->rdDescr.value(number);
            // On any other device type the menu shows only the description, title and console
            // line, without states or commands.
            if (takesReaderCommands(*console, number)) {
                // Presence is tested before the bits, because a missing device also reads as 0 and
                // would otherwise be reported as not locked.
                const bool present = live.deviceTypes.contains(quint8(number >> 8));
                // Bit 0x01 locks a button, 0x02 a reader, and 0x04 is free passage for both. The
                // value 6 gives a reader the locked and the free passage lines, but a button the
                // not locked and the free passage lines.
                const quint8 bits = live.rdState.value(number, 0);
                if (!present)
                    states << (button ? QStringLiteral("Кнопка отключена.")
                                      : QStringLiteral("Считыватель отключен."));
                else if (button)
                    states << ((bits & 0x01) ? QStringLiteral("Кнопка заблокирована.")
                                             : QStringLiteral("Кнопка не заблокирована."));
                else
                    states << ((bits & 0x02) ? QStringLiteral("Считыватель заблокирован.")
                                             : QStringLiteral("Считыватель не заблокирован."));
                if (present && (bits & 0x04))
                    states << QStringLiteral("Свободный проход!");
                if (mayControlReader(*console, number)) {
                    const QIcon lock = standardIcon(QStyle::SP_DialogDiscardButton);
                    // The four door commands are the same for readers and buttons; code 0 is also
                    // what a double click sends.
                    add.command(QStringLiteral("Открыть дверь для одного"), armIcon(), ReaderCommand, 0);
                    add.command(QStringLiteral("Открыть дверь для всех"), disarmIcon(), ReaderCommand, 7);
                    add.command(QStringLiteral("Заблокировать дверь"), lock, ReaderCommand, 4);
                    add.command(QStringLiteral("Вернуться в обычный режим"),
                                standardIcon(QStyle::SP_DialogResetButton), ReaderCommand, 1);
                    add.separator();
                    // The last pair depends on the variant: codes 3 and 6 unlock and lock a
                    // button, 2 and 5 a reader.
                    if (button) {
                        add.command(QStringLiteral("Разблокировать кнопку \"Выход\""), armIcon(),
                                    ReaderCommand, 3);
                        add.command(QStringLiteral("Заблокировать кнопку \"Выход\""), lock, ReaderCommand, 6);
                    } else {
                        add.command(QStringLiteral("Разблокировать считыватель"), armIcon(), ReaderCommand,
                                    2);
                        add.command(QStringLiteral("Заблокировать считыватель"), lock, ReaderCommand, 5);
                    }
                } else if (awaitsLogin(*console)) {
                    add.loginFirst();
                }
            }
        }
        add.separator();
        add.tail(unit, title, consoleLine, states);
        break;
    }
    case Part: {
        // A partition number is used whole, not split into address and object as in the other
        // kinds.
        QString unit = QStringLiteral("Раздел %1").arg(number);
        QStringList states;
        if (console) {
            unit += QStringLiteral(", (%1)").arg(console->partDescription(number));
            states << stateText(live.partState, number) << firstLine(console->notes().value(number));
            // A partition's rights are derived from its zones, see mayArmPart and mayDisarmPart.
            const bool arm = mayArmPart(*console, number);
            const bool disarm = mayDisarmPart(*console, number);
            if (!arm && !disarm && awaitsLogin(*console))
                add.loginFirst();
            if (arm)
                add.command(QStringLiteral("Взять"), armIcon(), PartCommand, armCode);
            if (disarm) {
                add.command(QStringLiteral("Снять"), disarmIcon(), PartCommand, disarmCode);
                if (fireTestMenu && hasFireTestZone(*console, number)) {
                    add.separator();
                    add.command(QStringLiteral("Пожарное тестирование"), standardIcon(QStyle::SP_MediaVolume),
                                PartCommand, fireTestCode);
                    add.command(QStringLiteral("Отмена пожарного тестирования"),
                                standardIcon(QStyle::SP_MediaVolumeMuted), PartCommand, fireTestEndCode);
                }
            }
        }
        add.separator();
        // The title is empty because the unit line already holds the partition number; info()
        // leaves it out.
        add.tail(unit, QString(), consoleLine, states);
        break;
    }
    default: {
        // Devices are known by the low byte alone, so 0x0105 is shown and looked up as 5.
        const auto address = quint8(number & 0xFF);
        QString title = QStringLiteral("Прибор %1").arg(address);
        QString unit;
        QStringList states;
        if (console) {
            const quint16 part = partitionOf(*console, PartitionOf::Device, address);
            // Address 0 is the console itself and is named by its model. Other devices are named
            // from their reported state first, and from the configured title when that gives
            // nothing.
            QString deviceName =
                address == 0 ? deviceModelName(*console, true) : deviceTitleFromState(*console, address);
            if (deviceName.isEmpty())
                deviceName = deviceTitle(*console, address);
            const QString description = deviceDescription(*console, address);
            unit =
                description.isEmpty() ? deviceName : QStringLiteral("%1 (%2)").arg(description, deviceName);
            if (part != 0)
                title = QStringLiteral("Раздел %1, %2").arg(part).arg(title);
            // The device word yields two state names, index 1 shown above index 0.
            states << deviceStateName(live.deviceWord, address, 1)
                   << deviceStateName(live.deviceWord, address, 0);
        }
        add.separator();
        add.tail(unit, title, consoleLine, states);
        break;
    }
    }
    return menu;
}

// Carries out the menu entry whose data is given. Nothing happens when the console has gone or the
// entry holds no data.
void bmScene::chooseEntry(quint16 key, quint16 number, int kind, const QVariant &entry)
{
    VadazPKU *console = consoleOf(key);
    if (!console || !entry.isValid())
        return;
    const int data = entry.toInt();
    const auto code = quint8(data & 0xFF);
    // A device has no commands, so its entries count as information whatever their data says.
    switch (kind == Device ? Info : data >> 8) {
    case ZoneCommand:
        console->controlShs({number}, code);
        break;
    case PartCommand:
        console->controlParts({number}, code);
        break;
    case RelayCommand:
        console->controlRelay(number, code, 0, 0, 0);
        break;
    case ReaderCommand:
        console->controlReader(number, code);
        break;
    case AdcRequest:
        // The two steps are independent: the request needs a link, the signal only the registry,
        // so the ADC view is announced even when nothing could be requested.
        if (console->link())
            console->link()->requestAdcHistorySize(console->consoleNumber(), number);
        if (registry)
            emit registry->signalShowADC(key, number);
        break;
    default:
        // Information lines end here, asking for the unit's details instead of sending a command.
        emit signalChangeInfo(key, number, kind);
        break;
    }
}

// Works out the opposite of the unit's present state and sends that command, without a menu. An
// unknown console is ignored.
void bmScene::toggleUnit(quint16 key, quint16 number, int kind)
{
    VadazPKU *console = consoleOf(key);
    if (!console)
        return;
    const VadazStateMaps live = console->snapshot();
    // The same rights as the menu: a unit the menu offers no command for gets none.
    switch (kind) {
    case Zone: {
        const quint8 state = live.shState.value(number, 0);
        // A state that was never reported reads as 0, which is not a disarmed state, so the double
        // click then disarms.
        const bool arm = state == disarmedState || state == disarmedState2;
        // The right tested is that of the command about to be sent, not of both.
        if (arm ? mayArm(*console, number) : mayDisarm(*console, number))
            console->controlShs({number}, arm ? armCode : disarmCode);
        break;
    }
    case Part: {
        const quint8 state = live.partState.value(number, 0);
        const bool arm = state == disarmedState || state == disarmedState2;
        // Same rule as for a zone, with the right taken from any one zone of the partition.
        if (arm ? mayArmPart(*console, number) : mayDisarmPart(*console, number))
            console->controlParts({number}, arm ? armCode : disarmCode);
        break;
    }
    case Reader:
        // A reader has no state to toggle: each double click sends code 0, the menu's opening for
        // one person.
        if (takesReaderCommands(*console, number) && mayControlReader(*console, number))
            console->controlReader(number, 0);
        break;
    case Relay: {
        if (!console->canControlRelay(number))
            break;
        // 0 covers both a relay without a report and one reported as 0. A reported 2 leads to on,
        // any other nonzero value to off.
        const quint8 switched = live.rlState.value(number, 0);
        quint8 action = relayOff;
        if (switched != 0) {
            action = switched == relayOffState ? relayOn : relayOff;
        } else {
            // Without a reported switch state the double clicks alternate on and off.
            const quint32 toggle = quint32(key) << 16 | number;
            // The first double click finds no entry, stores one and switches on; the second
            // removes it and leaves the action at its initial relayOff; the third starts again.
            if (!relayToggles.contains(toggle)) {
                relayToggles.insert(toggle);
                action = relayOn;
            } else {
                relayToggles.remove(toggle);
            }
        }
        console->controlRelay(number, action, 0, 0, 0);
        break;
    }
    // Devices, among others, are highlighted by the double click but get no command.
    default:
        break;
    }
}

void bmScene::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    // Items are neither selected nor moved by the mouse: the base handler never runs.
    stopAnimation();
    // Looked up after the highlight is stopped, because a marker drawn above the unit would be the
    // topmost item and fail the cast.
    const BaseItem *item = planItemAt(event->scenePos());
    if (!item)
        return;
    // The item's values are copied first, so nothing after the menu closes depends on the item
    // still being on the plan.
    const quint16 key = item->key;
    const quint16 number = item->number;
    const int kind = item->kind;
    const quint8 variant = item->variant;
    startAnimation(key, number, kind);
    emit signalChangeNum(key, number, kind);
    // With the double-click option a press only highlights and announces the unit. Kinds above
    // Device stop here too, as unitMenu has no menu for them.
    if (doubleClickMode || kind > Device)
        return;
    const std::unique_ptr<QMenu> menu(unitMenu(key, number, kind, variant));
    QAction *chosen = Dialogs::popupMenu(menu.get(), event->screenPos());
    // The highlight lasts as long as the menu is open, whether or not an entry is chosen.
    stopAnimation();
    // The chosen action belongs to the menu, so its data is read while the unique_ptr still holds
    // it.
    if (chosen)
        chooseEntry(key, number, kind, chosen->data());
}

void bmScene::mouseDoubleClickEvent(QGraphicsSceneMouseEvent *event)
{
    if (doubleClickMode) {
        // The press that precedes a double click has already highlighted the unit; that highlight
        // is ended so a second set of markers is not laid over it.
        stopAnimation();
        const BaseItem *item = planItemAt(event->scenePos());
        // A unit whose console is not in the registry is neither highlighted nor toggled.
        if (item && consoleOf(item->key)) {
            const quint16 key = item->key;
            const quint16 number = item->number;
            const int kind = item->kind;
            startAnimation(key, number, kind);
            emit signalChangeNum(key, number, kind);
            toggleUnit(key, number, kind);
        }
    }
    QGraphicsScene::mouseDoubleClickEvent(event);
}
