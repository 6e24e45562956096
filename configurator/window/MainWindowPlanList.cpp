// The main window's plan list: adding, removing and moving plans, their pictures and names, zoom, the
// scale and angle of new symbols, and writing every plan to the program folder.

#include "MainWindow.h"

#include "ui_MainWindow.h"

#include "Dialogs.h"
#include "EditorSensorItem.h"
#include "FileErrorText.h"
#include "PlanView.h"
#include "WholeFile.h"
#include "bmScene.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsPixmapItem>
#include <QGraphicsView>
#include <QSettings>

using TorvSetup::bmScene;
using TorvSetup::PlanView;

namespace {

// The zoom buttons' scales.
constexpr qreal middleZoom = 1.5;
constexpr qreal largeZoom = 2.0;

// What could not be written or removed, in the voice of the data-file writer's line: "Файл не сохранён
// (<reason>): <path>". Each helper appends its failure to failed and returns false.
QString notSaved(const QString &path, const QString &reason)
{
    return QStringLiteral("Файл не сохранён (%1): %2").arg(reason, path);
}

// Writes a whole file through a temporary one, so that a failed write keeps the old file.
bool writeWhole(const QString &path, const QByteArray &bytes, QStringList &failed)
{
    QString reason;
    if (WholeFile::write(path, bytes, &reason) == WholeFile::Outcome::Saved)
        return true;
    failed.append(notSaved(path, reason));
    return false;
}

bool writePicture(const QString &path, const QPixmap &picture, QStringList &failed)
{
    QString reason;
    const auto png = [&picture](QIODevice &out) { return picture.save(&out, "PNG"); };
    if (WholeFile::write(path, png, &reason) == WholeFile::Outcome::Saved)
        return true;
    failed.append(notSaved(path, reason.isEmpty() ? QStringLiteral("изображение не записано") : reason));
    return false;
}

bool removeIfThere(const QString &path, QStringList &failed)
{
    QFile file(path);
    if (!file.exists() || file.remove())
        return true;
    failed.append(QStringLiteral("Файл не удалён (%1): %2").arg(fileErrorText(file.errorString()), path));
    return false;
}

} // namespace

void MainWindow::setPlanClock(PlanUids::Clock clock)
{
    planUids.setClock(std::move(clock));
}

QString MainWindow::newPlanUid() const
{
    // Neither a plan of this session (a removed one keeps its folder until the save) nor a folder of
    // "Base" may be given the uid again: the two plans would write one folder.
    return planUids.next([this](const QString &uid) {
        for (const bmScene *scene : planScenes) {
            if (scene->uid == uid)
                return true;
        }
        return QFileInfo::exists(bmScene::planDir(uid));
    });
}

void MainWindow::on_addPlan_clicked()
{
    const int n = int(planViews.size());
    if (n >= maxPlans)
        return;
    const QString uid = newPlanUid();
    if (uid.isEmpty()) {
        qCritical("[MainWindow::on_addPlan_clicked] Нет свободного имени каталога плана.");
        return;
    }
    const QString name = QStringLiteral("План %1").arg(n);
    appendPlan(uid)->name = name;

    planNameModel.insertRows(n, 1);
    const QModelIndex row = planNameModel.index(n);
    planNameModel.setData(row, name, Qt::EditRole);
    ui->listView->setCurrentIndex(row);
    ui->listView->edit(row);

    ui->tabWidgetView->insertTab(n, planViews.last(), name);
    ui->tabWidgetView->setCurrentIndex(n);
    enableSaveScene();
}

bmScene *MainWindow::appendPlan(const QString &uid)
{
    auto *view = new PlanView(this);
    view->setDragMode(QGraphicsView::RubberBandDrag);
    view->setRubberBandSelectionMode(Qt::ContainsItemShape);
    auto *scene = new bmScene(uid, this);
    connectPlan(scene);
    planScenes.insert(scene);
    view->setScene(scene);
    planViews.append(view);
    return scene;
}

void MainWindow::connectPlan(bmScene *scene)
{
    connect(scene, &bmScene::signalUpdateNum, this, &MainWindow::slotUpdateNum);
    connect(scene, &bmScene::signalChangStateNum, this, &MainWindow::slotChangStateNum);
    connect(scene, &QGraphicsScene::selectionChanged, this, &MainWindow::enableSaveScene);
}

void MainWindow::on_removePlan_clicked()
{
    const int row = ui->listView->currentIndex().row();
    if (row < 0 || row >= planViews.size())
        return;
    planNameModel.removeRows(row, 1);
    ui->tabWidgetView->removeTab(row);
    // The scene stays known: the next save deletes its files.
    delete planViews.takeAt(row);
    // Its units stand on one plan less.
    recountPlacements();
    enableSaveScene();
    // The workstation file names the plans that exist.
    enableSaveLoadARM();
}

void MainWindow::on_upPlan_clicked()
{
    const int row = ui->listView->currentIndex().row();
    if (row < 1 || row >= planViews.size())
        return;
    swapPlans(row - 1);
}

void MainWindow::on_downPlan_clicked()
{
    const int row = ui->listView->currentIndex().row();
    if (row < 0 || row + 1 >= planViews.size())
        return;
    swapPlans(row);
}

void MainWindow::swapPlans(int first)
{
    const int second = first + 1;
    planViews.swapItemsAt(first, second);
    QStringList names = planNameModel.stringList();
    names.swapItemsAt(first, second);
    planNameModel.setStringList(names);
    ui->listView->setCurrentIndex(planNameModel.index(first));
    ui->tabWidgetView->removeTab(second);
    ui->tabWidgetView->removeTab(first);
    ui->tabWidgetView->insertTab(first, planViews.at(first), names.at(first));
    ui->tabWidgetView->insertTab(second, planViews.at(second), names.at(second));
    ui->tabWidgetView->setCurrentIndex(first);
    enableSaveScene();
}

void MainWindow::on_buttonLoadImage_clicked()
{
    bmScene *scene = planScene(ui->listView->currentIndex().row());
    if (!scene)
        return;
    const QString file = Dialogs::openFileName(nullptr, QStringLiteral("Загрузить файл изображения плана."));
    if (file.isEmpty())
        return;
    if (!QFileInfo::exists(file)) {
        Dialogs::warning(nullptr, QStringLiteral("Не удалось открыть файл"),
                         QStringLiteral("Файл \"%1\" не существует.").arg(file));
        return;
    }
    QString reason;
    if (scene->loadImage(file, &reason)) {
        Dialogs::information(nullptr, QStringLiteral("Файл загружен"),
                             QStringLiteral("Файл \"%1\" загружен.").arg(file));
        enableSaveScene();
    } else {
        // The installer's choice, not a failure of the program: the log says it as information.
        qInfo("[MainWindow::on_buttonLoadImage_clicked] Изображение плана не загружено (%s): %s",
              qUtf8Printable(reason), qUtf8Printable(file));
        Dialogs::warning(nullptr, QStringLiteral("Не удалось загрузить файл"),
                         QStringLiteral("Не удалось загрузить файл \"%1\".\nПричина: %2.").arg(file, reason));
    }
}

void MainWindow::currentViewChanged(const QModelIndex &current, const QModelIndex &)
{
    showPlan(current.row());
}

void MainWindow::on_listView_clicked(const QModelIndex &index)
{
    showPlan(index.row());
}

void MainWindow::showPlan(int row)
{
    const bmScene *scene = planScene(row);
    if (row < 0 || !scene)
        return;
    ui->tabWidgetView->setCurrentIndex(row);
    ui->lineEditUID->setText(QStringLiteral("Каталог графического плана: %1")
                                 .arg(QDir::toNativeSeparators(QStringLiteral("Base/") + scene->uid)));
}

void MainWindow::on_tabWidgetView_currentChanged(int index)
{
    bmScene *scene = planScene(index);
    if (index < 0 || !scene || planPku == 0)
        return;
    scene->setPku(planPku);
    scene->setCurrentItem(planNumber, planKind);
}

void MainWindow::modelViewDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight)
{
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        bmScene *scene = planScene(row);
        if (!scene)
            continue;
        scene->name = planNameModel.index(row).data(Qt::EditRole).toString();
        ui->tabWidgetView->setTabText(row, scene->name);
    }
    enableSaveScene();
}

void MainWindow::zoomPlan(qreal factor)
{
    auto *view = qobject_cast<QGraphicsView *>(ui->tabWidgetView->currentWidget());
    if (!view)
        return;
    view->resetTransform();
    if (factor != 1.0)
        view->scale(factor, factor);
}

void MainWindow::on_tBtnM1_clicked()
{
    zoomPlan(1.0);
}

void MainWindow::on_tBtnM2_clicked()
{
    zoomPlan(middleZoom);
}

void MainWindow::on_tBtnM3_clicked()
{
    zoomPlan(largeZoom);
}

void MainWindow::on_spinScale_valueChanged(double value)
{
    for (bmScene *scene : std::as_const(planScenes)) {
        scene->scale = value;
        scene->angle = ui->spinAngle->value();
    }
}

void MainWindow::on_spinAngle_valueChanged(int value)
{
    for (bmScene *scene : std::as_const(planScenes)) {
        scene->scale = ui->spinScale->value();
        scene->angle = value;
    }
}

void MainWindow::on_btnSetScale_clicked()
{
    const qreal scale = ui->spinScale->value();
    const qreal angle = ui->spinAngle->value();
    bool changed = false;
    for (bmScene *scene : std::as_const(planScenes)) {
        if (!scene->pkuItems.contains(scene->currentPku))
            continue;
        const QList<QGraphicsItem *> selected = scene->selectedItems();
        for (QGraphicsItem *graphic : selected) {
            auto *glyph = dynamic_cast<SensorItem *>(graphic);
            if (!glyph)
                continue;
            QPolygonF points = glyph->polygon();
            if (points.size() < 2)
                points.append(QPointF(scale, angle));
            else
                points[1] = QPointF(scale, angle);
            glyph->setTransform(QTransform());
            glyph->setScale(1.0);
            glyph->setRotation(0);
            glyph->setPolygon(points);
            changed = true;
        }
    }
    // The symbols' new size is an edit like any other: the plans are to be saved.
    if (changed)
        enableSaveScene();
}

bool MainWindow::on_sceneSave_clicked()
{
    // Every failure is said once, in one box that lists each file with its reason.
    QStringList failed;
    QSet<bmScene *> saved;
    QSettings &config = writableConfig();
    config.beginWriteArray(QStringLiteral("Maps"), int(planViews.size()));
    for (int i = 0; i < planViews.size(); ++i) {
        bmScene *scene = planScene(i);
        if (!scene)
            continue;
        saved.insert(scene);
        config.setArrayIndex(i);
        config.setValue(QStringLiteral("uid"), scene->uid);
        savePlan(scene, failed);
    }
    config.endArray();
    config.sync();
    if (config.status() != QSettings::NoError)
        failed.append(notSaved(config.fileName(), configWriteError(config)));

    const QSet<bmScene *> known = planScenes;
    for (bmScene *scene : known) {
        if (!saved.contains(scene) && dropPlanFiles(scene, failed)) {
            disconnect(scene, nullptr, this, nullptr);
            planScenes.remove(scene);
            delete scene;
        }
    }

    if (!failed.isEmpty()) {
        // The plans stay pending: the next save (or save-all, or the close question) tries again.
        qCritical("[MainWindow::on_sceneSave_clicked] Планы сохранены не полностью:\n%s",
                  qUtf8Printable(failed.join(QLatin1Char('\n'))));
        enableSaveScene();
        return false;
    }
    ui->sceneSave->setEnabled(false);
    ui->sceneLoad->setEnabled(false);
    return true;
}

void MainWindow::savePlan(bmScene *scene, QStringList &failed)
{
    // A polygon still being drawn is finished first (kept with three corners or more).
    if (scene->placing)
        scene->setItemType(scene->placeType);
    const QString folder = bmScene::planDir(scene->uid);
    QString reason;
    if (folder.isEmpty()) {
        failed.append(
            QStringLiteral("Папка плана не создана (имя плана %1 не годится для папки)").arg(scene->uid));
        return;
    }
    if (!makeFolder(folder, &reason)) {
        failed.append(QStringLiteral("Папка плана не создана (%1): %2").arg(reason, folder));
        return;
    }
    // The picture is written only when another file replaced it, and is marked written only once it is.
    if (scene->picture && scene->imageChanged &&
        writePicture(bmScene::planImageFile(scene->uid), scene->picture->pixmap(), failed))
        scene->imageChanged = false;
    writeWhole(bmScene::planNameFile(scene->uid), scene->name.toUtf8(), failed);
    for (auto set = scene->pkuItems.cbegin(); set != scene->pkuItems.cend(); ++set) {
        if (!scene->saveItems(set.key(), &reason))
            failed.append(notSaved(
                bmScene::planItemsFile(scene->uid, quint8(set.key() >> 8), quint8(set.key())), reason));
    }
    // The files of consoles taken off the plan since the last save.
    scene->removeDroppedFiles(&failed);
}

bool MainWindow::dropPlanFiles(bmScene *scene, QStringList &failed)
{
    if (scene->picture) {
        scene->removeItem(scene->picture);
        delete scene->picture;
        scene->picture = nullptr;
    }
    bool removed = true;
    for (const QString &file : {bmScene::planImageFile(scene->uid), bmScene::planNameFile(scene->uid)}) {
        if (!file.isEmpty() && !removeIfThere(file, failed))
            removed = false;
    }
    const QList<quint16> consoles = scene->pkuItems.keys();
    for (const quint16 console : consoles)
        scene->removePku(console);
    if (!scene->removeDroppedFiles(&failed))
        removed = false;
    // A folder that still holds other files stays.
    const QString folder = bmScene::planDir(scene->uid);
    if (!folder.isEmpty() && QFileInfo::exists(folder))
        QDir().rmdir(folder);
    return removed;
}
