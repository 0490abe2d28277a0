#include "Operation.h"

#include <ClassicNumbers.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace orvane
{
const char* ObjectKindName(ObjectKind kind)
{
  switch (kind)
  {
    case ObjectKind::Surface:
      return "surface";
    case ObjectKind::Cells:
      return "cells";
    case ObjectKind::Any:
      break;
  }
  return "any";
}

const char* ParameterTypeName(ParameterType type)
{
  switch (type)
  {
    case ParameterType::Bool:
      return "bool";
    case ParameterType::Int:
      return "int";
    case ParameterType::Real:
      return "real";
    case ParameterType::Choice:
      return "choice";
    case ParameterType::Vector3:
      return "vector3";
    case ParameterType::Text:
      return "text";
  }
  return "text";
}

const ParameterDeclaration* Operation::FindParameter(const std::string& name) const
{
  for (const ParameterDeclaration& parameter : this->Parameters)
  {
    if (parameter.Name == name)
    {
      return &parameter;
    }
  }
  return nullptr;
}

const OutputDeclaration* Operation::FindOutput(const std::string& name) const
{
  for (const OutputDeclaration& output : this->Outputs)
  {
    if (output.Name == name)
    {
      return &output;
    }
  }
  return nullptr;
}

InputDeclaration ObjectInput(const std::string& help, ObjectKind kind)
{
  InputDeclaration input;
  input.Name = "object";
  input.CommandLine = "IN";
  input.Help = help;
  input.Kind = kind;
  return input;
}

OutputDeclaration ResultOutput(const std::string& help, ObjectKind kind)
{
  OutputDeclaration output;
  output.Name = "result";
  output.Flag = "-o,--output";
  output.Help = help;
  output.Required = true;
  output.Kind = kind;
  return output;
}

namespace
{
std::string Real(double value)
{
  return ClassicNumberText(value, 15);
}

std::string Lower(std::string text)
{
  std::transform(text.begin(), text.end(), text.begin(),
    [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A whole number or a real, with nothing after it.
bool ParseReal(const std::string& text, double& value)
{
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())))
  {
    return false;
  }
  std::istringstream stream(text);
  stream.imbue(std::locale::classic());
  stream >> value;
  return !stream.fail() && stream.eof();
}

std::string Range(const ParameterDeclaration& parameter)
{
  if (parameter.MinimumExclusive)
  {
    return "above " + Real(*parameter.Minimum) +
      (parameter.Maximum ? " and at most " + Real(*parameter.Maximum) : std::string());
  }
  if (parameter.Minimum && parameter.Maximum)
  {
    return "between " + Real(*parameter.Minimum) + " and " + Real(*parameter.Maximum);
  }
  if (parameter.Minimum)
  {
    return "at least " + Real(*parameter.Minimum);
  }
  return "at most " + Real(*parameter.Maximum);
}

bool InRange(const ParameterDeclaration& parameter, double value)
{
  const bool aboveMinimum = !parameter.Minimum ||
    (parameter.MinimumExclusive ? value > *parameter.Minimum : value >= *parameter.Minimum);
  return std::isfinite(value) && aboveMinimum &&
    (!parameter.Maximum || value <= *parameter.Maximum);
}
} // namespace

std::string FormatParameterValue(const ParameterDeclaration& parameter, const ParameterValue& value)
{
  switch (value.index())
  {
    case 0:
      return std::get<bool>(value) ? "true" : "false";
    case 1:
    {
      const int number = std::get<int>(value);
      if (parameter.Type == ParameterType::Choice && number >= 0 &&
        number < static_cast<int>(parameter.Choices.size()))
      {
        return parameter.Choices[static_cast<std::size_t>(number)];
      }
      return std::to_string(number);
    }
    case 2:
      return Real(std::get<double>(value));
    case 3:
    {
      const Vector3& v = std::get<Vector3>(value);
      return Real(v[0]) + " " + Real(v[1]) + " " + Real(v[2]);
    }
    default:
      return std::get<std::string>(value);
  }
}

bool CheckParameterValue(
  const ParameterDeclaration& parameter, const ParameterValue& value, std::string& why)
{
  const std::string& label = parameter.Label.empty() ? parameter.Name : parameter.Label;
  switch (parameter.Type)
  {
    case ParameterType::Bool:
      if (!std::holds_alternative<bool>(value))
      {
        why = label + " must be true or false";
        return false;
      }
      return true;
    case ParameterType::Int:
      if (!std::holds_alternative<int>(value))
      {
        why = label + " must be a whole number";
        return false;
      }
      if (!InRange(parameter, std::get<int>(value)))
      {
        why = label + " must be " + Range(parameter);
        return false;
      }
      return true;
    case ParameterType::Real:
      if (!std::holds_alternative<double>(value) || !std::isfinite(std::get<double>(value)))
      {
        why = label + " is not a finite number";
        return false;
      }
      if (!InRange(parameter, std::get<double>(value)))
      {
        why = label + " must be " + Range(parameter);
        return false;
      }
      return true;
    case ParameterType::Choice:
      if (!std::holds_alternative<int>(value) || std::get<int>(value) < 0 ||
        std::get<int>(value) >= static_cast<int>(parameter.Choices.size()))
      {
        std::string names;
        for (const std::string& choice : parameter.Choices)
        {
          names += (names.empty() ? "" : ", ") + choice;
        }
        why = label + " must be one of " + names;
        return false;
      }
      return true;
    case ParameterType::Vector3:
    {
      if (!std::holds_alternative<Vector3>(value))
      {
        why = label + " must be three numbers";
        return false;
      }
      for (double component : std::get<Vector3>(value))
      {
        if (!std::isfinite(component))
        {
          why = label + " must be three finite numbers";
          return false;
        }
        if (!InRange(parameter, component))
        {
          why = label + " must be " + Range(parameter) + " in each coordinate";
          return false;
        }
      }
      return true;
    }
    case ParameterType::Text:
      if (!std::holds_alternative<std::string>(value))
      {
        why = label + " must be text";
        return false;
      }
      return true;
  }
  return false;
}

bool ParseParameterValue(const ParameterDeclaration& parameter, const std::string& text,
  ParameterValue& value, std::string& why)
{
  const std::string& label = parameter.Label.empty() ? parameter.Name : parameter.Label;
  switch (parameter.Type)
  {
    case ParameterType::Bool:
    {
      const std::string word = Lower(text);
      if (word == "true" || word == "1" || word == "yes" || word == "on")
      {
        value = true;
      }
      else if (word == "false" || word == "0" || word == "no" || word == "off")
      {
        value = false;
      }
      else
      {
        why = label + " must be true or false, not \"" + text + "\"";
        return false;
      }
      break;
    }
    case ParameterType::Int:
    {
      double number = 0;
      if (!ParseReal(text, number) || number != std::floor(number) || number < -2147483648.0 ||
        number > 2147483647.0)
      {
        why = label + " must be a whole number, not \"" + text + "\"";
        return false;
      }
      value = static_cast<int>(number);
      break;
    }
    case ParameterType::Real:
    {
      double number = 0;
      if (!ParseReal(text, number))
      {
        why = label + " is not a finite number: \"" + text + "\"";
        return false;
      }
      value = number;
      break;
    }
    case ParameterType::Choice:
    {
      const auto found = std::find(parameter.Choices.begin(), parameter.Choices.end(), text);
      if (found == parameter.Choices.end())
      {
        value = -1; // reported by the check below
      }
      else
      {
        value = static_cast<int>(found - parameter.Choices.begin());
      }
      break;
    }
    case ParameterType::Vector3:
    {
      std::istringstream stream(text);
      stream.imbue(std::locale::classic());
      std::string words[3];
      std::string extra;
      Vector3 v{};
      bool ok = static_cast<bool>(stream >> words[0] >> words[1] >> words[2]) && !(stream >> extra);
      for (int k = 0; ok && k < 3; ++k)
      {
        ok = ParseReal(words[k], v[static_cast<std::size_t>(k)]);
      }
      if (!ok)
      {
        why = label + " must be three numbers, not \"" + text + "\"";
        return false;
      }
      value = v;
      break;
    }
    case ParameterType::Text:
      value = text;
      break;
  }
  return CheckParameterValue(parameter, value, why);
}
} // namespace orvane
