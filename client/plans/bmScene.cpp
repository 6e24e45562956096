// The plan scene's life: its consoles' items, its name and picture, and the value requests.

#include "bmScene.h"

#include "BinData.h"
#include "Logging.h"
#include "PKUItem.h"
#include "PlanPaths.h"
#include "VadazCPKU.h"
#include "VadazPKU.h"

#include <QFile>
#include <QGraphicsPixmapItem>
#include <QImageReader>
#include <QTextStream>

bmScene::bmScene(QObject *parent) : QGraphicsScene(parent) {}

// The holders are also QObject children of the scene. Deleting one here takes it off the child
// list, so the base destructor does not delete it a second time.
bmScene::~bmScene()
{
    // Before the scene's items go: each console's holder removes and deletes its own items.
    qDeleteAll(consoles);
    consoles.clear();
}

// Once a uid is stored, further calls return at once, as connecting again would run each slot
// twice per signal. A null registry still stores the uid, so a later call cannot add the
// connections.
void bmScene::init(const QString &planUid, VadazCPKU *consoles)
{
    if (!uid.isEmpty())
        return;
    uid = planUid;
    registry = consoles;
    if (!consoles)
        return;
    connect(consoles, &VadazCPKU::signalUpdateSh, this, &bmScene::slotUpdateSh);
    // Exits and relays share kind 1, hence one slot for both signals.
    connect(consoles, &VadazCPKU::signalUpdateEx, this, &bmScene::slotUpdateRl);
    connect(consoles, &VadazCPKU::signalUpdateRl, this, &bmScene::slotUpdateRl);
    connect(consoles, &VadazCPKU::signalUpdateRd, this, &bmScene::slotUpdateRd);
    connect(consoles, &VadazCPKU::signalUpdatePart, this, &bmScene::slotUpdatePart);
    connect(consoles, &VadazCPKU::signalUpdateDeviceState, this, &bmScene::slotUpdateDev);
    connect(consoles, &VadazCPKU::signalUpdateADCV, this, &bmScene::slotUpdateADCV);
    connect(consoles, qOverload<ushort, ushort, uchar>(&VadazCPKU::signalUpdateADC), this,
            &bmScene::slotUpdateADC);
}

void bmScene::loadPKU(ushort key)
{
    // A reference into the map: a new key inserts null, which the assignment below replaces. A
    // reload keeps the holder and with it the request sets.
    PKUItem *&holder = consoles[key];
    if (holder)
        holder->clear();
    else
        holder = new PKUItem(this, key);

    // A console without a file shows no items; only a file that is there and does not read is worth a
    // line in the log.
    const QString path = planItemsFile(uid, quint8(key >> 8), quint8(key & 0xFF));
    QByteArray payload;
    qint64 stamp = 0;
    if (!path.isEmpty() && QFile::exists(path) &&
        bindata::loadBinFile(path, bindata::PlanItemsFile, payload, stamp) > 0) {
        QDataStream in(payload);
        qint8 version = 0;
        in >> version;
        // The version is a single byte, which reads the same in every stream version, so the
        // stream's version can be set after it.
        if (version == PlanItemsFile::formatVersion) {
            in.setVersion(bindata::streamVersion);
            holder->clear();
            // Kinds read before a damage keep their items; the damaged kind and those after it get none.
            for (int kind = 0; kind < PKUItem::kindCount; ++kind) {
                // The kinds follow each other from 0 to 4, each as styles and then shapes, with no
                // kind number between them; the reading order alone tells the kind.
                PlanItemsFile::Styles styles;
                PlanItemsFile::Shapes shapes;
                PlanItemsFile::readStyles(in, styles);
                PlanItemsFile::readShapes(in, shapes);
                // A kind whose shapes are damaged would show its symbols at (0, 0).
                if (in.status() != QDataStream::Ok)
                    break;
                holder->loadItems(styles, shapes, kind);
            }
        }
        // Both tests are needed: an unknown version stops the reading while the stream status may
        // still be Ok.
        if (in.status() != QDataStream::Ok || version != PlanItemsFile::formatVersion)
            qCWarning(torvWarnings, "[bmScene::loadPKU] Файл элементов плана повреждён: %s",
                      qUtf8Printable(path));
    }

    // Number 0 means every unit of the kind. New items carry state 0 until these calls give them
    // their colours.
    slotUpdateSh(key, 0);
    slotUpdateRd(key, 0);
    slotUpdateRl(key, 0);
    slotUpdatePart(key, 0);
    slotUpdateDev(key, 0);
    // Later consoles do not change the server: after key 0x0203 sets 2, key 0x0301 leaves it at 2.
    if (server == 0)
        server = quint8(key >> 8);
}

void bmScene::loadPlanName()
{
    QFile file(planNameFile(uid));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream in(&file);
    // An empty file that opens does clear the name, unlike one that cannot be opened.
    name = in.readLine().left(maxNameLength);
}

// Loads the picture at the first paint that needs it. After a failed read the pointer stays null,
// so each later paint tries again. The brush takes the colour of the top left pixel, which fills
// the view around the picture.
void bmScene::drawBackground(QPainter *painter, const QRectF &rect)
{
    const QString path = planImageFile(uid);
    if (!picture && !path.isEmpty()) {
        QImageReader reader(path);
        reader.setDecideFormatFromContent(true);
        const QImage image = reader.read();
        if (!image.isNull()) {
            picture = new QGraphicsPixmapItem(QPixmap::fromImage(image));
            picture->setZValue(0);
            addItem(picture);
            setBackgroundBrush(QBrush(QColor(image.pixel(0, 0)), Qt::SolidPattern));
        }
    }
    QGraphicsScene::drawBackground(painter, rect);
}

// The background brush keeps the old picture's colour until another picture loads.
void bmScene::dropBackground()
{
    if (!picture)
        return;
    removeItem(picture);
    delete picture;
    picture = nullptr;
}

void bmScene::requestValues()
{
    if (!registry)
        return;
    for (auto it = consoles.cbegin(); it != consoles.cend(); ++it) {
        VadazPKU *console = registry->console(it.key());
        if (!console)
            continue;
        const PKUItem *holder = it.value();
        // Each set goes out under its own request kind: a console with measured and dust zones
        // gets two calls, kinds 0 and 10.
        const std::pair<const QSet<quint16> *, quint8> requests[] = {{&holder->adcUnits, 0},
                                                                      {&holder->counterUnits, 7},
                                                                      {&holder->intervalUnits, 8},
                                                                      {&holder->dustUnits, 10}};
        for (const auto &[units, kind] : requests) {
            if (!units->isEmpty())
                console->requestADC(*units, kind);
        }
    }
}

void bmScene::removePKU(ushort key)
{
    // An unknown key yields null, and only the file is then removed.
    if (PKUItem *holder = consoles.take(key))
        delete holder;
    const QString path = planItemsFile(uid, quint8(key >> 8), quint8(key & 0xFF));
    if (!path.isEmpty() && QFile::exists(path) && !QFile::remove(path))
        qCWarning(torvWarnings, "[bmScene::removePKU] Файл не удалён: %s", qUtf8Printable(path));
}
