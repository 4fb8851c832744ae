#include <jtk/JtProperty.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jtk/JtStdException.h>

JT_DEFINE_TYPE(JtPropAtom, JtRefCounted)
JT_DEFINE_TYPE(JtStringPropAtom, JtPropAtom)
JT_DEFINE_TYPE(JtIntPropAtom, JtPropAtom)
JT_DEFINE_TYPE(JtFloatPropAtom, JtPropAtom)
JT_DEFINE_TYPE(JtDatePropAtom, JtPropAtom)
JT_DEFINE_TYPE(JtVoidPtrPropAtom, JtPropAtom)

const JtString& JtStringPropAtom::value() const {
  if (!valid_) {
    throw Jt::makeStdException("const class JtString &__thiscall JtStringPropAtom::value(void) const",
                               "_sIter.valid()", 5);
  }
  return value_;
}

JtString JtIntPropAtom::toString() const {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d", static_cast<int>(value_));
  return JtString(buf);
}

JtString JtFloatPropAtom::toString() const {
  // The shortest of %.6g .. %.9g that reads back as the same float.
  char buf[32];
  for (int digits = 6; digits <= 9; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(value_));
    if (std::strtof(buf, nullptr) == value_) break;
  }
  return JtString(buf);
}

JtString JtDatePropAtom::toString() const {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", v_[0], v_[1], v_[2], v_[3], v_[4], v_[5]);
  return JtString(buf);
}

JtString JtVoidPtrPropAtom::toString() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", value_);
  return JtString(buf);
}

namespace {
// Keys live for the whole process: one reference is taken and never given back.
JtStringPropAtom* makeKey(const char* text) {
  JtStringPropAtom* a = new JtStringPropAtom(JtString(text));
  a->_addRef();
  return a;
}
}  // namespace

namespace Jt {
JtStringPropAtom* const jtPropName = makeKey("JT_PROP_NAME");
JtStringPropAtom* const jtPropMeasurementUnits = makeKey("JT_PROP_MEASUREMENT_UNITS");
}  // namespace Jt
