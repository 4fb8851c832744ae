// Property atoms of the scene graph: the values (and keys) of node properties.
// A node's property table maps key atoms to value atoms; keys compare by their text
// (`toString()`), never by the atom's address, so any atom whose text is
// "JT_PROP_NAME" finds the name property.
#pragma once

#include <cstdint>

#include <jt/JtSharedPtr.h>
#include <jtk/JtRefCounted.h>
#include <jtk/JtString.h>

class JtPropAtom : public JtRefCounted {
  JT_DECLARE_TYPE(JtPropAtom)
public:
  // The atom's value as text (the key text when the atom is used as a key).
  virtual JtString toString() const = 0;
  // A new atom with the same value (count 0).
  virtual JtPropAtom* clone() const = 0;
};

class JtStringPropAtom : public JtPropAtom {
  JT_DECLARE_TYPE(JtStringPropAtom)
public:
  // An atom without a value.
  JtStringPropAtom() = default;
  explicit JtStringPropAtom(const JtString& s) : value_(s), valid_(true) {}

  bool hasValue() const { return valid_; }
  // The string; raises code 5 ("_sIter.valid()") when the atom holds no value.
  const JtString& value() const;
  void setValue(const JtString& s) {
    value_ = s;
    valid_ = true;
  }

  JtString toString() const override { return value_; }
  JtPropAtom* clone() const override { return new JtStringPropAtom(*this); }

private:
  JtString value_;
  bool valid_ = false;
};

class JtIntPropAtom : public JtPropAtom {
  JT_DECLARE_TYPE(JtIntPropAtom)
public:
  explicit JtIntPropAtom(int32_t v = 0) : value_(v) {}
  int32_t value() const { return value_; }
  void setValue(int32_t v) { value_ = v; }
  JtString toString() const override;
  JtPropAtom* clone() const override { return new JtIntPropAtom(*this); }

private:
  int32_t value_;
};

class JtFloatPropAtom : public JtPropAtom {
  JT_DECLARE_TYPE(JtFloatPropAtom)
public:
  explicit JtFloatPropAtom(float v = 0.0f) : value_(v) {}
  float value() const { return value_; }
  void setValue(float v) { value_ = v; }
  // Shortest text that reads back as the same float ("%.9g" trimmed).
  JtString toString() const override;
  JtPropAtom* clone() const override { return new JtFloatPropAtom(*this); }

private:
  float value_;
};

// Date atom: year, month (1-12), day, hour, minute, second.
class JtDatePropAtom : public JtPropAtom {
  JT_DECLARE_TYPE(JtDatePropAtom)
public:
  JtDatePropAtom() = default;
  JtDatePropAtom(int16_t year, int16_t month, int16_t day, int16_t hour, int16_t minute, int16_t second)
      : v_{year, month, day, hour, minute, second} {}
  int16_t field(int i) const { return v_[i]; }
  // "YYYY-MM-DD hh:mm:ss".
  JtString toString() const override;
  JtPropAtom* clone() const override { return new JtDatePropAtom(*this); }

private:
  int16_t v_[6] = {0, 0, 0, 0, 0, 0};
};

// An opaque pointer (not owned, never dereferenced); its text is the address in hex.
class JtVoidPtrPropAtom : public JtPropAtom {
  JT_DECLARE_TYPE(JtVoidPtrPropAtom)
public:
  explicit JtVoidPtrPropAtom(void* p = nullptr) : value_(p) {}
  void* value() const { return value_; }
  JtString toString() const override;
  JtPropAtom* clone() const override { return new JtVoidPtrPropAtom(*this); }

private:
  void* value_;
};

namespace Jt {
// Well-known keys. Each is a string atom that the toolkit keeps alive (one reference
// held for the life of the process), so it may be passed wherever a key is asked for.
extern JtStringPropAtom* const jtPropName;              // "JT_PROP_NAME"
extern JtStringPropAtom* const jtPropMeasurementUnits;  // "JT_PROP_MEASUREMENT_UNITS"
}  // namespace Jt
