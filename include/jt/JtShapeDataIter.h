// The iterator protocol JtShapeDataIter<T, N> belongs to the toolkit, whose shapes
// drive it; this header makes it reachable beside the JT templates that implement it
// (JtStrideIter).
#pragma once

#include <jtk/JtShapeDataIter.h>
