// The client start and restart: MainWindow::initClient and the host name lookups of the servers.

#include "MainWindow.h"

#include "AppPaths.h"
#include "ClientCache.h"
#include "GMaps.h"
#include "PlanPaths.h"
#include "StayAtEnd.h"
#include "VadazCAlarms.h"
#include "VadazCEvents.h"
#include "VadazCPKU.h"
#include "VadazClient.h"
#include "VadazPKU.h"
#include "VadazSEvents.h"
#include "bmAlarmEvents.h"
#include "bmAlarmInfo.h"
#include "bmAlarmsProxy.h"
#include "bmEvents.h"
#include "bmEventsProxy.h"
#include "bmPkuList.h"
#include "bmScene.h"
#include "ui_MainWindow.h"

#include <QDir>
#include <QItemSelectionModel>
#include <QSettings>
#include <QTimer>

namespace {

// "PKU<sss>-<nnn>.bin": a cached console record; server and console each 1 to 255.
const QString cachedRecordPattern = QStringLiteral("PKU[0-2][0-9][0-9]-[0-2][0-9][0-9].bin");

// Records and plans share this folder: cachedConsoles lists its files, while planOrder lists its
// subfolders.
QString cacheBaseDir()
{
    return AppPaths::dataPath(ClientCache::baseFolder());
}

// The number of three digits at the position, when it is 1 to 255; else 0.
quint8 cacheNumber(const QString &name, int position)
{
    bool ok = false;
    const int number = name.mid(position, 3).toInt(&ok);
    // The file name pattern lets through 000 and 256 to 299; the range check here turns them into
    // 0, which cachedConsoles skips. "PKU012-200.bin" gives 12 at position 3 and 200 at position
    // 7, while "PKU012-299.bin" gives 0 at position 7 and the file is ignored.
    return ok && number >= 1 && number <= 255 ? quint8(number) : 0;
}

} // namespace

// Makes one numbered connection and reports a failure instead of stopping the start. The number
// serves only to find the connection in the log, so it should stay unique to its call site; inside
// a loop over the links the same number stands for one connection per link.
template <typename Sender, typename Signal, typename Receiver, typename Slot>
void MainWindow::wire(int number, Sender *sender, Signal signal, Receiver *receiver, Slot slot)
{
    // Senders that outlive a start (the window's members and views) are connected once, not once more
    // per restart.
    if (sender && receiver)
        QObject::disconnect(sender, signal, receiver, slot);
    // A null sender or receiver skips both the disconnect and the connect and ends in the count of
    // failures below, so the start goes on without that one connection.
    if (sender && receiver && QObject::connect(sender, signal, receiver, slot))
        return;
    ++unwired;
    qCritical("[MainWindow::initClient] Соединение %d не установлено", number);
}

// Gives a view its model and disposes of the selection model that setModel leaves behind, since Qt
// does not delete it. The caller must connect to the view's selection model after this call, not
// before: connections to the old one are lost with it.
void MainWindow::showModel(QAbstractItemView *view, QAbstractItemModel *model)
{
    QItemSelectionModel *previous = view->selectionModel();
    view->setModel(model);
    // The window's member models are the same objects at a restart. Setting the same model again
    // keeps the selection model in use, and that one must not be deleted; hence the comparison
    // after setModel.
    if (previous && previous != view->selectionModel())
        previous->deleteLater();
    if (StayAtEnd *keeper = StayAtEnd::of(view))
        keeper->follow();
}

// The order is fixed: startLinks creates the registry, the journals' indexes, the plans and the
// links, and loadClient uses them all without checking for null.
void MainWindow::initClient()
{
    startLinks();
    loadClient();
}

// Ends the previous start, then builds what the links need before opening them. The hosts are
// sorted into resolved addresses and names first, because openLinks reads resolvedAddresses; the
// journals come before the links, because each link is handed the registry and the plans.
void MainWindow::startLinks()
{
    tearDownStart();
    on_btnLoadServer_clicked();
    for (auto it = serverList.hosts().cbegin(); it != serverList.hosts().cend(); ++it) {
        QHostAddress address;
        // setAddress only parses text and asks no name server, so it fails for a host name. Such a
        // server goes into namedServers, from which startHostLookups takes its work.
        if (address.setAddress(it.value()))
            resolvedAddresses.insert(it.key(), address);
        else
            namedServers.insert(it.key());
    }
    createJournals();
    openLinks();
    enterCachedConsoles();
}

// Builds the window's side of the start in dependent steps: models before the views that show
// them, views before the connections to their selection models, cached consoles before wireLinks,
// which gives the loaded consoles their link. wireLinks also needs the alarm filters made by
// createModels. Moving a step up can hand a null pointer or an outdated selection model to a later
// one.
void MainWindow::loadClient()
{
    reportType = 0;
    ui->widgetFilter7->hide();
    ui->widgetFilter8->hide();
    wireRegistry();
    // The device card starts on the empty server card.
    deviceCard.setMaps(&clients, &consoles->consoles());
    createModels();
    showModels();
    wireViews();
    ui->labelNote->hide();
    ui->textNote->hide();
    ui->btnNote->hide();
    // Columns beyond the saved bits stay visible, and the size check keeps testBit within its
    // range. With 5 saved bits, columns 0 to 4 follow their bit and columns 5 to 8 are shown.
    for (int column = 0; column < 9; ++column)
        ui->tableEvents->setColumnHidden(column,
                                         column < columnStates.size() && columnStates.testBit(column));
    loadCachedConsoles();
    // Each console's grid and label are rebuilt at every change of the registry: once for the whole
    // cache (below), not once per console loaded, which grew with the square of the consoles.
    wire(3, consoles, &VadazCPKU::signalUpdateCPKU, this, &MainWindow::slotUpdateCPKU);
    loadCachedPlans();
    wireLinks();
    bindDeviceTree();
    connectionTable.setConnections(&clients);
    finishViews();
    startScripts();

    slotUpdateCPKU();
    // These models are new at every start and know nothing of the check boxes, so the boxes'
    // present state is passed on by hand; no toggled signal would do it.
    eventsTabModel->setShowStoredTime(ui->checkBoxShowTime2->isChecked());
    const bool description = ui->namePKUinEvents->isChecked();
    eventsTabModel->setShowDescription(description);
    dutyTabModel->setShowDescription(description);
    alarmsModel->setShowDescription(description);
}

// Clears the state of the previous start so that startLinks fills it from nothing. The keys of
// pendingLookups are lookup numbers and its values are servers, so the lookups have to be aborted
// before the map is cleared.
void MainWindow::tearDownStart()
{
    namedServers.clear();
    connectedNamedServers.clear();
    for (auto it = pendingLookups.cbegin(); it != pendingLookups.cend(); ++it)
        QHostInfo::abortHostLookup(it.key());
    pendingLookups.clear();
    resolvedAddresses.clear();
    releaseClient();
}

// The registry is built on both indexes, so these come first. The events tab and the duty tab get
// separate sources, yet both are attached to the same event index and registry. The plans are told
// the server numbers of the list, which must therefore be loaded by now.
void MainWindow::createJournals()
{
    eventIndex = new VadazCEvents;
    alarmIndex = new VadazCAlarms;
    consoles = new VadazCPKU(eventIndex, alarmIndex);
    eventsTabSource = new VadazSEvents;
    dutyTabSource = new VadazSEvents;
    plans = new GMaps;
    eventsTabSource->attach(eventIndex, consoles);
    dutyTabSource->attach(eventIndex, consoles);
    const QList<quint8> servers = serverList.hosts().keys();
    plans->setServerIndexes(QSet<quint8>(servers.cbegin(), servers.cend()));
}

// Runs before the cached records are loaded, so what the registry signals during the load already
// reaches the window. Connection 3 is the exception and is made by loadClient afterwards.
void MainWindow::wireRegistry()
{
    wire(1, plans, &GMaps::signalChangeInfo, this, &MainWindow::slotChangeInfo);
    wire(2, plans, &GMaps::signalChangeNum, this, &MainWindow::slotChangeNum);
    wire(4, consoles, &VadazCPKU::signalUpdateDeviceList, this, &MainWindow::slotUpdateDeviceList);
    wire(5, consoles, &VadazCPKU::signalShowADC, this, &MainWindow::slotShowADC);
    wire(6, consoles, &VadazCPKU::signalUpdateEvents, this, &MainWindow::slotEvent);
    wire(7, consoles, &VadazCPKU::signalUpdateAlarms, this, &MainWindow::slotAlarm);
    wire(8, consoles, &VadazCPKU::signalUpdateTableName, this, &MainWindow::updateCBoxUser);
    wire(9, consoles, &VadazCPKU::signalUpdatePart, this, &MainWindow::slotUpdatePart);
    // The signal is overloaded, so its address alone would be ambiguous; qOverload picks the form
    // whose console key, zone and value match slotUpdateADC.
    wire(10, consoles, qOverload<ushort, ushort, uchar>(&VadazCPKU::signalUpdateADC), this,
         &MainWindow::slotUpdateADC);
    adcWindow.setRegistry(consoles);
}

// Both alarm filters lie over the one alarmsModel, and finishViews later sets one to untreated and
// the other to treated alarms. The sources and the alarm index must exist before this runs, as the
// constructors receive them.
void MainWindow::createModels()
{
    eventsTabModel = new bmEvents(eventsTabSource, this);
    dutyTabModel = new bmEvents(dutyTabSource, this);
    eventsFilter = new bmEventsProxy(this);
    eventsFilter->setSourceGatherer(eventsTabSource);
    eventsFilter->resetFilters();
    consoleListAll = new bmPkuList(eventsTabSource, true, this);
    consoleList = new bmPkuList(eventsTabSource, false, this);
    currentAlarmsFilter = new bmAlarmsProxy(alarmIndex, this);
    treatedAlarmsFilter = new bmAlarmsProxy(alarmIndex, this);
    alarmsModel = new bmAlarmEvents(alarmIndex, this);
    wire(12, alarmIndex, &VadazCAlarms::signalUpdateEvents, alarmsModel, &bmAlarmEvents::slotUpdateAlarms);
    alarmInfoModel = new bmAlarmInfo(alarmIndex, this);
    // Minus one is no alarm: the info table starts without a selected one.
    alarmInfoModel->setSelectedAlarm(-1);
    currentAlarmsFilter->setSourceModel(alarmsModel);
    treatedAlarmsFilter->setSourceModel(alarmsModel);
}

void MainWindow::showModels()
{
    showModel(ui->tableAllEvents, eventsTabModel);
    showModel(ui->tableEvents, dutyTabModel);
    showModel(ui->tableAlarmsC, currentAlarmsFilter);
    showModel(ui->tableAlarmsT, treatedAlarmsFilter);
    showModel(ui->tableAlarmInfo, alarmInfoModel);
    showModel(ui->viewListPkuE, consoleListAll);
    // The four tables share one model, but each view has a selection model of its own. The current
    // console can thus differ from sub-tab to sub-tab, and each table has its own handler in
    // wireViews.
    for (QTableView *table : {ui->tablePKU1, ui->tablePKU2, ui->tablePKU3, ui->tablePKU4})
        showModel(table, consoleList);
    showModel(ui->tableGParts, &manageGroups);
    showModel(ui->tableParts, &manageParts);
    showModel(ui->tablePartsG, &manageGroupParts);
    showModel(ui->tableSh, &manageZones);
    showModel(ui->treeDevSh, &consoleDevices);
    showModel(ui->treeDevices, &deviceTree);
    showModel(ui->tableDevInfo, &deviceCard);
    showModel(ui->tablePlanName, &planNames);
    showModel(ui->tableViewAuthorize, &connectionTable);
    // A combo box with nothing chosen has the index -1, which would become 255 as a quint8; qMax
    // turns it into 0.
    accessZones.setGrouping(quint8(qMax(0, ui->cBoxTypeSKUD->currentIndex())));
    showModel(ui->tViewSKUD, &accessZones);
}

// Must follow showModels: the selection models asked for here belong to the models just set.
// Connected earlier, the handlers would hang on selection models that showModel has since
// scheduled for deletion.
void MainWindow::wireViews()
{
    const auto current = &QItemSelectionModel::currentChanged;
    wire(13, ui->viewListPkuE->selectionModel(), current, this, &MainWindow::pkuListEventChanged);
    wire(14, ui->tablePKU1->selectionModel(), current, this, &MainWindow::tablePKU1Changed);
    wire(15, ui->tablePKU2->selectionModel(), current, this, &MainWindow::tablePKU2Changed);
    wire(16, ui->tablePKU3->selectionModel(), current, this, &MainWindow::tablePKU3Changed);
    wire(17, ui->tablePKU4->selectionModel(), current, this, &MainWindow::tablePKU4Changed);
    wire(18, ui->tableGParts->selectionModel(), current, this, &MainWindow::tableGPartsChanged);
    wire(19, ui->tableParts->selectionModel(), current, this, &MainWindow::tablePartsChanged);
    wire(20, ui->tablePartsG->selectionModel(), current, this, &MainWindow::tablePartsGChanged);
    wire(21, ui->tableSh->selectionModel(), current, this, &MainWindow::tableShChanged);
    wire(22, ui->treeDevSh->selectionModel(), current, this, &MainWindow::treeDevShChanged);
    wire(23, ui->tViewSKUD->selectionModel(), current, this, &MainWindow::tViewSKUDChanged);
    wire(24, ui->tableAllEvents->selectionModel(), current, this, &MainWindow::currentAllEventChanged);
    wire(25, ui->tableEvents->selectionModel(), current, this, &MainWindow::currentEventChanged);
    wire(26, ui->tableAlarmsC->selectionModel(), current, this, &MainWindow::currentAlarmCChanged);
    wire(27, ui->tableAlarmsT->selectionModel(), current, this, &MainWindow::currentAlarmTChanged);
    wire(28, ui->treeDevices->selectionModel(), current, this, &MainWindow::treeDevChanged);
    wire(29, ui->tableEvents->model(), &QAbstractItemModel::rowsInserted, ui->tableEvents,
         &QAbstractItemView::scrollToBottom);
    wire(30, ui->tableAlarmsC->model(), &QAbstractItemModel::rowsInserted, ui->tableAlarmsC,
         &QAbstractItemView::scrollToBottom);
    wire(31, ui->tableAlarmsT->model(), &QAbstractItemModel::rowsInserted, ui->tableAlarmsT,
         &QAbstractItemView::scrollToBottom);
    wire(32, ui->tabWidget, &QTabWidget::currentChanged, this, &MainWindow::currentTabChanged);
    // The table of all events gets no scrolling connection in this method, unlike the three tables
    // above; the handler of its check box is called with the present state instead.
    on_checkBoxAutoScrolAllEvents_toggled(ui->checkBoxAutoScrolAllEvents->isChecked());
    wire(33, eventsFilter, &bmEventsProxy::signalPercentDone, ui->filterProgress, &QProgressBar::setValue);
    ui->filterProgress->hide();
    filterActive = false;
    updateEventsStatistics();
    wire(34, eventsTabSource, &VadazSEvents::signalUpdateEvents, this, &MainWindow::updateEventsStatistics);
}

// Groups the cached records by server. Numbers of a fixed three digits sort by name as they do by
// value, so each server's list ascends: PKU001-002.bin, PKU001-010.bin and PKU003-001.bin give 1
// with 2 and 10, and 3 with 1.
QMap<quint8, QList<quint8>> MainWindow::cachedConsoles()
{
    QMap<quint8, QList<quint8>> cached;
    const QStringList files = QDir(cacheBaseDir()).entryList({cachedRecordPattern}, QDir::Files, QDir::Name);
    for (const QString &file : files) {
        const quint8 server = cacheNumber(file, 3);
        const quint8 number = cacheNumber(file, 7);
        if (server != 0 && number != 0)
            cached[server].append(number);
    }
    return cached;
}

void MainWindow::enterCachedConsoles()
{
    // Only the copies open here (journals and measurement folders, the cheap part): the links fetch
    // into them from the login on, while this thread builds the window and loads the records.
    const QMap<quint8, QList<quint8>> cached = cachedConsoles();
    for (auto it = cached.cbegin(); it != cached.cend(); ++it) {
        // Consoles of a server that is not on the list are passed over here, without being
        // removed; loadCachedConsoles decides about them.
        if (!serverList.hosts().contains(it.key()))
            continue;
        // The key holds the server in the high byte and the console in the low one: server 2 and
        // console 5 give 0x0205. The returned console is not needed; the call is made for the
        // entry in the registry.
        for (const quint8 number : it.value())
            consoles->getPKU(quint16(quint16(it.key()) << 8 | number));
    }
}

// Loads the records of listed servers and removes those of servers no longer on the list. With
// server 1 listed and the consoles 1/2 and 3/1 cached, 0x0102 is loaded and 0x0301 removed. Runs
// before slotUpdateCPKU is connected, so the grids are not rebuilt for each console.
void MainWindow::loadCachedConsoles()
{
    const QMap<quint8, QList<quint8>> cached = cachedConsoles();
    for (auto it = cached.cbegin(); it != cached.cend(); ++it) {
        const bool listed = serverList.hosts().contains(it.key());
        // An unreadable list is no one's choice: nothing cached goes for it.
        if (!listed && serverList.isUnreadable())
            continue;
        for (const quint8 number : it.value()) {
            const quint16 key = quint16(quint16(it.key()) << 8 | number);
            if (listed)
                consoles->loadPKU(key);
            else
                consoles->removePKU(key);
        }
    }
}

// Gives the plan folders in the saved order, followed by those the settings do not know, sorted by
// name. A saved plan without a folder and a repeated one drop out: folders A, B, C with the saved
// order C, X, C, A give C, A, B.
QStringList MainWindow::planOrder() const
{
    QStringList folders;
    for (const QString &folder :
         QDir(cacheBaseDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (isPlanUid(folder))
            folders.append(folder);
    }
    QStringList order;
    // beginReadArray moves the settings into the array's group until endArray. Leaving the loop by
    // a return would keep them there, and loadCachedPlans would then look for the scales under the
    // wrong path.
    const int saved = layout->beginReadArray(QStringLiteral("MapsEvents"));
    for (int i = 0; i < saved; ++i) {
        layout->setArrayIndex(i);
        const QString uid = layout->value(QStringLiteral("uid")).toString();
        if (folders.contains(uid) && !order.contains(uid))
            order.append(uid);
    }
    layout->endArray();
    for (const QString &folder : std::as_const(folders))
        if (!order.contains(folder))
            order.append(folder);
    return order;
}

// Hands the plans their registry, tabs and display options first, and then adds the plans one by
// one in the order of planOrder. Afterwards, unless the server list was unreadable, each plan is
// rid of the consoles whose server is no longer listed.
void MainWindow::loadCachedPlans()
{
    const QStringList order = planOrder();
    plans->setRegistry(consoles);
    plans->setTabWidgets(ui->tabWidgetView, ui->tabWidgetViewAlarm);
    plans->setPlanNames(&planNames);
    planNames.clear();
    plans->setServerNames(&serverList.names());
    plans->connectTabs(ui->onlyTwoPlans->isChecked());
    plans->setDoubleClickMode(ui->cBoxPlanDouble->isChecked());
    plans->rebuildTabs(ui->checkBoxDoubleTabs->isChecked());
    plans->setFireTestMenu(ui->checkBoxFireTest->isChecked());

    const bool purge = !serverList.isUnreadable();
    for (const QString &uid : order) {
        const double scale =
            layout->value(QStringLiteral("%1/%2").arg(QStringLiteral("MapsScale"), uid), 0).toDouble();
        plans->addPlan(uid, scale);
        // With an unreadable server list every server would look removed, so the plans stay as
        // they are, even one that got no scene.
        if (!purge)
            continue;
        // A plan for which addPlan produced no scene has nothing to show and is removed here.
        const QPointer<bmScene> scene = plans->scenes().value(uid);
        if (!scene) {
            plans->removePlan(uid);
            continue;
        }
        // Only a plan this start emptied goes; one that never held a console stays for its server.
        const QList<quint16> keys = scene->pkuItems().keys();
        bool removed = false;
        for (const quint16 key : keys) {
            // The high byte of the key is the server: 0x0301 belongs to server 3.
            if (!serverList.hosts().contains(quint8(key >> 8))) {
                scene->removePKU(key);
                removed = true;
            }
        }
        if (removed && scene->pkuItems().isEmpty())
            plans->removePlan(uid);
    }
}

void MainWindow::openLinks()
{
    // Nothing here waits for the window's files. The links get the registry, and with it the copies,
    // at once: the cached consoles' copies are entered next (enterCachedConsoles), and each link's
    // worker asks for their stamps as its login ends, so the copy catches up while this thread still
    // builds the window and loads the records. A console's journals are written by the worker and its
    // record by this thread; the merged indexes take in what the journals hold when a loaded console
    // registers them.
    for (auto it = serverList.hosts().cbegin(); it != serverList.hosts().cend(); ++it) {
        const quint8 index = it.key();
        auto *link = new VadazClient(this);
        link->setServer(index, serverList.names().value(index));
        link->setPlanTabs(plans);
        link->setReaderExclusions(&photoReaderTree.excludedReaders());
        if (workstationInfo)
            link->setWorkstation(workstationInfo);
        // Without a digest no operator is authorised at this point, but the link is opened all the
        // same.
        if (!serverList.autoLoginDigest().isEmpty())
            link->authorizeOperator(serverList.autoLoginDigest());
        clients.insert(index, link);
        link->setRegistry(consoles);
        link->setServerSecret(serverList.passwords().value(index));
        link->setAlarmSounds(&alarmSounds);
        // The copy is kept, the workstation logged in and an alarm sounds whatever holds up this thread
        // (the window's start, the display's server).
        link->runInThread();
        // A name not resolved yet leaves a null address: the attempts fail until lookedUp has one.
        link->setPeer(resolvedAddresses.value(index), serverList.ports().value(index, 0));
        // Comes last, when the link has its registry, secret, sounds and peer; the first attempt
        // would otherwise run with some of them unset.
        link->reConnect();
    }
}

// Joins the links that openLinks has already started to the window and to the loaded consoles. It
// has to run after loadCachedConsoles, or the consoles from the cache would not get their link
// here, and after createModels, which makes the two alarm filters.
void MainWindow::wireLinks()
{
    for (auto it = clients.cbegin(); it != clients.cend(); ++it) {
        const quint8 index = it.key();
        VadazClient *link = it.value();
        for (const char number : consoles->consolesOfServers().value(index)) {
            // The numbers are kept as char, which is negative above 127 where char is signed. The
            // cast to quint8 stops the sign from spreading into the server byte: console 200 of
            // server 1 gives 0x01C8, not 0xFFC8.
            if (VadazPKU *console = consoles->console(quint16(quint16(index) << 8 | quint8(number))))
                console->setServerLink(link);
        }
        wire(35, link, &VadazClient::signalAlarm, this, &MainWindow::playSoundDisconnect);
        wire(36, link, &VadazClient::signalCurrentDateTime, this, &MainWindow::slotCurrentDateTime);
        wire(37, link, &VadazClient::signalUpdateRS, this, &MainWindow::slotUpdateRS);
        wire(38, link, &VadazClient::signalChangedConnection, this, &MainWindow::slotChangedConnection);
        wire(39, link, &VadazClient::signalSetAlamsReasonMeasure, this, &MainWindow::updateJournalAlarms);
        // Both filters are re-evaluated on the same signal, because an alarm that becomes treated
        // has to leave one table and appear in the other.
        wire(40, link, &VadazClient::signalSetAlamsTreated, currentAlarmsFilter, &bmAlarmsProxy::invalidate);
        wire(41, link, &VadazClient::signalSetAlamsTreated, treatedAlarmsFilter, &bmAlarmsProxy::invalidate);
        wire(42, link, &VadazClient::signalKey, this, &MainWindow::slotKey);
        wire(43, link, &VadazClient::signalUpdatePhoto, &photoModel, &bmPhoto::slotUpdatePhoto);
        wire(50, link, &VadazClient::signalCommandRefused, this, &MainWindow::slotCommandRefused);
    }
}

// A tree that already has a registry is left alone, connections 44 and 45 included. Otherwise the
// tree is filled once by a direct call, as the cached consoles were loaded before connection 44
// existed.
void MainWindow::bindDeviceTree()
{
    if (deviceTree.registry())
        return;
    deviceTree.setClients(&clients);
    deviceTree.setRegistry(consoles);
    deviceTree.slotlUpdateCPKU();
    wire(44, consoles, &VadazCPKU::signalUpdateCPKU, &deviceTree, &bmDevice::slotlUpdateCPKU);
    for (VadazClient *link : std::as_const(clients))
        wire(45, link, &VadazClient::signalChangedConnection, &deviceTree, &bmDevice::slotChangedConnection);
}

void MainWindow::finishViews()
{
    ui->treeDevices->expandAll();
    ui->operatorPwd->setFocus();
    const quint8 colours = quint8(qMax(0, ui->comboBoxEColor->currentIndex()));
    eventsTabModel->setColorMode(colours);
    dutyTabModel->setColorMode(colours);
    // The two filters share their source; this flag alone decides which alarms each lets through
    // here. They are invalidated after it is set, so the rows are chosen again by it.
    currentAlarmsFilter->setShowTreated(false);
    treatedAlarmsFilter->setShowTreated(true);
    currentAlarmsFilter->invalidate();
    treatedAlarmsFilter->invalidate();
    // Each delayed call dies with its receiver, which a second restart may delete first.
    QTimer::singleShot(1000, currentAlarmsFilter, &QSortFilterProxyModel::invalidate);
    QTimer::singleShot(1000, treatedAlarmsFilter, &QSortFilterProxyModel::invalidate);
    // One second after the filters are run again, so the tables scroll to the end of the refreshed
    // lists and not of the earlier ones.
    QTimer::singleShot(2000, ui->tableAlarmsC, &QAbstractItemView::scrollToBottom);
    QTimer::singleShot(2000, ui->tableAlarmsT, &QAbstractItemView::scrollToBottom);
    ui->tableEvents->scrollToBottom();
}

void MainWindow::startScripts()
{
    wire(48, &script, &VadazScript::signalPlayWav, &sound, &PlaySound::play);
    wire(49, &script, &VadazScript::signalTextToSpech, &speechQueue, &TextToSpeech::say);
    // Connections 50 to 59 are the script object's own, checked there.
    script.setConsoles(consoles);
    // The script object outlives a restart, so scripts of the previous start may still run; they
    // are stopped before the start folder is run, or both sets would work side by side.
    script.stopScripts();
    if (script.consoles())
        script.runFolder(VadazScript::autoRunFolder());
}

// Starts a lookup for each named server that is neither connected nor already being looked up.
// With 1, 2 and 3 named, 1 connected and 2 pending, only 3 is asked for. Calling it again is
// therefore harmless: no server gets two lookups at a time.
void MainWindow::startHostLookups()
{
    const QList<quint8> looking = pendingLookups.values();
    for (const quint8 server : std::as_const(namedServers)) {
        if (connectedNamedServers.contains(server) || looking.contains(server))
            continue;
        const int id = QHostInfo::lookupHost(serverList.hosts().value(server), this, &MainWindow::lookedUp);
        pendingLookups.insert(id, server);
    }
}

// Takes the answer of one lookup started by startHostLookups. Answers may come in any order, so
// the lookup's number, not the host name, leads back to the server. A failure, an empty list or a
// number no longer pending leaves the known address as it was.
void MainWindow::lookedUp(const QHostInfo &info)
{
    const int id = info.lookupId();
    if (info.error() == QHostInfo::NoError && pendingLookups.contains(id) && !info.addresses().isEmpty()) {
        // The server listens on IPv4: a name's IPv4 address before its IPv6 one.
        const QList<QHostAddress> addresses = info.addresses();
        QHostAddress address = addresses.constFirst();
        // The first address is the fallback when no IPv4 one is in the list: IPv6 then IPv4 gives
        // the IPv4 address, and IPv6 alone gives that one.
        for (const QHostAddress &candidate : addresses) {
            if (candidate.protocol() == QAbstractSocket::IPv4Protocol) {
                address = candidate;
                break;
            }
        }
        const quint8 server = pendingLookups.value(id);
        // A lookup that confirms the known address does not touch the link; only a changed one is
        // stored and passed on.
        if (resolvedAddresses.value(server) != address) {
            resolvedAddresses.insert(server, address);
            // The open connection stays; the link's next attempt takes the new address.
            if (VadazClient *link = clients.value(server))
                link->setPeer(address, serverList.ports().value(server, 0));
        }
    }
    // Done after a failure as well: while the number stays in pendingLookups, startHostLookups
    // takes the server for one still being looked up and would not ask again.
    QHostInfo::abortHostLookup(id);
    pendingLookups.remove(id);
}
