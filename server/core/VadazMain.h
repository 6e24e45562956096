#pragma once

#include <QObject>

// The server core object. Its constructor performs the server's start-up in a fixed order; its
// destructor takes the server down again. There is no other entry into the server.
class VadazMain : public QObject
{
    Q_OBJECT
public:
    explicit VadazMain(QObject *parent = nullptr);
    ~VadazMain() override;

    static constexpr const char *applicationVersion = "2.15.3";
    static constexpr const char *organisation = "Torv";

private:
    void loadStaticTables();
};
