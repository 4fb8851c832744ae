// Run-time kind records of JT classes. Each class has one static JtType naming its
// parent; `isA(t)` is true for t itself and for every ancestor of the class.
#pragma once

#include <jtk/JtString.h>

class JtType {
public:
  constexpr JtType(const char* name, const JtType* parent) : name_(name), parent_(parent) {}

  // True when this kind is `t` or derives from it.
  bool isA(const JtType* t) const {
    for (const JtType* p = this; p != nullptr; p = p->parent_) {
      if (p == t) return true;
    }
    return false;
  }
  const JtType* parent() const { return parent_; }
  const char* nameText() const { return name_; }
  JtString className() const { return JtString(name_); }

private:
  const char* name_;
  const JtType* parent_;
};

// Declares the static kind record of a class and its virtual accessor.
#define JT_DECLARE_TYPE(Class)                                   \
public:                                                          \
  static const JtType* classTypeID();                            \
  const JtType* typeID() const override { return classTypeID(); }

// Defines the kind record of `Class`, a subclass of `Parent`.
#define JT_DEFINE_TYPE(Class, Parent)                            \
  const JtType* Class::classTypeID() {                           \
    static const JtType s_type(#Class, Parent::classTypeID());   \
    return &s_type;                                              \
  }
