/*
 * Drives the main window for a test: the constructor points the application's data folder at a
 * temporary or given folder, open() builds the window, and the accessors find its tables and
 * buttons by object name. open() must succeed before any accessor is used, because they go through
 * the window pointer unchecked. Cells are found by the text in a row's key column, and the waits
 * spin the event loop so the window's work goes on meanwhile.
 */
#include "PassWindowRig.h"

#include "AppPaths.h"
#include "BmKEY.h"
#include "BmKeyProxy.h"
#include "ControllerFixtures.h"
#include "WindowFixture.h"

#include <QDir>
#include <QEventLoop>
#include <QGroupBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

namespace {

// Gives an invalid index when there is no model or no matching row. The index belongs to the model
// passed in, so one from the key table is the proxy's and must be mapped before use with
// keyModel().
QModelIndex cellInRow(const QAbstractItemModel *model, int keyColumn, const QString &key, int column)
{
    if (!model)
        return QModelIndex();
    const QModelIndexList found =
        model->match(model->index(0, keyColumn), Qt::DisplayRole, key, 1, Qt::MatchExactly);
    return found.isEmpty() ? QModelIndex() : model->index(found.first().row(), column);
}

} // namespace

PassWindowRig::PassWindowRig(const QString &programFolder)
    : folder(programFolder.isEmpty() ? dir.path() : programFolder)
{
    AppPaths::setDataDir(folder);
}

PassWindowRig::~PassWindowRig()
{
    // Members are destroyed in reverse order of declaration, which would remove the temporary
    // folder before the window; closing here ends the window first.
    close();
}

QString PassWindowRig::path(const QString &relative) const
{
    return QDir(folder).filePath(relative);
}

void PassWindowRig::open()
{
    close();
    window = WindowFixture::openWindow();
    // A failure returns from open() alone: the caller runs on with a null window.
    QVERIFY(window);
    window->setLinkTimings(ControllerFixtures::quickTimings());
}

void PassWindowRig::close()
{
    window.reset();
}

QTableView *PassWindowRig::devices() const
{
    return child<QTableView>(QStringLiteral("tViewDev"));
}

QTableView *PassWindowRig::keys() const
{
    return child<QTableView>(QStringLiteral("tViewKey"));
}

QTableView *PassWindowRig::groups() const
{
    return child<QTableView>(QStringLiteral("tViewGroup"));
}

BmKEY *PassWindowRig::keyModel() const
{
    const auto *proxy = qobject_cast<const BmKeyProxy *>(keys()->model());
    return proxy ? qobject_cast<BmKEY *>(proxy->sourceModel()) : nullptr;
}

QModelIndex PassWindowRig::deviceCell(quint8 address, int column) const
{
    return cellInRow(devices()->model(), 0, QString::number(address), column);
}

bool PassWindowRig::editDevice(quint8 address, int column, const QString &text) const
{
    const bool accepted = devices()->model()->setData(deviceCell(address, column), text);
    QCoreApplication::processEvents();
    return accepted;
}

QString PassWindowRig::deviceText(quint8 address, int column) const
{
    return deviceCell(address, column).data().toString();
}

int PassWindowRig::columnTitled(const QTableView *view, const QString &title)
{
    const QAbstractItemModel *model = view->model();
    for (int c = 0; model && c < model->columnCount(); ++c) {
        if (model->headerData(c, Qt::Horizontal).toString() == title)
            return c;
    }
    return -1;
}

QModelIndex PassWindowRig::keyCell(const QByteArray &code, int column) const
{
    return cellInRow(keys()->model(), BmKEY::KeyColumn, QString::fromLatin1(code), column);
}

QModelIndex PassWindowRig::groupCell(const QString &group, int column) const
{
    return cellInRow(groups()->model(), 0, group, column);
}

void PassWindowRig::clickButton(const QString &name) const
{
    QPushButton *button = child<QPushButton>(name);
    QVERIFY2(button, qPrintable(name));
    QTest::mouseClick(button, Qt::LeftButton);
}

// The condition is called repeatedly, so it must bear being evaluated many times.
bool PassWindowRig::waitFor(const std::function<bool()> &condition, int timeoutMs, int pollMs)
{
    if (condition())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(pollMs);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    // With the loop as receiver, a timeout still pending when the condition holds early dies with
    // the loop.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    // Asked afresh, since the loop ends alike on success and on timeout.
    return condition();
}

// A running search is recognised by its button's caption, not by a disabled state.
bool PassWindowRig::idle() const
{
    return child<QPushButton>(QStringLiteral("btnReadDevKey"))->isEnabled() &&
           child<QPushButton>(QStringLiteral("btnSyncDevKey"))->isEnabled() &&
           child<QGroupBox>(QStringLiteral("groupBoxDev"))->isEnabled() &&
           child<QPushButton>(QStringLiteral("btnRsFindDev"))->text() == QStringLiteral("Поиск приборов");
}

bool PassWindowRig::waitIdle(int timeoutMs) const
{
    // A moment more, so that nothing that follows the end goes unseen.
    const bool ended = waitFor([this] { return idle(); }, timeoutMs);
    QTest::qWait(30);
    // Work that starts again during the extra 30 ms makes the result false.
    return ended && idle();
}
