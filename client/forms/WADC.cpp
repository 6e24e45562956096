/*
 * Shows zone readings on four tabs, each steered by a chain of combo boxes. Choosing a console
 * fills the next box, which selects its first entry and so runs the next slot, until the tab's
 * console key and zones are stored in members. sendRequest() asks for what those members name, by
 * button or by a repeat timer, and the slotUpdateADC() overloads compare incoming updates with the
 * same members. Because the chain runs synchronously inside the fill calls, a member must be set
 * before the box that depends on it is filled.
 */
#include "WADC.h"

#include "StayAtEnd.h"
#include "VadazCPKU.h"
#include "VadazClientA.h"
#include "VadazPKU.h"
#include "VadazStatic.h"
#include "ui_WADC.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTime>

#include <algorithm>

namespace {

// The characters a list box of the window shows at least.
constexpr int minimumNameLength = 8;

// The number before the first space of a combo entry; 0 when there is none or it is 65536 or more.
quint32 leadingNumber(const QString &text)
{
    // "12 Hall" gives 12, while an empty text or a first word that is no number gives 0. Device
    // and zone callers cut the result to 8 bits.
    bool ok = false;
    const uint number = text.section(QLatin1Char(' '), 0, 0).toUInt(&ok);
    return ok && number < 65536 ? number : 0;
}

// Zone 773 is 3 * 256 + 5 and shows as "3/5" and its description. The description is put in last,
// so a percent sign in it is not taken for a placeholder.
QString zoneRowText(VadazPKU *console, quint16 zone)
{
    return QStringLiteral("%1/%2 %3").arg(zone >> 8).arg(zone & 0xFF).arg(console->shDescr.value(zone));
}

} // namespace

WADC::WADC(QWidget *parent) : QTabWidget(parent), ui(new Ui_WADC)
{
    // setupUi() also connects the on_<object>_<signal> slots by name, so renaming a widget or such
    // a slot breaks the link without a compile error.
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("АЦП"));
    ui->tableViewADC->setModel(&journal);
    ui->tableViewADC2->setModel(&zoneLog);
    ui->tableViewADC3->setModel(&partTable);
    ui->tableViewADC4->setModel(&deviceTable);
    // The zone log always shows its newest reading; the journal only while its box says so.
    connect(&zoneLog, &QAbstractItemModel::rowsInserted, ui->tableViewADC2, &QAbstractItemView::scrollToBottom);
    // These must exist before the call below, which looks up the journal table's StayAtEnd. The
    // call is made by hand because the box's initial state emits no toggled signal to the slot.
    new StayAtEnd(*ui->tableViewADC2);
    new StayAtEnd(*ui->tableViewADC);
    on_checkBoxAutoScrolADC_toggled(ui->checkBoxAutoScrolADC->isChecked());
    const QList<int> widths{80, 200, 50, 90};
    for (QTableView *table : {ui->tableViewADC2, ui->tableViewADC3, ui->tableViewADC4}) {
        for (int column = 0; column < widths.size(); ++column)
            table->setColumnWidth(column, widths.at(column));
    }
    setWindowIcon(QIcon(QStringLiteral(":/icon.ico")));
    // A site's long device and zone names would make the window as wide as the longest of them, wider
    // than the room beside the main window's pages: the boxes show a few characters at least, their
    // lists the whole names.
    for (QComboBox *box : findChildren<QComboBox *>()) {
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(minimumNameLength);
    }

    // In the order of the Tab enum, as the loop pairs steps.at(tab) with repeats[tab]. The timers
    // are single-shot because repeat() arms each next firing itself.
    const QList<void (WADC::*)()> steps{&WADC::requestADC, &WADC::requestADCU, &WADC::requestADCU3,
                                        &WADC::requestADCU4};
    for (int tab = JournalTab; tab <= DeviceTab; ++tab) {
        repeats[tab].setSingleShot(true);
        connect(&repeats[tab], &QTimer::timeout, this, steps.at(tab));
    }
}

WADC::~WADC()
{
    // Frees only the form's struct of pointers; the widgets are children of this window and go
    // with it.
    delete ui;
    ui = nullptr;
}

// Only stores the pointer: the console boxes are filled by refillConsoles(), and the journal
// signal is connected by showADC().
void WADC::setRegistry(VadazCPKU *registry)
{
    consoles = registry;
}

quint16 WADC::consoleKeyAt(int index) const
{
    if (!consoles || index < 0)
        return noConsole;
    // A box position stands for a key because refillConsoles() lists the consoles in this same map
    // order. With keys 257, 258 and 513, position 2 is 513, shown as "2/1". An emptied box reports
    // -1, which gives noConsole.
    const QList<quint16> keys = consoles->consoles().keys();
    return index < keys.size() ? keys.at(index) : noConsole;
}

// Looks the console up anew at each use instead of keeping a pointer, so callers must handle null
// when it is gone from the registry.
VadazPKU *WADC::loaded(quint16 key) const
{
    return consoles && key != noConsole ? consoles->console(key) : nullptr;
}

quint8 WADC::deviceType(VadazPKU *console, quint8 address)
{
    // One snapshot serves both the test and the read, so the two cannot disagree.
    const VadazStateMaps live = console->snapshot();
    if (live.deviceTypes.contains(address))
        return live.deviceTypes.value(address);
    return console->devType.value(address, 255);
}

qint16 WADC::deviceVersion(VadazPKU *console, quint8 address)
{
    return qint16(console->snapshot().deviceVersions.value(address, 0));
}

// Only inserts; consoleChosen() has emptied the box before. The device slots read the address back
// from the start of each entry with leadingNumber().
void WADC::fillDevices(QComboBox *devices, quint16 key)
{
    // Filling the empty list chooses its first entry, which lists that device's zones.
    if (consoles)
        devices->insertItems(0, consoles->deviceList(key));
}

void WADC::fillZones(QComboBox *zones, quint16 key, quint8 device)
{
    VadazPKU *console = loaded(key);
    if (!console)
        return;
    // The entries keep the order of devSh, on which showADC() relies when it turns a zone into a
    // box position. The first one added becomes current and runs the zone slot.
    const QList<quint8> numbers = console->devSh.value(device);
    for (const quint8 zone : numbers)
        zones->addItem(QIcon(), QStringLiteral("%1 %2").arg(zone).arg(console->shDescr.value(quint16(device << 8 | zone))));
}

QMap<quint16, QString> WADC::zoneRows(VadazPKU *console, const QList<quint16> &zones)
{
    // The map sorts the rows by device and then zone, whatever order the list has, and a zone
    // listed twice gives one row.
    QMap<quint16, QString> rows;
    for (const quint16 zone : zones)
        rows.insert(zone, zoneRowText(console, zone));
    return rows;
}

void WADC::consoleChosen(int index, QComboBox *devices, QComboBox *zones, quint16 &key)
{
    // Dropping the selection can run the device slot with an empty text while key still names the
    // old console, and that slot may refill the zone box. The zone box is therefore emptied after
    // the device box.
    devices->setCurrentIndex(-1);
    devices->clear();
    if (zones) {
        zones->setCurrentIndex(-1);
        zones->clear();
    }
    // key refers to the tab's own member and must be set before the fill, since the device slot
    // started by the fill reads it.
    key = consoleKeyAt(index);
    fillDevices(devices, key);
}

void WADC::on_cboxPkuADC1_currentIndexChanged(int index)
{
    consoleChosen(index, ui->cboxDeviceADC1, ui->cboxShADC1, journalKey);
}

void WADC::on_cboxPkuADC2_currentIndexChanged(int index)
{
    consoleChosen(index, ui->cboxDeviceADC2, ui->cboxShADC2, zoneKey);
}

void WADC::on_cboxPkuADC2_3_currentIndexChanged(int index)
{
    consoleChosen(index, ui->cboxDeviceADC2_3, nullptr, deviceKey);
}

void WADC::on_cboxPkuADC2_2_currentIndexChanged(int index)
{
    QComboBox *parts = ui->cboxDeviceADC2_2;
    parts->setCurrentIndex(-1);
    parts->clear();
    // Set before the entries go in, because inserting them selects the first and runs the
    // partition slot, which looks up this console.
    partKey = consoleKeyAt(index);
    QStringList entries;
    if (VadazPKU *console = loaded(partKey)) {
        QList<quint16> numbers = console->partName.keys();
        std::sort(numbers.begin(), numbers.end());
        for (const quint16 part : std::as_const(numbers))
            entries.append(QStringLiteral("%1 %2").arg(part).arg(console->partName.value(part)));
    }
    // Added even without a console; the partition slot then returns early, and the noConsole key
    // keeps readings out of the table.
    entries.prepend(QStringLiteral("Все разделы"));
    parts->insertItems(0, entries);
}

void WADC::on_cboxDeviceADC1_currentTextChanged(const QString &text)
{
    ui->cboxShADC1->setCurrentIndex(-1);
    ui->cboxShADC1->clear();
    // Needed before fillZones(), whose first entry runs the zone slot that combines this address
    // with the zone number.
    journalDevice = quint8(leadingNumber(text));
    fillZones(ui->cboxShADC1, journalKey, journalDevice);
}

void WADC::on_cboxDeviceADC2_currentTextChanged(const QString &text)
{
    ui->cboxShADC2->setCurrentIndex(-1);
    ui->cboxShADC2->clear();
    zoneDevice = quint8(leadingNumber(text));
    if (VadazPKU *console = loaded(zoneKey)) {
        // Type and version are taken when the device is chosen. A device polled later with other
        // values is decoded by the old ones until it is chosen again.
        zoneType = deviceType(console, zoneDevice);
        zoneVersion = deviceVersion(console, zoneDevice);
    }
    fillZones(ui->cboxShADC2, zoneKey, zoneDevice);
}

void WADC::on_cboxShADC1_currentTextChanged(const QString &text)
{
    // Device 3 and zone 5 give 3 << 8 | 5 = 773. The key changes even when no console is loaded,
    // while the model keeps its source.
    journalZoneKey = quint16(journalDevice << 8 | quint8(leadingNumber(text)));
    VadazPKU *console = loaded(journalKey);
    if (!console)
        return;
    journal.setSource(&console->adc, journalZoneKey, deviceType(console, journalDevice),
                      deviceVersion(console, journalDevice), console->adc.recordCount(journalZoneKey));
}

void WADC::on_cboxShADC2_currentTextChanged(const QString &text)
{
    // A set of one zone, so that the request and the filter work as on the partition and device
    // tabs. The log is not emptied, since each of its rows carries the zone's name.
    zoneZones = {quint16(zoneDevice << 8 | quint8(leadingNumber(text)))};
}

void WADC::on_cboxDeviceADC2_2_currentTextChanged(const QString &text)
{
    // "Все разделы" reads as partition 0: every partition of the console.
    const quint16 part = quint16(leadingNumber(text));
    VadazPKU *console = loaded(partKey);
    if (!console)
        return;
    QList<quint16> zones;
    if (part != 0) {
        zones = console->partSh.value(part);
    } else {
        // A set, because a zone listed in several partitions must count once.
        QSet<quint16> all;
        for (auto it = console->partName.cbegin(); it != console->partName.cend(); ++it) {
            const QList<quint16> members = console->partSh.value(it.key());
            all.unite(QSet<quint16>(members.cbegin(), members.cend()));
        }
        zones = all.values();
    }
    partZones.clear();
    for (const quint16 zone : std::as_const(zones)) {
        const quint8 device = quint8(zone >> 8);
        // Entries of earlier choices stay in both maps. They do no harm to the lookup, which is
        // made only for zones in partZones, and this loop has just written the devices of those.
        partTypes.insert(device, deviceType(console, device));
        partVersions.insert(device, deviceVersion(console, device));
        partZones.insert(zone);
    }
    partTable.clear(zoneRows(console, zones));
}

void WADC::on_cboxDeviceADC2_3_currentTextChanged(const QString &text)
{
    const quint8 device = quint8(leadingNumber(text));
    VadazPKU *console = loaded(deviceKey);
    if (!console)
        return;
    deviceTabType = deviceType(console, device);
    deviceTabVersion = deviceVersion(console, device);
    QList<quint16> zones;
    for (const quint8 zone : console->devSh.value(device))
        zones.append(quint16(device << 8 | zone));
    // The filter set and the table rows come from the same list, so a reading that passes the
    // filter has a row to update.
    deviceZones = QSet<quint16>(zones.cbegin(), zones.cend());
    deviceTable.clear(zoneRows(console, zones));
}

// The key array follows the Tab enum, so tab must be 0 to 3. The journal tab asks over the
// console's link for the size of the stored history and sends nothing without a link; the other
// tabs ask for current readings of their zone sets.
void WADC::sendRequest(int tab)
{
    const quint16 keys[] = {journalKey, zoneKey, partKey, deviceKey};
    VadazPKU *console = loaded(keys[tab]);
    if (!console)
        return;
    switch (tab) {
    case JournalTab:
        if (VadazClientA *link = console->link())
            link->requestAdcHistorySize(console->consoleNumber(), journalZoneKey);
        break;
    case ZoneTab:
        console->requestADC(zoneZones, 0);
        break;
    case PartitionTab:
        console->requestADC(partZones, 0);
        break;
    default:
        console->requestADC(deviceZones, 0);
        break;
    }
}

// The array follows the Tab enum, not the widget numbers: the suffix 2_2 belongs to the partition
// tab and 2_3 to the device tab. periodBox() keeps the same order.
QCheckBox *WADC::repeatBox(int tab) const
{
    QCheckBox *const boxes[] = {ui->cboxUpdateADC1, ui->cboxUpdateADC2, ui->cboxUpdateADC2_2, ui->cboxUpdateADC2_3};
    return boxes[tab];
}

QSpinBox *WADC::periodBox(int tab) const
{
    QSpinBox *const boxes[] = {ui->sboxSecADC1, ui->sboxSecADC2, ui->sboxSecADC2_2, ui->sboxSecADC2_3};
    return boxes[tab];
}

void WADC::repeat(int tab)
{
    // An unchecked box ends the chain here, as nothing arms the timer again.
    if (!repeatBox(tab)->isChecked())
        return;
    // Without a loaded console this sends nothing, but the timer is still armed, so requests start
    // by themselves once the tab has a console.
    sendRequest(tab);
    // The period is read at each firing, so a changed spin box counts from the next one.
    repeats[tab].start(periodBox(tab)->value() * 1000);
}

void WADC::repeatToggled(int tab, bool on)
{
    // Checking the box sends the first request at once and waits the period only before the
    // second: with 5 in the spin box, at 0 and then about every 5000 ms.
    if (on)
        repeat(tab);
    else
        repeats[tab].stop();
}

void WADC::requestADC()
{
    repeat(JournalTab);
}

void WADC::requestADCU()
{
    repeat(ZoneTab);
}

void WADC::requestADCU3()
{
    repeat(PartitionTab);
}

void WADC::requestADCU4()
{
    repeat(DeviceTab);
}

void WADC::on_cboxUpdateADC1_toggled(bool on)
{
    repeatToggled(JournalTab, on);
}

void WADC::on_cboxUpdateADC2_toggled(bool on)
{
    repeatToggled(ZoneTab, on);
}

void WADC::on_cboxUpdateADC2_2_toggled(bool on)
{
    repeatToggled(PartitionTab, on);
}

void WADC::on_cboxUpdateADC2_3_toggled(bool on)
{
    repeatToggled(DeviceTab, on);
}

// A button sends one request and leaves a running repeat timer and its phase untouched.
void WADC::on_btnUpdateADC1_clicked()
{
    sendRequest(JournalTab);
}

void WADC::on_btnUpdateADC2_clicked()
{
    sendRequest(ZoneTab);
}

void WADC::on_btnUpdateADC2_2_clicked()
{
    sendRequest(PartitionTab);
}

void WADC::on_btnUpdateADC2_3_clicked()
{
    sendRequest(DeviceTab);
}

void WADC::on_checkBoxAutoScrolADC_toggled(bool on)
{
    StayAtEnd::of(ui->tableViewADC)->setOn(on);
    // The stored connection tells whether the view already follows the journal, so calling this
    // twice with the same value neither connects twice nor disconnects nothing. After disconnect()
    // it tests as false again.
    if (on && !autoScroll)
        autoScroll = connect(&journal, &QAbstractItemModel::rowsInserted, ui->tableViewADC,
                             &QAbstractItemView::scrollToBottom);
    else if (!on && autoScroll)
        disconnect(autoScroll);
}

void WADC::slotUpdateADC(ushort consoleKey, ushort zone, uchar adc)
{
    // The client's clock at arrival, not a time sent with the reading.
    const QString time = QTime::currentTime().toString(QStringLiteral("hh:mm:ss"));
    const QString code = QString::number(adc);
    const quint8 number = quint8(zone & 0xFF);
    const quint8 device = quint8(zone >> 8);
    // Three separate tests, since the same zone may be shown on several tabs at once. Each tab
    // decodes the code with the type and version it stored at its own choice.
    if (consoleKey == zoneKey && zoneZones.contains(zone))
        zoneLog.append(time, ui->cboxShADC2->currentText(), code,
                       VadazStatic::adcValueText(zoneType, number, adc, quint16(zoneVersion)));
    if (consoleKey == partKey && partZones.contains(zone))
        partTable.updateRow(zone, time, code,
                            VadazStatic::adcValueText(partTypes.value(device, 0), number, adc,
                                                      quint16(partVersions.value(device, 0))));
    if (consoleKey == deviceKey && deviceZones.contains(zone))
        deviceTable.updateRow(zone, time, code,
                              VadazStatic::adcValueText(deviceTabType, number, adc, quint16(deviceTabVersion)));
}

void WADC::slotUpdateADC(ushort consoleKey, ushort zone)
{
    if (currentWidget() != ui->tab1 || consoleKey != journalKey || zone != journalZoneKey)
        return;
    VadazPKU *console = loaded(journalKey);
    // More records are announced as inserted rows (the table follows them); fewer shrink the table.
    journal.setRowCount(console ? console->adc.recordCount(zone) : 0);
}

void WADC::uncheckRepeats()
{
    // Unchecking a checked box emits toggled, whose slot stops the tab's timer; a box already
    // unchecked emits nothing.
    for (int tab = JournalTab; tab <= DeviceTab; ++tab)
        repeatBox(tab)->setChecked(false);
}

void WADC::showADC(quint16 consoleKey, quint16 zone)
{
    // closeEvent() cuts this connection, so each opening makes it anew. Qt::UniqueConnection
    // covers a window that was hidden without being closed.
    if (!isVisible() && consoles)
        connect(consoles, qOverload<ushort, ushort>(&VadazCPKU::signalUpdateADC), this,
                qOverload<ushort, ushort>(&WADC::slotUpdateADC), Qt::UniqueConnection);
    VadazPKU *console = loaded(consoleKey);
    if (console && consoleKey != journalKey) {
        // The position in key order matches the boxes as refillConsoles() fills them. Each
        // setCurrentIndex() runs the whole chain before it returns, so journalKey and
        // journalZoneKey are already new at the next test.
        const int position = int(consoles->consoles().keys().indexOf(consoleKey));
        for (QComboBox *box : {ui->cboxPkuADC1, ui->cboxPkuADC2, ui->cboxPkuADC2_2, ui->cboxPkuADC2_3})
            box->setCurrentIndex(position);
    }
    if (console && !(journalKey == consoleKey && journalZoneKey == zone)) {
        const quint8 device = quint8(zone >> 8);
        // Sorted addresses give the device's position, which holds only while deviceList() names
        // the same devices in ascending order. For zone 773 with devices 1, 3 and 7, device 3 is
        // at position 1; if its zones are 2 and 5, zone 5 is at position 1 too.
        QList<quint8> addresses = console->devType.keys();
        std::sort(addresses.begin(), addresses.end());
        const qsizetype d = addresses.indexOf(device);
        const int devicePosition = d < 0 ? 255 : int(d);
        // An index past the end leaves a combo without a selection.
        const auto choose = [](QComboBox *box, int index) {
            if (box->currentIndex() != index)
                box->setCurrentIndex(index < box->count() ? index : -1);
        };
        // Devices before zones: changing the device refills the zone box and would undo a zone
        // chosen earlier.
        choose(ui->cboxDeviceADC1, devicePosition);
        choose(ui->cboxDeviceADC2, devicePosition);
        const qsizetype z = console->devSh.value(device).indexOf(quint8(zone & 0xFF));
        const int zonePosition = z < 0 ? 255 : int(z);
        choose(ui->cboxShADC1, zonePosition);
        choose(ui->cboxShADC2, zonePosition);
    }
    uncheckRepeats();
    setCurrentWidget(ui->tab1);
    show();
}

void WADC::refillConsoles()
{
    // Tested before the boxes are emptied, because emptying them resets both keys and the consoles
    // shown until now could no longer be told.
    if (isVisible() && (!loaded(journalKey) || !loaded(zoneKey)))
        close();
    uncheckRepeats();
    QStringList entries;
    if (consoles) {
        const QMap<quint16, VadazPKU *> &all = consoles->consoles();
        for (auto it = all.cbegin(); it != all.cend(); ++it)
            entries.append(QStringLiteral("%1/%2 %3").arg(it.key() >> 8).arg(it.key() & 0xFF).arg(it.value()->namePKU));
    }
    for (QComboBox *box : {ui->cboxPkuADC1, ui->cboxPkuADC2, ui->cboxPkuADC2_2, ui->cboxPkuADC2_3}) {
        // Emptying a box sets its tab to noConsole, and inserting selects the first console, so an
        // earlier choice is not kept. With no consoles the tabs stay at noConsole.
        box->clear();
        box->insertItems(0, entries);
    }
}

void WADC::keyPressEvent(QKeyEvent *event)
{
    const bool copy = (event->key() == Qt::Key_C && event->modifiers() == Qt::ControlModifier) ||
                      event->key() == Qt::Key_Copy;
    if (copy) {
        QTableView *shown = nullptr;
        // Tables on tabs that are not current are not visible, so at most the current tab's table
        // is found. On a tab without one the clipboard is left as it is.
        for (QTableView *table : {ui->tableViewADC, ui->tableViewADC2, ui->tableViewADC3, ui->tableViewADC4}) {
            if (table->isVisible()) {
                shown = table;
                break;
            }
        }
        QString text;
        if (shown) {
            // selectedRows() gives only rows selected in all their columns, one index for each.
            const QModelIndexList rows = shown->selectionModel()->selectedRows();
            const QAbstractItemModel *model = shown->model();
            for (const QModelIndex &row : rows) {
                QStringList cells;
                for (int column = 0; column < 4; ++column)
                    cells.append(model->index(row.row(), column).data().toString());
                // The four-argument arg() replaces all placeholders in one pass, so a "%2" inside
                // a cell's text stays as it is.
                text += QStringLiteral("%1\t%2\t%3\t%4\r\n").arg(cells.at(0), cells.at(1), cells.at(2), cells.at(3));
            }
        }
        if (!text.isEmpty())
            QApplication::clipboard()->setText(text);
    }
    // Passed on even after a copy, so the tab widget still handles its own keys.
    QTabWidget::keyPressEvent(event);
}

void WADC::closeEvent(QCloseEvent *event)
{
    if (consoles)
        disconnect(consoles, nullptr, this, nullptr);
    uncheckRepeats();
    // Only the running log is emptied; the partition and device tables keep their rows and last
    // readings.
    zoneLog.clear();
    QTabWidget::closeEvent(event);
}
