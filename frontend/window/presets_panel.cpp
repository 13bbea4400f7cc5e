/*
 * A panel that keeps named presets in the shared settings through readPresets and writePresets.
 * Save stores the object from presetSource under the typed name and emits presetSaved. A click
 * reads the stored object, turns it into PresetFields and emits presetChosen. The context menu
 * removes a name and emits presetDeleted. Each action reads the store again, and reload rebuilds
 * the list from it.
 */
#include "presets_panel.h"

#include "column_rows.h"
#include "image_button.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>

PresetsPanel::PresetsPanel(QSettings *settings, QWidget *parent)
    : QWidget(parent)
    , settings(settings)
{
    QVBoxLayout *rows = columnRows(this);

    auto *rowName = new QHBoxLayout;
    edtPresetName = new QLineEdit(this);
    edtPresetName->setPlaceholderText(QStringLiteral("preset name"));
    btnSavePreset = makeImageButton(this, "btnSavePreset", "SAVE", QStringLiteral("Save as preset"));
    rowName->addWidget(edtPresetName, 1);
    rowName->addWidget(btnSavePreset, 0);
    rows->addLayout(rowName, 0);

    lstPresets = new QListWidget(this);
    lstPresets->setContextMenuPolicy(Qt::CustomContextMenu);
    rows->addWidget(lstPresets, 1);

    connect(btnSavePreset, &QPushButton::clicked, this, [this] { saveTyped(); });
    connect(lstPresets, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) { apply(item); });
    connect(lstPresets, &QListWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { offerDelete(pos); });
}

void PresetsPanel::setPresetSource(std::function<QJsonObject()> source)
{
    presetSource = std::move(source);
}

void PresetsPanel::reload()
{
    lstPresets->clear();
    const QJsonObject presets = readPresets(settings);
    if (presets.isEmpty()) {
        // The placeholder is neither enabled nor selectable, so offerDelete ignores it.
        auto *placeholder = new QListWidgetItem(QString::fromLatin1(NO_PRESETS_TEXT), lstPresets);
        placeholder->setFlags(placeholder->flags() & ~(Qt::ItemIsSelectable | Qt::ItemIsEnabled));
        return;
    }
    // Names are listed in the order the JSON object keeps its keys.
    for (auto it = presets.constBegin(); it != presets.constEnd(); ++it)
        lstPresets->addItem(it.key());
}

void PresetsPanel::saveTyped()
{
    const QString name = edtPresetName->text().trimmed();
    const QJsonObject preset = presetSource ? presetSource() : QJsonObject();
    // Both are needed: an empty name or an empty preset (no link) stores nothing.
    if (name.isEmpty() || preset.isEmpty())
        return;

    QJsonObject presets = readPresets(settings);
    // A name that already exists is overwritten, with no question asked.
    presets.insert(name, preset);
    writePresets(settings, presets);
    Q_EMIT presetSaved(name);
    reload();
    edtPresetName->clear();
}

void PresetsPanel::apply(QListWidgetItem *item)
{
    if (!item)
        return;
    const QJsonObject presets = readPresets(settings);
    // The preset is looked up by the item's text; a name no longer in the store does nothing.
    const auto found = presets.constFind(item->text());
    if (found == presets.constEnd())
        return;
    // The name first: a listener of presetChosen stores the fields, and the name
    // field is no stored field.
    edtPresetName->setText(item->text());
    Q_EMIT presetChosen(presetFields(found.value().toObject()), item->text());
}

void PresetsPanel::offerDelete(const QPoint &pos)
{
    QListWidgetItem *item = lstPresets->itemAt(pos);
    // The disabled placeholder gets no menu.
    if (!item || !(item->flags() & Qt::ItemIsEnabled))
        return;
    const QString name = item->text();

    QMenu menu(this);
    QAction *deleteAction = menu.addAction(QStringLiteral("Delete"));
    // Any choice other than Delete, including dismissing the menu, leaves the store unchanged.
    if (menu.exec(lstPresets->viewport()->mapToGlobal(pos)) != deleteAction)
        return;

    QJsonObject presets = readPresets(settings);
    presets.remove(name);
    writePresets(settings, presets);
    reload();
    // Emitted after the list is rebuilt, so listeners see the store without the name.
    Q_EMIT presetDeleted(name);
}
