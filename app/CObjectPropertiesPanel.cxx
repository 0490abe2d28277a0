#include "CObjectPropertiesPanel.h"

#include "C3DScene.h"

#include <QListWidget>
#include <QVBoxLayout>

namespace orvane
{
class CObjectPropertiesPanel::Internals
{
public:
  C3DScene* Scene = nullptr;
  QListWidget* List = nullptr;
};

CObjectPropertiesPanel::CObjectPropertiesPanel(C3DScene* scene, QWidget* parent)
  : QWidget(parent)
  , Internal(new Internals)
{
  this->Internal->Scene = scene;
  this->Internal->List = new QListWidget(this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(this->Internal->List);
  connect(this->Internal->List, &QListWidget::currentRowChanged, this,
    [this](int row) { emit this->SelectionChanged(row); });
  this->Refresh();
}

CObjectPropertiesPanel::~CObjectPropertiesPanel()
{
  delete this->Internal;
}

void CObjectPropertiesPanel::Refresh()
{
  QListWidget* list = this->Internal->List;
  const int previous = list->currentRow();
  const QSignalBlocker blocker(list);
  list->clear();
  const int count = this->Internal->Scene->GetNumberOfSurfaces();
  for (int i = 0; i < count; ++i)
  {
    list->addItem(QString::number(i + 1) + QStringLiteral(" : ") +
      QString::fromStdString(this->Internal->Scene->GetSurfaceName(static_cast<unsigned int>(i))));
  }
  list->setCurrentRow(count == 0 ? -1 : (previous >= 0 && previous < count ? previous : count - 1));
}

int CObjectPropertiesPanel::GetSelectedObject() const
{
  return this->Internal->List->currentRow();
}

void CObjectPropertiesPanel::SelectObject(int index)
{
  if (index >= 0 && index < this->Internal->List->count())
  {
    this->Internal->List->setCurrentRow(index);
  }
}
} // namespace orvane
