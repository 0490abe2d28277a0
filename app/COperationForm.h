#pragma once

#include <Operation.h>

#include <QDialog>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPixmap;
class QVBoxLayout;
class QWidget;

namespace orvane
{
class C3DScene;

/// The dialog of an operation, made from its declaration: an object chooser
/// per input ("1 : name", ...), then one control per parameter that dialogs
/// offer, in declaration order (a check box for a bool, a line of text for
/// a number or text, three for a vector, option buttons for a choice or for
/// an integer whose values have labels), each showing its default. Fields
/// that only matter while a check box is ticked are greyed otherwise;
/// defaults that follow the objects are read again when another object is
/// chosen. OK checks every field against its declaration and, for a bad
/// one, says why, gives it the focus and stays open.
class COperationForm : public QDialog
{
  Q_OBJECT

public:
  /// `firstObject` is where the first chooser starts (a second chooser
  /// starts at the next other object).
  COperationForm(
    const Operation& operation, const C3DScene& scene, int firstObject, QWidget* parent = nullptr);
  ~COperationForm() override;

  const Operation& GetOperation() const { return this->Op; }
  const C3DScene& GetScene() const { return this->Scene; }

  /// The chosen objects, one per input the run takes.
  std::vector<int> GetInputs() const;
  void SetInput(std::size_t position, int object);

  /// The parameter values, after a successful Check.
  const ParameterValues& GetValues() const { return this->Values; }

  /// The text of a parameter's field ("x y z" for a vector, "true"/"false"
  /// for a check box, the choice's name for option buttons).
  std::string GetText(const std::string& name) const;
  /// Sets a field from text in the same form; false for an unknown name.
  bool SetText(const std::string& name, const std::string& text);
  /// The control of a parameter (the line edit, check box or the first
  /// option button), or null.
  QWidget* GetControl(const std::string& name) const;
  /// Whether the parameter's control is offered and not greyed.
  bool IsFieldEnabled(const std::string& name) const;

  /// Reads and checks every field; on a bad one `why` says why and the
  /// field gets the focus.
  bool Check(std::string* why = nullptr);
  /// Check, then close with OK; a failed check shows its reason and keeps
  /// the dialog open. Returns whether it closed.
  bool TryAccept();

  /// Whether an optional input (the object a transform goes to) takes part;
  /// by default it does not.
  std::function<bool(const COperationForm&)> OptionalInputWanted;
  /// Called after the user chose another object in the first chooser.
  std::function<void(COperationForm&)> ObjectChanged;
  /// Adds a note under the fields.
  void AddNote(const std::string& text);
  /// Adds a picture under the fields.
  void AddPicture(const QPixmap& picture);
  /// Adds a button under the fields that runs `action`.
  QAbstractButton* AddButton(const std::string& label, std::function<void(COperationForm&)> action);

  /// Where the reason of a refused OK goes (a message box unless set).
  std::function<void(const std::string&)> ShowProblem;

  void accept() override;

private:
  struct Field;
  void Build();
  /// One object chooser per input that takes a single object.
  void AddObjectChoosers(QFormLayout& form);
  /// The control of one parameter, showing its default.
  void AddParameterField(QFormLayout& form, const ParameterDeclaration& d);
  /// Option buttons in a group box, for a choice or labelled values.
  void AddOptionButtons(QFormLayout& form, Field& field);
  /// A check box, for a bool.
  void AddCheckBox(QFormLayout& form, Field& field);
  /// One line of text (three for a vector) with the unit after it.
  void AddTextFields(QFormLayout& form, Field& field);
  /// The space for notes, pictures and buttons, then OK and Cancel.
  void AddExtrasAndButtons(QVBoxLayout& layout);
  void UpdateEnabled();
  void ApplyAutomatic(bool onlyChanged);
  ParameterValues CurrentValues() const;
  Field* FindField(const std::string& name);
  const Field* FindField(const std::string& name) const;

  const Operation& Op;
  const C3DScene& Scene;
  int FirstObject;
  std::vector<QComboBox*> Choosers;
  std::vector<Field> Fields;
  ParameterValues Values;
  ParameterValues LastAutomatic;
  QWidget* Extras = nullptr;
};
} // namespace orvane
