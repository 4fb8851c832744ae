#include <jtk/JtRefCountedHandle.h>

JT_DEFINE_TYPE(JtRefCountedBody, JtRefCounted)
