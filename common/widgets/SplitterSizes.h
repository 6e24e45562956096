#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>

class QSettings;
class QSplitter;

// Splitter states kept in a settings file, one key per splitter, written only for the splitters that
// were shown. A splitter on a page that was never shown has never been given its size: its panes are
// squeezed into a widget of the default size, and writing them would replace the stored layout with
// those squeezed sizes. The keys of such splitters keep what they held.
class SplitterSizes : public QObject
{
public:
    using Keyed = QList<QPair<QString, QSplitter *>>;

    explicit SplitterSizes(QObject *parent = nullptr);

    // Restores each splitter from its key and watches it until it is first shown.
    void restore(const QSettings &settings, const Keyed &splitters);
    // Writes the state of every splitter that has been shown since restore, with the sizes it shows.
    void save(QSettings &settings, const Keyed &splitters) const;
    bool wasShown(const QSplitter *splitter) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QSet<const QObject *> shown;
};
