// Which controllers a read or write of the devices page covers, and what a write keeps while a link
// works on it: the program each table was sent from, and where a write that ended early stopped.

#include "DataKeys.h"
#include "DeviceTargets.h"
#include "KeyCode.h"
#include "KeyWriteBatch.h"
#include "SkdMessage.h"

#include <QTest>

#include <memory>

class TestDeviceWrites : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void readTargets();
    void writeTargets_data();
    void writeTargets();
    void sentProgramIsTheOneSent();
    void stoppedAt_data();
    void stoppedAt();

private:
    std::vector<std::unique_ptr<DataKeys>> owned;
    QMap<quint8, DataKeys *> stores;
};

void TestDeviceWrites::init()
{
    owned.clear();
    stores.clear();
    // 2 and 9 need a write, 5 holds what the program wants.
    for (const quint8 address : {2, 5, 9}) {
        owned.push_back(std::make_unique<DataKeys>(address));
        stores.insert(address, owned.back().get());
    }
    stores[2]->addKey("12", 1);
    stores[2]->compare();
    QVERIFY(stores[5]->loadDevice(SkdMessage::DeviceKeyList().encode()));
    stores[9]->addKey("34", 2);
    stores[9]->compare();
}

void TestDeviceWrites::readTargets()
{
    QCOMPARE(DeviceTargets::forRead({9, 2}, {2, 5, 9}), QList<quint8>({9, 2}));
    QCOMPARE(DeviceTargets::forRead({}, {2, 5, 9}), QList<quint8>({2, 5, 9}));
    QVERIFY(DeviceTargets::forRead({}, {}).isEmpty());
}

void TestDeviceWrites::writeTargets_data()
{
    QTest::addColumn<QList<quint8>>("selected");
    QTest::addColumn<QList<quint8>>("addresses");
    QTest::addColumn<QList<quint8>>("withoutStore");
    QTest::newRow("nothing selected: those needing a write")
        << QList<quint8>{} << QList<quint8>{2, 9} << QList<quint8>{};
    QTest::newRow("selected, in sync or not")
        << QList<quint8>{5, 2} << QList<quint8>{5, 2} << QList<quint8>{};
    // Selected controllers without keys in the program are named, not replaced by the others.
    QTest::newRow("selected without store") << QList<quint8>{7} << QList<quint8>{} << QList<quint8>{7};
    QTest::newRow("selected, one without store")
        << QList<quint8>{5, 7} << QList<quint8>{5} << QList<quint8>{7};
}

void TestDeviceWrites::writeTargets()
{
    QFETCH(QList<quint8>, selected);
    QFETCH(QList<quint8>, addresses);
    QFETCH(QList<quint8>, withoutStore);
    const DeviceTargets::Write write = DeviceTargets::forWrite(selected, {2, 5, 7, 9}, stores);
    QCOMPARE(write.addresses, addresses);
    QCOMPARE(write.withoutStore, withoutStore);
}

void TestDeviceWrites::sentProgramIsTheOneSent()
{
    KeyWriteBatch batch = KeyWriteBatch::build({9, 3, 2}, stores);
    QCOMPARE(batch.addresses(), QList<quint8>({9, 2}));
    QCOMPARE(batch.tables().size(), 2);
    const QByteArray sent = stores[9]->programList();
    QCOMPARE(batch.sentProgram(9), sent);
    QVERIFY(batch.sentProgram(3).isEmpty());

    // An edit during the write, then anything that lays the program out again (saving the keys):
    // the store's program list now tells the edit, the batch still what the controller received.
    stores[9]->addKey("56", 3);
    stores[9]->buildSlotOrder();
    QVERIFY(stores[9]->programList() != sent);
    QCOMPARE(batch.sentProgram(9), sent);
    const auto list = SkdMessage::DeviceKeyList::decode(batch.sentProgram(9));
    QVERIFY(list);
    QCOMPARE(list->codes, QList<QByteArray>({keyCodeBytes("34")}));
}

void TestDeviceWrites::stoppedAt_data()
{
    QTest::addColumn<QList<quint8>>("completed");
    QTest::addColumn<int>("stopped"); // -1: none
    QTest::newRow("all completed") << QList<quint8>{2, 5, 9} << -1;
    QTest::newRow("ended at the first") << QList<quint8>{} << 2;
    QTest::newRow("ended at the second") << QList<quint8>{2} << 5;
    // Completions out of order (a repeated or stray one counts once).
    QTest::newRow("last completed, second not") << QList<quint8>{2, 9, 9} << 5;
}

void TestDeviceWrites::stoppedAt()
{
    QFETCH(QList<quint8>, completed);
    QFETCH(int, stopped);
    KeyWriteBatch batch = KeyWriteBatch::build({2, 5, 9}, stores);
    for (const quint8 address : completed)
        batch.completed(address);
    const std::optional<quint8> at = batch.stoppedAt();
    QCOMPARE(at ? int(*at) : -1, stopped);
}

QTEST_GUILESS_MAIN(TestDeviceWrites)
#include "tst_devicewrites.moc"
