// The main window's SQL mode: an outside program names, in a device table, the controllers to update,
// and keeps their keys in one key table per controller; the poll reads, compares and writes each one
// and reports every task in the controller's row (0 updated, 1 to update, 2 in progress, 3 error).

#include "MainWindow.h"

#include "ui_MainWindow.h"

#include "DataKeys.h"
#include "SqlKeyRow.h"
#include "SqlNames.h"
#include "StoredPassword.h"
#include "WindowMessages.h"

#include <QSettings>
#include <QSqlRecord>
#include <QTimerEvent>

namespace {

const QString sqlEnableKey = QStringLiteral("SQL/enable");
const QString sqlTypeKey = QStringLiteral("SQL/type");
const QString sqlNameKey = QStringLiteral("SQL/name");
const QString sqlTableKey = QStringLiteral("SQL/table");
const QString sqlHostKey = QStringLiteral("SQL/host");
const QString sqlPasswordKey = QStringLiteral("SQL/password");
// The name the ODBC driver manager knows the server's driver by (not on the form).
const QString sqlOdbcDriverKey = QStringLiteral("SQL/odbcDriver");

const QString mySqlDriver = QStringLiteral("QMYSQL");
const QString postgreDriver = QStringLiteral("QPSQL");
const QString odbcDriver = QStringLiteral("QODBC");

const QString openedText = QStringLiteral("Установлена связь с базой данных.");
const QString errorStateText = QStringLiteral("Ошибка.");
const QString noDeviceText = QStringLiteral("Прибор отсутствует в программе.");
const QString noKeyTableText = QStringLiteral("Отсутствует таблица ключей");
const QString notStartedText = QStringLiteral("Операция не начата.");
const QString writeCutText = QStringLiteral("Запись ключей прервана.");
const QString notRecordedText =
    QStringLiteral("Прибор №%1 не внесён в таблицу приборов: нет связи с базой данных.");

} // namespace

MainWindow::SqlServerFields MainWindow::sqlServerFields(const QString &driver)
{
    if (driver.startsWith(postgreDriver))
        return {&portPostgre, &loginPostgre, QStringLiteral("SQL/portPostgre"),
                QStringLiteral("SQL/loginPostgre")};
    if (driver.startsWith(odbcDriver))
        return {&portODBC, &loginODBC, QStringLiteral("SQL/portODBC"), QStringLiteral("SQL/loginODBC")};
    return {&portMySQL, &loginMySQL, QStringLiteral("SQL/portMySQL"), QStringLiteral("SQL/loginMySQL")};
}

void MainWindow::restoreSqlSettings()
{
    ui->comboBoxBdType->addItem(QStringLiteral("MySQL/MariaDB"), mySqlDriver);
    ui->comboBoxBdType->addItem(QStringLiteral("PostgreSQL"), postgreDriver);
    ui->comboBoxBdType->addItem(QStringLiteral("MS SQL Server"), odbcDriver);
    ui->comboBoxBdType->setCurrentIndex(-1);

    const QList<std::pair<QString, QString>> kinds{{mySqlDriver, QStringLiteral("root")},
                                                   {postgreDriver, QStringLiteral("postgres")},
                                                   {odbcDriver, QStringLiteral("sa")}};
    for (const auto &[driver, defaultLogin] : kinds) {
        const SqlServerFields fields = sqlServerFields(driver);
        *fields.port = settings->value(fields.portKey, *fields.port).toInt();
        *fields.login = settings->value(fields.loginKey, defaultLogin).toString();
    }

    const int typeIndex = ui->comboBoxBdType->findData(settings->value(sqlTypeKey).toString());
    ui->comboBoxBdType->setCurrentIndex(typeIndex < 0 ? 0 : typeIndex);

    ui->lineEditBdName->setText(settings->value(sqlNameKey, QStringLiteral("torvpass")).toString());
    ui->lineEditBdTable->setText(settings->value(sqlTableKey, QStringLiteral("devices")).toString());
    ui->lineEditBdHost->setText(settings->value(sqlHostKey, QStringLiteral("localhost")).toString());
    ui->lineEditBdPassword->setText(
        QString::fromUtf8(decodeStoredPassword(settings->value(sqlPasswordKey).toString())));
    ui->groupBoxSQL->setChecked(settings->value(sqlEnableKey, false).toBool());
    if (ui->groupBoxSQL->isChecked())
        connectSql();
}

void MainWindow::on_comboBoxBdType_currentIndexChanged(int index)
{
    if (index < 0)
        return;
    const SqlServerFields fields = sqlServerFields(ui->comboBoxBdType->itemData(index).toString());
    ui->spinBoxBdPort->setValue(*fields.port);
    ui->lineEditBdLogin->setText(*fields.login);
}

void MainWindow::on_groupBoxSQL_clicked(bool on)
{
    // In SQL mode nobody watches the window: messages go to the logs and the form only.
    showMessageBoxes = !on;
    protectSettingsFile();
    settings->setValue(sqlEnableKey, on);
    settings->sync();
    protectSettingsFile();
    if (on)
        return;
    ui->labelBD_state->clear();
    ui->plainTextEditBdErr->clear();
    sql.close();
    if (sqlTimerId != 0) {
        killTimer(sqlTimerId);
        sqlTimerId = 0;
    }
}

void MainWindow::on_pushButtonBD_clicked()
{
    ui->labelBD_state->clear();
    ui->plainTextEditBdErr->clear();
    const QString driver = ui->comboBoxBdType->currentData().toString();
    const SqlServerFields fields = sqlServerFields(driver);
    *fields.port = ui->spinBoxBdPort->value();
    *fields.login = ui->lineEditBdLogin->text();
    protectSettingsFile();
    settings->setValue(fields.portKey, *fields.port);
    settings->setValue(fields.loginKey, *fields.login);
    settings->setValue(sqlTypeKey, driver);
    settings->setValue(sqlNameKey, ui->lineEditBdName->text());
    settings->setValue(sqlTableKey, ui->lineEditBdTable->text());
    settings->setValue(sqlHostKey, ui->lineEditBdHost->text());
    settings->setValue(sqlPasswordKey, encodeStoredPassword(ui->lineEditBdPassword->text().toUtf8()));
    settings->sync();
    protectSettingsFile();
    connectSql();
}

void MainWindow::connectSql()
{
    sql.connectDatabase(ui->comboBoxBdType->currentData().toString(), ui->lineEditBdName->text(),
                        ui->lineEditBdHost->text(), ui->spinBoxBdPort->value(), ui->lineEditBdLogin->text(),
                        ui->lineEditBdPassword->text(),
                        settings->value(sqlOdbcDriverKey, OdbcConnectionString::sqlServerDriver).toString());
}

void MainWindow::sqlError(const QString &text)
{
    ui->plainTextEditBdErr->setPlainText(text);
    ui->labelBD_state->setText(errorStateText);
}

void MainWindow::sqlOpened()
{
    ui->plainTextEditBdErr->clear();
    ui->labelBD_state->setText(openedText);
    const QString name = ui->lineEditBdTable->text();
    // The name goes into statements: a name that could change what they do is not used at all.
    if (!SqlNames::isPlainName(name)) {
        sqlError(SqlNames::refusedTableText(name));
        return;
    }
    const QStringList tables = sql.tables();
    if (!tables.contains(name) && sqlSource.createDeviceTable(name))
        sqlSource.addDev(name, 0, 0, 0, SqlSource::Updated);
    if (sqlTimerId == 0)
        sqlTimerId = startTimer(sqlPollMs, Qt::CoarseTimer);
    const QString searchKeys = SqlSource::keyTableName(name, 0);
    if (!tables.contains(searchKeys))
        sqlSource.createKeyTable(searchKeys);
}

void MainWindow::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != sqlTimerId || sqlTimerId == 0) {
        QMainWindow::timerEvent(event);
        return;
    }
    sqlPoll();
}

void MainWindow::sqlPoll()
{
    if (!sql.isOpen || sqlTask != NoSqlTask)
        return;
    // An operation of the user's (or one whose end the window has not taken yet) runs: a task started
    // now would be ended, and reported, by that operation's end.
    if (vadazDevice.isBusy() || skd.isBusy() || !ui->btnReadDevKey->isEnabled() ||
        !ui->groupBoxDev->isEnabled())
        return;
    sqlTask = SqlPolling;
    const QString name = ui->lineEditBdTable->text();
    if (SqlNames::isPlainName(name) && sql.tables().contains(name)) {
        const std::optional<QList<QSqlRecord>> rows = sqlSource.read(name);
        // Nothing in a pass makes tables: one look at the list, taken after the rows were read (a key
        // table made before its row asked for the work is in it), serves every row.
        const QStringList tables = rows ? sql.tables() : QStringList();
        // One operation per pass: the rows after it wait for a later pass.
        for (const QSqlRecord &row : rows.value_or(QList<QSqlRecord>())) {
            if (sqlUpdateRow(name, row, tables))
                break;
        }
    }
    if (sqlTask == SqlPolling)
        sqlTask = NoSqlTask;
}

bool MainWindow::sqlUpdateRow(const QString &table, const QSqlRecord &record, const QStringList &tables)
{
    SqlDeviceRow row;
    QString error;
    const bool valid = SqlDeviceRow::fromRecord(record, &row, &error);
    if (row.status != SqlSource::ToUpdate)
        return false;
    if (!valid) {
        sqlSource.setDevStatus(table, int(row.tableAddress), SqlSource::Failed, error);
        return false;
    }
    const quint8 address = quint8(row.address);
    if (address == 0) {
        sqlSource.setDevStatus(table, 0, SqlSource::InProgress);
        return sqlStart(SqlSearch, 0, [this] { return startSearch(); });
    }
    DataKeys *keys = dataKeys.value(address);
    if (!keys) {
        sqlSource.setDevStatus(table, address, SqlSource::Failed, noDeviceText);
        return false;
    }
    sqlSource.setDevStatus(table, address, SqlSource::InProgress);
    if (!keys->deviceLoaded()) {
        // What the controller holds is read first; the next pass compares and writes.
        return sqlStart(SqlRead, address, [this, address] {
            setOperationRunning(false);
            setLinkParameters();
            return startRead({address});
        });
    }
    const QString keyTable = SqlSource::keyTableName(table, address);
    if (!tables.contains(keyTable)) {
        sqlSource.setDevStatus(table, address, SqlSource::Failed, noKeyTableText);
        return false;
    }
    if (!sqlLoadKeys(keys, keyTable))
        return false;
    if (keys->needsWrite()) {
        return sqlStart(SqlWrite, address, [this, address] {
            setOperationRunning(false);
            setLinkParameters();
            return startWrite({address});
        });
    }
    sqlSource.setDevStatus(table, address, SqlSource::Updated);
    return false;
}

bool MainWindow::sqlLoadKeys(DataKeys *keys, const QString &keyTable)
{
    const QString table = ui->lineEditBdTable->text();
    const quint8 address = keys->address();
    // The whole table is read and checked before the program changes: a table that cannot be read,
    // or a row the controller cannot take, leaves the program as it was.
    QString error;
    const std::optional<QList<QSqlRecord>> records = sqlSource.read(keyTable, &error);
    if (!records) {
        sqlSource.setDevStatus(table, address, SqlSource::Failed, error);
        return false;
    }
    QList<SqlKeyRow> rows;
    for (const QSqlRecord &record : *records) {
        SqlKeyRow row;
        if (!SqlKeyRow::fromRecord(record, &row, &error)) {
            sqlSource.setDevStatus(table, address, SqlSource::Failed, error);
            return false;
        }
        rows << row;
    }
    // The table decides the keys alone: neither a key it lists nor one it dropped keeps a group that
    // would give it access again when the key list is next loaded.
    QMap<QByteArray, QString> &groups = keyModel.keyGroups;
    const qsizetype groupCount = groups.size();
    for (auto it = keys->programKeys().keyBegin(); it != keys->programKeys().keyEnd(); ++it)
        groups.remove(*it);
    keys->clearKeys();
    for (const SqlKeyRow &row : std::as_const(rows)) {
        groups.remove(row.code);
        keys->setKey(row.code, row.level, row.typeIndex, row.blocked, row.period, row.start, row.end);
    }
    if (groups.size() != groupCount)
        keyModel.saveGroups();
    keys->saveProgram();
    keys->compare();
    refreshModels();
    return true;
}

bool MainWindow::sqlStart(SqlTask task, quint8 address, const std::function<bool()> &start)
{
    sqlTask = task;
    sqlTaskAddress = address;
    if (start())
        return true;
    // A link that refuses reports its reason and its end itself (slotError, slotStop); one that
    // started nothing and said nothing leaves the row to be told here.
    if (sqlTask == task) {
        sqlTaskFailed(notStartedText);
        slotStop();
    }
    return true;
}

void MainWindow::sqlRecordDevice(quint8 address)
{
    if (!sql.isOpen) {
        // The row would be lost without a word: the log says which device the table misses.
        qCritical("%s", qUtf8Printable(notRecordedText.arg(address)));
        return;
    }
    sqlSource.setDevType(ui->lineEditBdTable->text(), address, foundTypes.value(address, 0),
                         foundVersions.value(address, 0));
}

void MainWindow::sqlTaskFailed(const QString &text)
{
    const QString table = ui->lineEditBdTable->text();
    switch (sqlTask) {
    case SqlSearch:
        sqlSource.setDevStatus(table, 0, SqlSource::Failed, text);
        break;
    case SqlRead:
    case SqlWrite:
        if (sqlTaskAddress != 0)
            sqlSource.setDevStatus(table, sqlTaskAddress, SqlSource::Failed, text);
        break;
    default:
        return;
    }
    sqlTask = NoSqlTask;
}

void MainWindow::sqlTaskEnded(bool writeCompleted)
{
    const QString table = ui->lineEditBdTable->text();
    switch (sqlTask) {
    case SqlWrite:
        // A write that ended before its controller confirmed it leaves keys of unknown state there:
        // never reported as updated.
        if (sqlTaskAddress != 0)
            sqlSource.setDevStatus(table, sqlTaskAddress,
                                   writeCompleted ? SqlSource::Updated : SqlSource::Failed,
                                   writeCompleted ? QString() : writeCutText);
        break;
    case SqlRead:
        if (sqlTaskAddress != 0)
            sqlSource.setDevStatus(table, sqlTaskAddress, SqlSource::ToUpdate);
        break;
    case SqlSearch:
        for (const quint8 address : std::as_const(foundAddresses))
            addDev(address);
        saveDeviceList();
        sqlSource.setDevStatus(table, 0, SqlSource::Updated);
        break;
    default:
        return;
    }
    sqlTask = NoSqlTask;
}
