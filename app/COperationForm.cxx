/*
 * Builds a dialog from an operation's declaration, with a combo box for each input that is not
 * marked as taking all objects and a control for each parameter shown in the dialog. Values travel
 * as text: SetText and GetText move them between the controls and the parameter format, and
 * ParseParameterValue turns them back into typed values. Clicking an option or toggling a box runs
 * UpdateEnabled, which greys dependent fields, and then ApplyAutomatic, which recomputes values
 * derived from the scene and the other fields. OK leads through accept and TryAccept to Check,
 * which fills Values and keeps the dialog open when a text is refused.
 */
#include "COperationForm.h"

#include "C3DScene.h"
#include "ShellDialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cmath>

namespace orvane
{
/// The control of one parameter.
struct COperationForm::Field
{
  // Points into the operation's parameter list, so that list must stay unchanged while the form
  // exists.
  const ParameterDeclaration* Declaration = nullptr;
  QLineEdit* Edit = nullptr; ///< int, real, text
  // All three are set or all are null, so testing the first element is enough to tell a vector
  // field from a single edit.
  QLineEdit* Vector[3] = { nullptr, nullptr, nullptr };
  QCheckBox* Box = nullptr;      ///< bool
  QButtonGroup* Group = nullptr; ///< choice, or int/bool with value labels
  // Never empty once the field is built, because IsFieldEnabled and Check read the first entry.
  std::vector<QWidget*> Widgets; ///< everything greyed together
};

namespace
{
// Option buttons stand for choice positions, for an integer's values from
// its minimum on, or for false and true.
bool HasOptions(const ParameterDeclaration& d)
{
  return d.Type == ParameterType::Choice ||
    ((d.Type == ParameterType::Int || d.Type == ParameterType::Bool) && !d.ChoiceLabels.empty());
}

// Translates between button ids, which start at 0, and integer values. With a minimum of 2, button
// 0 stands for 2 and button 3 for 5; without a minimum, and for choices, both numbers are the
// same.
int OptionOffset(const ParameterDeclaration& d)
{
  return d.Type == ParameterType::Int && d.Minimum ? static_cast<int>(*d.Minimum) : 0;
}

int OptionOf(const ParameterDeclaration& d, const ParameterValue& value)
{
  if (d.Type == ParameterType::Bool)
  {
    return std::get<bool>(value) ? 1 : 0;
  }
  return std::get<int>(value) - OptionOffset(d);
}

// Inverse of OptionOf. The separate returns keep the stored type right: a bool for boolean
// parameters, an int for integers and choices.
ParameterValue ValueOfOption(const ParameterDeclaration& d, int option)
{
  if (d.Type == ParameterType::Bool)
  {
    return option == 1;
  }
  return option + OptionOffset(d);
}

QString Q(const std::string& text)
{
  return QString::fromStdString(text);
}
} // namespace

COperationForm::COperationForm(
  const Operation& operation, const C3DScene& scene, int firstObject, QWidget* parent)
  : QDialog(parent)
  , Op(operation)
  , Scene(scene)
  , FirstObject(firstObject)
{
  this->setWindowTitle(Q(operation.Label));
  this->ShowProblem = [this](const std::string& why) {
    QMessageBox::warning(this, this->windowTitle(), Q(why));
  };
  this->Build();
}

// Defined in this file because destroying the fields needs the complete Field type.
COperationForm::~COperationForm() = default;

// The choosers must come before the parameter fields: setting the default of a box or option group
// already calls UpdateEnabled, which indexes the choosers of optional inputs.
void COperationForm::Build()
{
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
  layout->addLayout(form);

  this->AddObjectChoosers(*form);
  for (const ParameterDeclaration& d : this->Op.Parameters)
  {
    if (d.InDialog)
    {
      this->AddParameterField(*form, d);
    }
  }
  this->AddExtrasAndButtons(*layout);

  // Runs once more now that every field exists. Passing false rewrites even results already
  // recorded while the fields were being added.
  this->ApplyAutomatic(false);
  // Needed even if nothing was automatic, since a field may depend on a box that was created after
  // it.
  this->UpdateEnabled();
}

void COperationForm::AddObjectChoosers(QFormLayout& form)
{
  const int count = this->Scene.GetNumberOfObjects();
  const QStringList lines = ObjectChooserLines(this->Scene);
  const int first = this->FirstObject >= 0 && this->FirstObject < count ? this->FirstObject : 0;
  for (const InputDeclaration& input : this->Op.Inputs)
  {
    if (input.AllObjects)
    {
      continue;
    }
    auto* chooser = new QComboBox(this);
    chooser->addItems(lines);
    chooser->setToolTip(Q(input.Help));
    // Example with four objects: if the first chooser starts at 3, a required second one starts at
    // 1; if the first starts at 1, the second starts at 0. Optional choosers start at the same
    // object as the first.
    int start = first;
    if (!this->Choosers.empty() && !input.Optional && count > 1)
    {
      // A second object starts at the second object, or the first when
      // the second is the one already chosen.
      start = first == 1 ? 0 : 1;
    }
    chooser->setCurrentIndex(count > 0 ? start : -1);
    const bool isFirst = this->Choosers.empty();
    // Connected after the start index is set, so building the form does not trigger a
    // recomputation. A later change of object overwrites automatic fields even if the user has
    // edited them.
    connect(chooser, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this, isFirst]() {
      this->ApplyAutomatic(false);
      if (isFirst && this->ObjectChanged)
      {
        this->ObjectChanged(*this);
      }
    });
    form.addRow(Q(input.Label.empty() ? std::string("Object:") : input.Label), chooser);
    this->Choosers.push_back(chooser);
  }
}

void COperationForm::AddParameterField(QFormLayout& form, const ParameterDeclaration& d)
{
  Field field;
  field.Declaration = &d;
  if (HasOptions(d))
  {
    this->AddOptionButtons(form, field);
  }
  else if (d.Type == ParameterType::Bool)
  {
    this->AddCheckBox(form, field);
  }
  else
  {
    this->AddTextFields(form, field);
  }
  // The field must be stored before SetText, which looks it up by name. Copying it is fine, as it
  // holds only pointers to widgets owned by the dialog.
  this->Fields.push_back(field);
  this->SetText(d.Name, FormatParameterValue(d, d.Default));
}

void COperationForm::AddOptionButtons(QFormLayout& form, Field& field)
{
  const ParameterDeclaration& d = *field.Declaration;
  const QString help = Q(d.Help);
  auto* box = new QGroupBox(Q(d.Label), this);
  auto* column = new QVBoxLayout(box);
  field.Group = new QButtonGroup(box);
  // The position of a label becomes the button id that OptionOf and ValueOfOption work with, so
  // the order of labels matters; for a boolean the first label means false.
  const std::vector<std::string>& labels = d.ChoiceLabels.empty() ? d.Choices : d.ChoiceLabels;
  for (std::size_t k = 0; k < labels.size(); ++k)
  {
    auto* button = new QRadioButton(Q(labels[k]), box);
    button->setToolTip(help);
    field.Group->addButton(button, static_cast<int>(k));
    column->addWidget(button);
  }
  // This signal comes only from user clicks, not from setChecked, so SetText on an option group
  // does not start another automatic pass.
  connect(field.Group, &QButtonGroup::idClicked, this, [this]() {
    this->UpdateEnabled();
    this->ApplyAutomatic(true);
  });
  form.addRow(box);
  field.Widgets.push_back(box);
}

void COperationForm::AddCheckBox(QFormLayout& form, Field& field)
{
  const ParameterDeclaration& d = *field.Declaration;
  field.Box = new QCheckBox(Q(d.Label), this);
  field.Box->setToolTip(Q(d.Help));
  // Unlike the option group's signal, this one also fires when code changes the box, which is why
  // ApplyAutomatic blocks it while writing.
  connect(field.Box, &QCheckBox::toggled, this, [this]() {
    this->UpdateEnabled();
    this->ApplyAutomatic(true);
  });
  form.addRow(field.Box);
  field.Widgets.push_back(field.Box);
}

void COperationForm::AddTextFields(QFormLayout& form, Field& field)
{
  const ParameterDeclaration& d = *field.Declaration;
  const QString help = Q(d.Help);
  auto* row = new QWidget(this);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  const int edits = d.Type == ParameterType::Vector3 ? 3 : 1;
  for (int k = 0; k < edits; ++k)
  {
    auto* edit = new QLineEdit(row);
    edit->setToolTip(help);
    line->addWidget(edit);
    if (d.Type == ParameterType::Vector3)
    {
      field.Vector[k] = edit;
    }
    else
    {
      field.Edit = edit;
    }
  }
  if (!d.Unit.empty())
  {
    line->addWidget(new QLabel(Q(d.Unit), row));
  }
  if (d.FilePath)
  {
    auto* browse = new QPushButton(QStringLiteral("Browse..."), row);
    // The pointer is copied for the lambda because the field passed in is a local of
    // AddParameterField and is gone by the time of a click.
    QLineEdit* edit = field.Edit;
    const QString title = Q(d.Label);
    connect(browse, &QPushButton::clicked, this, [this, edit, title]() {
      const QString path = QFileDialog::getOpenFileName(this, title, edit->text());
      // A cancelled file dialog returns an empty path, and the text already entered then stays.
      if (!path.isEmpty())
      {
        edit->setText(path);
      }
    });
    line->addWidget(browse);
  }
  auto* label = new QLabel(Q(d.Label), this);
  label->setWordWrap(true);
  label->setBuddy(field.Vector[0] ? field.Vector[0] : field.Edit);
  form.addRow(label, row);
  field.Widgets.push_back(label);
  // Disabling the row also disables its children: the edits, the unit label and the browse button.
  field.Widgets.push_back(row);
}

void COperationForm::AddExtrasAndButtons(QVBoxLayout& layout)
{
  // Holds the place above the OK and Cancel buttons for notes, pictures and buttons added after
  // construction.
  this->Extras = new QWidget(this);
  auto* extras = new QVBoxLayout(this->Extras);
  extras->setContentsMargins(0, 0, 0, 0);
  layout.addWidget(this->Extras);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &COperationForm::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &COperationForm::reject);
  layout.addWidget(buttons);
}

COperationForm::Field* COperationForm::FindField(const std::string& name)
{
  for (Field& field : this->Fields)
  {
    if (field.Declaration->Name == name)
    {
      return &field;
    }
  }
  return nullptr;
}

const COperationForm::Field* COperationForm::FindField(const std::string& name) const
{
  // The other overload only searches and changes nothing, so the cast merely shares its loop.
  return const_cast<COperationForm*>(this)->FindField(name);
}

// Returns chosen positions in declaration order. Inputs taking all objects and unwanted optional
// ones leave no gap, so the result can be shorter than the operation's input list. In an empty
// scene the entries are -1.
std::vector<int> COperationForm::GetInputs() const
{
  std::vector<int> inputs;
  std::size_t chooser = 0;
  for (const InputDeclaration& input : this->Op.Inputs)
  {
    if (input.AllObjects)
    {
      continue;
    }
    // The counter advances before the optional test, so a skipped optional input does not shift
    // the choosers that follow.
    const int chosen = this->Choosers[chooser++]->currentIndex();
    if (input.Optional && !(this->OptionalInputWanted && this->OptionalInputWanted(*this)))
    {
      continue;
    }
    inputs.push_back(chosen);
  }
  return inputs;
}

// The position counts choosers, not declared inputs, so inputs taking all objects are not counted.
// A position past the end is ignored.
void COperationForm::SetInput(std::size_t position, int object)
{
  if (position < this->Choosers.size())
  {
    this->Choosers[position]->setCurrentIndex(object);
  }
}

// Gives the text that ParseParameterValue reads. An unknown name and an option group with nothing
// checked both give an empty string.
std::string COperationForm::GetText(const std::string& name) const
{
  const Field* field = this->FindField(name);
  if (!field)
  {
    return std::string();
  }
  const ParameterDeclaration& d = *field->Declaration;
  if (field->Group)
  {
    // The id is -1 when no button is checked. For an integer with minimum 1, id 2 is returned as
    // the text for 3.
    const int option = field->Group->checkedId();
    return option < 0 ? std::string() : FormatParameterValue(d, ValueOfOption(d, option));
  }
  if (field->Box)
  {
    return field->Box->isChecked() ? "true" : "false";
  }
  if (field->Vector[0])
  {
    return (
      field->Vector[0]->text() + " " + field->Vector[1]->text() + " " + field->Vector[2]->text())
      .toStdString();
  }
  return field->Edit->text().toStdString();
}

// Boxes and option groups accept only text that parses, and otherwise stay as they are and return
// false. Edits take any text and return true; Check judges it later.
bool COperationForm::SetText(const std::string& name, const std::string& text)
{
  Field* field = this->FindField(name);
  if (!field)
  {
    return false;
  }
  const ParameterDeclaration& d = *field->Declaration;
  if (field->Group || field->Box)
  {
    ParameterValue value;
    std::string why;
    if (!ParseParameterValue(d, text, value, why))
    {
      return false;
    }
    if (field->Box)
    {
      field->Box->setChecked(std::get<bool>(value));
    }
    else if (QAbstractButton* button = field->Group->button(OptionOf(d, value)))
    {
      button->setChecked(true);
    }
    this->UpdateEnabled();
    return true;
  }
  if (field->Vector[0])
  {
    // Repeated spaces count as one separator, missing parts clear their edit and parts after the
    // third are dropped. For example "4  5" gives 4, 5 and an empty third edit.
    const QStringList parts = Q(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (int k = 0; k < 3; ++k)
    {
      field->Vector[k]->setText(k < parts.size() ? parts[k] : QString());
    }
    return true;
  }
  field->Edit->setText(Q(text));
  return true;
}

QWidget* COperationForm::GetControl(const std::string& name) const
{
  const Field* field = this->FindField(name);
  if (!field)
  {
    return nullptr;
  }
  if (field->Group)
  {
    // The first button stands for the whole group, whichever one is checked.
    return field->Group->buttons().value(0);
  }
  if (field->Box)
  {
    return field->Box;
  }
  return field->Vector[0] ? field->Vector[0] : field->Edit;
}

bool COperationForm::IsFieldEnabled(const std::string& name) const
{
  const Field* field = this->FindField(name);
  // One widget is enough, because UpdateEnabled gives all widgets of a field the same state.
  return field && field->Widgets.front()->isEnabled();
}

// Fields whose text does not parse are left out, so callers must expect missing names. Disabled
// fields are included, unlike in Check.
ParameterValues COperationForm::CurrentValues() const
{
  ParameterValues values;
  for (const Field& field : this->Fields)
  {
    const ParameterDeclaration& d = *field.Declaration;
    ParameterValue value;
    std::string why;
    if (ParseParameterValue(d, this->GetText(d.Name), value, why))
    {
      values[d.Name] = value;
    }
  }
  return values;
}

void COperationForm::UpdateEnabled()
{
  const ParameterValues values = this->CurrentValues();
  for (Field& field : this->Fields)
  {
    const ParameterDeclaration& d = *field.Declaration;
    bool enabled = true;
    if (!d.EnabledBy.empty())
    {
      const auto found = values.find(d.EnabledBy);
      // The controlling parameter must be a boolean with a field in this dialog; otherwise the
      // dependent field stays grey. With EnabledWhen false, the field is active while the box is
      // unticked.
      enabled = found != values.end() && std::holds_alternative<bool>(found->second) &&
        std::get<bool>(found->second) == d.EnabledWhen;
    }
    for (QWidget* widget : field.Widgets)
    {
      widget->setEnabled(enabled);
    }
  }
  std::size_t chooser = 0;
  for (const InputDeclaration& input : this->Op.Inputs)
  {
    if (input.AllObjects)
    {
      continue;
    }
    if (input.Optional)
    {
      this->Choosers[chooser]->setEnabled(
        this->OptionalInputWanted && this->OptionalInputWanted(*this));
    }
    ++chooser;
  }
}

// With onlyChanged, a field is rewritten only when its computed value differs from the last one
// applied, which preserves user edits. If 5 was applied and the user typed 7, a new result of 5
// leaves the 7, while a result of 6 replaces it.
void COperationForm::ApplyAutomatic(bool onlyChanged)
{
  // Without objects the choosers have no valid index to hand to the automatic functions.
  if (this->Scene.GetNumberOfObjects() == 0 && !this->Choosers.empty())
  {
    return;
  }
  const std::vector<int> inputs = this->GetInputs();
  bool any = false;
  for (Field& field : this->Fields)
  {
    const ParameterDeclaration& d = *field.Declaration;
    if (!d.Automatic)
    {
      continue;
    }
    // The other fields as they are now, an automatic one included (an
    // input type chosen in the dialog decides the cleaning boxes).
    ParameterValues given = this->CurrentValues();
    // The field's own value is removed so that its result cannot depend on what it held before.
    given.erase(d.Name);
    const ParameterValue value = d.Automatic(this->Scene, inputs, given);
    const auto last = this->LastAutomatic.find(d.Name);
    if (onlyChanged && last != this->LastAutomatic.end() && last->second == value)
    {
      continue;
    }
    this->LastAutomatic[d.Name] = value;
    // Without this, ticking the box here would start a nested automatic pass through its toggled
    // signal. For other kinds of field the pointer is null and the blocker does nothing.
    const QSignalBlocker blockBox(field.Box);
    this->SetText(d.Name, FormatParameterValue(d, value));
    any = true;
  }
  if (any)
  {
    this->UpdateEnabled();
  }
}

void COperationForm::AddNote(const std::string& text)
{
  auto* note = new QLabel(Q(text), this->Extras);
  note->setWordWrap(true);
  this->Extras->layout()->addWidget(note);
}

void COperationForm::AddPicture(const QPixmap& picture)
{
  auto* label = new QLabel(this->Extras);
  label->setPixmap(picture);
  label->setAlignment(Qt::AlignCenter);
  this->Extras->layout()->addWidget(label);
}

QAbstractButton* COperationForm::AddButton(
  const std::string& label, std::function<void(COperationForm&)> action)
{
  auto* button = new QPushButton(Q(label), this->Extras);
  connect(button, &QPushButton::clicked, this, [this, action]() { action(*this); });
  this->Extras->layout()->addWidget(button);
  return button;
}

// Rebuilds Values from the enabled fields only, so a greyed parameter has no entry. It stops at
// the first text that does not parse, moves the focus there and reports the reason if `why` is
// given.
bool COperationForm::Check(std::string* why)
{
  this->Values.clear();
  for (const Field& field : this->Fields)
  {
    const ParameterDeclaration& d = *field.Declaration;
    if (!field.Widgets.front()->isEnabled())
    {
      continue;
    }
    ParameterValue value;
    std::string problem;
    if (!ParseParameterValue(d, this->GetText(d.Name), value, problem))
    {
      if (QWidget* control = this->GetControl(d.Name))
      {
        control->setFocus(Qt::OtherFocusReason);
        if (auto* edit = qobject_cast<QLineEdit*>(control))
        {
          edit->selectAll();
        }
      }
      if (why)
      {
        *why = problem;
      }
      // Drops the fields already parsed, so a failed check never leaves a partial set.
      this->Values.clear();
      return false;
    }
    this->Values[d.Name] = value;
  }
  return true;
}

bool COperationForm::TryAccept()
{
  std::string why;
  if (!this->Check(&why))
  {
    this->ShowProblem(why);
    return false;
  }
  // Calls done directly because accept is overridden to call this method, and going through it
  // would recurse without end.
  this->done(QDialog::Accepted);
  return true;
}

void COperationForm::accept()
{
  // The result can be dropped here: on failure the problem has been shown and the dialog simply
  // stays open.
  this->TryAccept();
}
} // namespace orvane
